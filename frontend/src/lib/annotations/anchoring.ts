// Anchoring of text annotations in a rendered body: a record's passage is looked for in the
// text of the whole body (its first occurrence wins) and wrapped in `mark` elements, one per
// text node it covers. Drawings (SVG) and formulas (KaTeX) take part in the text but are
// never wrapped: a foreign element inside them would break their rendering.

import { annotationBubbleCount, hasPassage, isRecordObject, type AnyRecord, type RecordObject } from './records';

export const MARK_SELECTOR = 'mark.annotation';
/** Text inside these is matched but never wrapped. */
const UNWRAPPABLE = 'svg, .katex, .katex-display';

const SPECIAL = /[.*+?^${}()|[\]\\]/g;

/** The pattern of a passage: special characters escaped, each white-space run matching one or more. */
export function passagePattern(text: string): RegExp {
  const escaped = text.replace(SPECIAL, '\\$&');
  return new RegExp(escaped.replace(/\s+/g, '\\s+'));
}

/** Whether a character code is white space as `\s` reads it. */
function isSpace(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0xa0) return false;
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

/** Character triples seen in a text, hashed into a bit set: a passage with a triple not seen is not in it. */
const GRAM_BITS = 1 << 20;
const gramOf = (text: string, i: number) => (Math.imul(Math.imul(text.charCodeAt(i), 0x9e3779b1) ^ text.charCodeAt(i + 1), 0x85ebca6b) ^ text.charCodeAt(i + 2)) & (GRAM_BITS - 1);

/** Passages up to this long are looked for with the engine's own search (its worst case is their length times the text's). */
const SHORT_PASSAGE = 32;

/**
 * The first place of `pattern` in `text` in time linear in both (Knuth–Morris–Pratt): a long
 * passage of repeated characters costs no more than any other.
 */
function linearIndexOf(text: string, pattern: string): number {
  const m = pattern.length;
  const border = new Int32Array(m);
  for (let i = 1, k = 0; i < m; i++) {
    while (k > 0 && pattern.charCodeAt(i) !== pattern.charCodeAt(k)) k = border[k - 1];
    if (pattern.charCodeAt(i) === pattern.charCodeAt(k)) k++;
    border[i] = k;
  }
  for (let i = 0, k = 0; i < text.length; i++) {
    while (k > 0 && text.charCodeAt(i) !== pattern.charCodeAt(k)) k = border[k - 1];
    if (text.charCodeAt(i) === pattern.charCodeAt(k)) k++;
    if (k === m) return i - m + 1;
  }
  return -1;
}

/**
 * The text of a body, read once per anchoring pass: its text nodes joined, and the same text
 * with every white-space run as one space, where a passage (its runs made one space too) is
 * found exactly where its pattern (`passagePattern`) first matches the joined text. Looking
 * for a passage costs its length when a character triple of it is missing from the body, and
 * at most the body's length otherwise; equal passages are looked for once.
 */
class BodyText {
  readonly nodes: Text[];
  /** Where each node starts in the joined text. */
  readonly starts: number[] = [];
  private readonly spaced: string;
  /** Where each character of the spaced text starts and ends in the joined text. */
  private readonly from: Int32Array;
  private readonly to: Int32Array;
  private readonly grams = new Uint8Array(GRAM_BITS >> 3);
  private readonly found = new Map<string, [number, number] | null>();

  constructor(roots: readonly Node[]) {
    this.nodes = roots.flatMap(textNodesOf);
    let length = 0;
    for (const node of this.nodes) {
      this.starts.push(length);
      length += node.data.length;
    }
    this.from = new Int32Array(length);
    this.to = new Int32Array(length);
    const parts: string[] = [];
    let n = 0;
    let at = 0;
    let inRun = false;
    for (const node of this.nodes) {
      const data = node.data;
      let runFrom = 0;
      for (let i = 0; i < data.length; i++, at++) {
        if (isSpace(data.charCodeAt(i))) {
          if (inRun) {
            this.to[n - 1] = at + 1;
            runFrom = i + 1;
            continue;
          }
          inRun = true;
          if (i > runFrom) parts.push(data.slice(runFrom, i));
          parts.push(' ');
          runFrom = i + 1;
        } else inRun = false;
        this.from[n] = at;
        this.to[n] = at + 1;
        n++;
      }
      if (data.length > runFrom) parts.push(data.slice(runFrom));
    }
    this.spaced = parts.join('');
    for (let i = 0; i + 2 < this.spaced.length; i++) {
      const g = gramOf(this.spaced, i);
      this.grams[g >> 3] |= 1 << (g & 7);
    }
  }

  /** Where the passage first stands in the joined text ([begin, end)), or null. */
  find(passage: string): [number, number] | null {
    const wanted = passage.replace(/\s+/g, ' ');
    let place = this.found.get(wanted);
    if (place === undefined) {
      place = this.search(wanted);
      this.found.set(wanted, place);
    }
    return place;
  }

  private search(wanted: string): [number, number] | null {
    const text = this.spaced;
    if (wanted.length === 0 || wanted.length > text.length) return null;
    for (let i = 0; i + 2 < wanted.length; i++) {
      const g = gramOf(wanted, i);
      if ((this.grams[g >> 3] & (1 << (g & 7))) === 0) return null;
    }
    const index = wanted.length <= SHORT_PASSAGE ? text.indexOf(wanted) : linearIndexOf(text, wanted);
    return index < 0 ? null : [this.from[index], this.to[index + wanted.length - 1]];
  }
}

function textNodesOf(root: Node): Text[] {
  if (root.nodeType === 3 /* TEXT_NODE */) return [root as Text];
  const walker = (root.ownerDocument ?? (root as Document)).createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
  return nodes;
}

/**
 * A text node of white space holding a line break sits between blocks (list items, table
 * rows, paragraphs): it shows nothing, and a mark there would stand where no inline may.
 */
const isLayoutWhiteSpace = (node: Text) => /^\s*\n\s*$/.test(node.data);

/** The marks' data attributes for a record. */
function markAttributes(record: RecordObject): [string, string | null][] {
  const note = typeof record.note === 'string' && record.note !== '' ? record.note : null;
  const bubble = annotationBubbleCount(record);
  return [
    ['data-annotation-id', String(record.id)],
    ['data-ann-type', record.type === 'note' ? 'highlight' : String(record.type)],
    ['data-color', String(record.color ?? 'yellow')],
    ['data-note', note],
    ['data-bubble', bubble > 0 ? String(bubble) : null],
  ];
}

function setAttributes(el: Element, attributes: [string, string | null][]): void {
  for (const [name, value] of attributes) {
    if (value === null) el.removeAttribute(name);
    else el.setAttribute(name, value);
  }
}

/** A text node now standing where part of one of the body's original text nodes stood. */
interface Piece {
  node: Text;
  /** Where it starts in the joined text. */
  start: number;
}

/**
 * Marks passages in a body: the body's text is read once, and each original text node keeps
 * the list of nodes that now stand in its place (a mark splits it; a later passage may wrap
 * text inside an earlier mark again).
 */
class Marker {
  private readonly text: BodyText;
  private readonly pieces: Piece[][];

  /** `roots`: the body, or blocks next to each other in the document's order, read as one text. */
  constructor(private readonly roots: readonly Node[]) {
    this.text = new BodyText(roots);
    this.pieces = this.text.nodes.map((node, i) => [{ node, start: this.text.starts[i] }]);
  }

  /** Wraps the record's passage (see `anchorTextAnnotation`). */
  anchor(record: AnyRecord): void {
    if (hasPassage(record) && !this.place(record)) record.invalid = true;
  }

  /** Whether the passage is in the text read. */
  holds(record: { text: string }): boolean {
    return this.text.find(record.text) !== null;
  }

  /** Whether the record's passage is found (and wrapped): its `invalid` is then false. */
  place(record: RecordObject & { text: string }): boolean {
    const place = this.text.find(record.text);
    if (!place) return false;
    const [begin, end] = place;
    const starts = this.text.starts;
    // The last node starting at or before the passage, then every piece the passage overlaps.
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= begin) lo = mid;
      else hi = mid - 1;
    }
    const segments: { list: Piece[]; index: number; start: number; length: number }[] = [];
    for (let i = lo; i < starts.length && starts[i] < end; i++) {
      const list = this.pieces[i];
      for (let j = firstPieceAt(list, begin); j < list.length && list[j].start < end; j++) {
        const { node, start } = list[j];
        const from = Math.max(begin, start) - start;
        const to = Math.min(end, start + node.data.length) - start;
        if (to > from) segments.push({ list, index: j, start: from, length: to - from });
      }
    }
    record.invalid = false;
    const attributes = markAttributes(record);
    const doc = this.roots[0].ownerDocument!;
    for (let i = segments.length - 1; i >= 0; i--) {
      const { list, index, start, length } = segments[i];
      const { node, start: at } = list[index];
      if (node.parentElement?.closest(UNWRAPPABLE) || isLayoutWhiteSpace(node)) continue;
      const mark = doc.createElement('mark');
      mark.className = 'annotation';
      setAttributes(mark, attributes);
      const text = node.data;
      const inner = doc.createTextNode(text.slice(start, start + length));
      mark.append(inner);
      const parts: Node[] = [];
      const replaced: Piece[] = [];
      if (start > 0) {
        const before = doc.createTextNode(text.slice(0, start));
        parts.push(before);
        replaced.push({ node: before, start: at });
      }
      parts.push(mark);
      replaced.push({ node: inner, start: at + start });
      if (start + length < text.length) {
        const after = doc.createTextNode(text.slice(start + length));
        parts.push(after);
        replaced.push({ node: after, start: at + start + length });
      }
      node.replaceWith(...parts);
      list.splice(index, 1, ...replaced);
    }
    return true;
  }
}

/** The first piece of a list that ends after `offset` (or the last one). */
function firstPieceAt(list: Piece[], offset: number): number {
  let lo = 0;
  let hi = list.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].start + list[mid].node.data.length > offset) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * Wraps the record's passage in marks and sets its `invalid` to the negation of success.
 * A record without a usable passage (ink strokes, a `text` that is not a string) is left alone.
 */
export function anchorTextAnnotation(body: HTMLElement, record: AnyRecord): void {
  if (hasPassage(record)) new Marker([body]).anchor(record);
}

/** Anchors every text annotation of the list (records without a passage are skipped), reading the body's text once. */
export function applyAnnotations(body: HTMLElement, list: readonly AnyRecord[]): void {
  if (!list.some(hasPassage)) return;
  const marker = new Marker([body]);
  for (const record of list) marker.anchor(record);
}

/** How many records are anchored between two calls of the pause (`applyAnnotationsInSlices`). */
export const RECORDS_PER_SLICE = 256;

/**
 * Anchors the list as `applyAnnotations` does, in slices: `pause` is called after every
 * `RECORDS_PER_SLICE` records, so that thousands of records never hold the page in one task.
 * Returns false when `stopped()` said so after a pause (the records after it are left as they were).
 */
export async function applyAnnotationsInSlices(body: HTMLElement, list: readonly AnyRecord[], pause: () => Promise<void>, stopped: () => boolean): Promise<boolean> {
  if (!list.some(hasPassage)) return true;
  const marker = new Marker([body]);
  for (let i = 0; i < list.length; i++) {
    marker.anchor(list[i]);
    if ((i + 1) % RECORDS_PER_SLICE !== 0) continue;
    await pause();
    if (stopped()) return false;
  }
  return true;
}

/**
 * Anchors the list in what an article shows while it holds parts back: a passage not found
 * there is left as it was (its part may still be held). Returns the records left unplaced.
 */
export function applyAnnotationsShown(body: HTMLElement, list: readonly AnyRecord[]): AnyRecord[] {
  const placeable = list.filter(hasPassage);
  if (placeable.length === 0) return [];
  const marker = new Marker([body]);
  return placeable.filter((record) => !marker.place(record));
}

/**
 * Blocks of a body went in (parts it held back): the records whose ids are `waiting` (placed nowhere yet)
 * are anchored in them, and a placed record of `list` whose passage the blocks hold above its
 * marks moves there (the first occurrence wins, as over the whole body). Blocks are read as one
 * text where they stand next to each other. Returns the records still waiting.
 */
export function anchorInBlocks(body: HTMLElement, blocks: readonly Element[], list: readonly AnyRecord[], waiting: ReadonlySet<unknown>): AnyRecord[] {
  const placeable = list.filter(hasPassage);
  // Nothing to place or to move: the blocks are not read at all.
  if (placeable.length === 0) return [];
  const left = new Set(placeable.filter((record) => waiting.has(record.id)));
  const sorted = inDocumentOrder(blocks);
  // Runs of blocks next to each other, with the white space between them (as the body reads it).
  const runs: Node[][] = [];
  for (const block of sorted) {
    const run = runs[runs.length - 1];
    const last = run?.[run.length - 1] as Element | undefined;
    if (!run || last!.nextElementSibling !== block) {
      runs.push([block]);
      continue;
    }
    for (let node = last!.nextSibling; node && node !== block; node = node.nextSibling) run.push(node);
    run.push(block);
  }
  for (const run of runs) {
    const marker = new Marker(run);
    for (const record of placeable) {
      if (left.has(record)) {
        if (marker.place(record)) left.delete(record);
        continue;
      }
      if (!marker.holds(record)) continue;
      const mark = findAnnotationMark(body, String(record.id));
      if (!mark || !(run[0].compareDocumentPosition(mark) & 4)) continue;
      unwrapMarks(body, String(record.id));
      marker.place(record);
    }
  }
  return [...left];
}

/**
 * The blocks in the document's order, in time linear in their number: each run of element
 * siblings is followed from its first block, and only the runs' first blocks are compared.
 * (The engine compares two siblings by walking the sibling list between them, to its end
 * when the first follows the second: sorting every block of a large article's parts by such
 * comparisons made putting them in quadratic.)
 */
export function inDocumentOrder(blocks: readonly Element[]): Element[] {
  const left = new Set(blocks);
  const firsts = [...left].filter((block) => !left.has(block.previousElementSibling!));
  firsts.sort((a, b) => (a.compareDocumentPosition(b) & 4 /* FOLLOWING */ ? -1 : 1));
  const ordered: Element[] = [];
  for (const first of firsts) {
    for (let block: Element | null = first; block && left.delete(block); block = block.nextElementSibling) ordered.push(block);
  }
  return ordered;
}

function marksOf(body: HTMLElement, id: string): HTMLElement[] {
  return [...body.querySelectorAll<HTMLElement>(MARK_SELECTOR)].filter((m) => m.dataset.annotationId === id);
}

/** The first mark of an annotation, or null. */
export function findAnnotationMark(body: HTMLElement, id: string): HTMLElement | null {
  return marksOf(body, id)[0] ?? null;
}

/** Brings every mark's note and bubble attributes up to date with its record. */
export function refreshBubbles(body: HTMLElement, list: readonly AnyRecord[]): void {
  const byId = new Map<string, RecordObject>();
  for (const record of list) if (isRecordObject(record) && typeof record.id === 'string') byId.set(record.id, record);
  for (const mark of body.querySelectorAll<HTMLElement>(MARK_SELECTOR)) {
    const record = byId.get(mark.dataset.annotationId ?? '');
    if (record) setAttributes(mark, markAttributes(record).slice(3));
  }
}

/** Removes every mark of an annotation: its children move into its parent, text nodes merge. */
export function unwrapMarks(body: HTMLElement, id: string): void {
  for (const mark of marksOf(body, id)) {
    const parent = mark.parentNode;
    if (!parent) continue;
    while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
    mark.remove();
    parent.normalize();
  }
}

/** Removes every mark from a body (before anchoring again on the same article). */
export function clearMarks(body: HTMLElement): void {
  const ids = new Set([...body.querySelectorAll<HTMLElement>(MARK_SELECTOR)].map((m) => m.dataset.annotationId ?? ''));
  for (const id of ids) unwrapMarks(body, id);
}
