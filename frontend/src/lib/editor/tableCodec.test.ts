// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { parseHtmlTable, parseMarkdownTable, serializeHtmlTable, serializeMarkdownTable } from './tableCodec';
import { gridOps } from './tableGrid';

describe('Markdown tables', () => {
  it('reads a tight table with a centred column and an escaped pipe, and writes it back spaced', () => {
    const model = parseMarkdownTable(['Name|Align|', '-|:-:', 'x \\| y|z|extra', 'only', ''])!;
    expect(model).toEqual({ align: ['none', 'center'], rows: [['Name', 'Align'], ['x | y', 'z'], ['only', '']] });
    expect(serializeMarkdownTable(model)).toEqual(['| Name | Align |', '| --- | :---: |', '| x \\| y | z |', '| only |  |']);
  });

  it.each([
    [['| a |'], null],
    [['| a | b |', '| x | y |'], null],
    [['a', ':--', 'b'], { align: ['left'], rows: [['a'], ['b']] }],
    [['a|b', '--:|---'], { align: ['right', 'none'], rows: [['a', 'b']] }],
  ])('%j reads as %j', (lines, model) => {
    expect(parseMarkdownTable(lines)).toEqual(model);
  });

  it('writes a cell holding a line break on one line', () => {
    expect(serializeMarkdownTable({ align: ['none'], rows: [['h'], ['one  \n  two ']] })).toEqual(['| h |', '| --- |', '| one two |']);
  });
});

describe('HTML tables', () => {
  it('reads cells, alignments and attributes, and writes a first row of td cells without a head', () => {
    const model = parseHtmlTable('<table class="t" data-x="a&quot;b"><tr><td style="text-align: right">1</td><td>2\n  <b>b</b></td></tr><tr><td align="center">3</td></tr></table>')!;
    expect(model).toEqual({
      align: ['right', 'none'],
      rows: [['1', '2 <b>b</b>'], ['3', '']],
      header: false,
      attrs: { class: 't', 'data-x': 'a"b' },
    });
    expect(serializeHtmlTable(model)).toBe(
      ['<table class="t" data-x="a&quot;b">', '<tbody>', '<tr><td align="right">1</td><td>2 <b>b</b></td></tr>', '<tr><td align="right">3</td><td></td></tr>', '</tbody>', '</table>'].join('\n'),
    );
  });

  it('writes a header row into the head', () => {
    const model = parseHtmlTable('<table><thead><tr><th>H</th></tr></thead><tbody><tr><td onclick="x()">v<script>bad()</script></td></tr></tbody></table>')!;
    expect(model.header).toBe(true);
    expect(model.rows).toEqual([['H'], ['v']]);
    expect(serializeHtmlTable(model)).toBe('<table>\n<thead>\n<tr><th>H</th></tr>\n</thead>\n<tbody>\n<tr><td>v</td></tr>\n</tbody>\n</table>');
  });

  it.each([
    ['<p>no table</p>'],
    ['<table><caption>c</caption><tr><td>1</td></tr></table>'],
    ['<table><tr><td colspan="2">1</td></tr></table>'],
    ['<table><tr><td rowspan="2">1</td></tr></table>'],
    ['<table><tfoot><tr><td>1</td></tr></tfoot></table>'],
    ['<table></table>'],
  ])('%s is not read as a grid', (html) => {
    expect(parseHtmlTable(html)).toBeNull();
  });
});

describe('grid row and column operations', () => {
  const table = () => ({ align: ['none', 'left'] as ('none' | 'left')[], rows: [['h1', 'h2'], ['a', 'b']] });
  it('refuses to delete the last body row or the last column', () => {
    const two = table();
    expect(gridOps.deleteRow(two, { r: 1, c: 0 })).toBeNull();
    expect(two.rows).toHaveLength(2);
    const one = { align: ['none' as const], rows: [['h'], ['a'], ['b']] };
    expect(gridOps.deleteColumn(one, { r: 0, c: 0 })).toBeNull();
  });
  it('inserts below and right of the focus and clamps the focus after deleting', () => {
    const t = table();
    expect(gridOps.addRow(t, { r: 0, c: 1 })).toEqual({ r: 1, c: 1 });
    expect(t.rows).toEqual([['h1', 'h2'], ['', ''], ['a', 'b']]);
    expect(gridOps.addColumn(t, { r: 1, c: 1 })).toEqual({ r: 1, c: 2 });
    expect(t.align).toEqual(['none', 'left', 'none']);
    expect(gridOps.deleteRow(t, { r: 2, c: 0 })).toEqual({ r: 1, c: 0 });
    expect(gridOps.deleteColumn(t, { r: 0, c: 2 })).toEqual({ r: 0, c: 1 });
    expect(t.rows).toEqual([['h1', 'h2'], ['', '']]);
  });
});
