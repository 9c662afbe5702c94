// An article in the scroller that shows it: which element scrolls it, a change that keeps the
// block at the top of the view where it stands, and whether the article reaches far enough
// below the view for its rest to wait.

import { firstReaching } from './nearScreen';
import { inView } from './parking';

/** The nearest ancestor of `element` that scrolls vertically. */
export function scrollerOf(element: Element): HTMLElement | null {
  for (let el = element.parentElement; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return el;
  }
  return null;
}

/**
 * Runs `change` on the article keeping the block at the top of its scroller's view where it
 * stands: content put in (or a spacer resized) above the view moves nothing the reader sees.
 * `from`, when given, is the first of the article's children the change may move, put in
 * before, resize or take out (null: it only adds at the article's end). When the block at the
 * view's top comes before it, the change cannot move what the view shows, and the article is
 * not laid out here to find out: the frame lays the change out once, where a read after it
 * would lay out the whole article in the middle of the frame's script (at tens of thousands of
 * blocks, most of the frame).
 */
export function keepingView(article: HTMLElement, change: () => void, from?: Element | null): void {
  const scroller = inView(article) ? scrollerOf(article) : null;
  const blocks = article.children;
  if (!scroller || blocks.length === 0) return change();
  const top = scroller.getBoundingClientRect().top;
  const anchor = blocks[Math.min(blocks.length - 1, firstReaching(blocks.length, (i) => blocks[i].getBoundingClientRect().bottom, top + 0.5))];
  if (from !== undefined && comesBefore(anchor, from)) return change();
  const before = anchor.getBoundingClientRect().top;
  change();
  if (!anchor.isConnected) return;
  const moved = anchor.getBoundingClientRect().top - before;
  // The offset is whole pixels, the layout's are not: rounded, the block moves less than half
  // a pixel (added as it is, the fraction is cut off and the view drifts a pixel each time).
  if (moved !== 0) scroller.scrollTop = Math.round(scroller.scrollTop + moved);
}

/** Whether `block` comes before `other` (null: the end) among their parent's children. */
function comesBefore(block: Element, other: Element | null): boolean {
  return other === null || (other.parentNode === block.parentNode && (block.compareDocumentPosition(other) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0);
}

/** Screens of content kept in below the visible part of an article that holds back its rest. */
export const AHEAD_SCREENS = 3;
/**
 * Screens of content kept in above it. Fewer: a jump shows its target at the view's top, and a
 * held part put in above it at once would cost the page a second layout (the view kept in
 * place) before the target is painted. Scrolling up puts that part in before the frame that
 * would show its spacer.
 */
export const BEHIND_SCREENS = 1;

/**
 * Whether `article` reaches `screens` heights of `scroller` below its visible part, and below
 * the offset `placeAt` (in the scroller's content) it is about to be shown at. A hidden article
 * reaches far enough when `hiddenHolds` (its tab is not the one shown).
 */
export function reachesBeyond(
  article: HTMLElement | null,
  scroller: HTMLElement | null,
  { placeAt = 0, hiddenHolds = true, screens = AHEAD_SCREENS }: { placeAt?: number; hiddenHolds?: boolean; screens?: number } = {},
): boolean {
  if (!article || !scroller) return false;
  if (!inView(article)) return hiddenHolds;
  const view = scroller.getBoundingClientRect();
  if (view.height === 0) return hiddenHolds;
  const last = article.lastElementChild;
  if (!last) return false;
  const place = view.top + placeAt - scroller.scrollTop + view.height;
  return last.getBoundingClientRect().bottom >= Math.max(view.bottom, place) + screens * view.height;
}
