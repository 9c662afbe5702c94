// Large articles of tabs that are not shown give back their nodes. A while after its tab was
// left, a complete article that was filled part by part is emptied (its HTML kept in parts);
// when the tab shows again the article is rebuilt part by part, the first screen at once, the
// post-render sequence runs again and the reading position comes back. A hidden article costs
// no layout, but its nodes stay in memory, and showing it again would lay all of it out in
// one frame that freezes the window for seconds.

import { isReleased, refillArticle, releaseFilled } from './articleContent';

/** Articles showing at least this much HTML are released while their tab is not shown. */
export const RELEASE_MIN_HTML = 1_000_000;
/** How long after its tab was left an article is released (an edit being committed ends first). */
export const RELEASE_DELAY_MS = 1000;
/** How many frames a rebuilt article waits to show and take its place back. */
const PLACE_FRAMES = 30;

interface ReleasableTab {
  readonly id: number;
  html: string;
  scrollTop: number;
  renderProgress: number | null;
}

export interface ReleaseDeps<T extends ReleasableTab> {
  articleOf(tab: T): HTMLElement | null;
  /** Whether the tab is still open. */
  isOpen(tab: T): boolean;
  /** Whether the tab is the one shown. */
  isShown(tab: T): boolean;
  contentArea(): HTMLElement | null;
  /** Readies content before it goes in (as for a first rendering). */
  prepare(content: DocumentFragment, tab: T): Promise<void> | void;
  /** The post-render sequence (annotations, diagrams, outline...). */
  afterRender(tab: T): Promise<void> | void;
  /** Schedules the release; a timer by default. */
  later?(callback: () => void, ms: number): void;
  minChars?: number;
}

export class ArticleRelease<T extends ReleasableTab> {
  constructor(private readonly deps: ReleaseDeps<T>) {}

  /** The tab was left: its article is released a while later if it is still not shown. */
  left(tab: T): void {
    const later = this.deps.later ?? ((callback, ms) => void setTimeout(callback, ms));
    later(() => void this.release(tab), RELEASE_DELAY_MS);
  }

  /** Releases the tab's article now if it is hidden, large, complete and not being edited. */
  release(tab: T): boolean {
    if (!this.deps.isOpen(tab) || this.deps.isShown(tab)) return false;
    const article = this.deps.articleOf(tab);
    if (!article || article.querySelector('.inline-editing')) return false;
    return releaseFilled(article, tab.html, this.deps.minChars ?? RELEASE_MIN_HTML);
  }

  /**
   * The tab shows again: rebuilds its released article (false when it was not released or the
   * rebuild was dropped because the tab was closed or its HTML changed).
   */
  async shown(tab: T): Promise<boolean> {
    const article = this.deps.articleOf(tab);
    const html = tab.html;
    if (!article || !isReleased(article, html)) return false;
    // The place to come back to: scrolling the shorter article meanwhile changes tab.scrollTop.
    const target = tab.scrollTop;
    let placed = false;
    const place = () => {
      const area = this.deps.contentArea();
      if (placed || !area || !this.deps.isShown(tab)) return;
      if (area.scrollHeight - area.clientHeight >= target) {
        area.scrollTop = target;
        // The view restores the tab's offset on the frame after the switch: it must find this
        // one, not the offset the short article had clamped it to.
        tab.scrollTop = target;
        placed = Math.abs(area.scrollTop - target) <= 1;
      }
    };
    const started: Promise<void>[] = [];
    tab.renderProgress = 0;
    try {
      const result = await refillArticle(article, html, {
        wanted: () => this.deps.isOpen(tab) && tab.html === html,
        progress: (fraction) => {
          tab.renderProgress = fraction;
          place();
        },
        prepare: (content) => void started.push(Promise.resolve(this.deps.prepare(content, tab))),
      });
      if (result === null) return false;
      await Promise.all(started);
      // All of it may have gone in before the article showed (it shows on the frame after the
      // switch, and on a busy machine later): the place is taken once it is shown and tall
      // enough, before the tab counts as complete.
      for (let i = 0; !placed && i < PLACE_FRAMES && this.deps.isShown(tab); i++) {
        await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
        place();
      }
    } finally {
      tab.renderProgress = null;
    }
    if (!placed) {
      const area = this.deps.contentArea();
      if (area && this.deps.isShown(tab)) area.scrollTop = target;
    }
    // Also when the tab was left meanwhile, as after a first rendering: its article is complete.
    if (this.deps.isOpen(tab)) await this.deps.afterRender(tab);
    return true;
  }
}
