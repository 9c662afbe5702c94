import { Lexer, type Tokens } from 'marked';
import { describe, expect, it } from 'vitest';
import { lexLinear, mayTableHere, mayThematicBreak } from './linearLexer';
import { marked as appMarked } from './markdownSyntax';
import { renderMarkdown } from './markdown';
import { CONFIGS, expectSameLexing, randomTexts } from './sameLexing';
import { paddingBound, PADDING_MIN_CELLS } from './tableTokenizer';
import { TABLE_REST_CELLS, TABLE_REST_CLASS } from './markdownSyntax';

const table = (columns: number, rows: string[]) => '|' + ' h |'.repeat(columns) + '\n|' + ':-:|'.repeat(columns) + '\n' + rows.join('\n');

describe('tables', () => {
  // Rows that are full, short, long, empty, with escaped pipes and code, in random order.
  const LINES = ['| a | b | c |', '| a |', 'a | b', '|', '| x \\| y | z |', '| `a|b` | c | d | e | f |', '', 'text', '| :-- | --: |', '|-|-|-|', '> q'];
  const texts = randomTexts(LINES, 200, 12, 7).map((text, i) => table(1 + (i % 5), []) + text);
  it.each(CONFIGS)('within the bound, give marked’s tokens (%s)', (_name, instance) => {
    for (const text of texts) expectSameLexing(instance, text);
  });

  it('pad short rows while the padding stays within the bound, and leave later ones as the source wrote them', () => {
    const columns = 40;
    const src = table(columns, Array.from({ length: 100 }, () => '| x |'));
    const token = lexLinear(src, appMarked.defaults)[0] as Tokens.Table;
    const bound = paddingBound(token.raw.length);
    expect(bound).toBe(PADDING_MIN_CELLS);
    const padded = Math.floor(bound / (columns - 1));
    expect(token.rows.slice(0, padded).every((row) => row.length === columns)).toBe(true);
    expect(token.rows.slice(padded).every((row) => row.length === 1 && row[0].text === 'x')).toBe(true);
    // The rendered cells: the header's, the padded rows' and one for each row after them.
    const html = renderMarkdown(src);
    expect(html.match(/<td[ >]/g)).toHaveLength(padded * columns + (100 - padded));
    expect(html.match(/<th[ >]/g)).toHaveLength(columns);
  });

  // The slots the engine lays out: for each table, its rows times its widest row.
  const layoutSlots = (html: string) =>
    html
      .split('<table')
      .slice(1)
      .reduce((sum, table) => {
        const rows = table.split('</table>')[0].split('<tr>').slice(1);
        return sum + rows.length * Math.max(0, ...rows.map((row) => (row.match(/<t[dh][ >]/g) ?? []).length));
      }, 0);
  const cellsOf = (html: string) => (html.match(/<t[dh][ >]/g) ?? []).length;

  // Each: the table, and whether one table renders it.
  it.each([
    ['one-cell rows under a wide header', '|' + 'a|'.repeat(90) + '\n|' + '-|'.repeat(90) + '\n' + '|x\n'.repeat(3000), false],
    ['one-cell rows, then a full row at the end', '|' + 'a|'.repeat(90) + '\n|' + '-|'.repeat(90) + '\n' + '|x\n'.repeat(3000) + '|y'.repeat(90) + '|\n', false],
    ['rows of one and two cells in turn', '|' + 'a|'.repeat(60) + '\n|' + '-|'.repeat(60) + '\n' + '|x\n|x|y\n'.repeat(1500), false],
    ['full rows only', table(30, Array.from({ length: 400 }, () => '|x'.repeat(30) + '|')), true],
    ['rows short by one cell', table(30, Array.from({ length: 400 }, () => '|x'.repeat(29) + '|')), true],
  ])('%s: the engine lays out slots linear in the source, each table that goes on holds a bounded run of rows, and the rows stay in order', (_name, src, one) => {
    const html = renderMarkdown(src);
    expect(html.split('<table').length - 1 === 1).toBe(one);
    expect(layoutSlots(html)).toBeLessThanOrEqual(cellsOf(html) + paddingBound(src.length));
    // A table that goes on holds at most its bound of cells (or one row past it), its rows
    // without blanks between their tags.
    const rests = html.split(`<table class="${TABLE_REST_CLASS}">`).slice(1).map((table) => table.split('</table>')[0]);
    for (const rest of rests) {
      const rows = rest.split('<tr>').slice(1);
      expect(rows.length === 1 || cellsOf(rest) <= TABLE_REST_CELLS).toBe(true);
      for (const row of rows) expect(row.split('</tr>')[0]).not.toMatch(/>\s+</);
    }
    if (!one) expect(rests.length).toBeGreaterThan(1);
    // Every cell of the source is there, once, in the source's order.
    const token = lexLinear(src, appMarked.defaults)[0] as Tokens.Table;
    const texts = [...html.matchAll(/<td[^>]*>([^<]*)<\/td>/g)].map((m) => m[1]);
    expect(texts).toEqual(token.rows.flat().map((cell) => cell.text));
  });

  it('render every table within the bound as one table', () => {
    for (const text of texts) expect(renderMarkdown(text)).not.toContain('table-rest');
  });

  it('bound the cells of a large table by its source', () => {
    const src = '|' + 'a|'.repeat(1000) + '\n|' + '-|'.repeat(1000) + '\n' + '|x\n'.repeat(5000);
    const token = lexLinear(src, appMarked.defaults)[0] as Tokens.Table;
    const cells = token.rows.reduce((sum, row) => sum + row.length, 0);
    expect(cells).toBeLessThanOrEqual(5000 + paddingBound(token.raw.length));
    expect(cells).toBeLessThanOrEqual(src.length);
    // Rows longer than the header are cut to it, as marked cuts them.
    const long = lexLinear(table(2, ['|1|2|3|4|']), appMarked.defaults)[0] as Tokens.Table;
    expect(long.rows[0].map((cell) => cell.text)).toEqual(['1', '2']);
  });
});

describe('the guards of the table and thematic-break rules', () => {
  const block = Lexer.rules.block.gfm as unknown as { hr: RegExp; table: RegExp };
  it.each([
    'a | b\n--|--', 'a\n   |-', 'a\n    |-', 'a\n:-', '| a |\n| - |\nrow', 'a', 'a\n', 'a\nb\n|-|', '$$x$$ a | b\n-|-', ' a|b\n  -|-',
  ])('%j: the table guard holds wherever the table rule may match', (src) => {
    const guard = mayTableHere(src);
    if (block.table.test(src)) expect(guard).toBe(true);
    expect(guard).toBe(/^[^\n]*\n {0,3}[|:-]/.test(src));
  });

  it.each([
    '---', '- - -', '***\nx', '___ \t', '   - - -', '    ---', '-- -x', '- - - x', '*-*', '-\t-\t-\n', '--', '', 'x', '_ _ _ _\n\nmore', '- '.repeat(50) + 'x',
  ])('%j: the thematic-break guard holds wherever the rule matches', (src) => {
    if (block.hr.test(src)) expect(mayThematicBreak(src)).toBe(true);
    expect(mayThematicBreak(src)).toBe(/^ {0,3}([-*_])(?:\1|[ \t])*(?:\n|$)/.test(src));
  });
});
