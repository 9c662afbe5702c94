// The outline of a rendered article: its headings (those of the parts a very large article
// still holds back included, without their elements), their tree and the tree as a list, and
// which held part holds a heading.

import { buildOutlineTree, extractHeadings, flattenOutline, type FlatOutlineEntry, type HeadingEntry, type OutlineNode } from '$lib/outline/headings';
import { headingsInOrder, heldPartHolding } from './heldRest';

/** An article's outline, as a tab holds it. */
export interface ArticleOutline {
  headings: HeadingEntry[];
  tocTree: OutlineNode[];
  tocFlat: FlatOutlineEntry[];
}

/** The held part holding each heading of an outline that lists held headings, by the outline's list. */
const heldHeadingParts = new WeakMap<readonly HeadingEntry[], Map<string, number>>();

/**
 * The headings of the article, those of the parts it still holds back included (in the
 * document's order, without an element: the part that holds each is noted by its id).
 */
export function articleHeadings(article: HTMLElement): HeadingEntry[] {
  const listed = headingsInOrder(article);
  if (!listed) return extractHeadings(article);
  const entries = extractHeadings({ querySelectorAll: () => listed });
  const held = new Map<string, number>();
  for (const entry of entries) {
    if (entry.element instanceof Element) continue;
    const part = (entry.element as { part?: number } | null)?.part;
    if (part !== undefined) held.set(entry.id, part);
    entry.element = null;
  }
  heldHeadingParts.set(entries, held);
  return entries;
}

/**
 * The held part of an article that holds the heading or anchor `id`, if known: from the
 * outline worked out of it (`headings`), else by looking for the id in the held parts.
 */
export function heldPartOf(headings: readonly HeadingEntry[], article: HTMLElement, id: string): number | null {
  return heldHeadingParts.get(headings)?.get(id) ?? heldPartHolding(article, `id="${id}"`);
}

/** The outline of an article: its headings, their tree and the tree as a list. */
export function articleOutline(article: HTMLElement): ArticleOutline {
  const headings = articleHeadings(article);
  const tocTree = buildOutlineTree(headings);
  return { headings, tocTree, tocFlat: flattenOutline(tocTree) };
}
