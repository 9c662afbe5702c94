// The outline of a rendered article: its headings (those of the parts a very large article
// still holds back included, without their elements), their tree and the tree as a list, and
// which held part holds a heading.

import { buildOutlineTree, extractHeadings, flattenOutline, type FlatOutlineEntry, type HeadingEntry, type OutlineNode } from '$lib/outline/headings';
import { blocksOfPart, partStarts } from './articleParts';
import { HEADING_SELECTOR, headingsInOrder, heldPartHolding, type RestHeading } from './heldRest';

/** An article's outline, as a tab holds it. */
export interface ArticleOutline {
  headings: HeadingEntry[];
  tocTree: OutlineNode[];
  tocFlat: FlatOutlineEntry[];
}

/** The held part holding each heading of an outline that lists held headings, by the outline's list. */
const heldHeadingParts = new WeakMap<readonly HeadingEntry[], Map<string, number>>();
/** The source line of each heading of a held part, by the outline's list (see `heldHeadingParts`). */
const heldHeadingLines = new WeakMap<readonly HeadingEntry[], Map<string, number>>();

/**
 * The headings of the article, those of the parts it still holds back included (in the
 * document's order, without an element: the part that holds each is noted by its id).
 */
export function articleHeadings(article: HTMLElement): HeadingEntry[] {
  const listed = headingsInOrder(article);
  if (!listed) return extractHeadings(article);
  const entries = extractHeadings({ querySelectorAll: () => listed });
  const held = new Map<string, number>();
  const lines = new Map<string, number>();
  for (const entry of entries) {
    if (entry.element instanceof Element) continue;
    const { part, line } = (entry.element as RestHeading | null) ?? {};
    if (part !== undefined) held.set(entry.id, part);
    if (line !== undefined) lines.set(entry.id, line);
    entry.element = null;
  }
  heldHeadingParts.set(entries, held);
  heldHeadingLines.set(entries, lines);
  return entries;
}

/**
 * The first source line (0-based) of the heading `id` of an outline: read from its element,
 * or noted for a heading of a held part when the outline was worked out; null when unknown.
 */
export function headingLine(headings: readonly HeadingEntry[], id: string): number | null {
  const entry = headings.find((h) => h.id === id);
  if (!entry) return null;
  const element = entry.element;
  if (!element) return heldHeadingLines.get(headings)?.get(id) ?? null;
  const lined = element instanceof Element ? element.closest('[data-src-start]') : null;
  const line = Number(lined?.getAttribute('data-src-start') ?? NaN);
  return Number.isInteger(line) ? line : null;
}

/**
 * The held part of an article that holds the heading or anchor `id`, if known: from the
 * outline worked out of it (`headings`), else by looking for the id in the held parts.
 */
export function heldPartOf(headings: readonly HeadingEntry[], article: HTMLElement, id: string): number | null {
  return heldHeadingParts.get(headings)?.get(id) ?? heldPartHolding(article, `id="${id}"`);
}

/**
 * The headings of an outline worked out by `articleHeadings` once held parts went in: each
 * heading of a part that is now in gets its element (and the id the outline gave it), the
 * others stay as they were. Only the parts that went in are read, where working the headings
 * out again reads every heading the document holds, in every frame that puts a part in.
 * Null when that cannot tell: the outline was not worked out so, or a part now in does not
 * hold the headings listed for it (they are then worked out again).
 */
export function withMountedHeadings(article: HTMLElement, headings: readonly HeadingEntry[]): HeadingEntry[] | null {
  const held = heldHeadingParts.get(headings);
  const starts = partStarts.get(article);
  if (!held || !starts) return null;
  // The entries of each held part that is now in, by part, in order.
  const mounted = new Map<number, number[]>();
  for (let i = 0; i < headings.length; i++) {
    if (headings[i].element) continue;
    const part = held.get(headings[i].id);
    if (part === undefined) return null;
    if (starts[part] === undefined) continue;
    let entries = mounted.get(part);
    if (!entries) mounted.set(part, (entries = []));
    entries.push(i);
  }
  const result = headings.slice();
  for (const [part, entries] of mounted) {
    const blocks = blocksOfPart(article, part);
    if (!blocks) return null;
    // A heading without text is no entry of the outline (as `extractHeadings` reads them).
    const found: Element[] = [];
    for (const block of blocks) {
      if (block.matches(HEADING_SELECTOR)) found.push(block);
      found.push(...block.querySelectorAll(HEADING_SELECTOR));
    }
    const elements = found.filter((el) => (el.textContent ?? '').trim() !== '');
    if (elements.length !== entries.length) return null;
    for (let k = 0; k < entries.length; k++) {
      const entry = result[entries[k]];
      const element = elements[k];
      if ((element.textContent ?? '').trim() !== entry.text) return null;
      if (element.id !== entry.id) element.id = entry.id;
      result[entries[k]] = { ...entry, element };
    }
  }
  heldHeadingParts.set(result, held);
  const lines = heldHeadingLines.get(headings);
  if (lines) heldHeadingLines.set(result, lines);
  return result;
}

/** The outline of an article: its headings, their tree and the tree as a list. */
export function articleOutline(article: HTMLElement): ArticleOutline {
  const headings = articleHeadings(article);
  const tocTree = buildOutlineTree(headings);
  return { headings, tocTree, tocFlat: flattenOutline(tocTree) };
}
