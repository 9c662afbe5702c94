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
// asks for it with `wholeArticle` first; links and outline rows to headings still held go in
// up to their heading (`revealInArticle`). Held or not, the nodes end the same.

import type { RenderJob } from '$lib/render/background';
import { typesetByOrdinal, typesetOrdinals } from '$lib/render/formulas';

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
  /** The HTML of the parts still held, in order. */
  parts(): readonly string[];
  /** Puts in more if the article no longer reaches far enough beyond the screen. */
  more(): void;
  /** Puts in parts until `enough` holds or none is left; resolves true when `enough` held. */
  until(enough: () => boolean): Promise<boolean>;
  /** How many of the article's parts are in (the first ones). */
  shownParts(): number;
  /** The characters of HTML in. */
  shownChars(): number;
}
/**
 * The first element of each part of a filled article, in order, for the parts in: a place
 * named in the document's parts (a fraction of it, a held heading) is found among the blocks.
 */
const partStarts = new WeakMap<Element, (Element | null)[]>();
const rests = new WeakMap<Element, Rest>();
/** The headings of each rest's held parts, by part (parsed once each; gone with the rest). */
const partHeadings = new WeakMap<Rest, Map<string, RestHeading[]>>();

const HEADING_HTML = /<h([1-6])\b[^>]*>[\s\S]*?<\/h\1>/g;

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
 * each in `starts`.
 */
function parseParts(parts: string[], starts: (Element | null)[]): DocumentFragment {
  if (parts.length === 1) {
    const content = parseHtml(parts[0]);
    starts.push(content.firstElementChild);
    return content;
  }
  const content = document.createDocumentFragment();
  for (const part of parts) {
    const parsed = parseHtml(part);
    starts.push(parsed.firstElementChild);
    content.append(parsed);
  }
  return content;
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

/** The estimated height of held HTML: the height per character of what the article shows. */
function restHeight(article: HTMLElement, shownChars: number, heldChars: number): number {
  const last = article.lastElementChild;
  if (!last || shownChars === 0) return 0;
  const height = last.getBoundingClientRect().bottom - article.getBoundingClientRect().top;
  return Math.max(0, Math.round((height / shownChars) * heldChars));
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
  const insert = (slices: string[], progress: number, isPreview = false) => {
    const content = isPreview ? parseHtml(slices.join('')) : parseParts(slices, starts);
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
  const pad = () => {
    const style = (article as HTMLElement).style;
    if (!style) return;
    if (!holding || queue.length === 0) return style.removeProperty('padding-bottom');
    const height = restHeight(article as HTMLElement, inserted, queued);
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
      if (queue.length === 0) {
        rests.delete(article);
        settleWaiters();
      }
      deps.restMounted?.();
    }
    holding = wasHolding && queue.length > 0;
    pad();
    // The next frame times this batch (and puts the next one in when it is there).
    scheduled = true;
    frame(pump);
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
      const held: Rest = {
        parts: () => queue.map(([slice]) => slice),
        more: () => schedule(),
        until: (enough) =>
          new Promise<boolean>((resolve) => {
            if (enough()) return resolve(true);
            wanting.push(enough);
            waiters.push(() => resolve(enough()));
            schedule();
          }),
        shownParts: () => starts.length,
        shownChars: () => inserted,
      };
      rest = held;
      rests.set(article, held);
      partHeadings.set(held, heldHeadings);
    }
    return html;
  })();
}

/** Whether the article holds parts back. */
export function holdsRest(article: Element): boolean {
  return rests.has(article);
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
  if (article) await revealInArticle(article, () => false);
}

/** The HTML of the parts the article still holds back, in order (none when it holds none). */
export function restParts(article: Element): readonly string[] {
  return rests.get(article)?.parts() ?? [];
}

/** Whether any of the article's held parts contains `text` (as HTML). */
export function restHolds(article: Element, text: string): boolean {
  return rests.get(article)?.parts().some((part) => part.includes(text)) ?? false;
}

/** The headings of the article's held parts, in order (their text as the page will show it). */
export function restHeadings(article: Element): RestHeading[] {
  const rest = rests.get(article);
  if (!rest) return [];
  const headings: RestHeading[] = [];
  let known = partHeadings.get(rest);
  if (!known) partHeadings.set(rest, (known = new Map()));
  for (const part of rest.parts()) {
    let found = known.get(part);
    if (!found) known.set(part, (found = headingsOfPart(part)));
    // Copies: the outline writes ids into what it is given.
    for (const heading of found) headings.push({ ...heading });
  }
  return headings;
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
  const rest = rests.get(article);
  const last = article.lastElementChild;
  if (!rest || !last || rest.shownChars() === 0) return null;
  const shownHeight = last.getBoundingClientRect().bottom - article.getBoundingClientRect().top;
  if (y < shownHeight || shownHeight <= 0) return null;
  const held = rest.parts();
  let chars = ((y - shownHeight) / shownHeight) * rest.shownChars();
  for (let i = 0; i < held.length; i++) {
    if (chars < held[i].length || i === held.length - 1) return { part: rest.shownParts() + i, within: Math.min(1, chars / held[i].length) };
    chars -= held[i].length;
  }
  return null;
}

/**
 * The block at `within` of the article's part `part`, once that part is in: a held part is put
 * in first, with those before it. Null when the article was not filled part by part, has no
 * such part, or was written otherwise meanwhile.
 */
export async function blockOfPart(article: Element, { part, within }: PartPlace): Promise<Element | null> {
  const rest = rests.get(article);
  if (rest && rest.shownParts() <= part) await rest.until(() => rest.shownParts() > part);
  const starts = partStarts.get(article);
  if (!starts || part >= starts.length) return null;
  // The part's blocks: from its first element to the next part's.
  let first: Element | null = null;
  for (let i = part; i >= 0 && !first; i--) first = starts[i];
  let end: Element | null = null;
  for (let i = part + 1; i < starts.length && !end; i++) end = starts[i];
  if (first?.parentNode !== article) return null;
  const blocks: Element[] = [];
  for (let el: Element | null = first; el && el !== end; el = el.nextElementSibling) blocks.push(el);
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
