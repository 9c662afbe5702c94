// The long image is drawn in short horizontal bands, each one html2canvas call on a copy that
// holds only what reaches into the band. The library parses and paints everything it is given
// in one task, so what a band carries bounds how long the page stops answering.
//
// A band's copy keeps the document's top-level blocks that reach into it, after a spacer that
// puts the first of them where it lies in the document. A block that runs past the band's
// edges (a long code block, table or list) is copied whole, so its layout is the document's,
// but the parts of it that lie wholly outside the band are made invisible: html2canvas skips
// an invisible element's content, and the band's clip would cut it away anyway. Text in
// preformatted blocks is split at its line ends, the pieces of a code block above the band
// are gathered into hidden runs that the drawing copies whole without reading them, and those
// below it are left out. The positions come from the document as the reading view lays it out.

import type { Slice, SlicePlan } from './types';
import { READING_CHROME_SELECTOR } from './chrome';

/**
 * Height of one drawn band in CSS pixels. html2canvas parses and paints a band in one task,
 * whose length grows with the band's content (measured at 20-300 ms for bands of 320-400 px
 * of maths-, code- and table-rich text on a loaded machine); each band also costs a fixed
 * load of the renderer's frame, so much thinner bands make the export slower.
 */
export const BAND_CSS_PX = 320;
/** Content may paint a little outside its box (descenders, shadows): bands take it along. */
export const BAND_SLACK = 16;

/**
 * What the image leaves out of its copy: the reading view's controls, and the MathML twin of
 * each formula (hidden on screen, it is there for screen readers; html2canvas would parse it
 * all the same).
 */
export const LEFT_OUT_SELECTOR = `${READING_CHROME_SELECTOR}, .katex-mathml`;

/** True for an element the image leaves out, or one inside such an element. */
export function isLeftOut(element: Element): boolean {
  return element.closest(LEFT_OUT_SELECTOR) !== null;
}

/** Removes from the copy everything the image leaves out. */
export function stripLeftOut(root: ParentNode): void {
  for (const element of root.querySelectorAll(LEFT_OUT_SELECTOR)) element.remove();
}

/** A top-level block of the document: its border box (CSS px from the container's top) and top margin. */
export interface BlockBox {
  top: number;
  bottom: number;
  marginTop: number;
}

/** The bands of a plan: each slice cut into pieces of at most `height` CSS pixels. */
export function planBands(plan: SlicePlan, height = BAND_CSS_PX): Slice[] {
  const step = Math.max(1, Math.floor(height));
  const bands: Slice[] = [];
  for (const slice of plan.slices) {
    for (let top = slice.top; top < slice.top + slice.height; top += step) {
      bands.push({ top, height: Math.min(step, slice.top + slice.height - top) });
    }
  }
  return bands;
}

/** The first and last block reaching into the band, or null when none does. */
export function blocksInBand(boxes: readonly BlockBox[], band: Slice): [number, number] | null {
  let first = -1;
  let last = -1;
  for (let i = 0; i < boxes.length; i++) {
    const box = boxes[i];
    if (box.bottom + BAND_SLACK > band.top && box.top - BAND_SLACK < band.top + band.height) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return first < 0 ? null : [first, last];
}

/** A vertical stretch in CSS px from the container's top. */
interface Reach {
  top: number;
  bottom: number;
}

type Place = 'outside' | 'inside' | 'across';

function placeOf(box: Reach, band: Reach): Place {
  if (box.bottom <= band.top || box.top >= band.bottom) return 'outside';
  if (box.top >= band.top && box.bottom <= band.bottom) return 'inside';
  return 'across';
}

/** The original blocks' layout, read live (the page may have scrolled since the export began). */
export interface LayoutReader {
  /** The box of a node of the original document, relative to the container's top. */
  reach(node: Element | Range): Reach;
  range(): Range;
}

/**
 * What a layout reader has measured, by node (a range by its text node and offsets), relative
 * to the container's top: kept from band to band while the document keeps the layout it had
 * when its blocks were measured, so that each piece of a tall block is measured once rather
 * than once per band.
 */
export type MeasuredReaches = WeakMap<Node, Map<string, Reach>>;

export function layoutReader(container: HTMLElement, measured: MeasuredReaches = new WeakMap()): LayoutReader {
  const origin = container.getBoundingClientRect().top;
  return {
    reach(node) {
      const [key, at] = node instanceof Element ? [node as Node, ''] : [node.startContainer, `${node.startOffset}:${node.endOffset}`];
      let known = measured.get(key);
      if (!known) measured.set(key, (known = new Map()));
      let reach = known.get(at);
      if (!reach) {
        const rect = node.getBoundingClientRect();
        known.set(at, (reach = { top: rect.top - origin, bottom: rect.bottom - origin }));
      }
      return reach;
    },
    range: () => container.ownerDocument.createRange(),
  };
}

function hide(element: Element): void {
  (element as HTMLElement).style.visibility = 'hidden';
}

/** The pieces of a text: one per line, each with its line end. */
function linePieces(text: string): [number, number][] {
  const pieces: [number, number][] = [];
  let start = 0;
  while (start < text.length) {
    const end = text.indexOf('\n', start);
    const stop = end < 0 ? text.length : end + 1;
    pieces.push([start, stop]);
    start = stop;
  }
  return pieces;
}

/**
 * Marks a run of preformatted content that lies wholly outside the band: hidden, it is only
 * laid out (it keeps the lines after it where they are), so the drawing copies it whole in one
 * step and never parses what it holds.
 */
export const HIDDEN_RUN_ATTRIBUTE = 'data-band-hidden';

/** Appends a node, a text joined to a text before it: a line cut into pieces is whole again. */
function appendJoined(parent: Node, node: Node): void {
  const last = parent.lastChild;
  if (node instanceof Text && last instanceof Text) last.appendData(node.data);
  else parent.appendChild(node);
}

function hiddenRun(doc: Document, nodes: readonly Node[]): HTMLSpanElement {
  const span = doc.createElement('span');
  span.style.visibility = 'hidden';
  span.setAttribute(HIDDEN_RUN_ATTRIBUTE, '');
  for (const node of nodes) appendJoined(span, node);
  return span;
}

/**
 * A run of whole lines above the band held as its bare text: the lines a band of a tall
 * highlighted block leaves above it are most of the block's pieces, each copied and laid out
 * for every band. Lines of one style of text take the height their highlighted pieces take,
 * and what starts on a line of its own after them is laid out the same whatever they hold, but
 * a piece of another size could make a line taller; so the band's first drawn piece is checked
 * where the copy is laid out (`placeBandBlocks`), and the run takes its pieces back when it
 * lies elsewhere than in the document.
 */
interface PlainRun {
  run: HTMLSpanElement;
  pieces: Node[];
  /** The first piece drawn after the run, and how far below the block's top the document has it. */
  probe: Node;
  offset: number;
  block: Element;
}

/** The plain runs of a band's copy, by the copy. */
const plainRuns = new WeakMap<Element, PlainRun[]>();

/** Where a node of a laid-out copy lies (a text by its first line). */
function topOf(node: Node, doc: Document): number {
  if (node instanceof Element) return node.getBoundingClientRect().top;
  const range = doc.createRange();
  const text = node.textContent ?? '';
  const end = text.indexOf('\n');
  range.setStart(node, 0);
  range.setEnd(node, end < 0 ? text.length : end + 1);
  return range.getBoundingClientRect().top;
}

/**
 * Gives each plain run of the laid-out copy its pieces back when the piece after it lies
 * elsewhere than in the document (the copy is then laid out anew when next read).
 */
function restoreMisplacedRuns(part: HTMLElement): void {
  for (const plain of plainRuns.get(part) ?? []) {
    const offset = topOf(plain.probe, part.ownerDocument) - plain.block.getBoundingClientRect().top;
    if (Math.abs(offset - plain.offset) < 0.01) continue;
    plain.run.replaceChildren();
    for (const node of plain.pieces) appendJoined(plain.run, node);
  }
  plainRuns.delete(part);
}

/**
 * Preformatted content (the children of a code block, or of a highlighted piece that crosses
 * the band's edges): text is cut at its line ends, and every run of pieces wholly outside the
 * band goes into one hidden span. Wrapping inline pieces of preformatted text in a span of no
 * style of its own cannot change the layout, and a band of a tall code block then carries its
 * own lines and a few runs instead of every highlighted piece of the block.
 * With `cutBelow` (a code block of the document's own), the pieces wholly below the band are
 * left out of the copy, and not measured: preformatted text flows down in the order of its
 * pieces, so what follows cannot move what comes before it, and once a piece lies below the
 * band so does every one after it. The block then ends below the band, where the band's clip
 * cuts it. One inside a table cell or a list item is kept whole: it decides how tall its row or
 * item is, which can move what is drawn beside it. With `plain`, the lines above the band are
 * held as text (see `PlainRun`). A band of a tall block is then copied and laid out for little
 * more than its own lines.
 */
function hidePreformattedOutside(
  originals: readonly Node[],
  copy: Element,
  band: Reach,
  layout: LayoutReader,
  cutBelow: boolean,
  plain?: PlainSink,
): boolean {
  const copies = [...copy.childNodes];
  const doc = copy.ownerDocument;
  const range = layout.range();
  const pieces: { node: Node; hidden: boolean; top?: number }[] = [];
  // A blank piece goes with the run it is in.
  const previous = () => pieces.at(-1)?.hidden ?? false;
  let below = false;
  const placeIn = (reach: Reach): Place => {
    const place = placeOf(reach, band);
    // A box of no height (an element not laid out) says nothing of where the text goes on.
    below = cutBelow && place === 'outside' && reach.top >= band.bottom && reach.bottom > reach.top;
    return place;
  };
  for (let i = 0; i < originals.length && !below; i++) {
    const node = originals[i];
    if (node instanceof Element) {
      const reach = layout.reach(node);
      const place = placeIn(reach);
      if (below) break;
      // A piece cut below the band ends the copy with it.
      if (place === 'across' && !node.matches(WHOLE_SELECTOR)) below = hideOutside(node, copies[i] as Element, band, layout, cutBelow, plain);
      pieces.push({ node: copies[i], hidden: place === 'outside', top: reach.top });
    } else if (node instanceof Text) {
      const text = node.data;
      for (const [start, stop] of linePieces(text)) {
        let hidden = previous();
        let top: number | undefined;
        if (text.slice(start, stop).trim() !== '') {
          range.setStart(node, start);
          range.setEnd(node, stop);
          const reach = layout.reach(range);
          hidden = placeIn(reach) === 'outside';
          if (below) break;
          top = reach.top;
        }
        pieces.push({ node: doc.createTextNode(text.slice(start, stop)), hidden, top });
      }
    } else pieces.push({ node: copies[i], hidden: previous() });
  }
  if (!below && !pieces.some((piece) => piece.hidden)) return false;
  const out = doc.createDocumentFragment();
  for (let k = 0; k < pieces.length; ) {
    let end = k + 1;
    while (end < pieces.length && pieces[end].hidden === pieces[k].hidden) end++;
    const run = pieces.slice(k, end).map((piece) => piece.node);
    const next = pieces[end];
    const last = run.at(-1);
    if (pieces[k].hidden && k === 0 && plain && next?.top !== undefined && last instanceof Text && last.data.endsWith('\n')) {
      // The lines above the band, ending at a line end before a drawn piece: held as text.
      const span = hiddenRun(doc, []);
      span.textContent = run.map((node) => node.textContent).join('');
      out.appendChild(span);
      plain.runs.push({ run: span, pieces: run, probe: next.node, offset: next.top - plain.top, block: plain.block });
    } else if (pieces[k].hidden) out.appendChild(hiddenRun(doc, run));
    else for (const node of run) appendJoined(out, node);
    k = end;
  }
  copy.replaceChildren(out);
  return below;
}

/** Where a band's plain runs are gathered: the block's copy and its top in the document. */
interface PlainSink {
  runs: PlainRun[];
  block: Element;
  top: number;
}

/** The numbers html2canvas gives the items of an ordered list, by item (it counts only the items it draws). */
function itemNumbers(list: Element): Map<Element, number> {
  const numbers = new Map<Element, number>();
  const reversed = (list as HTMLOListElement).reversed;
  let next = (list as HTMLOListElement).start;
  for (const item of list.children) {
    if (item.tagName !== 'LI') continue;
    const value = (item as HTMLLIElement).value;
    if (value) next = value;
    numbers.set(item, next);
    next += reversed ? -1 : 1;
  }
  return numbers;
}

/**
 * Walks an original element and its copy side by side (the copy lacks what the image leaves
 * out), hiding in the copy every child wholly outside the band and going down into the
 * children that cross its edges. With `cutBelow` (for a block nothing beside or after it in
 * the band depends on), preformatted content below the band is left out; answers whether it was.
 */
export function hideOutside(original: Element, copy: Element, band: Reach, layout: LayoutReader, cutBelow = false, plain?: PlainSink): boolean {
  const originals = [...original.childNodes].filter((node) => !(node instanceof Element && isLeftOut(node)));
  const copies = [...copy.childNodes];
  if (originals.length !== copies.length) return false;
  if (original.closest('pre') !== null) return hidePreformattedOutside(originals, copy, band, layout, cutBelow, plain);
  let hiddenItem = false;
  for (let i = 0; i < originals.length; i++) {
    const node = originals[i];
    if (node instanceof Element) {
      const place = placeOf(layout.reach(node), band);
      if (place === 'outside') {
        hide(copies[i] as Element);
        hiddenItem ||= node.tagName === 'LI';
      } else if (place === 'across' && !node.matches(WHOLE_SELECTOR)) hideOutside(node, copies[i] as Element, band, layout);
    }
  }
  // Items drawn after hidden ones keep their numbers.
  if (hiddenItem && original.tagName === 'OL') {
    const numbers = itemNumbers(original);
    for (let i = 0; i < originals.length; i++) {
      const number = numbers.get(originals[i] as Element);
      if (number !== undefined) (copies[i] as Element).setAttribute('value', String(number));
    }
  }
  return false;
}

/**
 * What a band draws whole once it reaches into the band: a formula's pieces are boxes that
 * need not hold what they draw (a limit or a denominator hangs off a box of no height), so
 * their own boxes cannot say which of them lie outside.
 */
const WHOLE_SELECTOR = '.katex, .katex-display';

/** Marks a band copy's spacer; its value is where the block after it lies in the document (CSS px from the container's top). */
export const SPACER_ATTRIBUTE = 'data-band-top';

/**
 * Moves a band copy's blocks to where they lie in the document. The spacer before the first
 * block takes the block's border-box top less its own top margin; a block whose top margin
 * collapses with its first child's (the holder of a display formula) lies lower than that by
 * the child's margin, and every block of the band with it. Laid out once in the drawing page
 * (`page`, at the image's `width`, in the view's `context` class), the copy tells how far;
 * the same layout checks the lines a plain run holds above the band (`PlainRun`).
 */
export function placeBandBlocks(part: HTMLElement, page: Document, width: number, context: string | null): void {
  const spacer = part.firstElementChild as HTMLElement | null;
  const first = spacer?.nextElementSibling;
  const wanted = Number(spacer?.getAttribute(SPACER_ATTRIBUTE) ?? NaN);
  const placed = spacer && first && Number.isFinite(wanted);
  if (!placed && !plainRuns.has(part)) return;
  const holder = page.createElement('div');
  if (context) holder.className = context;
  holder.style.cssText = `position:absolute;left:-99999px;top:0;width:${width}px`;
  holder.appendChild(part);
  page.body.appendChild(holder);
  try {
    restoreMisplacedRuns(part);
    if (!placed) return;
    const off = first.getBoundingClientRect().top - part.getBoundingClientRect().top - wanted;
    if (Math.abs(off) >= 0.01) spacer.style.height = `${Math.max(0, parseFloat(spacer.style.height) - off)}px`;
  } finally {
    part.remove();
    holder.remove();
  }
}

/** One block of the document: the original (laid out on the page) and its prepared copy. */
export interface BandBlock {
  original: Element;
  copy: Element;
}

/**
 * The document copy for one band: the container's own element holding the blocks that reach
 * into the band, after a spacer that puts the first of them exactly where it lies in the
 * document; a block crossing the band's edges has its parts outside the band hidden (when the
 * original's layout can be read).
 */
export function bandCopy(
  shell: HTMLElement,
  blocks: readonly BandBlock[],
  boxes: readonly BlockBox[],
  contentTop: number,
  band: Slice,
  layout: LayoutReader | null,
): HTMLElement {
  const part = shell.cloneNode(false) as HTMLElement;
  const range = blocksInBand(boxes, band);
  if (!range) return part;
  const [first, last] = range;
  if (first > 0) {
    const spacer = part.ownerDocument.createElement('div');
    spacer.style.cssText = `height:${Math.max(0, boxes[first].top - contentTop - boxes[first].marginTop)}px;margin:0;padding:0;border:0`;
    spacer.setAttribute(SPACER_ATTRIBUTE, String(boxes[first].top));
    part.appendChild(spacer);
  }
  const reach = { top: band.top - BAND_SLACK, bottom: band.top + band.height + BAND_SLACK };
  const runs: PlainRun[] = [];
  for (let i = first; i <= last; i++) {
    const copy = blocks[i].copy.cloneNode(true) as Element;
    if (layout && placeOf(boxes[i], reach) === 'across') {
      // A code block of the document's own ends the band's copy (nothing after or beside it in
      // the copy is drawn), and the lines above the band are held as text.
      const own = blocks[i].original.tagName === 'PRE';
      hideOutside(blocks[i].original, copy, reach, layout, own, own ? { runs, block: copy, top: boxes[i].top } : undefined);
    }
    part.appendChild(copy);
  }
  if (runs.length > 0) plainRuns.set(part, runs);
  return part;
}
