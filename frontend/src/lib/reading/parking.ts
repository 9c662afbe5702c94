// Parking: how an article that is not shown keeps its layout out of the window. Hiding a large
// article with `display: none` drops the styles and boxes of all its elements at once (about a
// second at 1 MB); a parked one keeps them, out of the content area's layout and scrolling, for
// as long as it waits to be emptied (see `release` and `retire`).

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

/** Puts a parked article back in the content area's flow (its tab shows, or it was emptied). */
export function unpark(article: HTMLElement): void {
  const box = parkingBox(article);
  for (const [property] of PARKED) box.style.removeProperty(property);
  box.style.removeProperty('width');
  article.style.removeProperty('display');
}

/** Whether the article is parked. */
export function isParked(article: HTMLElement): boolean {
  return parkingBox(article).style.getPropertyValue('position') === 'fixed';
}

/**
 * Whether the article is laid out in its content area's view: displayed (its tab shown) and not
 * parked out of the window. A parked article is still laid out, in a box of its own, where
 * nothing that places the view or fills it may look.
 */
export function inView(article: HTMLElement): boolean {
  return article.offsetParent !== null && !isParked(article);
}
