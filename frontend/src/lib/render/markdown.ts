// Markdown to HTML: marked (GitHub-flavoured) with inline and display mathematics, a
// strikethrough that needs two tildes, source-line attributes on every block, emoji
// shortcodes, the link policy, highlighted code, and DOMPurify when the source holds HTML.

import { Marked, Tokenizer, type Lexer, type Token, type Tokens, type TokenizerAndRendererExtension } from 'marked';
import DOMPurify from 'dompurify';
import { escapeAttr, escapeText } from './escape';
import { replaceEmoji } from './emoji';
import { highlightCode, isKnownLanguage } from './highlight';
import { safeUrl } from './linkPolicy';
import { formulaPlaceholder, renderDisplayMath } from './math';
import { annotateSourceLines, sourceLineAnnotator, type LineToken } from './sourceLines';
import { indexInRest, lexInSteps, lexLinear, linearLexer } from './linearLexer';
import { balanced, mayCut, readTags, type OpenElements } from './htmlBalance';

export type BlockType =
  | 'heading' | 'paragraph' | 'list' | 'list-item' | 'blockquote' | 'code' | 'math' | 'table' | 'html-table';

type Lined = { startLine?: number; endLine?: number };

/**
 * Documents from this many characters on show their formulas as light stand-ins (one element
 * holding the formula's text) that the page typesets near the screen: KaTeX's nested spans
 * are most of a large document's elements, and the engine's style, layout and memory grow
 * with them.
 */
export const LIGHT_FORMULAS_MIN_CHARS = 64 * 1024;
let lightFormulas = false;

const formulaHtml = (tex: string, displayMode: boolean) =>
  lightFormulas ? formulaPlaceholder(tex, displayMode) : renderDisplayMath(tex, displayMode);

/** Runs a rendering step of a document with the formulas its size calls for (or those asked for). */
function forDocument<T>(source: string, render: () => T, light = source.length >= LIGHT_FORMULAS_MIN_CHARS): T {
  const before = lightFormulas;
  lightFormulas = light;
  try {
    return render();
  } finally {
    lightFormulas = before;
  }
}

/** The three source attributes, printed right after a block's tag name. */
function blockAttrs(token: object, type: BlockType): string {
  const { startLine, endLine } = token as Lined;
  if (typeof startLine !== 'number') return '';
  return ` data-src-start="${startLine}" data-src-end="${endLine}" data-block-type="${type}"`;
}

interface MathToken extends Lined {
  type: 'blockKatex' | 'inlineKatex';
  raw: string;
  text: string;
}

const BLOCK_MATH = /^\$\$([\s\S]*?)\$\$/;
const INLINE_MATH = /^\$([^$\n\r]+?)\$/;

const blockMath: TokenizerAndRendererExtension = {
  name: 'blockKatex',
  level: 'block',
  // Paragraphs are cut where a display formula starts. Only a "$$" that has a closing "$$"
  // cuts, so an unclosed one leaves its paragraph whole; the search for the opening stays
  // inside the current paragraph (up to the next blank line) to keep lexing linear.
  start(src: string) {
    const blank = src.indexOf('\n\n');
    const open = (blank >= 0 ? src.slice(0, blank) : src).indexOf('$$');
    if (open < 0) return undefined;
    return src.indexOf('$$', open + 2) >= 0 ? open : undefined;
  },
  tokenizer(src: string) {
    if (!src.startsWith('$$')) return undefined;
    const m = BLOCK_MATH.exec(src);
    if (!m) return undefined;
    return { type: 'blockKatex', raw: m[0], text: m[1].trim() };
  },
  renderer(token) {
    return `<div${blockAttrs(token, 'math')}>${formulaHtml((token as MathToken).text, true)}</div>\n`;
  },
};

const inlineMath: TokenizerAndRendererExtension = {
  name: 'inlineKatex',
  level: 'inline',
  start(src: string) {
    const at = indexInRest('$', src);
    return at < 0 ? undefined : at;
  },
  tokenizer(src: string) {
    if (src.charCodeAt(0) !== 36) return undefined;
    const m = INLINE_MATH.exec(src);
    // Content that begins or ends with a blank is not a formula: "$5 and $6" stays text.
    if (!m || /^\s|\s$/.test(m[1])) return undefined;
    return { type: 'inlineKatex', raw: m[0], text: m[1].trim() };
  },
  renderer(token) {
    return formulaHtml((token as MathToken).text, false);
  },
};

// "~~", a character that is neither blank nor "~", the shortest run (escapes allowed) ending
// in a character that is not blank, "~" or "\", then "~~" not followed by another "~".
const STRIKE = /^~~(?=[^\s~])((?:\\[\s\S]|[^\\])*?(?:\\[\s\S]|[^\s~\\]))~~(?!~)/;

/**
 * Block quotes and lists nested deeper than this are not lexed further: the rest of the
 * innermost one shows as its source under a notice. Each level lexes its content again (a
 * cost of depth times length) and the lexer and renderer recurse once per level, so a
 * document of thousands of nested quotes would otherwise exhaust the engine's stack.
 */
export const MAX_NESTING = 64;
export const NESTING_NOTICE = `嵌套超过 ${MAX_NESTING} 层，其余内容按原文显示`;
let nesting = 0;

interface NestingLimitToken {
  type: 'nestingLimit';
  raw: string;
  text: string;
}

/** Runs marked's own tokenizer for a container one level deeper, or stops at the limit with the rest as source. */
function nested(this: Tokenizer, rule: 'blockquote' | 'list', src: string): Tokens.Blockquote | Tokens.List | NestingLimitToken | undefined {
  if (nesting >= MAX_NESTING) {
    if (!(this.rules.block[rule] as RegExp).test(src)) return undefined;
    return { type: 'nestingLimit', raw: src, text: src };
  }
  nesting++;
  try {
    return (Tokenizer.prototype[rule] as (src: string) => Tokens.Blockquote | Tokens.List | undefined).call(this, src);
  } finally {
    nesting--;
  }
}

const nestingLimit: TokenizerAndRendererExtension = {
  name: 'nestingLimit',
  level: 'block',
  renderer(token) {
    return `<p class="nesting-limit">${NESTING_NOTICE}</p>\n<pre><code class="hljs language-plaintext">${escapeText((token as NestingLimitToken).text)}</code></pre>\n`;
  },
};

function fenceClassAndBody(info: string, text: string): { cls: string; body: string } {
  if (info === 'drawio') return { cls: 'language-drawio', body: escapeText(text) };
  if (info === 'mermaid') return { cls: 'language-mermaid', body: escapeText(text) };
  if (isKnownLanguage(info)) return { cls: 'language-' + info, body: highlightCode(info, text) };
  return { cls: 'language-plaintext', body: escapeText(text) };
}

export const marked = new Marked({
  gfm: true,
  breaks: false,
  extensions: [blockMath, inlineMath, nestingLimit],
  tokenizer: {
    blockquote(src: string) {
      return nested.call(this as unknown as Tokenizer, 'blockquote', src) as Tokens.Blockquote | undefined;
    },
    list(src: string) {
      return nested.call(this as unknown as Tokenizer, 'list', src) as Tokens.List | undefined;
    },
    // Declining must return undefined: false would let marked's own rule (which also
    // strikes single tildes) take over.
    del(src: string) {
      const m = STRIKE.exec(src);
      if (!m) return undefined;
      return { type: 'del', raw: m[0], text: m[1], tokens: this.lexer.inlineTokens(m[1]) };
    },
  },
  renderer: {
    heading(token) {
      return `<h${token.depth}${blockAttrs(token, 'heading')}>${this.parser.parseInline(token.tokens)}</h${token.depth}>\n`;
    },
    paragraph(token) {
      return `<p${blockAttrs(token, 'paragraph')}>${this.parser.parseInline(token.tokens)}</p>\n`;
    },
    blockquote(token) {
      return `<blockquote${blockAttrs(token, 'blockquote')}>\n${this.parser.parse(token.tokens)}</blockquote>\n`;
    },
    list(token) {
      const tag = token.ordered ? 'ol' : 'ul';
      const start = token.ordered && token.start !== 1 ? ` start="${token.start}"` : '';
      let body = '';
      for (const item of token.items) body += this.listitem(item);
      return `<${tag}${blockAttrs(token, 'list')}${start}>\n${body}</${tag}>\n`;
    },
    listitem(item) {
      const cls = item.task ? ' class="task-list-item"' : '';
      return `<li${cls}${blockAttrs(item, 'list-item')}>${this.parser.parse(item.tokens)}</li>\n`;
    },
    // Enabled on purpose: the reading view toggles the task in the source.
    checkbox(token) {
      return `<input type="checkbox" class="task-checkbox"${token.checked ? ' checked' : ''}> `;
    },
    code(token) {
      const { cls, body } = fenceClassAndBody((token.lang ?? '').trim(), token.text);
      return `<pre${blockAttrs(token, 'code')}><code class="hljs ${escapeAttr(cls)}">${body}</code></pre>\n`;
    },
    table(token) {
      let header = '';
      for (const cell of token.header) header += this.tablecell(cell);
      let html = `<div class="table-wrap"${blockAttrs(token, 'table')}><table>\n<thead>\n${this.tablerow({ text: header })}</thead>\n`;
      if (token.rows.length > 0) {
        let body = '';
        for (const row of token.rows) {
          let cells = '';
          for (const cell of row) cells += this.tablecell(cell);
          body += this.tablerow({ text: cells });
        }
        html += `<tbody>\n${body}</tbody>\n`;
      }
      return html + '</table>\n</div>\n';
    },
    html(token) {
      if (token.block) {
        const trimmed = token.text.trim();
        if (/^<table[\s>]/i.test(trimmed)) {
          return `<div class="table-wrap"${blockAttrs(token, 'html-table')}>\n${trimmed}\n</div>\n`;
        }
      }
      return token.text;
    },
    link(token) {
      let html = `<a href="${escapeAttr(safeUrl(token.href))}"`;
      if (token.title) html += ` title="${escapeAttr(token.title)}"`;
      return html + '>' + this.parser.parseInline(token.tokens) + '</a>';
    },
    image(token) {
      const alt = token.tokens ? this.parser.parseInline(token.tokens, this.parser.textRenderer) : token.text;
      let html = `<img src="${escapeAttr(safeUrl(token.href))}" alt="${escapeAttr(alt)}"`;
      if (token.title) html += ` title="${escapeAttr(token.title)}"`;
      return html + '>';
    },
  },
});

type WalkToken = Token & { items?: Token[]; header?: Tokens.TableCell[]; rows?: Tokens.TableCell[][] };

/** Replaces emoji shortcodes in every text token, including list items and table cells. */
function replaceEmojiInTokens(tokens: Token[]): void {
  for (const token of tokens as WalkToken[]) {
    if (token.type === 'text') token.text = replaceEmoji(token.text);
    if ('tokens' in token && token.tokens) replaceEmojiInTokens(token.tokens);
    if (token.items) replaceEmojiInTokens(token.items);
    if (token.type === 'table') {
      for (const cell of token.header ?? []) replaceEmojiInTokens(cell.tokens);
      for (const row of token.rows ?? []) for (const cell of row) replaceEmojiInTokens(cell.tokens);
    }
  }
}

const HOLDS_HTML = /<[A-Za-z/!]/;

/** True when the source holds something that looks like a tag: its HTML is then sanitised. */
export function sourceHoldsHtml(source: string): boolean {
  return HOLDS_HTML.test(source);
}

// KaTeX draws some symbols (roots, wide accents, arrows) as inline SVG, so the SVG profile
// is allowed besides HTML: formulas stay whole in documents that contain HTML.
const PURIFY_CONFIG = { USE_PROFILES: { html: true, svg: true }, ADD_ATTR: ['target', 'rel'] };

/** Sanitises rendered HTML (needs a DOM: the page's main thread). */
export function sanitizeHtml(html: string): string {
  // Without a DOM (never the case in the app) nothing can be sanitised: show the markup as
  // text rather than pass unchecked HTML on.
  if (!DOMPurify.isSupported) return escapeText(html);
  return DOMPurify.sanitize(html, PURIFY_CONFIG) as string;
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
  const body = DOMPurify.sanitize(runs.join(separator), { ...PURIFY_CONFIG, RETURN_DOM: true }) as HTMLElement;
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
const TAG_START = /<[A-Za-z/!?]/;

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

const holdsAuthorHtml = (block: Token[]) => block.some((token) => TAG_START.test(token.raw)) || passesRawText(block);

/**
 * Renders top-level tokens of a document that holds HTML into segments. A block holding the
 * author's HTML is sanitised, and with it every block up to where the elements it opened
 * have closed (`tags` follows them across calls), so that each sanitised run parses alone as
 * it parses inside the whole; once nesting went wrong, everything after is one run.
 */
function renderSegments(tokens: Token[], tags: { open: OpenElements }): HtmlSegments {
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
function addSegment(segments: HtmlSegments, author: boolean, html: string): void {
  if (html === '') return;
  if (author === (segments.length % 2 === 1)) segments.push('');
  segments[segments.length - 1] += html;
}

/** The segments of whole top-level tokens: one trusted run unless the source holds HTML. */
function segmentsOf(source: string, tokens: Token[], tags = { open: balanced() }): HtmlSegments {
  return forDocument(source, () => (sourceHoldsHtml(source) ? renderSegments(tokens, tags) : [marked.parser(tokens)]));
}

// A byte-order mark left at the start would turn a first heading into a paragraph.
const withoutBom = (source: string) => (source.charCodeAt(0) === 0xfeff ? source.slice(1) : source);

/** The token stream of a document: lexed, with source lines and emoji shortcodes. */
function documentTokens(source: string): Token[] {
  const text = withoutBom(source);
  const tokens = lexLinear(text, marked.defaults);
  annotateSourceLines(tokens as LineToken[], text);
  replaceEmojiInTokens(tokens);
  return tokens;
}

/**
 * Renders a Markdown document; every block carries its source lines. Formulas are light
 * stand-ins in a large document, typeset in a small one, unless `lightFormulas` says.
 */
export function renderMarkdown(source: string, lightFormulas?: boolean): string {
  if (!sourceHoldsHtml(source)) return unsanitizedHtml(source, lightFormulas);
  return joinSegments(forDocument(source, () => renderSegments(documentTokens(source), { open: balanced() }), lightFormulas));
}

function unsanitizedHtml(source: string, lightFormulas?: boolean): string {
  return forDocument(source, () => marked.parser(documentTokens(source)), lightFormulas);
}

/**
 * The start of a long source to preview its first screen: at least `chars` characters, or
 * `lines` lines when those end sooner, up to the next blank line (null when that is the whole
 * source).
 */
export function previewSource(source: string, chars: number, lines = Infinity): string | null {
  let from = chars;
  for (let line = 0, end = -1; line < lines; line++) {
    end = source.indexOf('\n', end + 1);
    if (end < 0 || end >= chars) break;
    if (line === lines - 1) from = end;
  }
  const blank = source.indexOf('\n\n', from);
  return blank < 0 ? null : source.slice(0, blank + 1);
}

/** The source characters the first part of a document (and its preview) covers: about a screen. */
export const FIRST_PART_CHARS = 4000;

/**
 * The segments of a long source's preview (null when there is none). Like the parts, its
 * HTML of the author's is sanitised where it is shown: the rendering worker has no DOM.
 */
export function renderPreview(source: string, chars: number, lines?: number): HtmlSegments | null {
  const head = previewSource(source, chars, lines);
  return head === null ? null : segmentsOf(head, documentTokens(head));
}

/** One part of a document's HTML and how far into the source it reaches (0 to 1). */
export interface HtmlPart {
  html: HtmlSegments;
  progress: number;
}

/**
 * A block holding HTML counts this many times its length towards a part's size: the page
 * sanitises its HTML as the part arrives, and a part holding much of it stays a short task.
 */
const HTML_BLOCK_WEIGHT = 4;

/**
 * A document's HTML in parts of whole top-level blocks, so that a large document can be
 * shown before all of it is rendered: the first part covers about `firstChars` characters of
 * source, each later one about `partChars` (a block holding HTML counting several times). Joined, the parts' segments are what
 * renderMarkdown joins. In a source that holds HTML, parts are only cut where every element
 * opened before has closed, so that no run to sanitise spans two parts.
 */
export function* renderMarkdownParts(source: string, firstChars: number, partChars: number): Generator<HtmlPart> {
  // The block structure first, then each part's inline content just before it is rendered:
  // the first part is ready long before the whole document is lexed.
  const text = withoutBom(source);
  const lexing = lexInSteps(text, marked.defaults);
  const annotate = sourceLineAnnotator(text);
  const tokens = lexing.tokens;
  const total = tokens.reduce((sum, token) => sum + token.raw.length, 0) || 1;
  const tags = { open: balanced() };
  let held: HtmlSegments = [];
  let from = 0;
  let size = 0;
  let through = 0;
  let limit = firstChars;
  const holdsHtml = sourceHoldsHtml(source);
  for (let i = 0; i < tokens.length; i++) {
    const raw = tokens[i].raw;
    size += holdsHtml && TAG_START.test(raw) ? raw.length * HTML_BLOCK_WEIGHT : raw.length;
    through += raw.length;
    const last = i === tokens.length - 1;
    // Consecutive top-level text tokens form one paragraph: never cut between them.
    if ((size >= limit && !(tokens[i].type === 'text' && tokens[i + 1]?.type === 'text')) || last) {
      lexing.inlineThrough(i);
      const part = tokens.slice(from, i + 1);
      annotate(part as LineToken[]);
      replaceEmojiInTokens(part);
      const segments = segmentsOf(source, part, tags);
      from = i + 1;
      size = 0;
      limit = partChars;
      held = appendSegments(held, segments);
      if (!mayCut(tags.open) && !last) continue;
      yield { html: held, progress: through / total };
      held = [];
    }
  }
  if (tokens.length === 0) yield { html: [''], progress: 1 };
}

/** Segments followed by more: a run meets the next one of its kind (a run to sanitise goes on across a part). */
function appendSegments(before: HtmlSegments, after: HtmlSegments): HtmlSegments {
  if (before.length === 0) return after;
  after.forEach((html, i) => addSegment(before, i % 2 === 1, html));
  return before;
}

/** One top-level block of a rendered document and its first source line. */
export interface RenderedBlock {
  html: string;
  startLine: number;
  /** The block holds HTML of the document's own: where the document holds HTML, it is sanitised where it is shown. */
  author: boolean;
}

/** A top-level block of a document, rendered on demand. */
export interface BlockSource {
  /** The block's source text (its tokens' types and raw text): equal keys render alike in one context. */
  key: string;
  startLine: number;
  /** The block's HTML and the line its source attributes count from (where the block started when it was lexed). */
  render(): RenderedBlock;
}

/** A document's top-level blocks (see `MarkdownBlocks`). */
export interface BlockDocument {
  blocks: BlockSource[];
  /** The document holds HTML: the caller (where a DOM exists) sanitises each block that holds some with `sanitizeHtml`. */
  sanitize: boolean;
  /**
   * What else a block's HTML depends on (the document's link definitions and whether its
   * formulas are stand-ins): blocks of equal keys render alike while it stays the same.
   */
  context: string;
}

const keys = new WeakMap<Token, string>();
function keyOf(token: Token): string {
  let key = keys.get(token);
  if (key === undefined) keys.set(token, (key = token.type + '\n' + token.raw));
  return key;
}

/** The token that ends lexing part of a document: the rest of it, unlexed. */
const STOP = 'norvaRestUnlexed';

/** Whether source text may hold a link definition (which every block's links depend on). */
const mayDefine = (text: string) => text.includes(']:');

/**
 * A document's top-level blocks, unsanitised, each rendered when asked: joined, their HTML is
 * what `renderMarkdown` builds before sanitising. Kept from one version of a document to the
 * next (the split preview while typing), it lexes again only the part of the source around
 * the change: from the start of the block before the changed one (after a blank line, where
 * the lexer depends on nothing before) to the first blank line after an unchanged block that
 * follows the change, where the lexer is in the state it was in before; the blocks after it
 * are kept, their lines moved. Anything it cannot vouch for (link definitions in the changed
 * part, a lone CR, a stream whose tokens do not cover the source) is lexed whole.
 */
export class MarkdownBlocks {
  private text: string | null = null;
  private tokens: Token[] = [];
  /** Where each token starts in `text`. */
  private offsets: number[] = [];
  /** How many lines each token moved since its source lines were annotated. */
  private shifts: number[] = [];
  private links: Record<string, unknown> = {};

  update(source: string): BlockDocument {
    const text = withoutBom(source);
    if (!this.relex(text)) this.lexWhole(text);
    return this.document(source);
  }

  private lexWhole(text: string): void {
    const tokens = documentTokens(text);
    this.links = (tokens as unknown as { links: Record<string, unknown> }).links;
    this.tokens = [...tokens];
    this.offsets = [];
    let at = 0;
    for (const token of tokens) {
      this.offsets.push(at);
      at += token.raw.length;
    }
    this.shifts = new Array(tokens.length).fill(0);
    // The offsets hold only while the tokens cover the (CR-free) source exactly.
    this.text = at === text.length && !text.includes('\r') ? text : null;
  }

  /** Lexes again only around the change from the last text; false when the whole must be lexed. */
  private relex(text: string): boolean {
    const old = this.text;
    if (old === null || text.includes('\r')) return false;
    const tokens = this.tokens;
    const offsets = this.offsets;
    const n = tokens.length;
    const max = Math.min(old.length, text.length);
    let prefix = 0;
    while (prefix < max && old.charCodeAt(prefix) === text.charCodeAt(prefix)) prefix++;
    if (prefix === old.length && prefix === text.length) return true;
    let suffix = 0;
    while (suffix < max - prefix && old.charCodeAt(old.length - 1 - suffix) === text.charCodeAt(text.length - 1 - suffix)) suffix++;
    const delta = text.length - old.length;
    // The token holding the change's start (or ending right at it), then back to the block
    // before it and on back to a token that follows a blank line.
    let first = 0;
    while (first + 1 < n && offsets[first + 1] < prefix) first++;
    let r = first;
    while (r > 0 && tokens[r].type === 'space') r--;
    if (r > 0) r--;
    while (r > 0 && tokens[r - 1].type !== 'space') r--;
    // The first blank line that follows a whole unchanged block after the change.
    const changeEnd = old.length - suffix;
    let e = r + 1;
    while (e < n && !(tokens[e].type === 'space' && e - 1 > r && tokens[e - 1].type !== 'space' && offsets[e - 1] >= changeEnd)) e++;
    const end = e < n ? e + 1 : n;
    const from = offsets[r];
    const oldTo = end < n ? offsets[end] : old.length;
    const length = oldTo + delta - from;
    if (mayDefine(old.slice(from, oldTo)) || mayDefine(text.slice(from, from + length))) return false;
    const fresh = this.lex(text.slice(from), length);
    // Lexed up to a blank line after an unchanged block: the blocks must end there in that
    // same block and blank line, or the lexer's state there differs (lex to the end instead).
    if (end < n) {
      const [x, blank] = fresh.slice(-2);
      const covered = fresh.reduce((sum, t) => sum + t.raw.length, 0);
      if (covered !== length || !x || x.raw !== tokens[end - 2].raw || x.type !== tokens[end - 2].type || blank.raw !== tokens[end - 1].raw) {
        return this.relexToEnd(text, r);
      }
    } else if (fresh.reduce((sum, t) => sum + t.raw.length, 0) !== length) return false;
    this.splice(text, r, end, fresh, from, delta);
    return true;
  }

  /** Lexes from token `r` to the end of the text. */
  private relexToEnd(text: string, r: number): boolean {
    const from = this.offsets[r];
    const rest = text.slice(from);
    if (mayDefine(this.text!.slice(from)) || mayDefine(rest)) return false;
    const fresh = this.lex(rest, rest.length);
    if (fresh.reduce((sum, t) => sum + t.raw.length, 0) !== rest.length) return false;
    this.splice(text, r, this.tokens.length, fresh, from, 0);
    return true;
  }

  /**
   * Lexes the top-level blocks of `rest` (the text from a block on, knowing the document's link
   * definitions) up to the first that starts `length` characters or more into it. The lexer
   * sees the whole rest, so a block that looks ahead (a display formula's closing "$$")
   * finds what it would find in the whole document.
   */
  private lex(rest: string, length: number): Token[] {
    const defaults = marked.defaults;
    const stopAt = rest.length - length;
    const lexer = linearLexer({
      ...defaults,
      extensions: {
        ...defaults.extensions!,
        block: [
          function (this: { lexer: Lexer }, src: string, tokens: Token[]) {
            if (tokens !== (this.lexer.tokens as Token[]) || src.length > stopAt) return undefined;
            return { type: STOP, raw: src };
          },
          ...(defaults.extensions?.block ?? []),
        ],
      },
    });
    Object.assign((lexer.tokens as unknown as { links: Record<string, unknown> }).links, this.links);
    return lexer.lex(rest).filter((t) => t.type !== STOP);
  }

  /** Puts `fresh` (lexed from offset `from` of `text`) in place of tokens `r` to `end`. */
  private splice(text: string, r: number, end: number, fresh: Token[], from: number, delta: number): void {
    const annotate = sourceLineAnnotator(text, from);
    annotate(fresh as LineToken[]);
    replaceEmojiInTokens(fresh);
    const lines = (tokens: Token[]) => tokens.reduce((sum, t) => sum + countLines(t.raw), 0);
    const lineDelta = lines(fresh) - lines(this.tokens.slice(r, end));
    const freshOffsets: number[] = [];
    let at = from;
    for (const token of fresh) {
      freshOffsets.push(at);
      at += token.raw.length;
    }
    this.tokens.splice(r, end - r, ...fresh);
    this.offsets.splice(r, end - r, ...freshOffsets);
    this.shifts.splice(r, end - r, ...new Array<number>(fresh.length).fill(0));
    for (let i = r + fresh.length; i < this.tokens.length; i++) {
      this.offsets[i] += delta;
      this.shifts[i] += lineDelta;
    }
    this.text = text;
  }

  private document(source: string): BlockDocument {
    const tokens = this.tokens;
    const links = this.links;
    const light = source.length >= LIGHT_FORMULAS_MIN_CHARS;
    const blocks: BlockSource[] = [];
    let line = 0;
    for (let i = 0; i < tokens.length; i++) {
      const first = i;
      const group = [tokens[i]];
      // The parser joins consecutive top-level text tokens into one paragraph.
      while (tokens[i].type === 'text' && tokens[i + 1]?.type === 'text') group.push(tokens[++i]);
      const start = (group[0] as Lined).startLine;
      if (typeof start === 'number') line = start + this.shifts[first];
      const lexedAt = line - this.shifts[first];
      blocks.push({
        key: group.length === 1 ? keyOf(group[0]) : group.map(keyOf).join('\n'),
        startLine: line,
        render: () => ({
          html: forDocument(source, () => marked.parser(Object.assign([...group], { links })), light),
          startLine: lexedAt,
          author: holdsAuthorHtml(group),
        }),
      });
    }
    return { blocks, sanitize: sourceHoldsHtml(source), context: (light ? 'light ' : 'typeset ') + JSON.stringify(links) };
  }
}

function countLines(text: string): number {
  let count = 0;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) count++;
  return count;
}

/** A document's top-level blocks, each rendered when asked (see `MarkdownBlocks`). */
export function markdownBlockSources(source: string): BlockDocument {
  return new MarkdownBlocks().update(source);
}

/** Renders a document block by block (see `markdownBlockSources`). */
export function renderMarkdownBlocks(source: string): { blocks: RenderedBlock[]; sanitize: boolean } {
  const { blocks, sanitize } = markdownBlockSources(source);
  return { blocks: blocks.map((b) => ({ ...b.render(), startLine: b.startLine })), sanitize };
}
