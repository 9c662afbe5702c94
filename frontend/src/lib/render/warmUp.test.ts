// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown';
import { WARM_UP_SOURCE, warmUp } from './warmUp';

describe('warmUp', () => {
  it('lays the rendered sample out in the reading view\'s classes and leaves nothing behind', async () => {
    const laidOut: string[] = [];
    const sizeRead = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!;
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
      configurable: true,
      get(this: HTMLElement) {
        laidOut.push(`${this.className} > ${this.firstElementChild?.className} (${this.isConnected ? 'in the page' : 'detached'})`);
        return 0;
      },
    });
    try {
      const rendered: string[] = [];
      // Readied as an article is (a copy button on its code blocks) before it is laid out.
      const ready = (article: Element) => {
        for (const pre of article.querySelectorAll('pre')) pre.append(document.createElement('button'));
        laidOut.push(`readied ${article.className} (${article.querySelectorAll('pre > button').length} buttons)`);
      };
      await warmUp(document, (source) => (rendered.push(source), renderMarkdown(source)), async () => {}, () => true, ready);
      expect(rendered).toEqual([WARM_UP_SOURCE]);
      expect(laidOut).toEqual(['readied markdown-body (2 buttons)', 'content-wrap > markdown-body (in the page)']);
      expect(document.body.childElementCount).toBe(0);
    } finally {
      Object.defineProperty(HTMLElement.prototype, 'offsetHeight', sizeRead);
    }
  });

  it.each([
    ['before anything', 0, 0],
    ['after the rendering', 1, 1],
  ])('stops once a document begins to open: %s', async (_name, wantedTimes, renders) => {
    let asked = 0;
    let rendered = 0;
    await warmUp(document, () => (rendered++, '<p>x</p>'), async () => {}, () => asked++ < wantedTimes);
    expect([rendered, document.body.childElementCount]).toEqual([renders, 0]);
  });

  it('the sample holds every kind of block the reading view styles', () => {
    const html = renderMarkdown(WARM_UP_SOURCE);
    for (const kind of ['<h1', '<h2', '<h3', '<table', '<pre', 'hljs-keyword', 'katex-display', 'class="katex"', '<ul', '<ol', '<blockquote', '<hr', '<code', '<del', '中文'])
      expect(html).toContain(kind);
  });
});
