import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown';
import { lineFinder, lineOf, lineStarts } from './sourceLines';

/** Every block's type and lines, in document order. */
function blockLines(source: string): string[] {
  const found: string[] = [];
  const tag = /<[a-z0-9]+(?: class="[^"]*")? data-src-start="(\d+)" data-src-end="(\d+)" data-block-type="([a-z-]+)"/g;
  for (const m of renderMarkdown(source).matchAll(tag)) found.push(`${m[3]} ${m[1]}-${m[2]}`);
  return found;
}

describe('source lines of nested blocks', () => {
  it.each([
    [
      'a nested list whose first item continues on a second line',
      ['- a', '  - b1', '    b1 cont', '  - b2'],
      ['list 0-3', 'list-item 0-3', 'list 1-3', 'list-item 1-2', 'list-item 3-3'],
    ],
    [
      'a blockquote inside a blockquote',
      ['> q1', '> > inner', '> > more', '>', '> after'],
      ['blockquote 0-4', 'paragraph 0-0', 'blockquote 1-2', 'paragraph 1-2', 'paragraph 4-4'],
    ],
    [
      'items holding several paragraphs',
      ['- item', '', '  para two', '', '  para three', '- next'],
      ['list 0-5', 'list-item 0-4', 'paragraph 0-0', 'paragraph 2-2', 'paragraph 4-4', 'list-item 5-5', 'paragraph 5-5'],
    ],
    [
      'a list in a blockquote, then an ordered list with a nested code block',
      ['> - x', '>   - y', '', '1. one', '', '   ```', '   code', '   ```', '2. two'],
      ['blockquote 0-1', 'list 0-1', 'list-item 0-1', 'list 1-1', 'list-item 1-1', 'list 3-8', 'list-item 3-7', 'paragraph 3-3', 'code 5-7', 'list-item 8-8', 'paragraph 8-8'],
    ],
    [
      'blocks that start on their list item\'s marker line',
      ['- ```js', '  x', '  ```', '-  | a | b |', '   | --- | --- |', '1) > q', '   > r', '- > ```', '  > y', '  > ```'],
      ['list 0-4', 'list-item 0-2', 'code 0-2', 'list-item 3-4', 'table 3-4', 'list 5-6', 'list-item 5-6', 'blockquote 5-6', 'paragraph 5-6', 'list 7-9', 'list-item 7-9', 'blockquote 7-9', 'code 7-9'],
    ],
  ])('%s', (_name, lines, expected) => {
    expect(blockLines(lines.join('\n') + '\n')).toEqual(expected);
    expect(blockLines(lines.join('\r\n') + '\r\n')).toEqual(expected);
  });
});

describe('the line of an offset', () => {
  // Lines of varied lengths, blank ones among them, and no line break at the end.
  const text = Array.from({ length: 200 }, (_, i) => 'x'.repeat(i % 7)).join('\n');
  const starts = lineStarts(text);

  it.each([
    ['forward one offset at a time', Array.from({ length: text.length + 1 }, (_, i) => i)],
    ['forward in steps of many lines', [0, 3, 150, 151, 400, text.length]],
    ['back to a container\'s start, then forward again', [300, 310, 305, 120, 121, 500, 0, 9]],
    ['the same offset again, a line start and the character before it', [44, 44, 45, 43, 46]],
  ])('found from the line found last equals the binary search: %s', (_name, offsets) => {
    const lineAt = lineFinder(starts);
    expect(offsets.map((offset) => lineAt(offset))).toEqual(offsets.map((offset) => lineOf(starts, offset)));
  });
});
