// Reads a table block (a Markdown pipe table or an HTML table) into a table model and writes
// the model back.
import DOMPurify from 'dompurify';

export type Align = 'left' | 'center' | 'right' | 'none';

export interface TableModel {
  align: Align[];
  /** Row 0 is the header row; every row has one cell per column. */
  rows: string[][];
  /** HTML tables: whether every cell of the first row was a header cell. */
  header?: boolean;
  /** HTML tables: the table element's attributes. */
  attrs?: Record<string, string>;
}

/** Splits a row at unescaped pipes, without its outer pipes; "\|" reads as "|". */
function splitRow(line: string): string[] {
  let text = line;
  if (text.startsWith('|')) text = text.slice(1);
  if (text.endsWith('|') && !text.endsWith('\\|')) text = text.slice(0, -1);
  const cells: string[] = [];
  let cell = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '\\' && text[i + 1] === '|') {
      cell += '|';
      i++;
    } else if (ch === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += ch;
    }
  }
  cells.push(cell.trim());
  return cells;
}

const fit = (row: string[], n: number) => (row.length >= n ? row.slice(0, n) : [...row, ...Array<string>(n - row.length).fill('')]);

export function parseMarkdownTable(lines: readonly string[]): TableModel | null {
  const rows = lines.map((l) => l.trim()).filter((l) => l !== '');
  if (rows.length < 2) return null;
  const delimiter = splitRow(rows[1]);
  if (!delimiter.every((cell) => /^:?-+:?$/.test(cell))) return null;
  const align = delimiter.map((cell): Align => {
    const left = cell.startsWith(':');
    const right = cell.endsWith(':');
    return left && right ? 'center' : right ? 'right' : left ? 'left' : 'none';
  });
  const n = align.length;
  return { align, rows: [rows[0], ...rows.slice(2)].map((row) => fit(splitRow(row), n)) };
}

const oneLine = (text: string) => text.replace(/\s*\n\s*/g, ' ');

const DELIMITERS: Record<Align, string> = { center: ':---:', right: '---:', left: ':---', none: '---' };

export function serializeMarkdownTable(model: TableModel): string[] {
  const n = model.align.length;
  const row = (cells: string[]) => '| ' + fit(cells, n).map((c) => oneLine(c.replace(/\|/g, '\\|')).trim()).join(' | ') + ' |';
  const [head = [], ...body] = model.rows;
  return [row(head), '| ' + model.align.map((a) => DELIMITERS[a]).join(' | ') + ' |', ...body.map(row)];
}

export const CELL_PURIFY = { USE_PROFILES: { html: true }, ADD_ATTR: ['target', 'rel'] };

export function sanitizeCell(html: string): string {
  return DOMPurify.sanitize(html, CELL_PURIFY) as string;
}

function cellAlign(cell: Element): Align | null {
  const style = /text-align\s*:\s*(left|center|right)/i.exec(cell.getAttribute('style') ?? '');
  if (style) return style[1].toLowerCase() as Align;
  const attr = (cell.getAttribute('align') ?? '').toLowerCase();
  return attr === 'left' || attr === 'center' || attr === 'right' ? attr : null;
}

export function parseHtmlTable(html: string): TableModel | null {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const table = doc.querySelector('table');
  if (!table || table.querySelector('caption, colgroup, col, tfoot')) return null;
  const trs = Array.from(table.rows);
  if (trs.length === 0) return null;
  const cellRows = trs.map((tr) => Array.from(tr.cells)).filter((cells) => cells.length > 0);
  if (cellRows.length === 0) return null;
  if (cellRows.some((cells) => cells.some((c) => c.hasAttribute('colspan') || c.hasAttribute('rowspan')))) return null;
  const n = Math.max(...cellRows.map((cells) => cells.length));
  const align: Align[] = [];
  for (let c = 0; c < n; c++) {
    let found: Align = 'none';
    for (const cells of cellRows) {
      const a = cells[c] ? cellAlign(cells[c]) : null;
      if (a) {
        found = a;
        break;
      }
    }
    align.push(found);
  }
  const rows = cellRows.map((cells) => fit(cells.map((cell) => oneLine(sanitizeCell(cell.innerHTML)).trim()), n));
  const header = cellRows[0].every((cell) => cell.tagName === 'TH');
  const attrs: Record<string, string> = {};
  for (const attr of Array.from(table.attributes)) attrs[attr.name] = attr.value;
  return { align, rows, header, attrs };
}

const escapeAttr = (value: string) =>
  value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export function serializeHtmlTable(model: TableModel): string {
  const cell = (tag: 'th' | 'td', html: string, c: number) => {
    const a = model.align[c] ?? 'none';
    return `<${tag}${a === 'none' ? '' : ` align="${a}"`}>${html}</${tag}>`;
  };
  const row = (cells: string[], tag: 'th' | 'td') => '<tr>' + cells.map((h, c) => cell(tag, h, c)).join('') + '</tr>';
  const attrs = Object.entries(model.attrs ?? {})
    .map(([name, value]) => ` ${name}="${escapeAttr(value)}"`)
    .join('');
  const parts = [`<table${attrs}>`];
  let body = model.rows;
  if (model.header) {
    parts.push('<thead>', row(model.rows[0] ?? [], 'th'), '</thead>');
    body = model.rows.slice(1);
  }
  if (body.length > 0) parts.push('<tbody>', ...body.map((r) => row(r, 'td')), '</tbody>');
  parts.push('</table>');
  return parts.join('\n');
}
