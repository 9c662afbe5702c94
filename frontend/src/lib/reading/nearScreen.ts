// Typesets a large document's formulas as they come near the screen. A large document's
// formulas arrive as light stand-ins holding their text; the ones within a couple of screens
// of the visible part of an article (reading view or split preview; below it only right after
// a jump down) are typeset when the article scrolls, grows or shows, and what is on screen stays in
// place when formulas above it change height. (A copy typesets the formulas of its own copy of
// the selection: clipboard/documentSelection.)

import { holdsPending, PENDING_SELECTOR, typesetElements } from '$lib/render/formulas';
import { inView } from './parking';

/** How far beyond the visible area, in heights of it, formulas are typeset ahead. */
export const NEAR_SCREENS = 2;
/**
 * How far beyond it they are typeset in the frame of a jump (or of a view shown anew): the
 * rest of the band follows two frames later, so that the jump's frame typesets what it shows.
 */
export const ARRIVAL_SCREENS = 0.5;

const ARTICLE_SELECTOR = 'article.markdown-body';

/** Each scroller's last move made to keep its content in place: the offsets before and after. */
const shifts = new WeakMap<Element, { from: number; to: number }>();

/** Moves `scroller` by `delta` to keep its content in place, remembering where it was. */
export function shiftScroll(scroller: Element, delta: number): void {
  const at = scroller.scrollTop;
  const last = shifts.get(scroller);
  // Moves in a row (the scroller still where the last one left it) count from the first.
  const from = last && last.to === at ? last.from : at;
  scroller.scrollTop = at + delta;
  if (scroller.scrollTop !== at) shifts.set(scroller, { from, to: scroller.scrollTop });
}

/**
 * The offset `scroller` had before typesetting moved it to keep its content in place, if it
 * is still where that move left it; taken once. Null when it was not moved, or has been
 * scrolled since (a scroll listener tells the user's scrolling from these moves).
 */
export function takeShift(scroller: Element): number | null {
  const last = shifts.get(scroller);
  shifts.delete(scroller);
  return last && last.to === scroller.scrollTop ? last.from : null;
}

/**
 * The index of the first of `count` boxes in document order whose bottom reaches `y` (their
 * bottoms ascend); `count` when none does.
 */
export function firstReaching(count: number, bottomOf: (i: number) => number, y: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bottomOf(mid) < y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The stand-ins among `container`'s children that lie between `top` and `bottom` (viewport
 * coordinates). A child taller than that band is searched the same way inside, so a long
 * list or quotation is not typeset whole.
 */
function pendingBetween(container: Element, top: number, bottom: number, found: Element[]): void {
  const children = container.children;
  const rect = (i: number) => children[i].getBoundingClientRect();
  for (let i = firstReaching(children.length, (k) => rect(k).bottom, top); i < children.length; i++) {
    const child = children[i];
    const box = child.getBoundingClientRect();
    if (box.top > bottom) break;
    if (child.matches(PENDING_SELECTOR)) found.push(child);
    else if (box.height > bottom - top && child.children.length > 0) pendingBetween(child, top, bottom, found);
    else found.push(...child.querySelectorAll(PENDING_SELECTOR));
  }
}

/**
 * The first child of `container` whose bottom reaches `y`; for a child matching `group`, the
 * first of its own children that does (a group holds blocks rather than being one).
 */
function blockReaching(container: Element, y: number, group?: string): Element | undefined {
  const blocks = container.children;
  const block = blocks[firstReaching(blocks.length, (k) => blocks[k].getBoundingClientRect().bottom, y)];
  return block && group && block.matches(group) ? (blockReaching(block, y, group) ?? block) : block;
}

/** Which sides of the visible area formulas are typeset ahead on. */
export interface Sides {
  above: boolean;
  below: boolean;
}

const BOTH_SIDES: Sides = { above: true, below: true };

/**
 * The band (viewport coordinates) whose formulas are typeset around a visible area from `top`
 * to `bottom`: the area itself, and `screens` heights of it beyond on each side in `sides`.
 */
export function nearBand(top: number, bottom: number, screens: number, sides: Sides): [number, number] {
  const ahead = screens * (bottom - top);
  return [sides.above ? top - ahead : top, sides.below ? bottom + ahead : bottom];
}

/** Where a scroller's view was when its formulas were last typeset, and whether it got there by a jump down. */
export interface Travel {
  top: number;
  jumpedDown: boolean;
}

/**
 * How the view of `height` px came to its offset `top` after `last`: by a jump down when it
 * moved down more than its height (an outline row, the progress strip, a place taken back, a
 * view shown for the first time), else by scrolling or a jump up; as before when it did not
 * move (content put in).
 */
export function travelTo(last: Travel | undefined, top: number, height: number): Travel {
  if (last === undefined) return { top, jumpedDown: true };
  if (top === last.top) return { top, jumpedDown: last.jumpedDown };
  return { top, jumpedDown: top - last.top > height };
}

/**
 * The sides a view that came so typesets ahead on. After a jump down, below it only: the
 * formulas it passed over above its target would grow when typeset and move the view to keep
 * what it shows in place, and the page would be laid out again before the jump settles. They
 * are typeset once the reader scrolls (that scroll's frame typesets them before it is painted).
 * Otherwise both sides, so that what a view has typeset on its way stays one run.
 */
export function sidesFor(travel: Travel): Sides {
  return { above: !travel.jumpedDown, below: true };
}

/**
 * Typesets the stand-ins of `article` within `screens` heights of `scroller`'s visible area
 * (on the `sides` given, both by default), keeping the first visible block where it was (looked
 * for inside children matching `group`); returns how many were typeset.
 */
export function typesetNear(article: Element, scroller: Element, screens = NEAR_SCREENS, group?: string, sides: Sides = BOTH_SIDES): number {
  const view = scroller.getBoundingClientRect();
  if (view.height === 0 || article.children.length === 0) return 0;
  const found: Element[] = [];
  const [top, bottom] = nearBand(view.top, view.bottom, screens, sides);
  pendingBetween(article, top, bottom, found);
  if (found.length === 0) return 0;
  const anchor = blockReaching(article, view.top, group);
  const before = anchor?.getBoundingClientRect().top ?? 0;
  typesetElements(found);
  const moved = anchor ? anchor.getBoundingClientRect().top - before : 0;
  if (moved !== 0) shiftScroll(scroller, moved);
  return found.length;
}

/** The nearest ancestor that scrolls vertically. */
export function scrollerOf(element: Element): Element | null {
  for (let el = element.parentElement; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return el;
  }
  return null;
}

/** Starts typesetting near the screen in the document's articles; returns the detach. */
export function attachNearScreen(doc: Document): () => void {
  const scrollers = new WeakMap<Element, Element | null>();
  // Whether each article held stand-ins when last looked through. Looking through a large
  // article costs far more than a frame's work, so a scroll does it only for an article not seen
  // yet; content put in or an article shown looks again. An article whose stand-ins have all been
  // typeset meanwhile costs a scroll no more than the search near the screen.
  const holding = new WeakMap<Element, boolean>();
  // How each scroller's view came where it is (which sides formulas are typeset ahead on).
  const travels = new WeakMap<Element, Travel>();
  // The page's articles: looked up once, then followed as they are put in, since looking them
  // up on every scroll would walk the whole page (a large article's elements are most of it).
  const articles = new Set<HTMLElement>(doc.querySelectorAll<HTMLElement>(ARTICLE_SELECTOR));
  // Scrollers whose view jumped (or was shown anew) a moment ago, until their band is typeset
  // or the reader scrolls.
  const arriving = new Set<Element>();
  let bandLater = false;
  const sweepBandLater = () => {
    if (bandLater) return;
    bandLater = true;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        bandLater = false;
        arriving.clear();
        sweep(false);
      }),
    );
  };
  const sweep = (lookThrough: boolean) => {
    for (const article of articles) {
      if (!article.isConnected) {
        articles.delete(article);
        continue;
      }
      if (lookThrough || !holding.has(article)) holding.set(article, article.querySelector(PENDING_SELECTOR) !== null);
      if (!holding.get(article) || !inView(article)) continue;
      if (!scrollers.has(article)) scrollers.set(article, scrollerOf(article));
      const scroller = scrollers.get(article);
      if (!scroller) continue;
      const last = travels.get(scroller);
      const height = scroller.getBoundingClientRect().height;
      const travel = travelTo(last, scroller.scrollTop, height);
      if (last === undefined || Math.abs(travel.top - last.top) > height) {
        arriving.add(scroller);
        sweepBandLater();
      } else if (travel.top !== last.top) arriving.delete(scroller);
      typesetNear(article, scroller, arriving.has(scroller) ? ARRIVAL_SCREENS : NEAR_SCREENS, undefined, sidesFor(travel));
      // Taken after the typesetting: its own move to keep the view in place is no scroll.
      travels.set(scroller, { ...travel, top: scroller.scrollTop });
    }
  };
  const articlesIn = (node: Node): Iterable<HTMLElement> => {
    if (node.nodeType !== 1) return [];
    const element = node as HTMLElement;
    if (element.matches(ARTICLE_SELECTOR)) return [element];
    return element.firstElementChild ? element.querySelectorAll<HTMLElement>(ARTICLE_SELECTOR) : [];
  };
  const noteArticles = (node: Node) => {
    for (const article of articlesIn(node)) articles.add(article);
  };
  // An article taken out of the page (its tab closed) is let go at once, not at the next sweep.
  const forgetArticles = (node: Node) => {
    for (const article of articlesIn(node)) articles.delete(article);
  };
  // Content put into an article, or an article shown (a sweep follows); articles put in.
  const touchesArticle = (record: MutationRecord) => {
    const target = record.target as Element;
    if (record.type === 'attributes') {
      if (!target.matches(ARTICLE_SELECTOR)) return false;
      articles.add(target as HTMLElement);
      return true;
    }
    if (!target.closest?.(ARTICLE_SELECTOR)) {
      record.removedNodes.forEach(forgetArticles);
      record.addedNodes.forEach(noteArticles);
      return false;
    }
    for (const node of record.addedNodes) if (node.nodeType === 1 && holdsPending(node as Element)) return true;
    return false;
  };
  // Content put in is looked at on the next frame, before it is painted, not at once: a jump
  // puts its part in and then moves the view there, and the page updates what depends on it
  // (the outline) in the same task. Looked at now, the page would be laid out once for that
  // and again for each of those, and the formulas typeset near the place the view was leaving.
  let frame: number | null = null;
  const sweepOnFrame = () => {
    frame = null;
    sweep(true);
  };
  const observer = new MutationObserver((records) => {
    let touched = false;
    for (const record of records) if (touchesArticle(record)) touched = true;
    if (touched && frame === null) frame = requestAnimationFrame(sweepOnFrame);
  });
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  const view = doc.defaultView;
  const onScroll = () => sweep(false);
  const onResize = () => sweep(true);
  doc.addEventListener('scroll', onScroll, { capture: true, passive: true });
  view?.addEventListener('resize', onResize);
  return () => {
    observer.disconnect();
    if (frame !== null) cancelAnimationFrame(frame);
    doc.removeEventListener('scroll', onScroll, { capture: true });
    view?.removeEventListener('resize', onResize);
  };
}
