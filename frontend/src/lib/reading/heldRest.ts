// The rest a very large article holds back, as the rest of the page sees it. The fill gives
// each complete article that holds parts back its `Rest`; whatever needs the whole article
// (find, exports, select all, annotations, diagrams) asks for it here with `wholeArticle`
// first, a jump to a held part (a heading, an anchor, a place named by an offset) puts in that
// part alone (`revealPart`), and the outline reads the held parts' headings without their
// nodes.

import { blocksOfPart, GAP_CLASS, parseHtml, partStarts, type RestHeading } from './articleParts';
import { fills, shown } from './articleState';

// The type of a held part's heading, for the modules that read held headings.
export type { RestHeading };

/** The parts of a complete article still held back, and how to put them in. */
export interface Rest {
  /** The HTML of the parts still held, in the document's order. */
  parts(): readonly string[];
  /** The same with each part's number (counted from the article's first). */
  numbered(): [number, string][];
  /** Where each of them stands: its spacer, or null for one of the tail (after everything in). */
  places(): (Element | null)[];
  /** The held headings in the document's order among the article's own (see `headingsInOrder`). */
  headings(known: Map<string, RestHeading[]>): (Element | RestHeading)[];
  /** Puts in more if the article no longer reaches far enough beyond or above the screen. */
  more(): void;
  /** Puts in parts until `enough` holds or none is left; resolves true when `enough` held. */
  until(enough: () => boolean): Promise<boolean>;
  /** Puts in part `part` at once (the parts above it stay held); false when there is none. */
  jumpTo(part: number): boolean;
  /**
   * A jump that just put a part in (`jumpTo`, nothing laid out since) shows `element`: the
   * part's blocks well above it wait, not displayed, until the reader scrolls. A jump to an
   * element among blocks an earlier jump left waiting puts them in first.
   */
  showFrom(element: Element): void;
  /** The held part at the offset `y` below the article's top, if a held part stands there. */
  partAt(y: number): PartPlace | null;
}

/** The held rest of each complete article that holds parts back (the fill sets it). */
export const rests = new WeakMap<Element, Rest>();

/** The headings of each rest's held parts, by part (parsed once each; gone with the rest). */
export const partHeadings = new WeakMap<Rest, Map<string, RestHeading[]>>();

const HEADING_HTML = /<h([1-6])\b[^>]*>[\s\S]*?<\/h\1>/g;

export const HEADING_SELECTOR = 'h1, h2, h3, h4, h5, h6';

const LINE_ATTR = /\sdata-src-start="(\d+)"/g;

/**
 * The headings of a part's HTML, in order, as the page will show them, each with its source
 * line: its own, or for a heading that names none (raw HTML) the last line named before it.
 */
export function headingsOfPart(part: string): RestHeading[] {
  const found = [...part.matchAll(HEADING_HTML)];
  if (found.length === 0) return [];
  const elements = parseHtml(found.map((m) => m[0]).join('')).children;
  // One pass over the part's line attributes, alongside the headings.
  LINE_ATTR.lastIndex = 0;
  let named: RegExpExecArray | null = LINE_ATTR.exec(part);
  let before: string | undefined;
  return found.map((match, i) => {
    const el = elements[i];
    while (named && named.index < match.index!) {
      before = named[1];
      named = LINE_ATTR.exec(part);
    }
    const line = el.getAttribute('data-src-start') ?? before;
    return { tagName: el.tagName, textContent: el.textContent ?? '', id: el.id, ...(line === undefined ? {} : { line: Number(line) }) };
  });
}

/** Ends an article's held rest (its article is being rewritten or emptied). */
export function dropRest(article: Element): void {
  partStarts.delete(article);
  if (!rests.delete(article)) return;
  (article as HTMLElement).style?.removeProperty('padding-bottom');
}

/** Articles of other views that hold blocks back (the split preview): whether they do, and how to put all in. */
const otherHolders = new WeakMap<Element, { holds(): boolean; whole(): Promise<void> }>();

/** Registers an article of another view that holds blocks back, for `holdsRest` and `wholeArticle`. */
export function holdsElsewhere(article: Element, holder: { holds(): boolean; whole(): Promise<void> }): void {
  otherHolders.set(article, holder);
}

/** Whether the article holds parts back. */
export function holdsRest(article: Element): boolean {
  return rests.has(article) || !!otherHolders.get(article)?.holds();
}

/** Puts in more of the article's held rest if it no longer reaches far enough beyond the screen. */
export function moreOfArticle(article: Element | null): void {
  if (article) rests.get(article)?.more();
}

/**
 * Puts in the article's held parts until `found` holds (a heading or an anchor is in), or all
 * of them; resolves with `found`'s answer. Immediate when nothing is held.
 */
export async function revealInArticle(article: Element, found: () => boolean): Promise<boolean> {
  const rest = rests.get(article);
  if (!rest) return found();
  await rest.until(found);
  return found();
}

/** Puts in everything the article holds back; resolves once it is all in (or was dropped). */
export async function wholeArticle(article: Element | null): Promise<void> {
  const other = article ? otherHolders.get(article) : undefined;
  if (other) await other.whole();
  else if (article) await revealInArticle(article, () => false);
}

/** The HTML of the parts the article still holds back, in order (none when it holds none). */
export function restParts(article: Element): readonly string[] {
  return rests.get(article)?.parts() ?? [];
}

/** Where each of the article's held parts (as `restParts` lists them) stands: its spacer, or null after everything in. */
export function restPlaces(article: Element): readonly (Element | null)[] {
  return rests.get(article)?.places() ?? [];
}

/** Whether any of the article's held parts contains `text` (as HTML). */
export function restHolds(article: Element, text: string): boolean {
  return rests.get(article)?.parts().some((part) => part.includes(text)) ?? false;
}

/** The headings of the article's held parts, in order (their text as the page will show it). */
export function restHeadings(article: Element): RestHeading[] {
  return (headingsInOrder(article) ?? []).filter((heading): heading is RestHeading => !(heading instanceof Element));
}

/**
 * The headings of an article that holds parts back, in the document's order: the elements of
 * those in, and for those held what the outline reads of them (copies, with their part). Null
 * when the article holds nothing back (its own headings are all there is).
 */
export function headingsInOrder(article: Element): (Element | RestHeading)[] | null {
  const rest = rests.get(article);
  if (!rest) return null;
  let known = partHeadings.get(rest);
  if (!known) partHeadings.set(rest, (known = new Map()));
  return rest.headings(known);
}

/** The first held part of the article whose HTML contains `text`, if any. */
export function heldPartHolding(article: Element, text: string): number | null {
  const rest = rests.get(article);
  if (!rest) return null;
  for (const [index, part] of rest.numbered()) if (part.includes(text)) return index;
  return null;
}

/**
 * Puts in at once the held part that is `held`th among those `restParts` lists (the parts
 * above it stay held); its top-level blocks, or null when the article holds no such part.
 */
export function revealHeldPart(article: Element, held: number): Element[] | null {
  const rest = rests.get(article);
  const part = rest?.numbered()[held]?.[0];
  return part !== undefined && rest!.jumpTo(part) ? blocksOfPart(article, part) : null;
}

/** Puts in the article's part `part` at once (see `Rest.jumpTo`); false when it has none. */
export function revealPart(article: Element, part: number): boolean {
  const rest = rests.get(article);
  return rest ? rest.jumpTo(part) : (partStarts.get(article)?.[part] ?? undefined) !== undefined;
}

/** A place in an article's parts: part `part` (counted from the first), `within` (0–1) into it. */
export interface PartPlace {
  part: number;
  within: number;
}

/**
 * The held part that the offset `y` (below the article's top) names, when it lies in the
 * padding standing in for the held parts: the padding is the held HTML at the height per
 * character of what is in, so the offset names the character that far into the held HTML.
 * Null when the article holds nothing back or `y` lies within what is in.
 */
export function heldPartAt(article: HTMLElement, y: number): PartPlace | null {
  return rests.get(article)?.partAt(y) ?? null;
}

/**
 * The block at `within` of the article's part `part`: a held part is put in first, alone (the
 * held parts above it stay held). Null when the article was not filled part by part, has no
 * such part, or was written otherwise meanwhile.
 */
export async function blockOfPart(article: Element, { part, within }: PartPlace): Promise<Element | null> {
  const rest = rests.get(article);
  rest?.jumpTo(part);
  const blocks = blocksOfPart(article, part);
  if (!blocks) return null;
  const block = blocks[Math.min(blocks.length - 1, Math.floor(within * blocks.length))] ?? null;
  if (block) rest?.showFrom(block);
  return block;
}

/** A jump shows `element`, maybe of a part it just put in (see `Rest.showFrom`). */
export function showFrom(article: Element, element: Element): void {
  rests.get(article)?.showFrom(element);
}

/**
 * Follows the parts that go into a complete article holding some back: `added` gets the
 * top-level blocks each time parts go in (the spacers left out), and `ended` is called once
 * nothing is held any more, `complete` telling whether every part went in (false: the article
 * is being written anew, and what goes in then is not reported). Returns the function that
 * stops following; null when the article holds nothing back.
 */
export function followParts(article: Element, added: (blocks: Element[]) => void, ended: (complete: boolean) => void): (() => void) | null {
  const rest = rests.get(article);
  const html = shown.get(article);
  if (!rest || html === undefined) return null;
  const same = () => shown.get(article) === html && !fills.has(article);
  const observer = new MutationObserver((changes) => {
    if (!same()) {
      observer.disconnect();
      return ended(false);
    }
    const blocks: Element[] = [];
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node instanceof Element && node.parentNode === article && !node.classList.contains(GAP_CLASS)) blocks.push(node);
      }
    }
    if (blocks.length > 0) added(blocks);
    if (rests.get(article) !== rest) {
      observer.disconnect();
      ended(true);
    }
  });
  observer.observe(article, { childList: true });
  return () => observer.disconnect();
}

/** What is known of the lines whose blocks each rest holds (their part may be long). */
const heldLines = new WeakMap<Rest, Map<number, boolean>>();

/** Whether a block starting at source line `line` is in a part the article still holds back. */
export function holdsBlockAt(article: Element, line: number): boolean {
  const rest = rests.get(article);
  if (!rest || !Number.isInteger(line)) return false;
  let known = heldLines.get(rest);
  if (!known) heldLines.set(rest, (known = new Map()));
  let held = known.get(line);
  if (held === undefined) {
    const attribute = `data-src-start="${line}"`;
    known.set(line, (held = rest.parts().some((part) => part.includes(attribute))));
  }
  return held;
}
