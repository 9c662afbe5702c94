// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { DocumentTab } from '$lib/tabs/document-tab.svelte';
import { SplitPreview, type PreviewHost } from './splitPreview';
import { holdsRest, wholeArticle } from '$lib/reading/heldRest';
import { renderMarkdown } from '$lib/render';

const SOURCE = '# Title\n\nFirst paragraph.\n\nSecond\nparagraph.\n\nLast paragraph.\n';

function setup(source = SOURCE) {
  const pane = document.createElement('div');
  const article = document.createElement('article');
  pane.append(article);
  document.body.append(pane);
  const tab = new DocumentTab(1, { filePath: '/a.md', kind: 'md', source, html: '' });
  const steps: HTMLElement[][] = [];
  const host: PreviewHost = {
    editorTopLine: () => 0,
    tab: () => tab,
    leadingPane: () => 'editor',
    followEditor: vi.fn(),
    previewSteps: (nodes) => void steps.push(nodes.querySelectorAll('[data-src-start]')),
    showError: vi.fn(),
  };
  const preview = new SplitPreview(pane, article, host);
  return { pane, article, tab, steps, host, preview };
}

/** Places each lined element `height` pixels below the previous one, the pane at `paneTop`. */
function layOut(pane: HTMLElement, elements: HTMLElement[], paneTop: number, height: number) {
  pane.getBoundingClientRect = () => ({ top: paneTop, bottom: paneTop + 500, height: 500 }) as DOMRect;
  elements.forEach((el, i) => {
    const top = paneTop - pane.scrollTop + i * height;
    el.getBoundingClientRect = () => ({ top, bottom: top + height, height }) as DOMRect;
  });
}

describe('SplitPreview', () => {
  it('renders the source, runs the steps on what went in and names each block by its first line', async () => {
    const { article, tab, steps, preview } = setup();
    expect(await preview.render(tab, null)).toBe(true);
    expect(article.querySelector('h1')?.textContent).toBe('Title');
    expect(steps).toHaveLength(1);
    expect(steps[0].length).toBeGreaterThan(0);
    expect(preview.lined().lines).toEqual([0, 2, 4, 7]);
  });

  it.each([
    [0, 0],
    [1, 0],
    [3, 2],
    [6, 4],
    [40, 7],
  ])('finds the block at or above line %i: the one of line %i', async (line, expected) => {
    const { pane, tab, preview } = setup();
    await preview.render(tab, null);
    layOut(pane, preview.lined().elements, 100, 20);
    expect(preview.blockAtOrAbove(line)?.line).toBe(expected);
  });

  it('measures blocks within the pane content, and measures again only after a layout change', async () => {
    const { pane, tab, preview } = setup();
    await preview.render(tab, null);
    const elements = preview.lined().elements;
    pane.scrollTop = 30;
    layOut(pane, elements, 100, 20);
    // Positions are in the pane's content: scrolling the pane does not move them.
    expect(preview.blocks().map((b) => b.top)).toEqual([0, 20, 40, 60]);
    expect(preview.blockTop(2)).toBe(40);
    layOut(pane, elements, 100, 50);
    expect(preview.blocks().map((b) => b.top)).toEqual([0, 20, 40, 60]);
    preview.forgetLayout();
    expect(preview.blocks().map((b) => b.top)).toEqual([0, 50, 100, 150]);
  });

  it('takes the new blocks after each rendering', async () => {
    const { tab, preview } = setup();
    await preview.render(tab, null);
    expect(preview.lined().lines).toEqual([0, 2, 4, 7]);
    tab.source = 'Only one.\n\n\n\nAnd another.\n';
    await preview.render(tab, null);
    expect(preview.lined().lines).toEqual([0, 4]);
    expect(preview.blocks().map((b) => b.line)).toEqual([0, 4]);
  });

  it('renders and measures nothing once destroyed', async () => {
    const { article, tab, steps, preview } = setup();
    await preview.render(tab, null);
    preview.destroy();
    tab.source = '# Other\n';
    expect(await preview.render(tab, null)).toBe(false);
    expect(steps).toHaveLength(1);
    expect(article.querySelector('h1')?.textContent).toBe('Title');
    expect(preview.blocks()).toEqual([]);
    expect(preview.lined().lines).toEqual([]);
  });

  describe('a list of 2,000 items', () => {
    const LIST = `# List\n\n${Array.from({ length: 2000 }, (_, i) => `- item ${i}\n`).join('')}\nafter\n`;
    const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
    const oneShot = (source: string) => {
      const t = document.createElement('template');
      t.innerHTML = renderMarkdown(source);
      return t.innerHTML;
    };

    it('goes in over more than one frame; the rendering is done once the whole list is in, its lines measured', async () => {
      const { article, tab, preview } = setup(LIST);
      let done = false;
      const rendering = preview.render(tab, null).then((shown) => ((done = true), shown));
      let frames = 0;
      const counts: number[] = [];
      while (!done) {
        await frame();
        counts.push(article.querySelectorAll('li').length);
        expect(++frames).toBeLessThan(200);
      }
      expect(await rendering).toBe(true);
      expect(counts[0]).toBeLessThan(2000);
      expect(article.innerHTML).toBe(oneShot(LIST));
      expect(preview.lined().lines.at(-1)).toBe(2003);
      expect(holdsRest(article)).toBe(false);
    });

    it('is whole at once when the whole article is asked for meanwhile', async () => {
      const { article, tab, preview } = setup(LIST);
      const rendering = preview.render(tab, null);
      await frame();
      expect(holdsRest(article)).toBe(true);
      expect(article.querySelectorAll('li').length).toBeLessThan(2000);
      await wholeArticle(article);
      expect(holdsRest(article)).toBe(false);
      expect(article.innerHTML).toBe(oneShot(LIST));
      expect(await rendering).toBe(true);
    });
  });
});
