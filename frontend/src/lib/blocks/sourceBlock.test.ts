// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '$lib/render';
import { blockText, containersOf, readBlock, usesCrlf, writeBlock } from './sourceBlock';

/** The n-th rendered block of a type, located by the lines the renderer recorded on it. */
function locate(source: string, type: string, n = 0) {
  const root = document.createElement('article');
  root.innerHTML = renderMarkdown(source);
  const el = root.querySelectorAll(`[data-block-type="${type}"]`)[n];
  expect(el, `a rendered ${type}`).toBeDefined();
  const block = readBlock(source, Number(el.getAttribute('data-src-start')), Number(el.getAttribute('data-src-end')), containersOf(el, root));
  expect(block).not.toBeNull();
  return block!;
}

describe('a block read by its source lines and written back with its containers', () => {
  it.each([
    {
      name: 'a fence at the top level',
      source: 'intro\n\n```drawio\n<a/>\n```\n',
      type: 'code',
      text: '```drawio\n<a/>\n```',
      edited: '```drawio\n<b/>\n<c/>\n```',
      result: 'intro\n\n```drawio\n<b/>\n<c/>\n```\n',
    },
    {
      name: 'a fence in a quote',
      source: '> ```drawio\n> <a/>\n> ```\n\nafter',
      type: 'code',
      text: '```drawio\n<a/>\n```',
      edited: '```drawio\n<b/>\n<c/>\n```',
      result: '> ```drawio\n> <b/>\n> <c/>\n> ```\n\nafter',
    },
    {
      name: 'a fence on a list item\'s marker line',
      source: '- ```js\n  x\n  ```\n- next',
      type: 'code',
      text: '```js\nx\n```',
      edited: '```js\ny\n\nz\n```',
      result: '- ```js\n  y\n\n  z\n  ```\n- next',
    },
    {
      name: 'a fence below an ordered item\'s text',
      source: '1. item\n\n   ```\n   x\n   ```\n',
      type: 'code',
      text: '```\nx\n```',
      edited: '```\nx\nw\n```',
      result: '1. item\n\n   ```\n   x\n   w\n   ```\n',
    },
    {
      name: 'a fence in a quote in a list item',
      source: '- > ```\n  > x\n  > ```\n',
      type: 'code',
      text: '```\nx\n```',
      edited: '```\nx\nw\n```',
      result: '- > ```\n  > x\n  > w\n  > ```\n',
    },
    {
      name: 'a fence in a list item in a quote',
      source: '> - a\n>\n>   ```\n>   x\n>   ```\n',
      type: 'code',
      text: '```\nx\n```',
      edited: '```\nx\nw\n```',
      result: '> - a\n>\n>   ```\n>   x\n>   w\n>   ```\n',
    },
    {
      name: 'a fence in a nested list',
      source: '- a\n  - b\n\n    ```\n    x\n    ```\n',
      type: 'code',
      text: '```\nx\n```',
      edited: '```\nx\nw\n```',
      result: '- a\n  - b\n\n    ```\n    x\n    w\n    ```\n',
    },
    {
      name: 'a table on a list item\'s marker line, marker followed by two blanks',
      source: 'list:\n\n-  | a | b |\n   | --- | --- |\n   | c | d |\n',
      type: 'table',
      text: '| a | b |\n| --- | --- |\n| c | d |',
      edited: '| a | b |\n| --- | --- |\n| c | D |\n| e | f |',
      result: 'list:\n\n-  | a | b |\n   | --- | --- |\n   | c | D |\n   | e | f |\n',
    },
    {
      name: 'display maths in a quote',
      source: '> $$\n> x^2\n> $$\n',
      type: 'math',
      text: '$$\nx^2\n$$',
      edited: '$$\ny^2\n$$',
      result: '> $$\n> y^2\n> $$\n',
    },
    {
      name: 'a paragraph with a lazy line in a quote',
      source: '> one\ntwo\n',
      type: 'paragraph',
      text: 'one\ntwo',
      edited: 'one\nTWO\nthree',
      result: '> one\n> TWO\n> three\n',
    },
    {
      name: 'a nested item keeps its own marker',
      source: '- a\n  - b\n  - c\n',
      type: 'list-item',
      text: '- b',
      edited: '- B',
      result: '- a\n  - B\n  - c\n',
      n: 1,
    },
  ])('$name', ({ source, type, text, edited, result, n }) => {
    const block = locate(source, type, n ?? 0);
    expect(blockText(block)).toBe(text);
    const unchanged = writeBlock(source, block, text);
    expect(unchanged.source).toBe(source);
    expect(writeBlock(source, block, edited).source).toBe(result);
  });

  it('a CR LF document gets CR LF on every written line, the unterminated last line none', () => {
    const source = 'a\r\n\r\n> b\r\n> c\r\n\r\nlast';
    const block = locate(source, 'paragraph', 1);
    expect(blockText(block)).toBe('b\nc');
    const write = writeBlock(source, block, 'b\nC\nd');
    expect(write.source).toBe('a\r\n\r\n> b\r\n> C\r\n> d\r\n\r\nlast');
    expect(write.oldLines).toEqual(['> b\r', '> c\r']);
    expect(write.newLines).toEqual(['> b\r', '> C\r', '> d\r']);
    const tail = locate(source, 'paragraph', 2);
    expect(writeBlock(source, tail, 'end\nnow').source).toBe('a\r\n\r\n> b\r\n> c\r\n\r\nend\r\nnow');
    expect([usesCrlf(source), usesCrlf('a\nb\r\n'), usesCrlf('one line')]).toEqual([true, false, false]);
  });

  it('lines outside the document, or an item whose marker line is not one, read as nothing', () => {
    expect(readBlock('a\nb', 1, 2)).toBeNull();
    expect(readBlock('a\nb', 1, 0)).toBeNull();
    expect(readBlock('a\n  b', 1, 1, [{ kind: 'item', startLine: 0 }])).toBeNull();
    expect(readBlock('a\n  b', 1, 1, [{ kind: 'item', startLine: NaN }])).toBeNull();
  });
});
