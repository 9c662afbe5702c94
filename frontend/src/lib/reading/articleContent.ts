// What an article element shows. A small document's HTML is put in at once; a
// large one arrives in parts from the rendering worker: the first screen goes in at once, the
// rest in growing batches, one per animation frame, so the window keeps painting and taking
// input while the rest completes. Whatever path it took, the article ends with the
// same nodes as the one-shot path (the whole HTML parsed at once).
//
// A very large article may also hold back its rest: once it reaches a few screens beyond what
// is shown (and beyond the place it is to be shown at), the parts still to go in wait as HTML
// behind a bottom padding of their estimated height, and go in as the reader scrolls towards
// them. Whatever needs the whole article (find, exports, select all, annotations, diagrams)
// asks for it with `wholeArticle` first. A jump to a held part (a heading, an anchor, a place
// named by an offset) puts in that part alone (`revealPart`): the held parts above it then
// wait behind a spacer of their estimated height, which goes in part by part as the view comes
// near it, the view keeping the block it shows where it was. Held or not, the nodes end the
// same.

import type { RenderJob } from '$lib/render/background';
import { typesetByOrdinal, typesetOrdinals } from '$lib/render/formulas';
import { firstReaching } from './nearScreen';

/** The HTML each article shows, once it is complete. */
const shown = new WeakMap<Element, string>();
/** The fill in progress on an article; anything else writing the article ends it. */
const fills = new WeakMap<Element, symbol>();
/** The parts a filled article's HTML came in (whole top-level blocks), for a later refill. */
const pieces = new WeakMap<Element, string[]>();
/**
 * Articles emptied while their tab is not shown, with the HTML they showed in its parts and
 * the ordinals of the formulas that were typeset (the rebuilt article typesets them again,
 * so that it is laid out as before).
 */
const released = new WeakMap<Element, { html: string; parts: string[]; typeset: number[]; headings?: Map<string, RestHeading[]> }>();
/**
 * The headings found in a filled article's parts, by its parts: a released article refilled
 * from them lists the outline of what it holds back without reading those parts again.
 */
const piecesHeadings = new WeakMap<string[], Map<string, RestHeading[]>>();

/** The parts of a complete article still held back, and how to put them in. */
interface Rest {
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
  /** The held part at the offset `y` below the article's top, if a held part stands there. */
  partAt(y: number): PartPlace | null;
}
/**
 * The first element of each part of a filled article, in order, for the parts in: a place
 * named in the document's parts (a fraction of it, a held heading) is found among the blocks.
 */
const partStarts = new WeakMap<Element, (Element | null)[]>();
/** The number of the part each part's first element starts (while it is in the article that part is of). */
const partOfStart = new WeakMap<Element, number>();
const rests = new WeakMap<Element, Rest>();
/** The headings of each rest's held parts, by part (parsed once each; gone with the rest). */
const partHeadings = new WeakMap<Rest, Map<string, RestHeading[]>>();

const HEADING_HTML = /<h([1-6])\b[^>]*>[\s\S]*?<\/h\1>/g;
const HEADING_SELECTOR = 'h1, h2, h3, h4, h5, h6';
/** The class of the spacer standing in for held parts between parts that are in. */
export const GAP_CLASS = 'held-gap';

/** The headings of a part's HTML, in order, as the page will show them. */
function headingsOfPart(part: string): RestHeading[] {
  const html = part.match(HEADING_HTML) ?? [];
  if (html.length === 0) return [];
  return [...parseHtml(html.join('')).children].map((el) => ({ tagName: el.tagName, textContent: el.textContent ?? '', id: el.id }));
}

/** A heading of a held part: what the outline reads of it. */
export interface RestHeading {
  readonly tagName: string;
  readonly textContent: string;
  id: string;
  /** The part it stands in (counted from the article's first). */
  part?: number;
}

/** Ends an article's held rest (its article is being rewritten or emptied). */
function dropRest(article: Element): void {
  partStarts.delete(article);
  if (!rests.delete(article)) return;
  (article as HTMLElement).style?.removeProperty('padding-bottom');
}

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
function parseParts(parts: string[], starts: (Element | null)[], first: number): DocumentFragment {
  const note = (content: DocumentFragment, index: number) => {
    const start = content.firstElementChild;
    starts[index] = start;
    if (start) partOfStart.set(start, index);
  };
  if (parts.length === 1) {
    const content = parseHtml(parts[0]);
    note(content, first);
    return content;
  }
  const content = document.createDocumentFragment();
  parts.forEach((part, i) => {
    const parsed = parseHtml(part);
    note(parsed, first + i);
    content.append(parsed);
  });
  return content;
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

/** The nearest ancestor of `element` that scrolls vertically. */
function scrollerOf(element: Element): HTMLElement | null {
  for (let el = element.parentElement; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return el;
  }
  return null;
}

/**
 * Runs `change` on the article keeping the block at the top of its scroller's view where it
 * stands: content put in (or a spacer resized) above the view moves nothing the reader sees.
 */
function keepingView(article: HTMLElement, change: () => void): void {
  const scroller = article.offsetParent === null ? null : scrollerOf(article);
  const blocks = article.children;
  if (!scroller || blocks.length === 0) return change();
  const top = scroller.getBoundingClientRect().top;
  const anchor = blocks[Math.min(blocks.length - 1, firstReaching(blocks.length, (i) => blocks[i].getBoundingClientRect().bottom, top + 0.5))];
  const before = anchor.getBoundingClientRect().top;
  change();
  if (!anchor.isConnected) return;
  const moved = anchor.getBoundingClientRect().top - before;
  if (moved !== 0) scroller.scrollTop += moved;
}

/** Shows `html` in the article at once, unless the article shows it already. */
export function showHtml(article: Element, html: string): void {
  if (shown.get(article) === html) return;
  fills.delete(article);
  pieces.delete(article);
  released.delete(article);
  dropRest(article);
  article.replaceChildren(parseHtml(html));
  shown.set(article, html);
}

/** The page's attachment for an article: it shows the tab's `html` (re-run when that changes). */
export function articleHtml(tab: { html: string }): (article: Element) => void {
  return (article) => showHtml(article, tab.html);
}

/** Empties the article (its HTML can be put back with `showHtml` or `fillArticle`). */
export function releaseArticle(article: Element): void {
  fills.delete(article);
  pieces.delete(article);
  released.delete(article);
  dropRest(article);
  article.replaceChildren();
  shown.delete(article);
}

/**
 * Empties a complete article that was filled part by part and shows at least `minChars` of
 * HTML, keeping its HTML in parts so that `refillArticle` can rebuild it; the nodes, their
 * layout and their memory go. False (and nothing changed) for any other article.
 */
export function releaseFilled(article: Element, html: string, minChars: number): boolean {
  const parts = pieces.get(article);
  if (!parts || !releasable(article, html, minChars)) return false;
  const typeset = typesetOrdinals(article);
  dropRest(article);
  article.replaceChildren();
  shown.delete(article);
  pieces.delete(article);
  released.set(article, { html, parts, typeset, headings: piecesHeadings.get(parts) });
  return true;
}

/** Whether `releaseFilled` would release the article (complete, filled part by part, large). */
export function releasable(article: Element, html: string, minChars: number): boolean {
  const parts = pieces.get(article);
  return !!parts && parts.length >= 2 && html.length >= minChars && articleComplete(article, html);
}

/** Whether the article was released while showing `html` (and nothing wrote it since). */
export function isReleased(article: Element, html: string): boolean {
  return released.get(article)?.html === html;
}

/**
 * Rebuilds a released article from its parts the way it was first filled: the first part at
 * once, the rest in growing batches, one per frame. Resolves with the HTML, or null when the
 * article was not released with `html` or something else wrote it meanwhile.
 */
export function refillArticle(article: Element, html: string, deps: Omit<FillDeps, 'render'>): Promise<string | null> {
  const stored = released.get(article);
  if (!stored || stored.html !== html) return Promise.resolve(null);
  released.delete(article);
  const total = stored.html.length;
  const typeset = new Set(stored.typeset);
  let formulas = 0;
  // While parts are handed over in one task, whether the refill is still wanted is asked once
  // for all of them: nothing else runs in between, and asking may compare the whole HTML (the
  // engine compares two equal strings character by character, even one with itself: some
  // milliseconds at 5 MB, seconds over the hundreds of parts of a large document).
  let handing: boolean | null = null;
  const handOver = (give: () => void): boolean => {
    const wanted = (handing = deps.wanted());
    try {
      if (wanted) give();
    } finally {
      handing = null;
    }
    return wanted;
  };
  return fillArticle(article, {
    ...deps,
    wanted: () => handing ?? deps.wanted(),
    knownHeadings: stored.headings,
    prepare: (content) => {
      formulas += typesetByOrdinal(content, formulas, typeset);
      deps.prepare?.(content);
    },
    // The first part at once; the rest in the next task, so that the switch to the tab does
    // not wait for thousands of them to be queued.
    render: (onPart) => {
      const [first, ...rest] = stored.parts;
      let through = first.length;
      if (!handOver(() => onPart(first, through / total, false))) return { done: Promise.resolve(false), cancel: () => {} };
      let cancelled = false;
      const done = new Promise<boolean>((resolve) =>
        setTimeout(() => {
          const given = handOver(() => {
            for (const part of rest) {
              if (cancelled) break;
              through += part.length;
              onPart(part, through / total, false);
            }
          });
          resolve(given && !cancelled);
        }),
      );
      return { done, cancel: () => void (cancelled = true) };
    },
  });
}

/** Whether the article's content is complete (not empty because released, not being filled). */
export function articleComplete(article: Element, html: string): boolean {
  return shown.get(article) === html && !fills.has(article);
}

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
   * size: a 5 MB document put in one part per frame had not completed after 15 minutes.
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
}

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
  // Held parts between parts that are in (after a jump), each run behind a spacer, in order.
  const gaps: Gap[] = [];
  const insert = (slices: string[], progress: number, isPreview = false) => {
    // The parts of the tail go in in order: the first of them follows every part not queued.
    const content = isPreview ? parseHtml(slices.join('')) : parseParts(slices, starts, parts.length - queue.length - slices.length);
    deps.prepare?.(content);
    article.append(content);
    for (const slice of slices) inserted += slice.length;
    // Only while filling: once complete, the tab shows no progress.
    if (fills.get(article) === token) deps.progress?.(progress);
  };
  const target = () => Math.max(batchChars, Math.floor(inserted / 8));
  // A batch goes in once a batch's worth has arrived, or the rest when everything has.
  const ready = () => queue.length > 0 && (finished || queued >= target());
  // The bottom padding standing in for what is held, while something is. While parts still
  // arrive it is set again only once the estimate has moved by more than a quarter: each
  // change of the article's height has the engine repaint all it shows, and parts arrive at
  // dozens a second.
  // The height per character of HTML of what is in (the spacers left out).
  const perChar = () => {
    const last = article.lastElementChild;
    if (!last || inserted === 0) return 0;
    let height = last.getBoundingClientRect().bottom - article.getBoundingClientRect().top;
    for (const gap of gaps) height -= gap.el.getBoundingClientRect().height;
    return Math.max(0, height) / inserted;
  };
  const pad = () => {
    const style = (article as HTMLElement).style;
    if (!style) return;
    if (!holding || queue.length === 0) return style.removeProperty('padding-bottom');
    const height = Math.round(perChar() * queued);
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
    if (!live()) {
      settleWaiters();
      return resolveDrained();
    }
    if (insertedAt !== null) {
      // From putting the last batch in to this frame: its parse, style, layout and paint.
      const took = now() - insertedAt;
      insertedAt = null;
      if (took > budget) batchChars = Math.max(floor, Math.floor(batchChars / 2));
      else if (took < budget / 2) batchChars *= 2;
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
    insert(batch.map(([slice]) => slice), batch[batch.length - 1][1]);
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
  // The rest ends once nothing is held.
  const restDone = () => {
    if (rest === null || queue.length > 0 || gaps.length > 0) return;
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
  const fromGap = (index: number, part: number) => {
    const gap = gaps[index];
    const k = part - gap.first;
    const html = gap.parts[k];
    const above = gap.parts.slice(0, k);
    const below = gap.parts.slice(k + 1);
    const content = parseParts([html], starts, part);
    deps.prepare?.(content);
    inserted += html.length;
    if (above.length === 0) {
      article.insertBefore(content, gap.el);
      gap.first = part + 1;
      gap.parts = below;
    } else {
      const next = gap.el.nextSibling;
      article.insertBefore(content, next);
      gap.parts = above;
      if (below.length > 0) {
        const split = newGap(part + 1, below, perChar());
        article.insertBefore(split.el, next);
        gaps.splice(index + 1, 0, split);
      }
    }
    if (gap.parts.length > 0) return sizeGap(gap);
    gap.el.remove();
    gaps.splice(index, 1);
  };
  const gapHolding = (part: number) => gaps.findIndex((gap) => part >= gap.first && part < gap.first + gap.parts.length);
  // Puts in part `part` alone: from the tail, the parts before it wait behind a spacer.
  const jumpTo = (part: number): boolean => {
    if (part < 0 || part >= parts.length) return false;
    if (starts[part] !== undefined) return true;
    const gap = gapHolding(part);
    if (gap >= 0) fromGap(gap, part);
    else {
      const from = parts.length - queue.length;
      const rate = perChar();
      const skipped = queue.splice(0, part - from + 1);
      const [html] = skipped.pop()!;
      for (const [slice] of skipped) queued -= slice.length;
      queued -= html.length;
      if (skipped.length > 0) {
        const gap = newGap(from, skipped.map(([slice]) => slice), rate);
        article.append(gap.el);
        gaps.push(gap);
      }
      const content = parseParts([html], starts, part);
      deps.prepare?.(content);
      article.append(content);
      inserted += html.length;
      pad();
    }
    restDone();
    deps.restMounted?.();
    return true;
  };
  // Puts in the held parts of the gaps within a few screens of the view, those above it from
  // their ends, the view keeping what it shows.
  const nearGaps = () => {
    if (gaps.length === 0 || (article as HTMLElement).offsetParent === null) return;
    const scroller = scrollerOf(article);
    if (!scroller) return;
    const view = scroller.getBoundingClientRect();
    const reach = AHEAD_SCREENS * view.height;
    let mounted = false;
    for (let guard = parts.length; guard > 0 && gaps.length > 0; guard--) {
      const index = gaps.findIndex((gap) => {
        const box = gap.el.getBoundingClientRect();
        return box.bottom >= view.top - reach && box.top <= view.bottom + reach;
      });
      if (index < 0) break;
      const gap = gaps[index];
      const box = gap.el.getBoundingClientRect();
      const part = box.bottom <= view.bottom + reach && box.bottom >= view.top - reach ? gap.first + gap.parts.length - 1 : gap.first;
      keepingView(article as HTMLElement, () => fromGap(index, part));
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
    if (queue.length === 0) {
      settleWaiters();
      if (finished) resolveDrained();
      return;
    }
    if (!ready()) return;
    scheduled = true;
    frame(pump);
  };

  // A preview of the first screen stays until the first part replaces it (in one task, so
  // nothing in between is painted).
  let preview = false;
  const onPreview = (html: string) => {
    if (!live() || received || preview) return;
    insert([html], 0, true);
    preview = true;
  };
  if (deps.preview) onPreview(deps.preview);
  const job = deps.render((html, progress, restart) => {
    if (!live()) return job.cancel();
    if (restart || preview) {
      parts.length = 0;
      queue.length = 0;
      queued = 0;
      inserted = 0;
      starts.length = 0;
      article.replaceChildren();
      preview = false;
    }
    parts.push(html);
    // The first part (about a screen) goes in at once; the rest frame by frame.
    if (!received) insert([html], progress);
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
    if (queue.length > 0) {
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
          while (gaps.length > 0 && !enough()) {
            const gap = gaps[0];
            let size = 0;
            keepingView(article as HTMLElement, () => {
              while (gaps[0] === gap && (size === 0 || size < target())) {
                size += gap.parts[0].length;
                fromGap(0, gap.first);
              }
            });
            restDone();
            deps.restMounted?.();
            await new Promise<void>((resolve) => frame(resolve));
            if (!live()) return enough();
          }
          return tail(enough);
        },
        jumpTo,
        partAt,
      };
      rest = held;
      rests.set(article, held);
      partHeadings.set(held, heldHeadings);
    }
    return html;
  })();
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

/** The top-level blocks of the article's part `part` while it is in: from its first element to the next part's, or to a spacer. */
function blocksOfPart(article: Element, part: number): Element[] | null {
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

/** Puts in the article's part `part` at once (see `Rest.jumpTo`); false when it has none. */
export function revealPart(article: Element, part: number): boolean {
  const rest = rests.get(article);
  return rest ? rest.jumpTo(part) : (partStarts.get(article)?.[part] ?? undefined) !== undefined;
}

/** Held parts between parts that are in: their HTML and the spacer standing in for them. */
interface Gap {
  /** The number of the first of them. */
  first: number;
  parts: string[];
  el: HTMLElement;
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
  rests.get(article)?.jumpTo(part);
  const blocks = blocksOfPart(article, part);
  if (!blocks) return null;
  return blocks[Math.min(blocks.length - 1, Math.floor(within * blocks.length))] ?? null;
}

/** Screens of content kept in below the visible part of an article that holds back its rest. */
export const AHEAD_SCREENS = 3;

/**
 * Whether `article` reaches `screens` heights of `scroller` below its visible part, and below
 * the offset `placeAt` (in the scroller's content) it is about to be shown at. A hidden article
 * reaches far enough when `hiddenHolds` (its tab is not the one shown).
 */
export function reachesBeyond(
  article: HTMLElement | null,
  scroller: HTMLElement | null,
  { placeAt = 0, hiddenHolds = true, screens = AHEAD_SCREENS }: { placeAt?: number; hiddenHolds?: boolean; screens?: number } = {},
): boolean {
  if (!article || !scroller) return false;
  if (article.offsetParent === null) return hiddenHolds;
  const view = scroller.getBoundingClientRect();
  if (view.height === 0) return hiddenHolds;
  const last = article.lastElementChild;
  if (!last) return false;
  const place = view.top + placeAt - scroller.scrollTop + view.height;
  return last.getBoundingClientRect().bottom >= Math.max(view.bottom, place) + screens * view.height;
}
