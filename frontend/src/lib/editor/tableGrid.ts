// A table block edited as a grid of cells, with buttons to insert and delete rows and columns.
import { sanitizeCell, type TableModel } from './tableCodec';

export interface GridOptions {
  /** Cells hold HTML (an HTML table), else plain text. */
  rich?: boolean;
  focus?: { r: number; c: number };
}

export interface TableGridHandle {
  /** The current model, after taking in the focused cell's content. */
  getTable(): TableModel;
  destroy(): void;
}

const clamp = (value: number, max: number) => Math.max(0, Math.min(max, value));

/** The grid's pure row and column operations; each returns the new focus, or null when refused. */
export const gridOps = {
  addRow(model: TableModel, focus: { r: number; c: number }) {
    model.rows.splice(focus.r + 1, 0, model.align.map(() => ''));
    return { r: focus.r + 1, c: focus.c };
  },
  deleteRow(model: TableModel, focus: { r: number; c: number }) {
    if (model.rows.length <= 2) return null;
    model.rows.splice(focus.r, 1);
    return { r: clamp(focus.r, model.rows.length - 1), c: focus.c };
  },
  addColumn(model: TableModel, focus: { r: number; c: number }) {
    model.align.splice(focus.c + 1, 0, 'none');
    for (const row of model.rows) row.splice(focus.c + 1, 0, '');
    return { r: focus.r, c: focus.c + 1 };
  },
  deleteColumn(model: TableModel, focus: { r: number; c: number }) {
    if (model.align.length <= 1) return null;
    model.align.splice(focus.c, 1);
    for (const row of model.rows) row.splice(focus.c, 1);
    return { r: focus.r, c: clamp(focus.c, model.align.length - 1) };
  },
};

export function createTableGrid(host: HTMLElement, input: TableModel, options: GridOptions = {}): TableGridHandle {
  const doc = host.ownerDocument;
  const rich = options.rich === true;
  const model: TableModel = {
    ...input,
    align: [...input.align],
    rows: input.rows.map((row) => [...row]),
    attrs: input.attrs ? { ...input.attrs } : undefined,
  };
  const rowCount = () => model.rows.length;
  const colCount = () => model.align.length;
  let focus = options.focus
    ? { r: clamp(options.focus.r, rowCount() - 1), c: clamp(options.focus.c, colCount() - 1) }
    : { r: 0, c: 0 };

  const root = doc.createElement('div');
  root.className = 'tbl-editor';
  const bar = doc.createElement('div');
  bar.className = 'tbl-bar';
  const gridBox = doc.createElement('div');
  gridBox.className = 'tbl-grid';
  root.append(bar, gridBox);
  host.append(root);

  const cellAt = (r: number, c: number) => gridBox.querySelector<HTMLElement>(`.tbl-cell[data-r="${r}"][data-c="${c}"]`);

  /** Stores the focused cell's content into the model. */
  const takeIn = () => {
    const cell = cellAt(focus.r, focus.c);
    if (cell) model.rows[focus.r][focus.c] = rich ? cell.innerHTML : (cell.textContent ?? '');
  };

  const focusCell = () => {
    const cell = cellAt(focus.r, focus.c);
    if (!cell) return;
    cell.focus();
    const range = doc.createRange();
    range.selectNodeContents(cell);
    range.collapse(false);
    const selection = doc.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range);
  };

  const build = () => {
    const table = doc.createElement('table');
    table.className = 'tbl-table';
    const head = doc.createElement('thead');
    const body = doc.createElement('tbody');
    model.rows.forEach((row, r) => {
      const tr = doc.createElement('tr');
      row.forEach((content, c) => {
        const cell = doc.createElement(r === 0 ? 'th' : 'td');
        cell.className = 'tbl-cell';
        cell.dataset.r = String(r);
        cell.dataset.c = String(c);
        cell.contentEditable = 'true';
        if (rich) cell.innerHTML = sanitizeCell(content);
        else cell.textContent = content;
        const align = model.align[c];
        if (align && align !== 'none') cell.style.textAlign = align;
        tr.append(cell);
      });
      (r === 0 ? head : body).append(tr);
    });
    table.append(head, body);
    gridBox.replaceChildren(table);
    focusCell();
  };

  const button = (label: string, action: string, op: (m: TableModel, f: { r: number; c: number }) => { r: number; c: number } | null) => {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'tbl-btn';
    b.dataset.action = action;
    b.textContent = label;
    // Pressing a button keeps the focus where it was.
    b.addEventListener('mousedown', (e) => e.preventDefault());
    b.addEventListener('click', (e) => {
      e.preventDefault();
      takeIn();
      const next = op(model, focus);
      if (next) focus = next;
      build();
    });
    bar.append(b);
  };
  button('插入行', 'row-add', gridOps.addRow);
  button('删除行', 'row-del', gridOps.deleteRow);
  button('插入列', 'col-add', gridOps.addColumn);
  button('删除列', 'col-del', gridOps.deleteColumn);

  const cellOf = (target: EventTarget | null) => (target as HTMLElement | null)?.closest?.<HTMLElement>('.tbl-cell') ?? null;
  const onFocusIn = (e: FocusEvent) => {
    const cell = cellOf(e.target);
    if (cell) focus = { r: Number(cell.dataset.r), c: Number(cell.dataset.c) };
  };
  // Enter makes no line break in a cell; Ctrl+Enter goes on to the window's key handler,
  // which commits the table (and prevents the break there).
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey && cellOf(e.target)) e.preventDefault();
  };
  const onInput = (e: Event) => {
    const cell = cellOf(e.target);
    if (!cell) return;
    model.rows[Number(cell.dataset.r)][Number(cell.dataset.c)] = rich ? cell.innerHTML : (cell.textContent ?? '');
  };
  const onPaste = (e: ClipboardEvent) => {
    if (!cellOf(e.target)) return;
    e.preventDefault();
    const text = (e.clipboardData?.getData('text/plain') ?? '').replace(/\s*[\r\n]+\s*/g, ' ');
    doc.execCommand('insertText', false, text);
  };
  gridBox.addEventListener('focusin', onFocusIn);
  gridBox.addEventListener('keydown', onKeyDown);
  gridBox.addEventListener('input', onInput);
  gridBox.addEventListener('paste', onPaste);
  build();

  return {
    getTable() {
      takeIn();
      return { ...model, align: [...model.align], rows: model.rows.map((row) => [...row]) };
    },
    destroy() {
      gridBox.removeEventListener('focusin', onFocusIn);
      gridBox.removeEventListener('keydown', onKeyDown);
      gridBox.removeEventListener('input', onInput);
      gridBox.removeEventListener('paste', onPaste);
      root.remove();
    },
  };
}
