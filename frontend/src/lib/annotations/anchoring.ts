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

function textNodesOf(body: HTMLElement): Text[] {
  const walker = body.ownerDocument.createTreeWalker(body, 4 /* NodeFilter.SHOW_TEXT */);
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

/**
 * Wraps the record's passage in marks and sets its `invalid` to the negation of success.
 * A record without a usable passage (ink strokes, a `text` that is not a string) is left alone.
 */
export function anchorTextAnnotation(body: HTMLElement, record: AnyRecord): void {
  if (!hasPassage(record)) return;
  const nodes = textNodesOf(body);
  const starts: number[] = [];
  let joined = '';
  for (const node of nodes) {
    starts.push(joined.length);
    joined += node.data;
  }
  const match = nodes.length > 0 ? passagePattern(record.text).exec(joined) : null;
  if (!match) {
    record.invalid = true;
    return;
  }
  const begin = match.index;
  const end = begin + match[0].length;
  // The last node starting at or before the match, then every node the match overlaps.
  let first = 0;
  for (let i = 0; i < nodes.length && starts[i] <= begin; i++) first = i;
  const segments: { node: Text; start: number; length: number }[] = [];
  for (let i = first; i < nodes.length && starts[i] < end; i++) {
    const from = Math.max(begin, starts[i]) - starts[i];
    const to = Math.min(end, starts[i] + nodes[i].data.length) - starts[i];
    if (to > from) segments.push({ node: nodes[i], start: from, length: to - from });
  }
  record.invalid = false;
  const attributes = markAttributes(record);
  const doc = body.ownerDocument;
  for (let i = segments.length - 1; i >= 0; i--) {
    const { node, start, length } = segments[i];
    if (node.parentElement?.closest(UNWRAPPABLE) || isLayoutWhiteSpace(node)) continue;
    const mark = doc.createElement('mark');
    mark.className = 'annotation';
    setAttributes(mark, attributes);
    const text = node.data;
    mark.textContent = text.slice(start, start + length);
    const parts: Node[] = [];
    if (start > 0) parts.push(doc.createTextNode(text.slice(0, start)));
    parts.push(mark);
    if (start + length < text.length) parts.push(doc.createTextNode(text.slice(start + length)));
    node.replaceWith(...parts);
  }
}

/** Anchors every text annotation of the list (records without a passage are skipped). */
export function applyAnnotations(body: HTMLElement, list: readonly AnyRecord[]): void {
  for (const record of list) anchorTextAnnotation(body, record);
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
