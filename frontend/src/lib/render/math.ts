// Mathematics through KaTeX, with the TeX source kept on the rendered formula (`data-tex`)
// so that features reading formulas back (the Word export) find it. Results are cached by
// mode and source.

import katex from 'katex';
import { escapeAttr } from './escape';
import { LruCache } from './lru';

/** Rendered formulas kept; bounded so that editing a large document cannot grow it forever. */
export const MATH_CACHE_LIMIT = 2000;
const cache = new LruCache<string>(MATH_CACHE_LIMIT);

// The inner formula span. In display output it sits inside the "katex-display" wrapper,
// which this exact text (closing quote included) does not match.
const FORMULA_SPAN = '<span class="katex"';

/** KaTeX's HTML for a formula; a formula KaTeX cannot parse gives its error rendering. */
export function renderDisplayMath(tex: string, displayMode = true): string {
  const key = (displayMode ? 'd:' : 'i:') + tex;
  let html = cache.get(key);
  if (html === undefined) {
    html = katex.renderToString(tex, { throwOnError: false, output: 'html', displayMode });
    const at = html.indexOf(FORMULA_SPAN);
    if (at >= 0) {
      const end = at + FORMULA_SPAN.length;
      html = html.slice(0, end) + ' data-tex="' + escapeAttr(tex) + '"' + html.slice(end);
    }
    cache.set(key, html);
  }
  return html;
}
