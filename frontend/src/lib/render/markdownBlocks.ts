// A document's top-level blocks for the split preview: each rendered when asked, and kept
// from one version of the text to the next so that typing lexes again only around the change.

import type { Lexer, Token } from 'marked';
import { sourceLineAnnotator, type LineToken } from './sourceLines';
import { linearLexer } from './linearLexer';
import { documentTokens, forDocument, marked, replaceEmojiInTokens, wantsLightFormulas, withoutBom, type Lined } from './markdownSyntax';
import { holdsAuthorHtml, sourceHoldsHtml } from './segments';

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
    const light = wantsLightFormulas(source);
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
