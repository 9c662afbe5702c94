// Where a document's HTML may be cut so that each piece, parsed (and sanitised) alone, gives
// what the same piece gives inside the whole: only where every element opened so far has been
// closed again, in order. Raw HTML written in a document can leave elements open across blocks
// (a `<details>` around paragraphs, a `<b>` never closed); then no cut is made until it closes.

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr']);
/** Elements whose content the HTML parser does not read as tags, and the parts that have no simple end. */
const OPAQUE = /<(script|style|textarea|title|xmp|plaintext|noscript|iframe|noembed|noframes)\b|<!\[CDATA\[|<\?/i;
const FOREIGN = new Set(['svg', 'math']);
const TAG = /<(\/?)([A-Za-z][A-Za-z0-9-]*)\b[^>]*?(\/?)>/g;

/** The elements left open by a run of HTML; `broken` once nesting went wrong, for good. */
export interface OpenElements {
  stack: string[];
  broken: boolean;
}

export const balanced = (): OpenElements => ({ stack: [], broken: false });

/**
 * The HTML without its comments ("<!--" up to the first "-->" after it), in one pass: once a
 * "<!--" has no "-->" after it, none after it has either (a pattern retried at each opener
 * would read the rest of the text for every one of them).
 */
export function withoutComments(html: string): string {
  let kept = '';
  let from = 0;
  for (;;) {
    const open = html.indexOf('<!--', from);
    const close = open < 0 ? -1 : html.indexOf('-->', open + 4);
    if (close < 0) return from === 0 ? html : kept + html.slice(from);
    kept += html.slice(from, open);
    from = close + 3;
  }
}

/** Reads the next run of HTML: updates the open elements (tag names in lower case). */
export function readTags(state: OpenElements, html: string): OpenElements {
  if (state.broken) return state;
  const text = withoutComments(html);
  if (text.includes('<!--') || OPAQUE.test(text)) return { stack: state.stack, broken: true };
  const stack = [...state.stack];
  // Inside SVG or MathML (and for those elements themselves) "/>" closes an element; in HTML
  // the parser ignores it, and "<div/>" stays open.
  let foreign = stack.filter((name) => FOREIGN.has(name)).length;
  for (const m of text.matchAll(TAG)) {
    const name = m[2].toLowerCase();
    if (m[1]) {
      if (stack.pop() !== name) return { stack, broken: true };
      if (FOREIGN.has(name)) foreign--;
    } else if (!VOID.has(name) && !(m[3] && (foreign > 0 || FOREIGN.has(name)))) {
      stack.push(name);
      if (FOREIGN.has(name)) foreign++;
    }
  }
  return { stack, broken: false };
}

/** Whether a cut may follow the HTML read so far. */
export const mayCut = (state: OpenElements) => !state.broken && state.stack.length === 0;
