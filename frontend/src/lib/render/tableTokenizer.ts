// The table rule of the renderer's lexer: marked's own table tokenizer, with the cells it adds
// to pad short rows bounded by the table's source. marked pads every row to the header's
// count of cells, so a header of many cells over many one-cell rows ("|x" lines) gave header
// cells × rows elements: 17 KB of source asked for half a million cells. Here a row is padded
// while the cells added so far stay within a bound (a few hundred, or one for every four
// characters of the table's source in a larger one); past that, short rows stay as short as
// the source wrote them. A table whose rows are full, or short by a cell or two, is padded
// throughout as marked pads it. Everything else follows marked's steps.

import type { Tokenizer, Tokens } from 'marked';
import { isStartAnchored, StickyRule } from './stickyRules';

type OtherRules = Tokenizer['rules']['other'];

/** The padding cells any table may get. */
export const PADDING_MIN_CELLS = 256;
/** A larger table may get one padding cell for every this many characters of its source. */
export const PADDING_CHARS_PER_CELL = 4;

/** How many padding cells a table of this much source may get. */
export const paddingBound = (sourceChars: number) => Math.max(PADDING_MIN_CELLS, Math.floor(sourceChars / PADDING_CHARS_PER_CELL));

/** A string without the run of `c` at its end. */
function trimEnd(text: string, c: string): string {
  let end = text.length;
  while (end > 0 && text[end - 1] === c) end--;
  return text.slice(0, end);
}

/** A table row's cells, as marked splits them (escaped pipes kept in their cell); no padding. */
export function splitCells(tableRow: string, other: OtherRules): string[] {
  // Every pipe that delimits a cell gets a blank before it, to tell it from an escaped pipe.
  const row = tableRow.replace(other.findPipe, (_match, offset: number, str: string) => {
    let escaped = false;
    let at = offset;
    while (--at >= 0 && str[at] === '\\') escaped = !escaped;
    return escaped ? '|' : ' |';
  });
  const cells = row.split(other.splitPipe);
  // The first and last cell cannot be empty without a leading or trailing pipe.
  if (!other.tableContent.test(cells[0])) cells.shift();
  if (cells.length > 0 && !other.tableContent.test(cells[cells.length - 1])) cells.pop();
  for (let i = 0; i < cells.length; i++) {
    // The table's padding trimmed, Unicode blanks in the cell kept.
    const cell = cells[i];
    const start = cell.search(other.tableContent);
    if (start === -1) {
      cells[i] = '';
      continue;
    }
    let end = cell.length;
    while (!other.tableContent.test(cell[end - 1])) end--;
    cells[i] = cell.slice(start, end).replace(other.slashPipe, '|');
  }
  return cells;
}

const headerRules = new WeakMap<RegExp, RegExp>();

/** A sticky copy of marked's header rule, tried at the start of its input only. */
function stickyHeaderRule(rule: RegExp): RegExp {
  if (!isStartAnchored(rule)) return rule;
  let copy = headerRules.get(rule);
  if (!copy) headerRules.set(rule, (copy = new StickyRule(rule.source, rule.flags + 'y')));
  return copy;
}

/** marked's table tokenizer with its padding bounded; called with the lexer's tokenizer as `this`. */
export function boundedTable(this: Tokenizer, src: string): Tokens.Table | undefined {
  const other = this.rules.other;
  let headers: string[] | undefined;
  let aligns: string[] | undefined;
  if (this.options.gfm && !this.options.pedantic) {
    const header = stickyHeaderRule(other.tableHeader).exec(src);
    if (!header || !other.tableDelimiter.test(header[2])) return undefined;
    headers = splitCells(header[1], other);
    aligns = header[2].replace(other.tableAlignChars, '').split('|');
    if (headers.length !== aligns.length) return undefined;
  }
  const cap = this.rules.block.table.exec(src);
  if (!cap) return undefined;
  // Without a pipe or colon the delimiter row is a setext underline.
  if (!other.tableDelimiter.test(cap[2])) return undefined;

  headers ??= splitCells(cap[1], other);
  aligns ??= cap[2].replace(other.tableAlignChars, '').split('|');
  if (headers.length !== aligns.length) return undefined;
  const rows = other.tableContent.test(cap[3] ?? '') ? cap[3].replace(other.tableRowBlankLine, '').split('\n') : [];

  const item: Tokens.Table = { type: 'table', raw: trimEnd(cap[0], '\n'), header: [], align: [], rows: [] };
  for (const align of aligns) {
    if (other.tableAlignRight.test(align)) item.align.push('right');
    else if (other.tableAlignCenter.test(align)) item.align.push('center');
    else if (other.tableAlignLeft.test(align)) item.align.push('left');
    else item.align.push(null);
  }
  for (let i = 0; i < headers.length; i++) {
    item.header.push({ text: headers[i], tokens: this.lexer.inline(headers[i]), header: true, align: item.align[i] });
  }
  const count = item.header.length;
  let padding = paddingBound(item.raw.length);
  for (const row of rows) {
    const cells = splitCells(row, other);
    if (cells.length > count) cells.splice(count);
    else if (count - cells.length <= padding) {
      padding -= count - cells.length;
      while (cells.length < count) cells.push('');
    }
    item.rows.push(cells.map((cell, i) => ({ text: cell, tokens: this.lexer.inline(cell), header: false, align: item.align[i] })));
  }
  return item;
}
