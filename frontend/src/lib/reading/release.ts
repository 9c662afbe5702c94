// Large articles of tabs that are not shown give back their nodes. A while after its tab was
// left, a complete article that was filled part by part is emptied (its HTML kept in parts);
// when the tab shows again the article is rebuilt part by part, the first screen at once, the
// post-render sequence runs again and the reading position comes back. A hidden article costs
// no layout, but its nodes stay in memory, and showing it again would lay all of it out in
// one frame that freezes the window for seconds.
//
// Hiding such an article with `display: none` is itself slow: the engine drops the styles and
// boxes of every element at once (about a second for a 1 MB document), and the tab switched to
// waits for it. So an article that will be released is parked instead while it waits: moved out
// of the window in a fixed box of its own width, where its boxes stay as they are and the switch
// pays only for placing it (~0.1 s at 1 MB); the release then removes its nodes.

import { revealPart } from './heldRest';
import { isReleased, readyReleasedPart, refillArticle, releasable, releaseFilled } from './articleContent';
import { afterNextFrame } from '$lib/tasks/next';
import { offsetOfPlace, type ContentPlace } from './place';

/** Articles showing at least this much HTML are released while their tab is not shown. */
export const RELEASE_MIN_HTML = 1_000_000;
/** How long after its tab was left an article is released (an edit being committed ends first). */
export const RELEASE_DELAY_MS = 1000;
/** How many frames a rebuilt article waits to show and take its place back. */
const PLACE_FRAMES = 30;
/**
 * The class of the box the reading area holds each article in. Parking moves that box rather
 * than the article: the article then stays in flow inside it, at the same width, and the engine
 * keeps its layout as it is; made fixed itself, the article was laid out again in full on the
 * next frame (45-95 ms at 1 MB, where the frame takes 14 ms with nothing parked).
 */
export const ARTICLE_SLOT_CLASS = 'article-slot';
/**
 * How a hidden article waiting for its release is parked: its box (the slot, or the article
 * when it has none) out of the window at its present width, fixed and contained, so that it
 * takes no part in the content area's layout or scrolling. Set inline, overriding the page's
 * `display: none` for hidden tabs, and without a class or an inherited property: either would
 * restyle every element of the article.
 */
const PARKED: [string, string][] = [
  ['display', 'block'],
  ['position', 'fixed'],
  ['left', '-400000px'],
  ['top', '0'],
  ['height', '1px'],
  ['overflow', 'hidden'],
  ['contain', 'strict'],
];

/** The box that parks the article: the slot the reading area holds it in, else the article. */
function parkingBox(article: HTMLElement): HTMLElement {
  const slot = article.parentElement;
  return slot?.classList.contains(ARTICLE_SLOT_CLASS) ? slot : article;
}

/** Parks an article out of the window, its boxes kept as they are (see `PARKED`). */
export function park(article: HTMLElement): void {
  const box = parkingBox(article);
  const width = box.getBoundingClientRect().width;
  // In a parked slot the article stays displayed when its tab is hidden (the class that hides
  // it would take its boxes down), as it is now: its style does not change.
  if (box !== article) article.style.setProperty('display', 'block', 'important');
  for (const [property, value] of PARKED) box.style.setProperty(property, value, 'important');
  box.style.setProperty('width', `${width}px`, 'important');
}

function unpark(article: HTMLElement): void {
  const box = parkingBox(article);
  for (const [property] of PARKED) box.style.removeProperty(property);
  box.style.removeProperty('width');
  article.style.removeProperty('display');
}

/** Whether the article is parked (for tests). */
export function isParked(article: HTMLElement): boolean {
  return parkingBox(article).style.getPropertyValue('position') === 'fixed';
}

interface ReleasableTab {
  readonly id: number;
  html: string;
  scrollTop: number;
  place?: ContentPlace | null;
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
  /**
   * Whether the rebuilt article reaches far enough beyond the screen, and beyond the place it
   * is shown at again, for the rest of it to wait (as in its first filling); none by default.
   */
  holdBack?(tab: T, placeAt: number): boolean;
  /** Parts a rebuilt article held back went in. */
  restMounted?(tab: T): void;
  /** An article was emptied (its nodes are garbage now). */
  released?(tab: T): void;
  /** Schedules the release and returns what cancels it; a timer by default. */
  later?(callback: () => void, ms: number): () => void;
  minChars?: number;
}

/** Resolves once the images in the article's first `blocks` blocks have loaded or failed. */
function imagesLoaded(article: HTMLElement, blocks: number): Promise<unknown> {
  const waits: Promise<unknown>[] = [];
  for (let i = 0; i < blocks && i < article.children.length; i++) {
    for (const img of article.children[i].querySelectorAll('img')) {
      if (!img.complete) waits.push(new Promise((resolve) => (img.addEventListener('load', resolve, { once: true }), img.addEventListener('error', resolve, { once: true }))));
    }
  }
  return Promise.all(waits);
}

const timer = (callback: () => void, ms: number) => {
  const id = setTimeout(callback, ms);
  return () => clearTimeout(id);
};

export class ArticleRelease<T extends ReleasableTab> {
  /** The releases scheduled for each tab and not yet run, by what cancels them. */
  private readonly pending = new Map<T, Set<() => void>>();
  /** What readying the part a released article is to be shown at still waits for (its images), by tab. */
  private readonly readying = new WeakMap<T, Promise<void>>();

  constructor(private readonly deps: ReleaseDeps<T>) {}

  /**
   * The tab is about to be hidden (called before the page changes): its article is parked if
   * it will be released, and released a while later if it is still not shown.
   */
  left(tab: T): void {
    const article = this.deps.articleOf(tab);
    if (article && this.releasable(tab, article)) park(article);
    const later = this.deps.later ?? timer;
    const pending = this.pending.get(tab) ?? new Set<() => void>();
    this.pending.set(tab, pending);
    const cancel = later(() => {
      pending.delete(cancel);
      if (pending.size === 0 && this.pending.get(tab) === pending) this.pending.delete(tab);
      this.release(tab);
    }, RELEASE_DELAY_MS);
    pending.add(cancel);
  }

  /** The tab closed: its scheduled releases are cancelled, so that nothing waiting keeps it. */
  closed(tab: T): void {
    for (const cancel of this.pending.get(tab) ?? []) cancel();
    this.pending.delete(tab);
  }

  /** Releases the tab's article now if it is hidden, large, complete and not being edited. */
  release(tab: T): boolean {
    if (!this.deps.isOpen(tab) || this.deps.isShown(tab)) return false;
    const article = this.deps.articleOf(tab);
    if (!article) return false;
    const released = this.releasable(tab, article) && releaseFilled(article, tab.html, this.minChars);
    // Empty, it hides at no cost; one that stays (its tab's HTML changed meanwhile) is hidden
    // as usual.
    unpark(article);
    if (!released) return false;
    this.deps.released?.(tab);
    // The part it is to be shown at again is readied now, while nothing waits for it: the
    // frame that shows the tab again then only puts it in.
    const part = tab.place?.inPart?.part;
    const readying: Promise<void>[] = [];
    if (part !== undefined && readyReleasedPart(article, tab.html, part, (content) => void readying.push(Promise.resolve(this.deps.prepare(content, tab))))) {
      this.readying.set(tab, Promise.all(readying).then(() => {}));
    }
    return true;
  }

  private get minChars(): number {
    return this.deps.minChars ?? RELEASE_MIN_HTML;
  }

  private releasable(tab: T, article: HTMLElement): boolean {
    return !article.querySelector('.inline-editing') && releasable(article, tab.html, this.minChars);
  }

  /**
   * The tab shows again: rebuilds its released article (false when it was not released or the
   * rebuild was dropped because the tab was closed or its HTML changed).
   */
  async shown(tab: T): Promise<boolean> {
    const article = this.deps.articleOf(tab);
    const html = tab.html;
    if (article) unpark(article);
    if (!article || !isReleased(article, html)) return false;
    // The place to come back to: scrolling the shorter article meanwhile changes tab.scrollTop.
    // It is the block the view showed at its top, once that block is in again (its offset in
    // pixels may name other content in the rebuilt article), else the offset.
    const target = tab.scrollTop;
    const named = tab.place ?? null;
    const targetNow = (area: HTMLElement): number | null =>
      named ? offsetOfPlace(article, area, named) : area.scrollHeight - area.clientHeight >= target ? target : null;
    let placed = false;
    // The offset the place was last taken at (to tell whether the reader has scrolled since).
    let placedAt: number | null = null;
    // Until its place is taken the rebuilt article is not painted: its first frames would show
    // the document's top (the first part goes in first), then jump. Set while it is empty, so
    // that only the parts that go in before the place inherit it. A place named by its part
    // needs none: that part goes in, and the place is taken, before the first frame is painted.
    const away = !!named && !named.inPart && (named.block > 0 || named.offset > 0);
    if (away) article.style.setProperty('visibility', 'hidden');
    const show = () => {
      if (away) article.style.removeProperty('visibility');
    };
    const place = () => {
      const area = this.deps.contentArea();
      if (placed || !area || !this.deps.isShown(tab)) return;
      const at = targetNow(area);
      if (at !== null && area.scrollHeight - area.clientHeight >= at) {
        area.scrollTop = at;
        placedAt = area.scrollTop;
        // The view restores the tab's offset on the frame after the switch: it must find this
        // one, not the offset the short article had clamped it to.
        tab.scrollTop = at;
        placed = Math.abs(area.scrollTop - at) <= 1;
        if (placed) show();
      }
    };
    const started: Promise<void>[] = [];
    const readied = this.readying.get(tab);
    this.readying.delete(tab);
    if (readied) started.push(readied);
    tab.renderProgress = 0;
    try {
      const result = await refillArticle(article, html, {
        // The place's part goes in on the first frame that shows the article, so that the
        // frame shows the place and not the document's top; that frame lays out the part from
        // the place's block on (about a screen), its blocks above it on the next.
        startPart: named?.inPart && { part: named.inPart.part, block: named.inPart.index, shown: () => placed },
        wanted: () => this.deps.isOpen(tab) && tab.html === html,
        progress: (fraction) => {
          tab.renderProgress = fraction;
          place();
        },
        prepare: (content) => void started.push(Promise.resolve(this.deps.prepare(content, tab))),
        // Held back only once the place is in, and the article reaches beyond it.
        holdBack:
          this.deps.holdBack &&
          (() => {
            const area = this.deps.contentArea();
            // A place named by its part is put in alone once the article holds back (below).
            if (named?.inPart) return this.deps.holdBack!(tab, (area && offsetOfPlace(article, area, named)) ?? 0);
            if (named && article.children.length <= named.block) return false;
            const at = area && named ? offsetOfPlace(article, area, named) : target;
            return this.deps.holdBack!(tab, at ?? target);
          }),
        restMounted: () => this.deps.restMounted?.(tab),
      });
      if (result === null) return false;
      if (named?.inPart) revealPart(article, named.inPart.part);
      await Promise.all(started);
      // Images above the place get their addresses and sizes after it was taken: it is taken
      // again once they have loaded, unless the reader has scrolled meanwhile.
      if (named) {
        await imagesLoaded(article, named.block);
        const area = this.deps.contentArea();
        const at = area && placedAt !== null && area.scrollTop === placedAt ? targetNow(area) : null;
        if (area && at !== null) area.scrollTop = placedAt = at;
      }
      // All of it may have gone in before the article showed (it shows on the frame after the
      // switch, and on a busy machine later): the place is taken once it is shown and tall
      // enough, before the tab counts as complete.
      for (let i = 0; !placed && i < PLACE_FRAMES && this.deps.isShown(tab); i++) {
        await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
        place();
      }
      if (!placed) {
        const area = this.deps.contentArea();
        if (area && this.deps.isShown(tab)) area.scrollTop = targetNow(area) ?? target;
      }
      show();
      // Also when the tab was left meanwhile, as after a first rendering: its article is
      // complete. The first screen is painted before the post-render steps run, and the tab
      // shows its progress until they have.
      await afterNextFrame();
      if (this.deps.isOpen(tab)) await this.deps.afterRender(tab);
    } finally {
      show();
      tab.renderProgress = null;
    }
    return true;
  }
}
