// The Markdown dialect: marked (GitHub-flavoured) with inline and display mathematics, a
// strikethrough that needs two tildes, a nesting limit, source-line attributes on every block,
// emoji shortcodes, the link policy and highlighted code; and a document's token stream.

import { Marked, Tokenizer, type Token, type Tokens, type TokenizerAndRendererExtension } from 'marked';
import { escapeAttr, escapeText } from './escape';
import { mayHoldShortcodes, replaceEmoji } from './emoji';
import { highlightCode, isKnownLanguage } from './highlight';
import { safeUrl } from './linkPolicy';
import { formulaPlaceholder, renderDisplayMath } from './math';
import { annotateSourceLines, type LineToken } from './sourceLines';
import { indexInRest } from './inlineRules';
import { lexLinear, listRule, searchInBlockRest } from './linearLexer';

export type BlockType =
  | 'heading' | 'paragraph' | 'list' | 'list-item' | 'blockquote' | 'code' | 'math' | 'table' | 'html-table';

export type Lined = { startLine?: number; endLine?: number };

/**
 * Documents from this many characters on show their formulas as light stand-ins (one element
 * holding the formula's text) that the page typesets near the screen: KaTeX's nested spans
 * are most of a large document's elements, and the engine's style, layout and memory grow
 * with them.
 */
export const LIGHT_FORMULAS_MIN_CHARS = 64 * 1024;
/** So do documents with this many dollar signs (a few hundred formulas), whatever their size. */
export const LIGHT_FORMULAS_MIN_DOLLARS = 1024;
let lightFormulas = false;

/** Whether a document shows its formulas as light stand-ins: a large one, or one of many formulas. */
export function wantsLightFormulas(source: string): boolean {
  if (source.length >= LIGHT_FORMULAS_MIN_CHARS) return true;
  let dollars = 0;
  for (let at = source.indexOf('$'); at >= 0; at = source.indexOf('$', at + 1)) {
    if (++dollars >= LIGHT_FORMULAS_MIN_DOLLARS) return true;
  }
  return false;
}

const formulaHtml = (tex: string, displayMode: boolean) =>
  lightFormulas ? formulaPlaceholder(tex, displayMode) : renderDisplayMath(tex, displayMode);

/** Runs a rendering step of a document with the formulas it calls for (or those asked for). */
export function forDocument<T>(source: string, render: () => T, light = wantsLightFormulas(source)): T {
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

const indexOfFrom = (text: string) => (src: string, from: number) => src.indexOf(text, from);
const blankLineFrom = indexOfFrom('\n\n');
const dollarsFrom = indexOfFrom('$$');

const blockMath: TokenizerAndRendererExtension = {
  name: 'blockKatex',
  level: 'block',
  // Paragraphs are cut where a display formula starts. Only a "$$" that has a closing "$$"
  // cuts, so an unclosed one leaves its paragraph whole; the search for the opening stays
  // inside the current paragraph (up to the next blank line) to keep lexing linear.
  // The lexer offers it the rest of the block text at every step that may be a paragraph's.
  start(src: string) {
    const blank = searchInBlockRest('blank line', src, 0, blankLineFrom);
    const open = searchInBlockRest('$$', src, 0, dollarsFrom);
    if (open < 0 || (blank >= 0 && open > blank)) return undefined;
    return searchInBlockRest('closing $$', src, open + 2, dollarsFrom) >= 0 ? open : undefined;
  },
  tokenizer(src: string) {
    if (src.charCodeAt(0) !== 36 || src.charCodeAt(1) !== 36) return undefined;
    const m = BLOCK_MATH.exec(src);
    if (!m) return undefined;
    return { type: 'blockKatex', raw: m[0], text: m[1].trim() };
  },
  renderer(token) {
    return topLevel(`<div${blockAttrs(token, 'math')}>${formulaHtml((token as MathToken).text, true)}</div>\n`);
  },
};

/** An inline formula at the start of the rest of a text, if one starts there. */
function inlineFormula(src: string): MathToken | undefined {
  if (src.charCodeAt(0) !== 36) return undefined;
  const m = INLINE_MATH.exec(src);
  // Content that begins or ends with a blank is not a formula: "$5 and $6" stays text.
  if (!m || /^\s|\s$/.test(m[1])) return undefined;
  return { type: 'inlineKatex', raw: m[0], text: m[1].trim() };
}

/**
 * Inline formulas are lexed by two of marked's inline rules rather than by an inline
 * extension, which marked runs at every step of every text through calls that allocate (a
 * callback and its context for each extension, and the rest of the text cut for its start):
 * the escape rule, the first rule of a step, first tries a formula, and the text rule stops
 * before the next "$". The tokens are those of the extension in marked's hands.
 */
const inlineMathRules = {
  escape(src: string) {
    // A token of another type than the rule's: marked pushes whatever token a rule gives.
    return (inlineFormula(src) as unknown as Tokens.Escape | undefined) ?? false;
  },
  inlineText(this: Tokenizer, src: string) {
    const at = indexInRest('$', src, 1);
    return Tokenizer.prototype.inlineText.call(this, at < 0 ? src : src.substring(0, at));
  },
};

const inlineMath = {
  name: 'inlineKatex',
  renderer(token: Tokens.Generic) {
    return formulaHtml((token as unknown as MathToken).text, false);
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
    return rule === 'list' ? listRule(this, src) : Tokenizer.prototype.blockquote.call(this, src);
  } finally {
    nesting--;
  }
}

/**
 * Block quotes and lists inside this many others are marked and do not indent (the style
 * sheet's `nested-deep`): each level takes a share of the column's width, and at the nesting
 * limit the notice and the source under it would be left no width to show in.
 */
export const INDENTED_NESTING = 8;
let containerDepth = 0;

/** Renders a block quote or list one level deeper; `deep` is the mark it carries past INDENTED_NESTING. */
function inContainer(render: (deep: string) => string): string {
  const deep = containerDepth >= INDENTED_NESTING ? ' class="nested-deep"' : '';
  containerDepth++;
  let html: string;
  try {
    html = render(deep);
  } finally {
    containerDepth--;
  }
  return topLevel(html);
}

/** The last top-level block's HTML read as a number (see `topLevel`): kept so that the reading is not left out. */
let blockAsNumber = 0;

/**
 * The HTML of a block, made one string in the engine where the block lies at the top level.
 * Each `+` of long strings makes a node pointing at both (a block's HTML is hundreds of them),
 * and the document's HTML holds every block's until rendering ends: Node's young-generation
 * collector copied all those nodes once or twice, which took longer than the rest of rendering
 * the blocks. Read as a number, a string is first made one piece (the number is of no use):
 * the nodes die young, and each block keeps one string.
 */
function topLevel(html: string): string {
  if (containerDepth === 0) blockAsNumber = Number(html);
  return html;
}

/** The class of a table that goes on with a table's rows of another count of cells (see `table`). */
export const TABLE_REST_CLASS = 'table-rest';
/** The most cells a table of such rows holds before the rows go on in the next one. */
export const TABLE_REST_CELLS = 256;

/** The class of the block that shows the source under the nesting notice. */
export const NESTING_REST_CLASS = 'nesting-rest';
/** The longest line (in UTF-16 units) the source under the nesting notice is shown in. */
export const NESTING_REST_LINE_UNITS = 80;

const isLowSurrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;
const shownRestPiece = (piece: string) => escapeText(piece).replace(/ /g, '\u00a0');

/**
 * The source under the nesting notice as the body of its code block: each of its lines cut
 * into lines of at most NESTING_REST_LINE_UNITS (a cut is a `<br>`, which adds no text, and
 * never parts a surrogate pair), every space shown as a no-break space. The page's engine lays
 * out preserved text in time that grows with its count of spaces, several times what the same
 * text costs in a paragraph: the rest of a file of 16,000 nested quotes ("> > > …", 32 KB on
 * one line) took it about 90 ms in one task. With no-break spaces each shown line is one
 * word, laid out as fast as ordinary text, and the reader sees every character the source
 * has; `restSourceText` gives the text back with its spaces.
 */
export function nestingRestHtml(text: string): string {
  const out: string[] = [];
  for (let lineStart = 0; lineStart <= text.length; ) {
    const newline = text.indexOf('\n', lineStart);
    const lineEnd = newline < 0 ? text.length : newline;
    let at = lineStart;
    while (lineEnd - at > NESTING_REST_LINE_UNITS) {
      let cut = at + NESTING_REST_LINE_UNITS;
      if (isLowSurrogate(text.charCodeAt(cut))) cut--;
      out.push(shownRestPiece(text.slice(at, cut)), '<br>');
      at = cut;
    }
    out.push(shownRestPiece(text.slice(at, lineEnd)));
    if (newline >= 0) out.push('\n');
    lineStart = lineEnd + 1;
  }
  return out.join('');
}

/**
 * The text of the source a nesting-rest block shows, as the reader wrote it: its no-break
 * spaces made spaces again. A no-break space the source itself held comes back as a space.
 */
export function restSourceText(shown: string): string {
  return shown.replace(/\u00a0/g, ' ');
}

const nestingLimit: TokenizerAndRendererExtension = {
  name: 'nestingLimit',
  level: 'block',
  renderer(token) {
    const body = nestingRestHtml((token as NestingLimitToken).text);
    return `<p class="nesting-limit">${NESTING_NOTICE}</p>\n<pre class="${NESTING_REST_CLASS}"><code class="hljs language-plaintext">${body}</code></pre>\n`;
  },
};

/**
 * Paragraphs of at least this many characters that are one unbroken run are marked: the
 * page's engine lays out a run that has no place to break and spans many inline elements (a
 * long "*a*a*a…") in time growing with the square of its length, as it measures the rest of
 * the run again for every line. The mark lets any character break the line (the style sheet's
 * `line-break: anywhere`), which puts every line break where breaking the overlong word put
 * it, in linear time.
 */
export const UNBROKEN_RUN_MIN_CHARS = 1000;

// Letters, digits and the emphasis and strikethrough marks: no two of them (nor any of them
// next to an emphasis or strikethrough element) offer a place to break a line.
const UNBROKEN_RUN = /^[A-Za-z0-9*_~]+$/;

/** Whether a paragraph's source is a long run with no place to break a line, in its source or in what it renders. */
export function isUnbrokenRun(text: string): boolean {
  return text.length >= UNBROKEN_RUN_MIN_CHARS && UNBROKEN_RUN.test(text);
}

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
    ...inlineMathRules,
    blockquote(src: string) {
      return nested.call(this as unknown as Tokenizer, 'blockquote', src) as Tokens.Blockquote | undefined;
    },
    list(src: string) {
      return nested.call(this as unknown as Tokenizer, 'list', src) as Tokens.List | undefined;
    },
    // Declining must return undefined: false would let marked's own rule (which also
    // strikes single tildes) take over.
    del(src: string) {
      // Tried at most steps of a text: the pattern runs only where "~~" starts.
      if (src.charCodeAt(0) !== 126 || src.charCodeAt(1) !== 126) return undefined;
      const m = STRIKE.exec(src);
      if (!m) return undefined;
      return { type: 'del', raw: m[0], text: m[1], tokens: this.lexer.inlineTokens(m[1]) };
    },
  },
  renderer: {
    heading(token) {
      return topLevel(`<h${token.depth}${blockAttrs(token, 'heading')}>${this.parser.parseInline(token.tokens)}</h${token.depth}>\n`);
    },
    paragraph(token) {
      const unbroken = isUnbrokenRun(token.text) ? ' class="unbroken-run"' : '';
      return topLevel(`<p${blockAttrs(token, 'paragraph')}${unbroken}>${this.parser.parseInline(token.tokens)}</p>\n`);
    },
    blockquote(token) {
      return inContainer((deep) => `<blockquote${blockAttrs(token, 'blockquote')}${deep}>\n${this.parser.parse(token.tokens)}</blockquote>\n`);
    },
    list(token) {
      const tag = token.ordered ? 'ol' : 'ul';
      const start = token.ordered && token.start !== 1 ? ` start="${token.start}"` : '';
      return inContainer((deep) => {
        let body = '';
        for (const item of token.items) body += this.listitem(item);
        return `<${tag}${blockAttrs(token, 'list')}${deep}${start}>\n${body}</${tag}>\n`;
      });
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
      return topLevel(`<pre${blockAttrs(token, 'code')}><code class="hljs ${escapeAttr(cls)}">${body}</code></pre>\n`);
    },
    table(token) {
      let header = '';
      for (const cell of token.header) header += this.tablecell(cell);
      let html = `<div class="table-wrap"${blockAttrs(token, 'table')}><table>\n<thead>\n${this.tablerow({ text: header })}</thead>\n`;
      // The engine gives every row of a table a slot for each of the table's columns, filled
      // or not: rows the lexer left short (past its bound on padding) under a wide header
      // would cost their count times the header's in layout, however few cells they hold. A
      // run of such rows goes on in tables of their own, as wide as their rows, in the same
      // block, each of at most TABLE_REST_CELLS cells: the engine lays a table out again
      // whole whenever rows are added to it, and the rows of a long run go in a few hundred a
      // frame. Their rows carry no blanks between tags (three nodes for a one-cell row, not
      // five). A table whose rows all have the header's count of cells is one table, as
      // marked renders it.
      let width = token.header.length;
      let rest = false;
      let cellsIn = 0;
      let body = '';
      for (const row of token.rows) {
        if (row.length !== width || (rest && cellsIn + row.length > TABLE_REST_CELLS)) {
          if (body !== '') html += `<tbody>\n${body}</tbody>\n`;
          html += `</table>\n<table class="${TABLE_REST_CLASS}">\n`;
          body = '';
          width = row.length;
          rest = true;
          cellsIn = 0;
        }
        let cells = '';
        for (const cell of row) cells += rest ? this.tablecell(cell).slice(0, -1) : this.tablecell(cell);
        body += rest ? `<tr>${cells}</tr>` : this.tablerow({ text: cells });
        cellsIn += row.length;
      }
      if (body !== '') html += `<tbody>\n${body}</tbody>\n`;
      return topLevel(html + '</table>\n</div>\n');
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

/**
 * Replaces emoji shortcodes in every text token, including list items and table cells. For
 * the tokens of a whole document, `mayHoldShortcodes` of its text tells first whether any
 * token can hold one.
 */
export function replaceEmojiInTokens(tokens: Token[]): void {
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

// A byte-order mark left at the start would turn a first heading into a paragraph.
export const withoutBom = (source: string) => (source.charCodeAt(0) === 0xfeff ? source.slice(1) : source);

/** The token stream of a document: lexed, with source lines and emoji shortcodes. */
export function documentTokens(source: string): Token[] {
  const text = withoutBom(source);
  const tokens = lexLinear(text, marked.defaults);
  annotateSourceLines(tokens as LineToken[], text);
  if (mayHoldShortcodes(text)) replaceEmojiInTokens(tokens);
  return tokens;
}
