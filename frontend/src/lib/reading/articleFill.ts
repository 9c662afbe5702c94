// Fills an article with a document the rendering worker renders in parts: the first screen
// goes in at once, the rest in growing batches, one per animation frame, so the window keeps
// painting and taking input while the rest completes. The article ends with the same nodes as
// the one-shot path (the whole HTML parsed at once).
//
// A very large article may also hold back its rest: once it reaches a few screens beyond what
// is shown (and beyond the place it is to be shown at), the parts still to go in wait as HTML
// behind a bottom padding of their estimated height, and go in as the reader scrolls towards
// them. A jump to a held part puts in that part alone: the held parts above it then wait
// behind a spacer of their estimated height, which goes in part by part as the view comes
// near it, the view keeping the block it shows where it was. Held or not, the nodes end the
// same.

import type { RenderJob } from '$lib/render/background';
import { fills, pieces, piecesHeadings, shown } from './articleState';
import { blocksOfPart, GAP_CLASS, notePart, parseHtml, parseParts, partStarts } from './articleParts';
import { dropRest, HEADING_SELECTOR, headingsOfPart, partHeadings, type PartPlace, type Rest, type RestHeading, rests } from './heldRest';
import { AHEAD_SCREENS, BEHIND_SCREENS, keepingView, scrollerOf } from './articleScroll';
import { HeldNodes, HeldPace } from './heldNodes';
import { inView } from './parking';

export interface FillDeps {
  /**
   * A preview of the first screen rendered ahead (on the page's thread, before the worker has
   * started): shown at once, until the first part replaces it.
   */
  preview?: string | null;
  /**
   * Renders the document in parts (the rendering worker), maybe with a preview first: HTML
   * that is safe to show (what the document holds of its own sanitised).
   */
  render(onPart: (html: string, progress: number, restart: boolean) => void, onPreview: (html: string) => void): RenderJob;
  /** False once the work became stale (its tab was closed or edited). */
  wanted(): boolean;
  progress?(fraction: number): void;
  /** Runs the callback before the next paint (requestAnimationFrame). */
  frame?(callback: () => void): void;
  /** Headings already found in these parts, by part (a refill reuses its first fill's). */
  knownHeadings?: Map<string, RestHeading[]>;
  /**
   * The HTML (characters) put in per frame after the first part, to start with; 100,000 by
   * default. Each batch is timed from its insertion to the next frame (its parse, style,
   * layout and paint): the batch halves after one that took longer than `frameBudgetMs` and
   * doubles after one that took less than half of it, so that the window keeps painting
   * whatever the machine's load. A batch holds at least one part, and at least an eighth of
   * what the article holds, so that the number of frames stays logarithmic in the document's
   * size while it opens. Once the article holds back its rest (the view comes near it, or the
   * whole article is wanted), the timed batch alone goes in.
   */
  batch?: number;
  /** 100 ms by default. */
  frameBudgetMs?: number;
  /** The clock (performance.now by default). */
  now?(): number;
  /** Readies content just before it goes in (copy buttons, image addresses). */
  prepare?(content: DocumentFragment): void;
  /**
   * True while the article reaches far enough beyond what is shown that the parts still to go
   * in can wait: they are then held back as the article's rest (see `moreOfArticle`), and the
   * fill resolves once every part has arrived. Without it, everything goes in.
   */
  holdBack?(): boolean;
  /** Parts of the held rest went in (after the fill resolved). */
  restMounted?(): void;
  /**
   * The part to show first (the one a rebuilt article is shown again at): on the first frame
   * after it has arrived it goes in alone, before any other part, the parts between the first
   * and it waiting behind a spacer as after a jump to it, and the part after it too unless
   * `shown` then holds (the view shows what it was to show). Its blocks are found by their
   * part (`partStarts`) from then on. Only in an article that is shown: a spacer sized in a
   * hidden one would have no height.
   */
  startPart?: {
    part: number;
    /**
     * The block of that part shown at the view's top (counted among the part's top-level
     * blocks): the part's blocks above it go in with it but are laid out only from the next
     * frame, so that the first frame lays out what the view shows, not the whole part.
     */
    block?: number;
    shown(): boolean;
    /**
     * The article's height per character of HTML, known beforehand: the first part then
     * waits with the others above the part shown first, and the spacer standing in for them
     * is sized by it (the first part would be laid out for nothing the view shows).
     */
    perChar?: number;
    /**
     * That part parsed and readied ahead (`prepare` has run on it), with its top-level blocks'
     * HTML lengths as they came, when it is ready: asked once, as it goes in.
     */
    readied?(part: number): { content: DocumentFragment; sizes: readonly number[] } | null;
  };
}

/**
 * How many more pieces (held nodes of the part shown first, or parts after it) go in with that
 * part on the first frame while the view cannot show its place yet.
 */
const START_STEPS = 4;

/**
 * The screens of content below the place a part shown first is shown at that go in on the
 * first frame (the estimate errs: what a screen holds varies), the rest on the next.
 */
const TAIL_SCREENS = 2;

/**
 * The same for a released article shown again at its place, whose first frame checks what
 * went in: when it ends above the view's bottom, the rest goes in on that frame too.
 */
const PLACE_SCREENS = 1.25;

/**
 * How many of `blocks` (in order) it takes to reach `height` pixels at `rate` pixels per
 * character of their HTML; all of them when they do not. Each block's HTML is read only until
 * the height is reached.
 */
export function blocksFilling(blocks: readonly Element[], rate: number, height: number): number {
  return lengthsFilling(blocks.length, (i) => blocks[i].outerHTML.length, rate, height);
}

/** The same from the last of `blocks` up: how many of the last ones it takes. */
function blocksFillingUp(blocks: readonly Element[], rate: number, height: number): number {
  return lengthsFilling(blocks.length, (i) => blocks[blocks.length - 1 - i].outerHTML.length, rate, height);
}

/** The same for `count` blocks whose HTML lengths `length` gives. */
function lengthsFilling(count: number, length: (i: number) => number, rate: number, height: number): number {
  let reached = 0;
  for (let i = 0; i < count; i++) {
    if (reached >= height) return i;
    reached += rate * length(i);
  }
  return count;
}

/** The window's height: no layout is read for it (the view is at most that high). */
const screenHeight = () => window.innerHeight;

/**
 * Fills the article with a document rendered in parts. Resolves with the complete HTML (as
 * the one-shot path would produce it), or null when the work was cancelled: the tab went
 * stale, or something else wrote the article meanwhile.
 */
export function fillArticle(article: Element, deps: FillDeps): Promise<string | null> {
  const token = Symbol('fill');
  fills.set(article, token);
  shown.delete(article);
  dropRest(article);
  article.replaceChildren();
  const frame = deps.frame ?? ((callback: () => void) => requestAnimationFrame(() => callback()));
  const now = deps.now ?? (() => performance.now());
  const budget = deps.frameBudgetMs ?? 100;
  const floor = Math.floor((deps.batch ?? 100_000) / 16);
  let batchChars = deps.batch ?? 100_000;
  // When the last batch went in, until the frame after it has timed it.
  let insertedAt: number | null = null;
  let inserted = 0;
  // The tail of a very large block waiting to go back in (see `HeldNodes`): it goes in
  // before any later part, a paced budget of elements a frame (`HeldPace`), timed as the
  // batches are.
  const held = new HeldNodes();
  const heldPace = new HeldPace(budget);
  let timingHeld = false;
  let rest: Rest | null = null;
  const live = () => (fills.get(article) === token || (rest !== null && rests.get(article) === rest)) && deps.wanted();

  const parts: string[] = [];
  // The headings of parts that arrived while the article held back (the outline lists them
  // once the fill completes), each found in the task its part arrived in.
  const heldHeadings = deps.knownHeadings ?? new Map<string, RestHeading[]>();
  // HTML texts of parts waiting to go in, with how far into the document each reaches.
  const queue: [string, number][] = [];
  let received = false;
  let scheduled = false;
  let finished = false;
  let resolveDrained: () => void = () => {};
  const drained = new Promise<void>((resolve) => (resolveDrained = resolve));
  // Held back: the article reaches far enough beyond the screen; `wanting` asks for more anyway.
  let holding = false;
  const wanting: (() => boolean)[] = [];
  const waiters: (() => void)[] = [];

  let queued = 0;
  // The first element of each part in (none for the preview, which the first part replaces).
  const starts: (Element | null)[] = [];
  let startPart = deps.startPart?.part ?? null;
  if (startPart !== null) partStarts.set(article, starts);
  const knownRate = deps.startPart?.perChar ?? 0;
  // The first part waits too when it would stand above the part shown first, behind a spacer
  // that can be sized without it.
  let firstWaits = startPart !== null && startPart > 0 && knownRate > 0;
  // Held parts between parts that are in (after a jump), each run behind a spacer, in order.
  const gaps: Gap[] = [];
  // The blocks of a part above the block the view is to show (see `startPart.block`, and
  // `Rest.showFrom` for a jump): in the article, so that blocks are still named by their order
  // in their part, but not displayed, each with the style attribute it had, until the frame
  // after the first (a place shown first) or the reader's next scroll (a jump: see `nearGaps`).
  let waitingHead: Map<HTMLElement, string | null> | null = null;
  // For blocks a jump left waiting: the block shown first below them (the last jump's, when
  // several wait). They always lie above the view (a jump to content above them shows them
  // first): a search of the article's blocks by their place, which reads a block not
  // displayed as standing at the top, then still finds the blocks in order.
  let headEnd: Element | null = null;
  // The blocks of the part shown first below the screen it shows (or of a jump's part below
  // the screens it shows), their contents not laid out until the frame after the first (see
  // `hideTail`).
  let waitingTail: Map<HTMLElement, string | null> | null = null;
  // The HTML of the blocks waiting, which the height per character leaves out.
  let waitingChars = 0;
  let tailChars = 0;
  const restyle = (blocks: Iterable<[HTMLElement, string | null]> | null) => {
    for (const [el, style] of blocks ?? []) {
      if (style === null) el.removeAttribute('style');
      else el.setAttribute('style', style);
    }
  };
  const showTail = () => {
    const tail = waitingTail;
    waitingTail = null;
    tailChars = 0;
    restyle(tail);
  };
  // Everything waiting: the head above the tail, in one change.
  const showHead = () => {
    const head = waitingHead;
    waitingHead = null;
    headEnd = null;
    waitingChars = 0;
    restyle(head);
    showTail();
  };
  const showFrameHead = () => {
    if (headEnd === null) showHead();
  };
  // Everything waiting, keeping the view. Blocks a jump left waiting that stand below the view
  // (a later jump went above them) are shown as they are: nothing the view shows can move, and
  // the search for the view's top block, which reads them as standing at the top, would take a
  // block below them for it and move the view down by their height.
  const showHeadKeepingView = () => {
    const scroller = headEnd === null ? null : scrollerOf(article);
    if (scroller && headEnd!.getBoundingClientRect().top >= scroller.getBoundingClientRect().bottom) showHead();
    else keepingView(article as HTMLElement, showHead);
  };
  // The blocks a jump left waiting nearest its target, from the last up, until their height
  // (estimated at the height per character the jump measured) reaches `height`: those further
  // up keep waiting, the first of these shown becoming where they end. All of them when the
  // height per character is not known.
  const showHeadEnd = (height: number) => {
    const head = waitingHead;
    if (head === null || headEnd === null) return showHead();
    const blocks = [...head.keys()];
    const first = jumpRate > 0 ? blocks.length - blocksFillingUp(blocks, jumpRate, height) : 0;
    if (first === 0) return showHead();
    const shown = blocks.slice(first).map((el): [HTMLElement, string | null] => {
      waitingChars -= el.outerHTML.length;
      const style = head.get(el)!;
      head.delete(el);
      return [el, style];
    });
    restyle(shown);
    headEnd = blocks[first];
  };
  // Takes `el` out of layout, keeping the style attribute it had in `into`; its HTML's length.
  // `skipped`: its contents only, the block itself staying in place with no height.
  const hideInto = (into: Map<HTMLElement, string | null>, el: HTMLElement, skipped = false): number => {
    into.set(el, el.getAttribute('style'));
    if (skipped) el.style.setProperty('content-visibility', 'hidden', 'important');
    else el.style.setProperty('display', 'none', 'important');
    return el.outerHTML.length;
  };
  const hideBlock = (el: HTMLElement) => {
    waitingHead ??= new Map();
    waitingChars += hideInto(waitingHead, el);
  };
  // Takes the first `blocks` top-level elements of `content` (and the nodes between them) out
  // into a fragment of their own, each of them not displayed.
  const takeHead = (content: DocumentFragment, blocks: number): DocumentFragment => {
    const head = document.createDocumentFragment();
    for (let taken = 0; taken < blocks && content.firstChild; ) {
      const node = content.firstChild;
      if (node instanceof HTMLElement) {
        hideBlock(node);
        taken++;
      }
      head.append(node);
    }
    return head;
  };
  // The part a jump put in during the current task, not laid out yet (see `Rest.showFrom`),
  // and the height per character measured before it went in.
  let jumpedTo: number | null = null;
  let jumpRate = 0;
  // The blocks of `content` from `from` on, beyond what a screen of the window shows from there
  // (`PLACE_SCREENS` of them, by the height per character of HTML known beforehand): measured
  // on the HTML as it came, before it is readied (typeset formulas and the code blocks'
  // controls weigh far more characters than they add height). The index of the first; none
  // when all fit.
  // `sizes`: those blocks' HTML lengths as they came, when `content` is readied already.
  const tailStart = (content: DocumentFragment, from: number, rate: number, screen: number, sizes?: readonly number[]): number | null => {
    const count = Math.max(0, (sizes ?? content.children).length - from);
    const length = sizes ? (i: number) => sizes[from + i] : (i: number) => content.children[from + i].outerHTML.length;
    const fit = lengthsFilling(count, length, rate, PLACE_SCREENS * screen);
    return fit < count ? from + fit : null;
  };
  // Frames a jump's tail still waits before the fill's next frame shows it.
  let tailAfter = 0;
  // Leaves the contents of `blocks` (the part's blocks below what the view will show) out of the
  // first frame's layout: only what the view shows is laid out before it is painted. Each block
  // stays in place with no height, so that the article's blocks still stand in order by their
  // place for whatever searches them by it (the typesetting near the screen, the view kept,
  // the outline, an offset named in a held part). A tail still waiting from an earlier jump
  // goes in first.
  const hideTail = (blocks: Iterable<Element>) => {
    showTail();
    waitingTail = new Map();
    for (const el of blocks) if (el instanceof HTMLElement) tailChars += hideInto(waitingTail, el, true);
  };
  const headPending = () => held.pending || (waitingHead !== null && headEnd === null) || waitingTail !== null;
  // A part too large to go in whole (see `HeldNodes`) is parsed, readied and cut a frame
  // before its start goes in: parsing a block of thousands of elements (a long table: tens of
  // milliseconds) and laying out its start would otherwise fall in one frame. The first part
  // is parsed in the task it arrived in, and goes in (in place of the preview) on the frame
  // after next; a batch of the fill is parsed on a frame and goes in on the next.
  let ahead: { content: DocumentFragment; framed: boolean } | null = null;
  let preview = false;
  const dropPreview = () => {
    if (!preview) return;
    article.replaceChildren();
    preview = false;
  };
  const putAheadIn = () => {
    if (ahead === null) return;
    const { content } = ahead;
    ahead = null;
    dropPreview();
    article.append(content);
  };
  /** `mode`: the preview, the first part, a batch of the fill, or a part that goes in at once. */
  const insert = (slices: string[], progress: number, mode: 'preview' | 'first' | 'batch' | 'now' = 'now') => {
    // The parts of the tail go in in order: the first of them follows every part not queued.
    const content = mode === 'preview' ? parseHtml(slices.join('')) : parseParts(slices, starts, parts.length - queue.length - slices.length);
    deps.prepare?.(content);
    const cut = held.cutLarge(content, article, null, heldPace.budget);
    if (cut && (mode === 'first' || mode === 'batch')) ahead = { content, framed: mode === 'batch' };
    else {
      if (mode === 'first') dropPreview();
      article.append(content);
    }
    for (const slice of slices) inserted += slice.length;
    // Only while filling: once complete, the tab shows no progress.
    if (fills.get(article) === token) deps.progress?.(progress);
  };
  // The next queued part goes in alone.
  const insertNext = () => {
    const [html, progress] = queue.shift()!;
    queued -= html.length;
    insert([html], progress);
  };
  // Once the article holds back its rest, or something waits for more of it (a search, the
  // whole article), what goes in is the timed batch alone: an eighth of a very large article's
  // content is megabytes of HTML, laid out in one frame (seconds each at 5 MB).
  const target = () => (rest !== null || wanting.length > 0 ? batchChars : Math.max(batchChars, Math.floor(inserted / 8)));
  // A batch goes in once a batch's worth has arrived, or the rest when everything has.
  const ready = () => queue.length > 0 && (finished || queued >= target());
  // The bottom padding standing in for what is held, while something is. While parts still
  // arrive it is set again only once the estimate has moved by more than a quarter: each
  // change of the article's height has the engine repaint all it shows, and parts arrive at
  // dozens a second.
  // The height per character of HTML of what is in (the spacers left out).
  const perChar = () => {
    const last = article.lastElementChild;
    if (!last || inserted <= waitingChars + tailChars) return knownRate;
    let height = last.getBoundingClientRect().bottom - article.getBoundingClientRect().top;
    for (const gap of gaps) height -= gap.el.getBoundingClientRect().height;
    return Math.max(0, height) / (inserted - waitingChars - tailChars);
  };
  // `rate`: the height per character when known (measured before the article changed, so
  // that no layout is forced in between).
  const pad = (rate?: number) => {
    const style = (article as HTMLElement).style;
    if (!style) return;
    if (!holding || queue.length === 0) return style.removeProperty('padding-bottom');
    const height = Math.round((rate ?? perChar()) * queued);
    const current = parseFloat(style.getPropertyValue('padding-bottom'));
    if (finished || !(Math.abs(height - current) <= current / 4)) style.setProperty('padding-bottom', `${height}px`);
  };
  const settleWaiters = () => {
    for (const waiter of waiters.splice(0)) waiter();
  };
  const hold = () => {
    if (wanting.some((enough) => !enough())) return false;
    wanting.length = 0;
    settleWaiters();
    return !!deps.holdBack?.();
  };
  const pump = () => {
    scheduled = false;
    jumpedTo = null;
    if (!live()) {
      held.clear();
      ahead = null;
      showHead();
      settleWaiters();
      return resolveDrained();
    }
    if (insertedAt !== null) {
      // From putting the last batch in to this frame: its parse, style, layout and paint.
      const took = now() - insertedAt;
      insertedAt = null;
      if (timingHeld) heldPace.took(took);
      else if (took > budget) batchChars = Math.max(floor, Math.floor(batchChars / 2));
      else if (took < budget / 2) batchChars *= 2;
    }
    // The blocks below the screen shown first go in on the frame after it (a jump's on the
    // frame after its own); those above it on the next one, the view kept.
    if (waitingTail !== null) {
      scheduled = true;
      if (tailAfter > 0) {
        tailAfter--;
        return frame(pump);
      }
      insertedAt = now();
      timingHeld = false;
      showTail();
      restDone();
      return frame(pump);
    }
    if (waitingHead !== null && headEnd === null) {
      insertedAt = now();
      timingHeld = false;
      keepingView(article as HTMLElement, showHead);
      scheduled = true;
      return frame(pump);
    }
    timingHeld = held.pending;
    if (ahead !== null) {
      // The frame after the parse shows what was there; the next one takes the part's start.
      if (ahead.framed) {
        insertedAt = now();
        putAheadIn();
      } else ahead.framed = true;
      scheduled = true;
      return frame(pump);
    }
    if (held.pending) {
      insertedAt = now();
      held.putBack(heldPace.budget);
      if (rest !== null) {
        restDone();
        deps.restMounted?.();
      }
      scheduled = true;
      return frame(pump);
    }
    if (startPart !== null && startPart < parts.length) {
      const part = startPart;
      startPart = null;
      if (startFrom(part)) return schedule();
    }
    // Not shown after all: the first part goes in now, the rest as usual.
    if (firstWaits && startPart === null && queue.length > 0) {
      firstWaits = false;
      insertedAt = now();
      insertNext();
      scheduled = true;
      return frame(pump);
    }
    if (!ready()) return schedule();
    if (received && hold()) {
      holding = true;
      pad();
      if (finished) resolveDrained();
      return;
    }
    const wasHolding = holding;
    holding = false;
    const batch: [string, number][] = [];
    let size = 0;
    while (queue.length > 0 && (batch.length === 0 || size < target())) {
      const next = queue.shift()!;
      batch.push(next);
      size += next[0].length;
    }
    queued -= size;
    insertedAt = now();
    insert(
      batch.map(([slice]) => slice),
      batch[batch.length - 1][1],
      rest === null && !wasHolding ? 'batch' : 'now',
    );
    if (rest !== null) {
      restDone();
      deps.restMounted?.();
    }
    holding = wasHolding && queue.length > 0;
    pad();
    // The next frame times this batch (and puts the next one in when it is there).
    scheduled = true;
    frame(pump);
  };
  // The part shown first goes in alone, from the block shown on (cut as any large content
  // is); while the view cannot show its place yet (it lies too near the end of what went in),
  // what follows goes in too, the part's held tail first, a few steps at most. False when it
  // is in already or the article is not laid out.
  const startFrom = (part: number): boolean => {
    const from = parts.length - queue.length;
    if (part < from || (article as HTMLElement).getClientRects().length === 0) return false;
    firstWaits = false;
    const reach = queue[part - from][1];
    insertedAt = now();
    jumpTo(part, deps.startPart!.block, true);
    deps.progress?.(reach);
    for (let step = 0; step < START_STEPS && !deps.startPart!.shown(); step++) {
      if (waitingTail !== null) {
        showTail();
        deps.progress?.(reach);
      } else if (held.pending) {
        held.putBack(heldPace.budget);
        deps.progress?.(reach);
      } else if (queue.length > 0) insertNext();
      else break;
    }
    if (waitingTail !== null && deps.startPart!.shown() && tailShort()) showTail();
    return true;
  };
  // Whether the blocks of the part shown first that went in end above the view's bottom: read
  // once the place is taken (its layout done for the frame).
  const tailShort = (): boolean => {
    const last = waitingTail?.keys().next().value?.previousElementSibling;
    const scroller = last ? scrollerOf(article) : null;
    return !!scroller && last!.getBoundingClientRect().bottom < scroller.getBoundingClientRect().bottom;
  };
  // The rest ends once nothing is held.
  const restDone = () => {
    if (rest === null || queue.length > 0 || gaps.length > 0 || held.pending || waitingHead !== null || waitingTail !== null) return;
    rests.delete(article);
    (article as HTMLElement).style?.removeProperty('padding-bottom');
    settleWaiters();
  };
  const sizeGap = (gap: Gap, rate = perChar()) => {
    gap.el.style.height = `${Math.round(rate * gap.parts.reduce((sum, part) => sum + part.length, 0))}px`;
  };
  const newGap = (first: number, held: string[], rate: number): Gap => {
    const el = document.createElement('div');
    el.className = GAP_CLASS;
    el.setAttribute('aria-hidden', 'true');
    el.style.cssText = 'margin:0;padding:0;border:0';
    const gap = { first, parts: held, el };
    sizeGap(gap, rate);
    return gap;
  };
  // Puts in part `part` of the gap at `index` next to its spacer: before it when the part is
  // the gap's first, else after it (the spacer keeps the parts above; those below the part get
  // a spacer of their own).
  // The spacers are sized at the height per character before the part went in: measured after,
  // it would force a layout of the article in the middle of the change.
  // `known`: the height per character, when measured before a run of such changes (measuring
  // it after each would lay the article out once per part).
  const fromGap = (index: number, part: number, known?: number) => {
    // Nodes still held go in first: they belong above. (Blocks a jump left waiting stay
    // waiting, unless this part goes in above them: they are in the article already, and go in
    // with the reader's scroll.)
    if (headEnd !== null && gaps[index].el.compareDocumentPosition(headEnd) & Node.DOCUMENT_POSITION_FOLLOWING) showHead();
    showFrameHead();
    putAheadIn();
    held.putBack(Infinity);
    const rate = known ?? perChar();
    jumpRate = rate;
    const gap = gaps[index];
    const k = part - gap.first;
    const html = gap.parts[k];
    const above = gap.parts.slice(0, k);
    const below = gap.parts.slice(k + 1);
    const content = parseParts([html], starts, part);
    deps.prepare?.(content);
    inserted += html.length;
    if (above.length === 0) {
      // What is held of it goes back before what will follow it: the spacer, or what follows
      // the spacer once it goes (it goes below when this was its last part).
      held.cutLarge(content, article, below.length > 0 ? gap.el : gap.el.nextSibling);
      article.insertBefore(content, gap.el);
      gap.first = part + 1;
      gap.parts = below;
    } else {
      const next = gap.el.nextSibling;
      held.cutLarge(content, article, next);
      article.insertBefore(content, next);
      gap.parts = above;
      if (below.length > 0) {
        const split = newGap(part + 1, below, rate);
        article.insertBefore(split.el, next);
        gaps.splice(index + 1, 0, split);
      }
    }
    if (gap.parts.length > 0) return sizeGap(gap, rate);
    gap.el.remove();
    gaps.splice(index, 1);
  };
  // A jump to `block`, of the part the jump put in during this task (nothing laid out since):
  // the jump's frame lays out what the view shows, a screen above it and a little more below,
  // not the whole part. The part's blocks more than about a screen above it wait, not
  // displayed, until the reader scrolls up near them (see `nearGaps`); those beyond
  // `TAIL_SCREENS` below its top wait until the frame after the jump's. The screens are
  // estimated from the blocks' HTML at the height per character measured before the jump
  // (measured now, it would lay the part out); at least the block before `block` stays above
  // it, since a heading is shown a little below the view's top.
  const showFrom = (block: Element) => {
    const part = jumpedTo;
    jumpedTo = null;
    let top: Element | null = block;
    while (top && top.parentNode !== article) top = top.parentElement;
    // A jump to a block an earlier jump left waiting: the blocks waiting go in first, the view
    // kept where it was (the jump moves it from there).
    if (top instanceof HTMLElement && headEnd !== null && waitingHead?.has(top)) showHeadKeepingView();
    if (part === null || (waitingHead !== null && headEnd === null)) return;
    const blocks = top ? blocksOfPart(article, part) : null;
    const index = blocks ? blocks.indexOf(top!) : -1;
    if (index < 0) return;
    const screen = lookedHeight || screenHeight();
    const tail = jumpRate > 0 ? index + blocksFilling(blocks!.slice(index), jumpRate, TAIL_SCREENS * screen) : blocks!.length;
    if (tail < blocks!.length) {
      hideTail(blocks!.slice(tail));
      tailAfter = 1;
      schedule();
    }
    if (index < 2) return;
    const first = index - (jumpRate > 0 ? Math.max(1, blocksFillingUp(blocks!.slice(0, index), jumpRate, screen)) : 1);
    for (const el of blocks!.slice(0, first)) if (el instanceof HTMLElement) hideBlock(el);
    if (first > 0) headEnd = blocks![first];
  };
  // Where putting in parts of `gap` changes the article (see `keepingView`): at its spacer,
  // which the parts go in next to and which shrinks or goes, unless nodes still held elsewhere
  // go in first (unknown then).
  const changedFrom = (gap: Gap) => (headPending() || ahead !== null ? undefined : gap.el);
  const gapHolding = (part: number) => gaps.findIndex((gap) => part >= gap.first && part < gap.first + gap.parts.length);
  // Puts in part `part` alone: from the tail, the parts before it wait behind a spacer. With
  // `fromBlock`, its blocks before that one are not displayed until the next frame.
  const jumpTo = (part: number, fromBlock = 0, shownFirst = false): boolean => {
    if (part < 0 || part >= parts.length) return false;
    if (starts[part] !== undefined) return true;
    jumpedTo = part;
    const gap = gapHolding(part);
    if (gap >= 0) fromGap(gap, part);
    else {
      showFrameHead();
      putAheadIn();
      held.putBack(Infinity);
      const from = parts.length - queue.length;
      const rate = perChar();
      jumpRate = rate;
      const skipped = queue.splice(0, part - from + 1);
      const [html] = skipped.pop()!;
      for (const [slice] of skipped) queued -= slice.length;
      queued -= html.length;
      if (skipped.length > 0) {
        const gap = newGap(from, skipped.map(([slice]) => slice), rate);
        article.append(gap.el);
        gaps.push(gap);
      }
      // The part shown first may have been readied ahead (the article was released).
      const ready = shownFirst ? (deps.startPart?.readied?.(part) ?? null) : null;
      const content = ready ? notePart(ready.content, starts, part) : parseParts([html], starts, part);
      // The part shown first: what lies below its first screen waits too.
      const tail = shownFirst && knownRate > 0 ? tailStart(content, fromBlock, knownRate, screenHeight(), ready?.sizes) : null;
      if (!ready) deps.prepare?.(content);
      // Cut (see `HeldNodes`) from the block shown on: the blocks above it are not laid out.
      if (fromBlock > 0) article.append(takeHead(content, fromBlock));
      if (tail !== null) hideTail(Array.from(content.children).slice(tail - fromBlock));
      held.cutLarge(content, article);
      article.append(content);
      inserted += html.length;
      pad(rate);
      schedule();
    }
    // While the fill goes on (a part shown first), nothing is held yet.
    if (rest === null) return true;
    restDone();
    deps.restMounted?.();
    return true;
  };
  // Where the scroller's view stood when `nearGaps` last looked, and its height then.
  let lookedAt: number | null = null;
  let lookedHeight = 0;
  // Puts in the held parts of the gaps within a few screens below the view and one above it,
  // those above it from their ends, the view keeping what it shows. Right after a jump (the
  // view moved more than its height since the last look, or is looked at for the first time)
  // only what the view itself shows goes in: the rest waits for the reader's next scroll,
  // whose frame puts it in before it is painted, and the jump's frame lays out no more than a
  // screen. That scroll also shows the blocks a jump left waiting above its target.
  const nearGaps = () => {
    if ((gaps.length === 0 && waitingHead === null) || !inView(article as HTMLElement)) return;
    const scroller = scrollerOf(article);
    if (!scroller) return;
    const view = scroller.getBoundingClientRect();
    const jumped = lookedAt === null || Math.abs(scroller.scrollTop - lookedAt) > view.height;
    lookedAt = scroller.scrollTop;
    lookedHeight = view.height;
    const below = jumped ? 0 : AHEAD_SCREENS * view.height;
    const above = jumped ? 0 : BEHIND_SCREENS * view.height;
    let mounted = false;
    // Blocks a jump left waiting go in once the view's top comes within half a screen of them
    // (whether the reader scrolled or jumped: they must stay above the view), those that reach
    // a screen above the view's top (about a screen's worth, a frame's work, as the reader
    // scrolls up); all of them once the view went above them (see `showHeadKeepingView`).
    const headTop = headEnd?.getBoundingClientRect().top;
    if (headTop !== undefined && headTop > view.top - view.height / 2) {
      if (headTop >= view.bottom) showHead();
      else keepingView(article as HTMLElement, () => showHeadEnd(Math.max(view.height, headTop - (view.top - BEHIND_SCREENS * view.height))));
      mounted = true;
    }
    // A spacer above blocks still waiting goes in only once the view shows it: its part would
    // go in with all of them (they belong below it).
    const waitsBelow = (gap: Gap) => headEnd !== null && (gap.el.compareDocumentPosition(headEnd) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    for (let guard = parts.length; guard > 0 && gaps.length > 0; guard--) {
      const index = gaps.findIndex((gap) => {
        const box = gap.el.getBoundingClientRect();
        return box.bottom >= view.top - (waitsBelow(gap) ? 0 : above) && box.top <= view.bottom + below;
      });
      if (index < 0) break;
      const gap = gaps[index];
      const box = gap.el.getBoundingClientRect();
      const part = box.bottom <= view.bottom + below && box.bottom >= view.top - above ? gap.first + gap.parts.length - 1 : gap.first;
      // Right after a jump to the top of a part, the spacer above shows at the view's top: of
      // the part that goes in for it, only about a screen at its end is laid out now, the rest
      // waiting as the blocks above a jump's target do.
      const endOnly = jumped && part === gap.first + gap.parts.length - 1 && box.bottom < view.bottom;
      keepingView(
        article as HTMLElement,
        () => {
          fromGap(index, part);
          const blocks = endOnly ? blocksOfPart(article, part) : null;
          if (!blocks || blocks.length === 0) return;
          jumpedTo = part;
          showFrom(blocks[blocks.length - 1]);
        },
        changedFrom(gap),
      );
      mounted = true;
    }
    if (mounted) {
      restDone();
      deps.restMounted?.();
    }
  };
  // The held part at `y` below the article's top: in a spacer, or in the padding below.
  const partAt = (y: number): PartPlace | null => {
    const last = article.lastElementChild;
    if (!last) return null;
    const top = article.getBoundingClientRect().top;
    const within = (held: string[], first: number, chars: number): PartPlace => {
      for (let i = 0; i < held.length; i++) {
        if (chars < held[i].length || i === held.length - 1) return { part: first + i, within: Math.max(0, Math.min(1, chars / held[i].length)) };
        chars -= held[i].length;
      }
      return { part: first, within: 0 };
    };
    for (const gap of gaps) {
      const box = gap.el.getBoundingClientRect();
      if (y < box.top - top || y >= box.bottom - top || box.height <= 0) continue;
      const chars = gap.parts.reduce((sum, part) => sum + part.length, 0);
      return within(gap.parts, gap.first, ((y - (box.top - top)) / box.height) * chars);
    }
    const shownHeight = last.getBoundingClientRect().bottom - top;
    const rate = perChar();
    if (queue.length === 0 || y < shownHeight || rate <= 0) return null;
    return within(
      queue.map(([slice]) => slice),
      parts.length - queue.length,
      (y - shownHeight) / rate,
    );
  };
  const enqueue = (item: [string, number]) => {
    queue.push(item);
    queued += item[0].length;
  };
  const schedule = () => {
    if (scheduled) return;
    if (queue.length === 0 && !headPending()) {
      settleWaiters();
      if (finished) resolveDrained();
      return;
    }
    // A part shown first goes in on the next frame, whatever has arrived.
    if (!ready() && !headPending() && !firstWaits && startPart === null) return;
    scheduled = true;
    frame(pump);
  };

  // A preview of the first screen stays until the first part replaces it (in one task, so
  // nothing in between is painted, or on the frame that puts in a first part parsed ahead).
  const onPreview = (html: string) => {
    if (!live() || received || preview) return;
    insert([html], 0, 'preview');
    preview = true;
  };
  if (deps.preview) onPreview(deps.preview);
  const job = deps.render((html, progress, restart) => {
    if (!live()) return job.cancel();
    const first = !received && !firstWaits;
    if (restart || (preview && !received)) {
      parts.length = 0;
      queue.length = 0;
      queued = 0;
      inserted = 0;
      starts.length = 0;
      held.clear();
      ahead = null;
      waitingHead = null;
      headEnd = null;
      waitingChars = 0;
      waitingTail = null;
      tailChars = 0;
      if (!first) {
        article.replaceChildren();
        preview = false;
      }
    }
    parts.push(html);
    // The first part (about a screen) goes in at once; the rest frame by frame.
    if (first) insert([html], progress, 'first');
    else {
      enqueue([html, progress]);
      if (holding) {
        deps.progress?.(progress);
        if (!heldHeadings.has(html)) heldHeadings.set(html, headingsOfPart(html));
      }
    }
    received = true;
    schedule();
  }, onPreview);

  return (async () => {
    const complete = await job.done;
    if (!complete || !live()) {
      job.cancel();
      if (fills.get(article) === token) fills.delete(article);
      return null;
    }
    // Concatenated, not joined: the engine then keeps the whole as a chain of its parts until
    // its characters are read (the page only compares it with what an article shows), where a
    // join copies tens of megabytes in one task at the end of a large document.
    let html = '';
    for (const part of parts) html += part;
    finished = true;
    schedule();
    await drained;
    if (!live()) return null;
    fills.delete(article);
    shown.set(article, html);
    pieces.set(article, parts);
    piecesHeadings.set(parts, heldHeadings);
    partStarts.set(article, starts);
    // Held: the tail, or parts above a part shown first.
    if (queue.length > 0 || gaps.length > 0) {
      const tail = (enough: () => boolean) =>
        new Promise<boolean>((resolve) => {
          if (enough()) return resolve(true);
          wanting.push(enough);
          waiters.push(() => resolve(enough()));
          schedule();
        });
      const held: Rest = {
        parts: () => [...gaps.flatMap((gap) => gap.parts), ...queue.map(([slice]) => slice)],
        places: () => [...gaps.flatMap((gap) => gap.parts.map(() => gap.el)), ...queue.map(() => null)],
        numbered: () => {
          const from = parts.length - queue.length;
          return [...gaps.flatMap((gap) => gap.parts.map((part, i): [number, string] => [gap.first + i, part])), ...queue.map(([slice], i): [number, string] => [from + i, slice])];
        },
        headings: (known) => {
          const found = (part: string, index: number) => {
            let listed = known.get(part);
            if (!listed) known.set(part, (listed = headingsOfPart(part)));
            // Copies: the outline writes ids into what it is given.
            return listed.map((heading) => ({ ...heading, part: index }));
          };
          const list: (Element | RestHeading)[] = [];
          for (const child of article.children) {
            const gap = child.classList.contains(GAP_CLASS) ? gaps.find((g) => g.el === child) : undefined;
            if (gap) gap.parts.forEach((part, i) => list.push(...found(part, gap.first + i)));
            else {
              if (child.matches(HEADING_SELECTOR)) list.push(child);
              list.push(...child.querySelectorAll(HEADING_SELECTOR));
            }
          }
          const from = parts.length - queue.length;
          queue.forEach(([part], i) => list.push(...found(part, from + i)));
          return list;
        },
        more: () => {
          nearGaps();
          schedule();
        },
        // The gaps go in first, top down, a batch a frame (keeping the view), then the tail.
        until: async (enough) => {
          if (waitingHead !== null) {
            showHeadKeepingView();
            restDone();
          }
          while (gaps.length > 0 && !enough()) {
            const gap = gaps[0];
            let size = 0;
            keepingView(
              article as HTMLElement,
              () => {
                const rate = perChar();
                while (gaps[0] === gap && (size === 0 || size < target())) {
                  size += gap.parts[0].length;
                  fromGap(0, gap.first, rate);
                }
              },
              changedFrom(gap),
            );
            restDone();
            deps.restMounted?.();
            await new Promise<void>((resolve) => frame(resolve));
            if (!live()) return enough();
          }
          return tail(enough);
        },
        jumpTo,
        showFrom,
        partAt,
      };
      rest = held;
      rests.set(article, held);
      partHeadings.set(held, heldHeadings);
    }
    return html;
  })();
}

/** Held parts between parts that are in: their HTML and the spacer standing in for them. */
interface Gap {
  /** The number of the first of them. */
  first: number;
  parts: string[];
  el: HTMLElement;
}
