// The parts an article filled part by part came in (whole top-level blocks each): parsed the
// way the page parses HTML, the first element of each noted, and a block named by its part and
// its place among that part's blocks, a name that still holds after the article was rebuilt.

/** A heading of a held part: what the outline reads of it. */
export interface RestHeading {
  readonly tagName: string;
  readonly textContent: string;
  id: string;
  /** The part it stands in (counted from the article's first). */
  part?: number;
  /** The first source line (0-based) of the heading, or of its part when the heading names none. */
  line?: number;
}

/**
 * The first element of each part of a filled article, in order, for the parts in: a place
 * named in the document's parts (a fraction of it, a held heading) is found among the blocks.
 */
export const partStarts = new WeakMap<Element, (Element | null)[]>();

/** The number of the part each part's first element starts (while it is in the article that part is of). */
const partOfStart = new WeakMap<Element, number>();

/** The class of the spacer standing in for held parts between parts that are in. */
export const GAP_CLASS = 'held-gap';

/** Parses HTML the way the page's `{@html}` does (template parsing), into a fragment. */
export function parseHtml(html: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
}

/**
 * Parses parts (whole top-level blocks each) into one fragment, noting the first element of
 * each in `starts`, the first at index `first`.
 */
export function parseParts(parts: string[], starts: (Element | null)[], first: number): DocumentFragment {
  if (parts.length === 1) return notePart(parseHtml(parts[0]), starts, first);
  const content = document.createDocumentFragment();
  parts.forEach((part, i) => content.append(notePart(parseHtml(part), starts, first + i)));
  return content;
}

/** Notes in `starts` the first element of `content`, part `index` parsed (as `parseParts` does); `content`. */
export function notePart(content: DocumentFragment, starts: (Element | null)[], index: number): DocumentFragment {
  const start = content.firstElementChild;
  starts[index] = start;
  if (start) partOfStart.set(start, index);
  return content;
}

/** The number of the part whose first element `el` is (as `parseParts` noted it), if it is one. */
export function partStartedBy(el: Element | null): number | undefined {
  return el ? partOfStart.get(el) : undefined;
}

/** A block of an article filled part by part, named by its part and its place among that part's blocks. */
export interface PartBlock {
  part: number;
  index: number;
}

/** The part and place within it of `block`, a child of an article filled part by part; null for another. */
export function partBlockOf(article: Element, block: Element): PartBlock | null {
  const starts = partStarts.get(article);
  if (!starts || block.parentNode !== article) return null;
  let index = 0;
  for (let el: Element | null = block; el && !el.classList.contains(GAP_CLASS); el = el.previousElementSibling, index++) {
    const part = partOfStart.get(el);
    if (part !== undefined && starts[part] === el) return { part, index };
  }
  return null;
}

/**
 * The block a `PartBlock` names, while its part is in; undefined when the article was not
 * filled part by part (the name means nothing there).
 */
export function blockOfPartBlock(article: Element, { part, index }: PartBlock): Element | null | undefined {
  const starts = partStarts.get(article);
  if (!starts) return undefined;
  let el = starts[part] ?? null;
  if (el?.parentNode !== article) return null;
  for (let i = 0; i < index && el; i++) el = el.nextElementSibling;
  return el && !el.classList.contains(GAP_CLASS) ? el : null;
}

/** The top-level blocks of the article's part `part` while it is in: from its first element to the next part's, or to a spacer. */
export function blocksOfPart(article: Element, part: number): Element[] | null {
  const starts = partStarts.get(article);
  if (!starts || part >= starts.length || starts[part] === undefined) return null;
  let first: Element | null = null;
  for (let i = part; i >= 0 && !first; i--) first = starts[i] ?? null;
  let end: Element | null = null;
  for (let i = part + 1; i < starts.length && !end; i++) end = starts[i] ?? null;
  if (first?.parentNode !== article) return null;
  const blocks: Element[] = [];
  for (let el: Element | null = first; el && el !== end && !el.classList.contains(GAP_CLASS); el = el.nextElementSibling) blocks.push(el);
  return blocks;
}
