// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { buildFindRegex } from './engine';
import { collectRanges, paintedSpan } from './find.svelte';
import { blockForLine } from './folderSearch.svelte';

describe('collectRanges', () => {
  it('finds matches inside single text nodes and skips formulas, diagrams and scripts', () => {
    const root = document.createElement('article');
    root.innerHTML =
      '<h1>word one</h1><p>a wo<b>rd</b> split, word again</p><span class="katex">word</span>' +
      '<div class="mermaid-wrap"><p>word</p></div><div class="drawio-canvas">word</div><script>word</script><style>.word{}</style>';
    const ranges = collectRanges(root, buildFindRegex('word', { useRegex: false, caseSensitive: false })!);
    expect(ranges.map((r) => [r.startContainer.parentElement?.tagName, r.startContainer.nodeValue!.slice(r.startOffset, r.endOffset)])).toEqual([
      ['H1', 'word'],
      ['P', 'word'],
    ]);
  });

  it('skips empty matches', () => {
    const root = document.createElement('div');
    root.innerHTML = '<p>ab</p>';
    expect(collectRanges(root, /x*/g)).toEqual([]);
  });
});

describe('paintedSpan', () => {
  /** Paragraphs of 100 px each holding one match, in a scroller showing 500 px from `top`. */
  function laidOut(n: number, top: number) {
    const scroller = document.createElement('div');
    scroller.style.overflowY = 'auto';
    const article = document.createElement('article');
    scroller.append(article);
    document.body.append(scroller);
    scroller.getBoundingClientRect = () => ({ top: 0, bottom: 500, height: 500 }) as DOMRect;
    for (let i = 0; i < n; i++) {
      const p = document.createElement('p');
      p.textContent = `match ${i}`;
      p.getBoundingClientRect = () => ({ top: i * 100 - top, bottom: (i + 1) * 100 - top, height: 100 }) as DOMRect;
      article.append(p);
    }
    return { article, ranges: collectRanges(article, /match/g) };
  }

  it.each([
    [0, [0, 11]], // visible 0..500, one screen below: up to 1000 (a box touching the edge counts)
    [2000, [14, 31]], // visible 2000..2500: from 1500 to 3000
    [9600, [90, 100]], // near the end
  ])('scrolled to %i px: %j', (top, span) => {
    const { article, ranges } = laidOut(100, top);
    expect(ranges).toHaveLength(100);
    expect(paintedSpan(ranges, article)).toEqual(span);
  });

  it('paints every match when the area has no size', () => {
    const { article, ranges } = laidOut(5, 0);
    (article.parentElement as HTMLElement).getBoundingClientRect = () => ({ top: 0, bottom: 0, height: 0 }) as DOMRect;
    expect(paintedSpan(ranges, article)).toEqual([0, 5]);
  });
});

describe('blockForLine', () => {
  it('takes the block starting at the line, else the last one before it', () => {
    const root = document.createElement('article');
    root.innerHTML = '<h1 data-src-start="0"></h1><p data-src-start="2" id="p2"></p><ul data-src-start="5" id="ul"><li data-src-start="6" id="li"></li></ul>';
    expect(blockForLine(root, 0)?.tagName).toBe('H1');
    expect(blockForLine(root, 3)?.id).toBe('p2');
    expect(blockForLine(root, 9)?.id).toBe('li');
    root.innerHTML = '<p data-src-start="4"></p>';
    expect(blockForLine(root, 1)).toBeNull();
  });
});
