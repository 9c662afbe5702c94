// A long outline keeps in the page only the rows near its visible part: every row has the
// same height (one line, cut with an ellipsis), so where each row lies is known without
// building it, and thousands of headings cost what a screen of them costs.

/** Up to this many rows the outline builds every row; above it only those near the view. */
export const ALL_ROWS_UP_TO = 300;

/**
 * Rows built beyond each edge of the visible part. A scroll builds the rows it brings in before
 * its frame is painted, so these only spare a quick scroll that work; a switch to another tab
 * builds all of them, and laying out a row costs about what a line of the article does.
 */
export const ROWS_BEYOND = 12;

export interface RowRange {
  /** The first row built. */
  start: number;
  /** One past the last row built. */
  end: number;
}

/**
 * The rows to build of `count` rows of `rowHeight` pixels, the list scrolled to `scrollTop`
 * (measured from the first row's top) and showing `viewHeight` pixels of it.
 */
export function rowRange(count: number, rowHeight: number, scrollTop: number, viewHeight: number, beyond = ROWS_BEYOND): RowRange {
  if (count <= ALL_ROWS_UP_TO || !(rowHeight > 0)) return { start: 0, end: count };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewHeight)) / rowHeight);
  const start = Math.max(0, Math.min(first, count) - beyond);
  return { start, end: Math.max(start, Math.min(count, last + beyond)) };
}

/**
 * Where to scroll so that row `index` is in view: `nearest` moves the least (none when it is
 * wholly in view), `center` puts it in the middle. Offsets are measured from the first row's
 * top; null when no scroll is needed.
 */
export function scrollForRow(index: number, rowHeight: number, scrollTop: number, viewHeight: number, block: 'nearest' | 'center'): number | null {
  const top = index * rowHeight;
  const bottom = top + rowHeight;
  let wanted: number;
  if (block === 'center') wanted = top - (viewHeight - rowHeight) / 2;
  else if (top < scrollTop) wanted = top;
  else if (bottom > scrollTop + viewHeight) wanted = bottom - viewHeight;
  else return null;
  wanted = Math.max(0, wanted);
  return Math.abs(wanted - scrollTop) < 0.5 ? null : wanted;
}

/** The index of each row list's rows by id, made on the first look-up in that list. */
const indexes = new WeakMap<readonly { id: string }[], Map<string, number>>();

/**
 * The index of the row with `id` in `rows` (-1 when none): the outline follows the view's
 * heading at every few scroll frames, and thousands of rows are not searched each time.
 */
export function indexOfRow(rows: readonly { id: string }[], id: string): number {
  let index = indexes.get(rows);
  if (!index) {
    index = new Map();
    // The first of equal ids, as a search from the top finds it.
    for (let i = rows.length - 1; i >= 0; i--) index.set(rows[i].id, i);
    indexes.set(rows, index);
  }
  return index.get(id) ?? -1;
}
