// What an article element shows. A small document's HTML is put in at once, as before; a
// large one arrives in parts from the rendering worker and goes in slice by slice, one
// batch per animation frame, so the first screen paints at once and the window stays
// responsive while the rest completes. Whatever path it took, the article ends with the
// same nodes as the one-shot path (the whole HTML parsed at once).

import type { RenderJob } from '$lib/render/background';

/** The HTML each article shows, once it is complete. */
const shown = new WeakMap<Element, string>();
/** The fill in progress on an article; anything else writing the article ends it. */
const fills = new WeakMap<Element, symbol>();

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
  article.replaceChildren();
  shown.delete(article);
}

/** Whether the article's content is complete (not empty because released, not being filled). */
export function articleComplete(article: Element, html: string): boolean {
  return shown.get(article) === html && !fills.has(article);
}

export interface FillDeps {
  /** Renders the document in parts (the rendering worker), maybe with a preview first. */
  render(onPart: (html: string, progress: number, restart: boolean) => void, onPreview: (html: string) => void): RenderJob;
  /** True when the source holds HTML: the whole HTML is then sanitised before it is shown. */
  holdsHtml: boolean;
  sanitize(html: string): string;
  /** False once the work became stale (its tab was closed or edited). */
  wanted(): boolean;
  progress?(fraction: number): void;
  /** Runs the callback before the next paint (requestAnimationFrame). */
  frame?(callback: () => void): void;
  /** Milliseconds of main-thread work per frame. */
  budgetMs?: number;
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
  const budget = deps.budgetMs ?? 8;
  const live = () => fills.get(article) === token && deps.wanted();

  const parts: string[] = [];
  // Slices waiting to go in (HTML texts of parts, or nodes of the sanitised whole), with how
  // far into the document each reaches.
  const queue: [string | Node, number][] = [];
  let received = false;
  let scheduled = false;
  let finished = false;
  let resolveDrained: () => void = () => {};
  const drained = new Promise<void>((resolve) => (resolveDrained = resolve));

  const insert = ([slice, progress]: [string | Node, number]) => {
    article.append(typeof slice === 'string' ? parseHtml(slice) : slice);
    deps.progress?.(progress);
  };
  const pump = () => {
    scheduled = false;
    if (!live()) return resolveDrained();
    const start = performance.now();
    do insert(queue.shift()!);
    while (queue.length > 0 && performance.now() - start < budget);
    schedule();
  };
  const schedule = () => {
    if (queue.length === 0) {
      if (finished) resolveDrained();
      return;
    }
    if (!scheduled) {
      scheduled = true;
      frame(pump);
    }
  };

  // A preview of the first screen stays until the first part replaces it (in one task, so
  // nothing in between is painted).
  let preview = false;
  const onPreview = (html: string) => {
    if (!live() || received) return;
    insert([html, 0]);
    preview = true;
  };
  const job = deps.render((html, progress, restart) => {
    if (!live()) return job.cancel();
    if (restart || preview) {
      parts.length = 0;
      queue.length = 0;
      article.replaceChildren();
      preview = false;
    }
    parts.push(html);
    if (deps.holdsHtml) return;
    // The first part (about a screen) goes in at once; the rest frame by frame.
    if (!received) insert([html, progress]);
    else queue.push([html, progress]);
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
    let html = parts.join('');
    if (deps.holdsHtml) {
      if (preview) article.replaceChildren();
      html = deps.sanitize(html);
      const nodes = Array.from(parseHtml(html).childNodes);
      nodes.forEach((node, i) => queue.push([node, (i + 1) / nodes.length]));
    }
    finished = true;
    schedule();
    await drained;
    if (!live()) return null;
    fills.delete(article);
    shown.set(article, html);
    return html;
  })();
}
