// What an article element shows. A small document's HTML is put in at once, as before; a
// large one arrives in parts from the rendering worker: the first screen goes in at once, the
// rest in growing batches, one per animation frame, so the window keeps painting and taking
// input while the rest completes. Whatever path it took, the article ends with the
// same nodes as the one-shot path (the whole HTML parsed at once).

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
const released = new WeakMap<Element, { html: string; parts: string[]; typeset: number[] }>();

/** Parses HTML the way the page's `{@html}` does (template parsing), into a fragment. */
export function parseHtml(html: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
}

/** Shows `html` in the article at once, unless the article shows it already. */
export function showHtml(article: Element, html: string): void {
  if (shown.get(article) === html) return;
  fills.delete(article);
  pieces.delete(article);
  released.delete(article);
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
  article.replaceChildren();
  shown.delete(article);
  pieces.delete(article);
  released.set(article, { html, parts, typeset });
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
export function refillArticle(article: Element, html: string, deps: Omit<FillDeps, 'render' | 'holdsHtml' | 'sanitize'>): Promise<string | null> {
  const stored = released.get(article);
  if (!stored || stored.html !== html) return Promise.resolve(null);
  released.delete(article);
  const total = stored.html.length;
  const typeset = new Set(stored.typeset);
  let formulas = 0;
  return fillArticle(article, {
    ...deps,
    prepare: (content) => {
      formulas += typesetByOrdinal(content, formulas, typeset);
      deps.prepare?.(content);
    },
    holdsHtml: false,
    sanitize: (h) => h,
    render: (onPart) => {
      let through = 0;
      for (const part of stored.parts) {
        if (!deps.wanted()) return { done: Promise.resolve(false), cancel: () => {} };
        through += part.length;
        onPart(part, through / total, false);
      }
      return { done: Promise.resolve(true), cancel: () => {} };
    },
  });
}

/** Whether the article's content is complete (not empty because released, not being filled). */
export function articleComplete(article: Element, html: string): boolean {
  return shown.get(article) === html && !fills.has(article);
}

export interface FillDeps {
  /** Renders the document in parts (the rendering worker), maybe with a preview first. */
  render(onPart: (html: string, progress: number, restart: boolean) => void, onPreview: (html: string) => void): RenderJob;
  /** True when the source holds HTML: each part (and the preview) is then sanitised before it is shown. */
  holdsHtml: boolean;
  sanitize(html: string): string;
  /** False once the work became stale (its tab was closed or edited). */
  wanted(): boolean;
  progress?(fraction: number): void;
  /** Runs the callback before the next paint (requestAnimationFrame). */
  frame?(callback: () => void): void;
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
  article.replaceChildren();
  const frame = deps.frame ?? ((callback: () => void) => requestAnimationFrame(() => callback()));
  const now = deps.now ?? (() => performance.now());
  const budget = deps.frameBudgetMs ?? 100;
  const floor = Math.floor((deps.batch ?? 100_000) / 16);
  let batchChars = deps.batch ?? 100_000;
  // When the last batch went in, until the frame after it has timed it.
  let insertedAt: number | null = null;
  let inserted = 0;
  const live = () => fills.get(article) === token && deps.wanted();

  const parts: string[] = [];
  // HTML texts of parts waiting to go in, with how far into the document each reaches.
  const queue: [string, number][] = [];
  let received = false;
  let scheduled = false;
  let finished = false;
  let resolveDrained: () => void = () => {};
  const drained = new Promise<void>((resolve) => (resolveDrained = resolve));

  let queued = 0;
  const insert = (slices: string[], progress: number) => {
    const content = parseHtml(slices.join(''));
    deps.prepare?.(content);
    article.append(content);
    for (const slice of slices) inserted += slice.length;
    deps.progress?.(progress);
  };
  const target = () => Math.max(batchChars, Math.floor(inserted / 8));
  // A batch goes in once a batch's worth has arrived, or the rest when everything has.
  const ready = () => queue.length > 0 && (finished || queued >= target());
  const pump = () => {
    scheduled = false;
    if (!live()) return resolveDrained();
    if (insertedAt !== null) {
      // From putting the last batch in to this frame: its parse, style, layout and paint.
      const took = now() - insertedAt;
      insertedAt = null;
      if (took > budget) batchChars = Math.max(floor, Math.floor(batchChars / 2));
      else if (took < budget / 2) batchChars *= 2;
    }
    if (!ready()) return schedule();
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
    if (!live() || received) return;
    insert([deps.holdsHtml ? deps.sanitize(html) : html], 0);
    preview = true;
  };
  const job = deps.render((unsafe, progress, restart) => {
    if (!live()) return job.cancel();
    // Parts are cut where the HTML before them is closed: each is sanitised as it arrives.
    const html = deps.holdsHtml ? deps.sanitize(unsafe) : unsafe;
    if (restart || preview) {
      parts.length = 0;
      queue.length = 0;
      queued = 0;
      inserted = 0;
      article.replaceChildren();
      preview = false;
    }
    parts.push(html);
    // The first part (about a screen) goes in at once; the rest frame by frame.
    if (!received) insert([html], progress);
    else enqueue([html, progress]);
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
    const html = parts.join('');
    finished = true;
    schedule();
    await drained;
    if (!live()) return null;
    fills.delete(article);
    shown.set(article, html);
    pieces.set(article, parts);
    return html;
  })();
}
