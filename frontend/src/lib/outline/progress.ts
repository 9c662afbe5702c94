// Reading progress of a scrolling element, counted in screen pages, and page jumps.

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export interface ReadingProgress {
  ratio: number;
  percent: number;
  current: number;
  total: number;
  scrollable: boolean;
  atTop: boolean;
  atBottom: boolean;
}

export const EMPTY_PROGRESS: Readonly<ReadingProgress> = Object.freeze({
  ratio: 0,
  percent: 0,
  current: 1,
  total: 1,
  scrollable: false,
  atTop: true,
  atBottom: false,
});

export function readingProgress(el: ScrollMetrics | null | undefined): ReadingProgress {
  if (!el || el.scrollHeight <= 0 || el.clientHeight <= 0) return { ...EMPTY_PROGRESS };
  const max = el.scrollHeight - el.clientHeight;
  const offset = el.scrollTop;
  const scrollable = max > 1;
  const ratio = max > 0 ? Math.min(1, Math.max(0, offset / max)) : 0;
  const atBottom = scrollable && offset >= max - 1;
  const total = Math.max(1, Math.ceil(el.scrollHeight / el.clientHeight));
  const current = atBottom ? total : Math.min(total, Math.max(1, Math.floor(offset / el.clientHeight) + 1));
  return { ratio, percent: Math.round(ratio * 100), current, total, scrollable, atTop: offset <= 0, atBottom };
}

/** The scroll offset of a page (from 1, clamped to the pages there are), or none for a non-finite number. */
export function pageOffset(el: ScrollMetrics | null | undefined, page: number): number | null {
  if (!el || !Number.isFinite(page)) return null;
  const { total } = readingProgress(el);
  const clamped = Math.min(Math.max(1, total), Math.max(1, Math.trunc(page)));
  const max = Math.max(0, el.scrollHeight - el.clientHeight);
  return Math.max(0, Math.min(max, (clamped - 1) * el.clientHeight));
}

/** The scroll offset for a press on the progress strip at `pointerY`. */
export function stripOffset(el: ScrollMetrics, pointerY: number, stripTop: number, stripHeight: number): number | null {
  if (stripHeight <= 0) return null;
  const max = Math.max(0, el.scrollHeight - el.clientHeight);
  const fraction = Math.min(1, Math.max(0, (pointerY - stripTop) / stripHeight));
  return max * fraction;
}
