// A closed tab's large article is emptied in the background. Taking a laid-out article of a
// large document out of the page at once held the window for as long as the engine took to
// drop the boxes of all its elements (seconds at 5 MB, the page answering nothing). So the
// article of a closed tab that holds many blocks is parked out of the window, as a release
// parks one (its boxes kept as they are), and stays on the page while its blocks are taken
// out a slice at a time, the window painting in between; then the page lets it go.
//
// Each frame between two slices lays the parked article out again, at a cost that grows with
// what is left in it (about 0.1 s a frame with 56,000 blocks, a dozen slices' worth): with
// slices of one length, a 5 MB article went in some 500 such frames, 20 s in all. A slice
// lasts half as long as the wait for the frame before it (within bounds), so that each frame
// takes out a share of what is left rather than a fixed count.

import { forgetArticle } from './articleContent';
import { isParked, park } from './parking';

/** Articles with at least this many top-level blocks are emptied in slices when their tab closes. */
export const RETIRE_MIN_BLOCKS = 1000;
/** How long one slice of the emptying runs at least before the window may paint. */
export const RETIRE_SLICE_MS = 8;
/** How long one slice runs at most. */
export const RETIRE_SLICE_MAX_MS = 48;
/**
 * How many frames the emptying waits for before its first slice: those that show the tab
 * switched to (each slice has the engine lay the parked article out again, tens of ms at 1 MB).
 */
export const RETIRE_QUIET_FRAMES = 2;

/** How long the slice after a wait of `waitedMs` for the window's frame runs. */
export function sliceAfter(waitedMs: number): number {
  return Math.min(RETIRE_SLICE_MAX_MS, Math.max(RETIRE_SLICE_MS, waitedMs / 2));
}

export interface RetirementDeps {
  /** Gives the window its turn between slices (the next frame, or a moment when none comes). */
  pause(): Promise<void>;
  now?(): number;
}

export class ArticleRetirement<T extends { readonly id: number }> {
  /** Closed tabs whose articles are being emptied; the page keeps their articles until then. */
  retiring = $state.raw<T[]>([]);

  constructor(private readonly deps: RetirementDeps) {}

  /**
   * The tabs whose articles the page holds: the open ones and those of closed tabs still being
   * emptied, in the order they were opened (an article never moves among the others: moving
   * one takes it out of the page and puts it back).
   */
  articleTabs(open: readonly T[]): T[] {
    const all = this.retiring.length === 0 ? [...open] : [...open, ...this.retiring];
    return all.sort((a, b) => a.id - b.id);
  }

  /** Whether the closed tab's article is emptied in slices (laid out and large) rather than at once. */
  wanted(article: HTMLElement): boolean {
    return article.childElementCount >= RETIRE_MIN_BLOCKS && (isParked(article) || article.getClientRects().length > 0);
  }

  /** Parks the closed tab's article and empties it a slice at a time; resolves once it is gone from the page's list. */
  async retire(tab: T, article: HTMLElement): Promise<void> {
    if (!isParked(article)) park(article);
    forgetArticle(article);
    this.retiring = [...this.retiring, tab];
    const now = this.deps.now ?? (() => performance.now());
    try {
      for (let i = 0; i < RETIRE_QUIET_FRAMES; i++) await this.deps.pause();
      let slice = RETIRE_SLICE_MS;
      while (article.lastChild) {
        const start = now();
        do article.lastChild.remove();
        while (article.lastChild && now() - start < slice);
        const paused = now();
        await this.deps.pause();
        slice = sliceAfter(now() - paused);
      }
    } finally {
      this.retiring = this.retiring.filter((t) => t !== tab);
    }
  }
}
