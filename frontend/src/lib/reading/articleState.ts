// What the reading modules know of each article element, by article: the HTML it shows once
// complete, the fill in progress, the parts a filled article came in with the headings found
// in them, and the parts of one that gave back its nodes. Held weakly: an article that leaves
// the page takes its records with it.

import type { RestHeading } from './articleParts';

/** The HTML each article shows, once it is complete. */
export const shown = new WeakMap<Element, string>();

/** The fill in progress on an article; anything else writing the article ends it. */
export const fills = new WeakMap<Element, symbol>();

/** The parts a filled article's HTML came in (whole top-level blocks), for a later refill. */
export const pieces = new WeakMap<Element, string[]>();

/**
 * Articles emptied while their tab is not shown, with the HTML they showed in its parts, the
 * ordinals of the formulas that were typeset (the rebuilt article typesets them again, so that
 * it is laid out as before) and the height per character of HTML it had (spacers for parts not
 * in yet are sized by it before anything is laid out again), and the part it is to be shown
 * at first once that part has been readied.
 */
export const released = new WeakMap<Element, ReleasedArticle>();

export interface ReleasedArticle {
  html: string;
  parts: string[];
  typeset: number[];
  perChar: number;
  headings?: Map<string, RestHeading[]>;
  /** The number of formulas in the parts before a part. */
  formulasBefore(part: number): number;
  /** The part to be shown first, readied ahead (see `readyReleasedPart`). */
  ready?: ReadiedPart;
}

/**
 * The height per character of HTML an article had when it was last released laid out, with
 * the HTML it showed then.
 */
export const rates = new WeakMap<Element, { html: string; perChar: number }>();

/**
 * A part parsed and readied before it goes in, with the HTML lengths of its top-level blocks
 * as they came and the number of formulas it holds.
 */
export interface ReadiedPart {
  part: number;
  content: DocumentFragment;
  sizes: readonly number[];
  formulas: number;
}

/**
 * The headings found in a filled article's parts, by its parts: a released article refilled
 * from them lists the outline of what it holds back without reading those parts again.
 */
export const piecesHeadings = new WeakMap<string[], Map<string, RestHeading[]>>();
