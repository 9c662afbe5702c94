// What an article element shows. A small document's HTML is put in at once (`showHtml`); a
// large one arrives in parts from the rendering worker (`fillArticle`, articleFill.ts). A
// complete article that was filled part by part may give back its nodes while its tab is not
// shown, its HTML kept in parts, and is rebuilt from them the way it was first filled.
// Whatever path it took, the article ends with the same nodes as the one-shot path (the whole
// HTML parsed at once).

import { countFormulas, formulasTypeset, typesetByOrdinal, typesetOrdinals } from '$lib/render/formulas';
import { fills, pieces, piecesHeadings, rates, released, shown } from './articleState';
import { GAP_CLASS, parseHtml, partStartedBy, partStarts } from './articleParts';
import { dropRest, restParts } from './heldRest';
import { fillArticle, type FillDeps } from './articleFill';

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

/** What showing a document still opening needs of the page. */
export interface OpeningView {
  /** Readies the first screen's nodes as its tab will show them (copy buttons, images). */
  prepare(content: DocumentFragment): void;
  /** The content area it is shown in, and whether it still is. */
  area(): HTMLElement | null;
  shown(): boolean;
  /** Runs a callback before the next frame's layout. */
  frame(callback: () => void): void;
}

/**
 * Shows the first screen of a document still opening (`html`), from the top. Nothing here
 * reads the page's layout: the content area (which may hold another document's offset) is put
 * at the top on the frame that first shows the article, before that frame lays the page out,
 * so that the offset is read and set on the frame's own layout. Set at once, it laid the page
 * out in this task, before the page's other changes of the same update (measured on a first
 * open after start: the first screen painted 10-20 ms later).
 */
export function showOpening(article: Element, html: string, view: OpeningView): void {
  const content = parseHtml(html);
  view.prepare(content);
  article.replaceChildren(content);
  view.frame(() => {
    const area = view.area();
    if (area && view.shown() && area.scrollTop !== 0) area.scrollTop = 0;
  });
}

/** The page's attachment for an article: it shows the tab's `html` (re-run when that changes). */
export function articleHtml(tab: { html: string }): (article: Element) => void {
  return (article) => showHtml(article, tab.html);
}

/** Empties the article (its HTML can be put back with `showHtml` or `fillArticle`). */
export function releaseArticle(article: Element): void {
  forgetArticle(article);
  article.replaceChildren();
}

/**
 * Forgets what the article shows, its fill and its held rest, leaving its nodes as they are;
 * a selection in it ends (with one there, the engine took over a second to take out each of
 * a large article's blocks).
 */
export function forgetArticle(article: Element): void {
  const selection = article.ownerDocument.getSelection();
  for (let i = 0; selection && i < selection.rangeCount; i++) {
    if (selection.getRangeAt(i).intersectsNode(article)) {
      selection.removeAllRanges();
      break;
    }
  }
  fills.delete(article);
  pieces.delete(article);
  released.delete(article);
  dropRest(article);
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
  // Counted here for every part whose start is in, and kept: the refill asks for the count
  // before the part it shows first on that frame.
  const formulasBefore = formulaCounter(parts);
  const typeset = typesetInParts(article, parts, formulasBefore);
  // An article left before it was complete is not parked (see release.ts): hidden, it is not
  // laid out, and its height per character is the one measured when it was last released.
  const measured = heightPerChar(article, html);
  const known = rates.get(article);
  const perChar = measured > 0 ? measured : known?.html === html ? known.perChar : 0;
  if (measured > 0) rates.set(article, { html, perChar });
  forgetArticle(article);
  article.replaceChildren();
  shown.delete(article);
  pieces.delete(article);
  released.set(article, { html, parts, typeset, perChar, headings: piecesHeadings.get(parts), formulasBefore });
  return true;
}

/**
 * Readies part `part` of a released article ahead of its showing again (parsed, the formulas
 * that were typeset in it typeset again, then `prepare`d), so that the frame that shows the
 * article at its place puts in what is ready rather than readying it. The top-level blocks'
 * HTML lengths as they came are kept with it: the screen below the place is measured on them.
 * False when the article is not released showing `html` or has no such part.
 */
export function readyReleasedPart(article: Element, html: string, part: number, prepare?: (content: DocumentFragment) => void): boolean {
  const stored = released.get(article);
  if (!stored || stored.html !== html || part < 0 || part >= stored.parts.length) return false;
  const content = parseHtml(stored.parts[part]);
  const sizes = Array.from(content.children, (el) => el.outerHTML.length);
  const formulas = typesetByOrdinal(content, stored.formulasBefore(part), new Set(stored.typeset));
  prepare?.(content);
  stored.ready = { part, content, sizes, formulas };
  return true;
}

/**
 * The height per character of HTML of what a complete article shows (its held parts and
 * their spacers left out), measured from its top to its last block's bottom: a parked article
 * is one pixel high, its blocks laid out as they were. 0 when it is not laid out.
 */
function heightPerChar(article: Element, html: string): number {
  const last = article.lastElementChild;
  if (!last) return 0;
  let height = last.getBoundingClientRect().bottom - article.getBoundingClientRect().top;
  for (const gap of article.querySelectorAll(`:scope > .${GAP_CLASS}`)) height -= gap.getBoundingClientRect().height;
  const chars = html.length - restParts(article).reduce((sum, part) => sum + part.length, 0);
  return height > 0 && chars > 0 ? height / chars : 0;
}

/**
 * The number of formulas in the parts before part `i`, for each `i` asked (counted in the
 * parts' HTML as far as asked).
 */
function formulaCounter(parts: readonly string[]): (part: number) => number {
  const before = [0];
  return (part) => {
    for (let i = before.length; i <= part; i++) before.push(before[i - 1] + countFormulas(parts[i - 1]));
    return before[part];
  };
}

/**
 * The ordinals in the document (counting every formula of every part) of the formulas typeset
 * in an article filled from `parts`. Parts held back stand between those in, so an ordinal
 * counted among the formulas in would name another formula once all of it goes in: each
 * part's formulas are counted from the formulas of the parts before it.
 */
function typesetInParts(article: Element, parts: readonly string[], formulasBefore: (part: number) => number): number[] {
  const starts = partStarts.get(article);
  if (!starts) return typesetOrdinals(article);
  const ordinals: number[] = [];
  let next = 0;
  for (const block of article.children) {
    const part = partStartedBy(block);
    if (part !== undefined && starts[part] === block) next = formulasBefore(part);
    const formulas = formulasTypeset(block);
    formulas.forEach((typeset, i) => typeset && ordinals.push(next + i));
    next += formulas.length;
  }
  return ordinals;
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
  // Content starting with part `i` continues after the formulas of the parts before it,
  // whatever went in before it (the part shown first goes in ahead of those above it).
  const formulasBefore = stored.formulasBefore;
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
    startPart: deps.startPart && {
      perChar: stored.perChar,
      // The part readied while the tab was not shown, when it is the one shown first: its
      // formulas are counted as `prepare` would have counted them.
      readied: (part) => {
        const ready = stored.ready;
        stored.ready = undefined;
        if (ready?.part !== part) return null;
        formulas = formulasBefore(part) + ready.formulas;
        return ready;
      },
      ...deps.startPart,
    },
    wanted: () => handing ?? deps.wanted(),
    knownHeadings: stored.headings,
    prepare: (content) => {
      const part = partStartedBy(content.firstElementChild);
      const first = part === undefined || part >= stored.parts.length ? formulas : formulasBefore(part);
      formulas = first + typesetByOrdinal(content, first, typeset);
      deps.prepare?.(content);
    },
    // The first part at once, with those up to the part shown first and the one after it
    // (they go in on the next frame); the rest in the next task, so that the switch to the tab
    // does not wait for thousands of them to be queued.
    render: (onPart) => {
      const now = Math.min(stored.parts.length, Math.max(1, (deps.startPart?.part ?? 0) + 2));
      let through = 0;
      const give = (from: number, to: number) => {
        for (let i = from; i < to && !cancelled; i++) {
          through += stored.parts[i].length;
          onPart(stored.parts[i], through / total, false);
        }
      };
      let cancelled = false;
      if (!handOver(() => give(0, now))) return { done: Promise.resolve(false), cancel: () => {} };
      const done = new Promise<boolean>((resolve) =>
        setTimeout(() => {
          const given = handOver(() => give(now, stored.parts.length));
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
