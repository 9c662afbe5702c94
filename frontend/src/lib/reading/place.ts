// A reading place named by content: the block of an article at the top of the view and how far
// the view's top lies below that block's top. An offset in pixels names other content once an
// article's layout changes (a released article rebuilt, formulas typeset, parts put in where a
// padding stood); a block names the same content whatever came in above it.

import { blockOfPartBlock, partBlockOf, type PartBlock } from './articleParts';
import { firstReaching } from './nearScreen';

export interface ContentPlace {
  /** The index of the block (a child of the article) at the top of the view. */
  block: number;
  /**
   * In an article filled part by part, the same block by its part: held parts stand between
   * others behind spacers, so a child's index names other content once the article is rebuilt.
   */
  inPart?: PartBlock;
  /** How far the view's top lies below that block's top, in pixels. */
  offset: number;
}

/** The place the scroller's view shows of the article; null when the article shows nothing. */
export function placeOf(article: Element, scroller: Element): ContentPlace | null {
  const blocks = article.children;
  if (blocks.length === 0) return null;
  const top = scroller.getBoundingClientRect().top;
  // The first block whose bottom lies below the view's top (one ending there is not shown).
  const block = Math.min(blocks.length - 1, firstReaching(blocks.length, (i) => blocks[i].getBoundingClientRect().bottom, top + 0.5));
  const inPart = partBlockOf(article, blocks[block]);
  return { block, offset: top - blocks[block].getBoundingClientRect().top, ...(inPart ? { inPart } : {}) };
}

/** The scroll offset that shows `element` with the view's top `offset` pixels below its top. */
export function offsetFor(element: Element, scroller: Element, offset = 0): number {
  return scroller.scrollTop + element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + offset;
}

/** The scroll offset that shows the place, or null while its block is not in the article. */
export function offsetOfPlace(article: Element, scroller: Element, place: ContentPlace): number | null {
  const byPart = place.inPart ? blockOfPartBlock(article, place.inPart) : undefined;
  const element = byPart === undefined ? article.children[place.block] : byPart;
  return element ? offsetFor(element, scroller, place.offset) : null;
}
