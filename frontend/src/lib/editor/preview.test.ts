// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { BlockPatcher } from './blockPatcher';
import { PreviewRenderer, WORKER_THRESHOLD } from './preview';
import { BACKGROUND_MIN_CHARS } from '$lib/reading/documentRender';

/** A worker that keeps what it is sent and never answers. */
class FakeWorker {
  posted: { kind: string; base?: number | null }[] = [];
  onmessage: unknown = null;
  onerror: unknown = null;
  postMessage(message: { kind: string; base?: number | null }) {
    this.posted.push(message);
  }
  terminate() {}
}

function setup() {
  const article = document.createElement('article');
  const workers: FakeWorker[] = [];
  const renderer = new PreviewRenderer(new BlockPatcher(article), () => {
    const worker = new FakeWorker();
    workers.push(worker);
    return worker as unknown as Worker;
  });
  return { article, workers, renderer };
}

/** Paragraphs of plain words up to `chars` characters. */
const PARAGRAPH = 'Plain words in a paragraph of the document.\n\n';
const plain = (chars: number) => PARAGRAPH.repeat(Math.ceil(chars / PARAGRAPH.length)).slice(0, chars);
/** Emphasis on every word: few characters, but as slow to render as a large plain document. */
const dense = (chars: number) => '*a* '.repeat(Math.ceil(chars / 4)).slice(0, chars);

describe('where the preview is rendered', () => {
  it.each([
    // [case, source, whether the first rendering starts the worker, whether a later one does]
    ['small', plain(WORKER_THRESHOLD / 2), false, false],
    ['above the worker size, rendered at once by the reading view', plain(WORKER_THRESHOLD + 8 * 1024), false, true],
    ['rendered in the background by the reading view (its size)', plain(BACKGROUND_MIN_CHARS + 1024), true, true],
    ['rendered in the background by the reading view (its syntax)', dense(WORKER_THRESHOLD + 1024), true, true],
  ])('%s', async (_, source, firstInWorker, laterInWorker) => {
    const { article, workers, renderer } = setup();
    const first = renderer.render(source);
    expect(workers.length).toBe(firstInWorker ? 1 : 0);
    if (!firstInWorker) {
      // Shown at once, as the reading view shows it.
      expect((await first)?.length).toBeGreaterThan(0);
      expect(article.querySelector('p')?.textContent).toBe(source.startsWith('*') ? 'a' : 'Plain words in a paragraph of the document.');
    }
    // An edit: the next rendering goes to the worker once the document is large enough.
    void renderer.render(source + '\nMore.\n');
    expect(workers.length).toBe(firstInWorker || laterInWorker ? 1 : 0);
    if (laterInWorker && !firstInWorker) expect(workers[0].posted).toEqual([expect.objectContaining({ kind: 'render', base: null })]);
    renderer.destroy();
  });
});
