// A document's HTML as segments: markup the renderer built from escaped text, and runs of the
// document's own HTML that are sanitised (with DOMPurify, where a DOM exists) before they are
// shown, cut where every element the author opened has closed.

import DOMPurify from 'dompurify';
import type { Token } from 'marked';
import { escapeText } from './escape';
import { katexLoaded, renderDisplayMath, standInHtml } from './math';
import { boundedStyleAttribute, scopeDocumentStyles } from './documentStyles';
import { balanced, mayCut, readTags, type OpenElements } from './htmlBalance';
import { forDocument, marked } from './markdownSyntax';

const HOLDS_HTML = /<[A-Za-z/!]/;

/** True when the source holds something that looks like a tag: its HTML is then sanitised. */
export function sourceHoldsHtml(source: string): boolean {
  return HOLDS_HTML.test(source);
}

// A document's HTML keeps the HTML profile only: SVG and MathML are outside it and removed.
// Its style sheets are kept, scoped to the article (see documentStyles.ts).
const PURIFY_CONFIG = { USE_PROFILES: { html: true }, ADD_ATTR: ['target', 'rel'] };

/**
 * A formula the renderer typeset inside a block of the document's HTML loses, when sanitised,
 * the SVG KaTeX draws some symbols with (roots, wide accents, arrows). While a document's HTML
 * is sanitised, a hook marks such a formula, and it is typeset again afterwards
 * (`typesetAgain`). A formula the document wrote itself in that shape gets no more than `$…$`
 * would give it: KaTeX's drawing of its TeX.
 */
const TYPESET_AGAIN = 'data-typeset-again';
const FORMULA = 'span.katex[data-tex]';
const markFormula = (node: Node, data: { tagName: string }) => {
  if (data.tagName === 'svg') (node as Element).parentElement?.closest(FORMULA)?.setAttribute(TYPESET_AGAIN, '');
};

/** A style attribute as the engine reads it (on an element of no document's). */
let styleReader: HTMLElement | null = null;
const readStyle = (text: string) => {
  styleReader ??= document.createElement('div');
  styleReader.setAttribute('style', text);
  return styleReader.style;
};

/** A document's style attribute keeps its stacking below the app's parts (see documentStyles.ts). */
const boundStyle = (_node: Node, data: { attrName: string; attrValue: string }) => {
  if (data.attrName !== 'style') return;
  const bounded = boundedStyleAttribute(data.attrValue, readStyle);
  if (bounded !== null) data.attrValue = bounded;
};

/**
 * A document's video and audio load nothing until the user plays them: the engine fetches and
 * decodes media itself, unchecked (a picture of 20,000 × 20,000 pixels named as a video's
 * source decodes to gigabytes), so a document that is only opened must not start it.
 */
const quietMedia = (node: Node) => {
  const element = node as Element;
  if (element.localName !== 'video' && element.localName !== 'audio') return;
  element.removeAttribute('autoplay');
  element.setAttribute('preload', 'none');
};

/** Sanitises with the document's hooks in place (only for documents' HTML: the library is shared). */
function purify(html: string, config: typeof PURIFY_CONFIG & { RETURN_DOM?: boolean }): string | HTMLElement {
  DOMPurify.addHook('uponSanitizeElement', markFormula);
  DOMPurify.addHook('uponSanitizeAttribute', boundStyle);
  DOMPurify.addHook('afterSanitizeAttributes', quietMedia);
  try {
    return DOMPurify.sanitize(html, config) as string | HTMLElement;
  } finally {
    DOMPurify.removeHook('uponSanitizeElement', markFormula);
    DOMPurify.removeHook('uponSanitizeAttribute', boundStyle);
    DOMPurify.removeHook('afterSanitizeAttributes', quietMedia);
  }
}

// What sanitised HTML is looked at again for: formulas that lost their SVG, and style sheets.
const NEEDS_SECOND_LOOK = /<(?:svg|style)/i;

/** Typesets again the formulas under `root` that sanitising marked. */
function typesetAgain(root: ParentNode): void {
  const marked = root.querySelectorAll(`[${TYPESET_AGAIN}]`);
  const template = document.createElement('template');
  for (const formula of marked) {
    const wrapper = formula.parentElement;
    const display = wrapper?.classList.contains('katex-display') === true && wrapper.childElementCount === 1;
    const tex = formula.getAttribute('data-tex') ?? '';
    // Where this thread has no KaTeX (the document was rendered in the worker), the formula
    // becomes a stand-in that the page typesets as it does a large document's.
    template.innerHTML = katexLoaded() ? renderDisplayMath(tex, display) : standInHtml(tex, display, formula.textContent ?? '');
    (display ? wrapper! : formula).replaceWith(template.content);
  }
}

/** Sanitises rendered HTML (needs a DOM: the page's main thread). */
export function sanitizeHtml(html: string): string {
  // Without a DOM (never the case in the app) nothing can be sanitised: show the markup as
  // text rather than pass unchecked HTML on.
  if (!DOMPurify.isSupported) return escapeText(html);
  if (!NEEDS_SECOND_LOOK.test(html)) return purify(html, PURIFY_CONFIG) as string;
  const body = purify(html, { ...PURIFY_CONFIG, RETURN_DOM: true }) as HTMLElement;
  afterSanitising(body);
  return body.innerHTML;
}

/** Typesets formulas again and scopes style sheets in sanitised HTML. */
function afterSanitising(body: HTMLElement): void {
  typesetAgain(body);
  scopeDocumentStyles(body);
}

/**
 * A document's HTML as the renderer hands it on: alternately markup the renderer built from
 * escaped text and vetted addresses (even places), and runs that hold HTML written in the
 * document (odd places), which must be sanitised before they are shown (`joinSegments`).
 */
export type HtmlSegments = string[];

/** The HTML of segments: the document's own HTML sanitised, the renderer's as it is. */
export function joinSegments(segments: HtmlSegments): string {
  const runs = segments.filter((_html, i) => i % 2 === 1);
  const clean = runs.length > 1 ? sanitizeRuns(runs) : runs.map(sanitizeHtml);
  let html = '';
  for (let i = 0; i < segments.length; i++) html += i % 2 === 0 ? segments[i] : clean[(i - 1) / 2];
  return html;
}

let cuts = 0;

/**
 * Sanitises runs of HTML in one pass of the sanitiser (each pass parses a new document, the
 * most of what a small run costs): joined with a separator element no document can name in
 * advance, split again where the separators stand at the top. Where they do not (a run the
 * parser left open), each run is sanitised alone.
 */
function sanitizeRuns(runs: string[]): string[] {
  if (!DOMPurify.isSupported) return runs.map(sanitizeHtml);
  const mark = `${++cuts}-${Math.random().toString(36).slice(2)}${Math.random().toString(36).slice(2)}`;
  const separator = `<hr data-run-end="${mark}">`;
  const body = purify(runs.join(separator), { ...PURIFY_CONFIG, RETURN_DOM: true }) as HTMLElement;
  afterSanitising(body);
  const groups: Node[][] = [[]];
  for (const node of [...body.childNodes]) {
    if (node.nodeType === Node.ELEMENT_NODE && (node as Element).localName === 'hr' && (node as Element).getAttribute('data-run-end') === mark) groups.push([]);
    else groups[groups.length - 1].push(node);
  }
  if (groups.length !== runs.length || body.querySelectorAll(`hr[data-run-end="${mark}"]`).length !== runs.length - 1) return runs.map(sanitizeHtml);
  const holder = body.ownerDocument.createElement('div');
  return groups.map((nodes) => {
    holder.replaceChildren(...nodes);
    return holder.innerHTML;
  });
}

// Anything the HTML parser could read as markup starts like this; a block without it holds
// no HTML of the author's.
export const TAG_START = /<[A-Za-z/!?]/;

/**
 * Whether tokens pass text of the document through unescaped: HTML tokens, and text the lexer
 * left raw because it follows an opening `<pre>`, `<code>`, `<kbd>` or `<script>` tag.
 */
function passesRawText(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(passesRawText);
  if (typeof value !== 'object' || value === null) return false;
  const token = value as { type?: string; escaped?: boolean; tokens?: unknown; items?: unknown; header?: unknown; rows?: unknown };
  if (token.type === 'html' || (token.type === 'text' && token.escaped === true)) return true;
  return passesRawText(token.tokens) || passesRawText(token.items) || passesRawText(token.header) || passesRawText(token.rows);
}

export const holdsAuthorHtml = (block: Token[]) => block.some((token) => TAG_START.test(token.raw)) || passesRawText(block);

/**
 * Renders top-level tokens of a document that holds HTML into segments. A block holding the
 * author's HTML is sanitised, and with it every block up to where the elements it opened
 * have closed (`tags` follows them across calls), so that each sanitised run parses alone as
 * it parses inside the whole; once nesting went wrong, everything after is one run.
 */
export function renderSegments(tokens: Token[], tags: { open: OpenElements }): HtmlSegments {
  const segments: HtmlSegments = [''];
  for (let i = 0; i < tokens.length; i++) {
    const block = [tokens[i]];
    // The parser joins consecutive top-level text tokens into one paragraph.
    while (tokens[i].type === 'text' && tokens[i + 1]?.type === 'text') block.push(tokens[++i]);
    const html = marked.parser(block);
    const author = !mayCut(tags.open) || holdsAuthorHtml(block);
    if (author) tags.open = readTags(tags.open, html);
    addSegment(segments, author, html);
  }
  return segments;
}

/** Adds HTML to the end of segments: to the last run when it is of the same kind. */
export function addSegment(segments: HtmlSegments, author: boolean, html: string): void {
  if (html === '') return;
  if (author === (segments.length % 2 === 1)) segments.push('');
  segments[segments.length - 1] += html;
}

/** The segments of whole top-level tokens: one trusted run unless the source holds HTML. */
export function segmentsOf(source: string, tokens: Token[], tags = { open: balanced() }): HtmlSegments {
  return forDocument(source, () => (sourceHoldsHtml(source) ? renderSegments(tokens, tags) : [marked.parser(tokens)]));
}
