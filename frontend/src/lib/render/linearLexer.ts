// The renderer's lexer: marked's lexer with its own copy of each rule set, in which every
// start-anchored rule is a sticky copy (`stickyRules`), the inline rules that read ahead decide
// from what their text holds (`inlineRules`) and the rules that cost much in the page run
// behind a guard. While it lexes a block text, the searches its rules make through the rest of
// that text are made once per text, lines added to a token are held in pieces, and lists go
// through the linear list rule (`listTokenizer`). marked's shared rules and other lexers are
// left as they are: the tokens are the ones marked's own lexer gives, but for the padding of
// a table's short rows, bounded by its source (`tableTokenizer`).

import { Lexer, Tokenizer, type MarkedOptions, type Token, type Tokens, type TokensList } from 'marked';
import { inlineRuleCopy, mayCloseEmphasis, mayReferenceLinkHere, withInlineFacts } from './inlineRules';
import { linearList } from './listTokenizer';
import { compiledCopy } from './compiledRules';
import { boundedTable } from './tableTokenizer';
import { GuardedRule, isStartAnchored, StickyRule } from './stickyRules';

/**
 * The block text being lexed by the innermost `blockTokens` call: every input its rules see at
 * a step is the rest of that text from where the lexer stands (a suffix of it), and the rest
 * only gets shorter. `rest` is the input of the setext rule while marked's own step tries it
 * (the rule is also tried on other text by the list rule).
 */
interface BlockFrame {
  rest: string | null;
  /** For each search: how far from the end of the text it started, and the place it found (-1: none). */
  found: Map<string, { start: number; at: number }>;
  /** Tokens whose raw source is kept here in pieces while lines are added to them (see `holdRaw`); made when the first is. */
  held: Map<{ raw: string }, string[]> | null;
}
let blockFrame: BlockFrame | null = null;

/**
 * The frames of the block texts being lexed, by how deep their text lies inside another (an
 * item's inside its list's): a document has thousands of block texts (every list item holds
 * one), and each depth's frame serves them all in turn.
 */
const framesByDepth: BlockFrame[] = [];
let frameDepth = 0;

/**
 * The frame for a block text starting to be lexed at the current depth, emptied of what the
 * depth's last text left in it: whatever is kept for a frame (here or keyed by it) is dropped
 * here.
 */
function enterFrame(): BlockFrame {
  const frame = (framesByDepth[frameDepth] ??= { rest: null, found: new Map(), held: null });
  frame.rest = null;
  if (frame.found.size > 0) frame.found.clear();
  linePipes.delete(frame);
  return frame;
}

/**
 * `search(rest, from)` (the first place from `from` on where something starts, -1 if none,
 * deciding from the characters there and after only) for a rest of the block text being lexed
 * (all searches of one `key` look for the same thing).
 * The place found for one rest is the first one for every later (shorter) rest until the lexer
 * passes it, so the text is searched about once, not once per step.
 */
export function searchInBlockRest(key: string, rest: string, from: number, search: (text: string, from: number) => number): number {
  const frame = blockFrame;
  if (!frame) return search(rest, from);
  // A search from here on holds no place before the one found last, if it started no later.
  const found = frame.found;
  const last = found.get(key);
  if (last && rest.length - from <= last.start) {
    if (last.at < 0) return -1;
    if (rest.length - last.at >= from) return rest.length - last.at;
  }
  const at = search(rest, from);
  found.set(key, { start: rest.length - from, at: at < 0 ? -1 : rest.length - at });
  return at;
}

// The first line break after the first character that starts a blank line or an underline.
const BLANK_OR_UNDERLINE = /\n(?:[ \t]*\n| {0,3}(?:=+|-+)[ \t]*(?:\n|$))/g;

function blankOrUnderline(input: string, from: number): number {
  BLANK_OR_UNDERLINE.lastIndex = from;
  return BLANK_OR_UNDERLINE.exec(input)?.index ?? -1;
}

/**
 * Whether a setext heading (marked's `lheading` rules) may start here. Its text cannot run
 * past a blank line (a line break followed by a blank line is refused), and it ends in a line
 * break followed by up to three blanks and "=" or "-": that line break lies after the first
 * character and before the first blank line. The search stops at whichever comes first.
 */
export function maySetextHeading(input: string): boolean {
  const rest = blockFrame !== null && blockFrame.rest === input;
  const at = rest ? searchInBlockRest('setext', input, 1, blankOrUnderline) : blankOrUnderline(input, 1);
  if (at < 0) return false;
  // After the line break: blanks, then "=" or "-" for an underline (a blank line has neither).
  let i = at + 1;
  while (input.charCodeAt(i) === 32 || input.charCodeAt(i) === 9) i++;
  const c = input.charCodeAt(i);
  return c === 61 || c === 45;
}

const lineEnd = (input: string, from: number) => input.indexOf('\n', from);

/**
 * Whether a table may start here: its header row is a whole line followed by its delimiter
 * row, which starts with up to three blanks and "|", ":" or "-". The header rule reads the
 * whole first line, and after a display formula that ends inside a line the lexer steps
 * within that line, so each step read the rest of the line.
 */
export function mayTableHere(input: string): boolean {
  const at = blockFrame ? searchInBlockRest('line end', input, 0, lineEnd) : lineEnd(input, 0);
  if (at < 0) return false;
  let i = at + 1;
  while (i <= at + 3 && input.charCodeAt(i) === 32) i++;
  const c = input.charCodeAt(i);
  if (c !== 124 && c !== 58 && c !== 45) return false;
  return !blockFrame || cellsMayMatch(blockFrame, input, at);
}

/**
 * The pipes of the line a table's header would be (found once per line), each as its distance
 * from the end of the block text, in order, those with a backslash before them left out; and
 * the pipes of the line after it.
 */
interface LinePipes {
  /** The line's end, as its distance from the end of the block text. */
  end: number;
  pipes: number[];
  below: number;
}
const linePipes = new WeakMap<BlockFrame, LinePipes>();

/**
 * Whether the header row from here (to the line end at `at`) may have as many cells as the
 * delimiter row below it: marked refuses the table otherwise. Past a display formula that ends
 * inside a line the lexer steps within that line, and the header rule and its cell split read
 * the rest of the line at every step; counted here from the line's pipes, found once. The
 * header's cells are at least its unescaped pipes less one (a leading and a trailing pipe open
 * no cell), the delimiter's at most its pipes plus one.
 */
function cellsMayMatch(frame: BlockFrame, input: string, at: number): boolean {
  const end = input.length - at;
  let line = linePipes.get(frame);
  if (line?.end !== end) {
    // Read up to the line ends only: a search for "|" would read on to the end of the text.
    const pipes: number[] = [];
    for (let i = 0; i < at; i++) if (input.charCodeAt(i) === 124 && (i === 0 || input.charCodeAt(i - 1) !== 92)) pipes.push(input.length - i);
    let below = 0;
    for (let i = at + 1; i < input.length && input.charCodeAt(i) !== 10; i++) if (input.charCodeAt(i) === 124) below++;
    linePipes.set(frame, (line = { end, pipes, below }));
  }
  // The pipes from here on: those no farther from the end than this input's start.
  const { pipes } = line;
  let lo = 0;
  let hi = pipes.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (pipes[mid] > input.length) lo = mid + 1;
    else hi = mid;
  }
  return pipes.length - lo - 1 <= line.below + 1;
}

/**
 * Whether a thematic break (marked's `hr` rule) may start here: up to three blanks, then a
 * line of "-", "_" or "*" and blanks only. The rule's counted group runs in the page's regexp
 * interpreter at about 2 µs a character, and on a line such as "- - - … x" it reads all of it
 * before it fails, once at every level of the lists that line opens; the check reads the line
 * at the speed of compiled code.
 */
export function mayThematicBreak(input: string): boolean {
  let i = 0;
  while (i < 3 && input.charCodeAt(i) === 32) i++;
  const mark = input.charCodeAt(i);
  if (mark !== 45 && mark !== 95 && mark !== 42) return false;
  for (i++; i < input.length; i++) {
    const c = input.charCodeAt(i);
    if (c === 10) return true;
    if (c !== mark && c !== 32 && c !== 9) return false;
  }
  return true;
}

/** Rules that run with a guard: every run of them costs about a millisecond in the page, or reads a whole line in its interpreter. */
const GUARDS: Record<string, (input: string) => boolean> = {
  hr: mayThematicBreak,
  lheading: maySetextHeading,
  lheadingAfterDef: maySetextHeading,
  // Read once per block while one is lexed: a test of the rest at every position is quadratic.
  reflink: mayReferenceLinkHere,
};

type RuleSet = Record<string, unknown>;
const copies = new WeakMap<RuleSet, RuleSet>();

/**
 * A copy of a rule set with every start-anchored rule replaced by its sticky copy and every
 * other in a form the page's engine compiles (`compiledCopy`), made once per set.
 */
export function stickyRuleSet(rules: RuleSet): RuleSet {
  let copy = copies.get(rules);
  if (!copy) {
    copy = {};
    for (const [name, rule] of Object.entries(rules)) {
      if (!isStartAnchored(rule)) copy[name] = compiledCopy(name, rule);
      else if (GUARDS[name]) copy[name] = new GuardedRule(rule.source, rule.flags + 'y', GUARDS[name]);
      else copy[name] = inlineRuleCopy(name, rule) ?? new StickyRule(rule.source, rule.flags + 'y');
    }
    copies.set(rules, copy);
  }
  return copy;
}

interface TokenizerRules {
  other: unknown;
  block: RuleSet;
  inline: RuleSet;
}

/** The rules object a lexer's tokenizer works with (marked makes a fresh one per lexer). */
export function lexerRules(lexer: Lexer): TokenizerRules {
  return (lexer as unknown as { tokenizer: { rules: TokenizerRules } }).tokenizer.rules;
}

/**
 * Lines added one by one to a text or paragraph token: marked appends each to the token's raw
 * source after asking whether it ends in a line break, and that question makes the engine copy
 * the whole raw source into one piece first, so a list item of thousands of lines cost their
 * square. While a block text is lexed, a long raw source of the last token is kept in the
 * block's frame but for its last character (all the question reads), and put back whole when
 * the block text is done. Nothing reads a token's raw source before then but that question.
 */
const HELD_RAW_MIN = 256;

function holdRaw(frame: BlockFrame, token: { type?: string; raw: string } | undefined): void {
  if (!token || (token.type !== 'text' && token.type !== 'paragraph') || token.raw.length < HELD_RAW_MIN) return;
  const held = (frame.held ??= new Map());
  let pieces = held.get(token);
  if (!pieces) held.set(token, (pieces = []));
  pieces.push(token.raw.slice(0, -1));
  token.raw = token.raw.slice(-1);
}

function restoreHeld(frame: BlockFrame): void {
  if (!frame.held) return;
  for (const [token, pieces] of frame.held) token.raw = pieces.join('') + token.raw;
  frame.held = null;
}

type LexerState = { state: { lastToken?: { type?: string; raw: string } } };
type PatchedTokenizer = Tokenizer & { lexer: Lexer & LexerState };
const linearLexers = new WeakSet<Lexer>();
const patchedTokenizers = new WeakSet<Tokenizer>();

/**
 * The list rule for a tokenizer: the linear one while a linear lexer uses it, marked's own
 * otherwise (lexers of the same options share their tokenizer).
 */
export function listRule(tokenizer: Tokenizer, src: string): Tokens.List | undefined {
  return linearLexers.has(tokenizer.lexer) ? linearList.call(tokenizer, src) : Tokenizer.prototype.list.call(tokenizer, src);
}

/**
 * Has a tokenizer, while a linear lexer uses it, note its setext rule's input, hold the raw
 * source of the last token at every block step (the space rule is tried first at each), skip
 * the table rule where no delimiter row follows the first line and the emphasis rule where
 * nothing can close its opener, and run the linear list rule and the table rule with bounded
 * padding (`tableTokenizer`) where it runs marked's own.
 */
function patchTokenizer(tokenizer: PatchedTokenizer): void {
  if (patchedTokenizers.has(tokenizer)) return;
  patchedTokenizers.add(tokenizer);
  const lheading = tokenizer.lheading;
  tokenizer.lheading = function (this: PatchedTokenizer, src: string) {
    const frame = linearLexers.has(this.lexer) ? blockFrame : null;
    if (frame) frame.rest = src;
    try {
      return lheading.call(this, src);
    } finally {
      if (frame) frame.rest = null;
    }
  };
  const space = tokenizer.space;
  tokenizer.space = function (this: PatchedTokenizer, src: string) {
    if (blockFrame && linearLexers.has(this.lexer)) holdRaw(blockFrame, this.lexer.state.lastToken);
    return space.call(this, src);
  };
  const table = tokenizer.table;
  const ownTable = table === Tokenizer.prototype.table;
  tokenizer.table = function (this: PatchedTokenizer, src: string) {
    if (!linearLexers.has(this.lexer)) return table.call(this, src);
    if (!mayTableHere(src)) return undefined;
    return ownTable ? boundedTable.call(this, src) : table.call(this, src);
  };
  const emStrong = tokenizer.emStrong;
  tokenizer.emStrong = function (this: PatchedTokenizer, src: string, maskedSrc: string, prevChar?: string) {
    if (linearLexers.has(this.lexer) && !mayCloseEmphasis(this.rules.inline as unknown as RuleSet, maskedSrc, src)) return undefined;
    return emStrong.call(this, src, maskedSrc, prevChar);
  };
  if (tokenizer.list === Tokenizer.prototype.list) {
    tokenizer.list = function (this: Tokenizer, src: string) {
      return listRule(this, src);
    };
  }
}

/**
 * A lexer with the options given whose block and inline rules are the sticky copies, and whose
 * inline lexing of a block first notes what the block's text holds (for `FactGuardedRule`).
 */
export function linearLexer(options: MarkedOptions): Lexer {
  const lexer = new Lexer(options);
  const rules = lexerRules(lexer);
  rules.block = stickyRuleSet(rules.block);
  rules.inline = stickyRuleSet(rules.inline);
  // Each block text lexed has its own searches; the setext rule's input is noted while the
  // lexer's own step tries it.
  const blockTokens = lexer.blockTokens.bind(lexer) as (src: string, tokens?: Token[], lastParagraphClipped?: boolean) => Token[];
  (lexer as unknown as { blockTokens: typeof blockTokens }).blockTokens = (src, tokens, lastParagraphClipped) => {
    const outer = blockFrame;
    const frame = enterFrame();
    blockFrame = frame;
    frameDepth++;
    try {
      return blockTokens(src, tokens, lastParagraphClipped);
    } finally {
      frameDepth--;
      restoreHeld(frame);
      blockFrame = outer;
    }
  };
  linearLexers.add(lexer);
  patchTokenizer((lexer as unknown as { tokenizer: PatchedTokenizer }).tokenizer);
  const inlineTokens = lexer.inlineTokens.bind(lexer);
  const tokenizer = (lexer as unknown as { tokenizer: Tokenizer }).tokenizer;
  const own = { emStrong: tokenizer.emStrong, del: tokenizer.del };
  lexer.inlineTokens = (src: string, tokens?: Token[]) => {
    const { emStrong, del } = tokenizer;
    const rules = mayHoldDelimiters(src) ? own : Tokenizer.prototype;
    tokenizer.emStrong = rules.emStrong;
    tokenizer.del = rules.del;
    try {
      return withInlineFacts(src, inlineTokens, tokens);
    } finally {
      tokenizer.emStrong = emStrong;
      tokenizer.del = del;
    }
  };
  return lexer;
}

/**
 * Whether an inline text holds a delimiter of emphasis or strikethrough ("*", "_", "~").
 *
 * Before lexing a text, marked masks in a copy of it the links, code spans, tags and escapes
 * that no delimiter inside can match across: for a text holding a delimiter, or for every text
 * when its tokenizer's emphasis or strikethrough rule is not its own, as they are here. Only
 * those two rules read the masked copy, and without a delimiter in the text neither matches
 * at any step, whichever form runs: for such a text the lexer runs marked's own forms, and the
 * copy (a third of the allocation of the text's lexing) is not made. Each text (an inner one,
 * such as a link's, too) is lexed with the forms it calls for, and the ones before come back.
 */
function mayHoldDelimiters(src: string): boolean {
  return src.includes('*') || src.includes('_') || src.includes('~');
}

/** Lexes like `new Marked(options).lexer(src)`, in time linear in the length of the source. */
export function lexLinear(src: string, options: MarkedOptions): TokensList {
  return linearLexer(options).lex(src);
}
