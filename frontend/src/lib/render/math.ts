// Mathematics through KaTeX, with the TeX source kept on the rendered formula (`data-tex`)
// so that features reading formulas back (the Word export) find it. Results are cached by
// mode and source. KaTeX itself is handed in once loaded (see libraries.ts).

import type Katex from 'katex';
import { escapeAttr, escapeText } from './escape';
import { LruCache } from './lru';
import { missingLibrary } from './missing';

let katex: typeof Katex | null = null;

/** Gives the renderer KaTeX. */
export function useKatex(library: typeof Katex): void {
  katex = library;
}

/** Whether KaTeX has been handed to this thread's renderer. */
export const katexLoaded = () => katex !== null;

/** KaTeX, for the features that read formulas back (a shown formula means it is loaded). */
export function katexLibrary(): typeof Katex {
  if (katex === null) throw missingLibrary('KaTeX');
  return katex;
}

/**
 * The bytes of rendered formulas kept (keys and results): bounded so that a day of opening and
 * editing documents cannot grow it forever.
 */
export const MATH_CACHE_BYTES = 8 * 1024 * 1024;
const cache = new LruCache<string>(MATH_CACHE_BYTES);

// The inner formula span. In display output it sits inside the "katex-display" wrapper,
// which this exact text (closing quote included) does not match.
const FORMULA_SPAN = '<span class="katex"';

/** KaTeX's HTML for a formula; a formula KaTeX cannot parse gives its error rendering. */
export function renderDisplayMath(tex: string, displayMode = true): string {
  const key = (displayMode ? 'd:' : 'i:') + tex;
  let html = cache.get(key);
  if (html === undefined) {
    html = katexLibrary().renderToString(tex, { throwOnError: false, output: 'html', displayMode });
    const at = html.indexOf(FORMULA_SPAN);
    if (at >= 0) {
      const end = at + FORMULA_SPAN.length;
      html = html.slice(0, end) + ' data-tex="' + escapeAttr(tex) + '"' + html.slice(end);
    }
    cache.set(key, html);
  }
  return html;
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', '#x27': "'", '#39': "'", nbsp: '\u00a0' };

/** The text a formula's HTML shows: its tags dropped and the entities KaTeX writes decoded. */
export function formulaText(html: string): string {
  return html
    .replace(/<[^>]*>/g, '')
    .replace(/&(amp|lt|gt|quot|#x27|#39|nbsp);/g, (_m, name: string) => ENTITIES[name]);
}

/** Marks a formula shown as its stand-in; the value is its mode ("inline" or "display"). */
export const PENDING_FORMULA = 'data-formula';

/**
 * A formula's light stand-in: one element (two for display maths) holding the text the
 * formula shows, with its TeX source and mode, in place of KaTeX's many nested spans. It
 * keeps the formula's classes, so find, annotations and copy read the same text; the page
 * typesets it when it comes near the screen (`typesetFormula`). A formula KaTeX cannot parse
 * keeps its error rendering, which is one element already.
 */
export function formulaPlaceholder(tex: string, displayMode: boolean): string {
  // Kept beside the typeset formulas: a document repeats its formulas, and reading the text
  // out of the typeset HTML each time cost as much as the rest of rendering them.
  const key = (displayMode ? 'D:' : 'I:') + tex;
  let placeholder = cache.get(key);
  if (placeholder !== undefined) return placeholder;
  const html = renderDisplayMath(tex, displayMode);
  placeholder = !html.startsWith('<span class="katex"') && !html.startsWith('<span class="katex-display"') ? html : standInHtml(tex, displayMode, formulaText(html));
  cache.set(key, placeholder);
  return placeholder;
}

/** The stand-in of a formula that shows `text` (see `formulaPlaceholder`). */
export function standInHtml(tex: string, displayMode: boolean, text: string): string {
  const attrs = ` ${PENDING_FORMULA}="${displayMode ? 'display' : 'inline'}" data-tex="${escapeAttr(tex)}"`;
  const shown = escapeText(text);
  return displayMode ? `<span class="katex-display"${attrs}><span class="katex">${shown}</span></span>` : `<span class="katex"${attrs}>${shown}</span>`;
}

/** The typeset HTML of a stand-in made by `formulaPlaceholder`, given its two attributes. */
export function typesetFormula(mode: string | null, tex: string | null): string {
  return renderDisplayMath(tex ?? '', mode === 'display');
}
