// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown, renderMarkdownBlocks } from '$lib/render';
import { BlockPatcher } from './preview';
import { diffBlocks, relativeBlock } from './previewBlocks';

const blocksOf = (source: string) => renderMarkdownBlocks(source).blocks.map(relativeBlock);
const normalised = (html: string) => {
  const t = document.createElement('template');
  t.innerHTML = html;
  const div = document.createElement('div');
  div.append(t.content);
  return div.innerHTML;
};

// The first renders of a run load the renderer and a DOM: slow on a busy machine.
describe('block-patched preview', { timeout: 30000 }, () => {
  const base = Array.from({ length: 30 }, (_, i) => `## H${i}\n\npara ${i}\n\n- item ${i}\n  - nested ${i}\n`).join('\n');

  it('joined blocks equal the one-shot render', () => {
    expect(normalised(renderMarkdownBlocks(base).blocks.map((b) => b.html).join(''))).toBe(normalised(renderMarkdown(base)));
  });

  it('an edit above keeps the later blocks, whose lines move', () => {
    const before = blocksOf(base);
    const edited = base.replace('para 3', 'para 3\nmore\nlines');
    const after = blocksOf(edited);
    const { head, tail } = diffBlocks(before, after);
    expect(head).toBeGreaterThan(0);
    expect(head + tail).toBeGreaterThanOrEqual(before.length - 1);
    expect(after[after.length - 1].start).toBe(before[before.length - 1].start + 2);
  });

  it.each([
    ['a line inserted above', (s: string) => s.replace('para 3', 'para 3\nmore')],
    ['a block removed', (s: string) => s.replace('## H5\n\npara 5\n', '')],
    ['a fence opened that swallows the rest', (s: string) => s.replace('para 10', '```\npara 10')],
    ['a change in the last block', (s: string) => s + 'tail'],
  ])('patching for %s shows exactly the one-shot render', (_name, edit) => {
    const article = document.createElement('article');
    const patcher = new BlockPatcher(article);
    patcher.showBlocks(blocksOf(base), false);
    const first = article.firstElementChild;
    const edited = edit(base);
    patcher.showBlocks(blocksOf(edited), false);
    expect(article.innerHTML).toBe(normalised(renderMarkdown(edited)));
    // Unchanged leading blocks stay the same nodes.
    expect(article.firstElementChild).toBe(first);
  });
});
