// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { buildFindRegex } from './engine';
import { collectRanges } from './find.svelte';
import { blockForLine } from './folderSearch.svelte';

describe('collectRanges', () => {
  it('finds matches inside single text nodes and skips formulas, diagrams and scripts', () => {
    const root = document.createElement('article');
    root.innerHTML =
      '<h1>word one</h1><p>a wo<b>rd</b> split, word again</p><span class="katex">word</span>' +
      '<div class="mermaid-wrap"><p>word</p></div><div class="drawio-canvas">word</div><script>word</script><style>.word{}</style>';
    const ranges = collectRanges(root, buildFindRegex('word', { useRegex: false, caseSensitive: false })!);
    expect(ranges.map((r) => [r.startContainer.parentElement?.tagName, r.toString()])).toEqual([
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
