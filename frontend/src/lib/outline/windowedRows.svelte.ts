// The scroll state of an outline list that builds only the rows near its visible part
// (`rowRange`): the list's scroller, the rows' one measured height and where the list starts in
// the scroller's content. Both outlines (the sidebar's and immersive mode's) keep one.
import { untrack } from 'svelte';
import { rowRange, scrollForRow, type RowRange } from './rows';

/** The row height assumed until a row has been measured. */
const ROW_HEIGHT_GUESS = 24;

export class WindowedRows {
  /** The measured height of a row (it follows the outline's font size); 0 until measured. */
  private rowHeight = $state(0);
  /** The scroller's offset and the list's offset in its content. */
  private top = $state(0);
  private listTop = $state(0);
  /** The scroller's visible height (kept by `followHeight`). */
  viewHeight = $state(0);

  readonly height = $derived(this.rowHeight || ROW_HEIGHT_GUESS);
  /** The rows to build: [start, end) of the `count()` rows. */
  readonly range: RowRange;
  /** The list's padding standing in for the rows above and below those built. */
  readonly padTop: string | null;
  readonly padBottom: string | null;

  constructor(count: () => number) {
    this.range = $derived(rowRange(count(), this.height, this.top - this.listTop, this.viewHeight));
    this.padTop = $derived(this.range.start > 0 ? `${this.range.start * this.height}px` : null);
    this.padBottom = $derived(this.range.end < count() ? `${(count() - this.range.end) * this.height}px` : null);
  }

  /**
   * Keeps `viewHeight` to the scroller's visible height (attach it to the scroller). The size
   * comes from a resize observer, which reports once the page is laid out: a read of the
   * height while the page is being built would lay out the whole window there and then, in the
   * middle of the start, before the first document is even asked for.
   */
  readonly followHeight = (scroller: HTMLElement): (() => void) => {
    const observer = new ResizeObserver(() => {
      this.viewHeight = scroller.clientHeight;
    });
    observer.observe(scroller);
    return () => observer.disconnect();
  };

  /** The rows built of `rows` (the whole list when all are built). */
  shown<T>(rows: readonly T[]): readonly T[] {
    const { start, end } = this.range;
    return start === 0 && end === rows.length ? rows : rows.slice(start, end);
  }

  /** The scroller moved. */
  scrolled(scroller: HTMLElement): void {
    this.top = scroller.scrollTop;
  }

  /** Measures a built row (`row`, if any) and where `list` starts in `scroller`'s content. */
  measure(scroller: HTMLElement, list: HTMLElement, row: Element | null): void {
    const measured = row ? row.getBoundingClientRect().height : 0;
    if (measured > 0 && Math.abs(measured - this.rowHeight) > 0.01) this.rowHeight = measured;
    this.listTop = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  }

  /**
   * `measure` on the next frame, before it is painted; returns what cancels it. The rows change
   * with the article (a jump puts a part in and the outline lists its headings): measured at
   * once, the page would be laid out for that in the middle of the change and again after it.
   * The first measurement, which places the rows first shown, is taken at once.
   */
  measureOnFrame(scroller: HTMLElement, list: HTMLElement, row: () => Element | null): () => void {
    if (this.rowHeight === 0) {
      this.measure(scroller, list, row());
      return () => {};
    }
    const frame = requestAnimationFrame(() => {
      if (list.isConnected) this.measure(scroller, list, row());
    });
    return () => cancelAnimationFrame(frame);
  }

  /**
   * Brings row `index` into view without reading the page's layout now: the rows around it are
   * built at once, placed by the scroller's offset and height as last known, and the scroller
   * is moved on the next frame, before it is painted (where its layout is the one that frame
   * draws, or has drawn already); returns what cancels that move. The active row changes with
   * what the view shows (a switch to another tab, a jump, a scroll): the scroller's offset,
   * read or written at once, would lay out the page in the middle of that change (on a switch,
   * with the tab's article), and the frame would lay it out again after it.
   */
  revealOnFrame(scroller: HTMLElement, index: number, block: 'nearest' | 'center'): () => void {
    untrack(() => {
      const to = scrollForRow(index, this.height, this.top - this.listTop, this.viewHeight, block);
      if (to !== null) this.top = to + this.listTop;
    });
    const frame = requestAnimationFrame(() => {
      if (scroller.isConnected) this.reveal(scroller, index, block);
    });
    return () => cancelAnimationFrame(frame);
  }

  /** Scrolls `scroller` so that row `index` is in view (built or not); false when it already was. */
  reveal(scroller: HTMLElement, index: number, block: 'nearest' | 'center'): boolean {
    const to = scrollForRow(index, this.height, scroller.scrollTop - this.listTop, scroller.clientHeight, block);
    if (to === null) return false;
    scroller.scrollTop = to + this.listTop;
    this.scrolled(scroller);
    return true;
  }
}
