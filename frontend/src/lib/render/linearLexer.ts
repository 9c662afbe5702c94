// Linear lexing in JavaScriptCore. Some of marked's rules (counted groups with a non-zero
// minimum such as `(?:-[\t ]*){3,}`, lookbehind) are run by the engine's regexp interpreter,
// which tries a `^`-anchored pattern at every position of its input before it reports no
// match. marked runs its block rules on the whole rest of the document at every block, so
// lexing became quadratic in the page. A sticky copy of such a rule, executed from index 0,
// is tried at index 0 only: without the `m` flag `^` can match nowhere else, so the sticky
// copy finds the same match with the same captures. The copies replace the rules in the
// lexer's own rules object; marked's shared rules and other lexers are left as they are.

import { Lexer, Tokenizer, type MarkedOptions, type Token, type Tokens, type TokensList } from 'marked';
import { linearList } from './listTokenizer';

/** A sticky rule that always starts at index 0, whatever `lastIndex` a caller left. */
export class StickyRule extends RegExp {
  exec(input: string): RegExpExecArray | null {
    this.lastIndex = 0;
    return super.exec(input);
  }
}

/** Splits a pattern at its top-level `|` (outside groups, classes and escapes). */
export function topLevelAlternatives(source: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let inClass = false;
  let start = 0;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === '\\') {
      i++;
    } else if (inClass) {
      if (c === ']') inClass = false;
    } else if (c === '[') {
      inClass = true;
    } else if (c === '(') {
      depth++;
    } else if (c === ')') {
      depth--;
    } else if (c === '|' && depth === 0) {
      parts.push(source.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(source.slice(start));
  return parts;
}

/** True for a rule that can only match at index 0: no g, m or y flag, every alternative starts with `^`. */
export function isStartAnchored(rule: unknown): rule is RegExp {
  if (!(rule instanceof RegExp) || rule.global || rule.multiline || rule.sticky) return false;
  return topLevelAlternatives(rule.source).every((alt) => alt.startsWith('^'));
}

/**
 * A sticky rule that first checks a condition every match needs, and fails at once without
 * it. For rules whose every run costs much in the engine's interpreter, even on short input.
 */
export class GuardedRule extends StickyRule {
  constructor(
    source: string,
    flags: string,
    private readonly mayMatch: (input: string) => boolean,
  ) {
    super(source, flags);
  }

  exec(input: string): RegExpExecArray | null {
    if (this.mayMatch(input)) return super.exec(input);
    this.lastIndex = 0;
    return null;
  }
}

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
  /** Tokens whose raw source is kept here in pieces while lines are added to them (see `holdRaw`). */
  held: Map<{ raw: string }, string[]>;
}
let blockFrame: BlockFrame | null = null;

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
  const last = frame.found.get(key);
  if (last && rest.length - from <= last.start) {
    if (last.at < 0) return -1;
    if (rest.length - last.at >= from) return rest.length - last.at;
  }
  const at = search(rest, from);
  frame.found.set(key, { start: rest.length - from, at: at < 0 ? -1 : rest.length - at });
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

/**
 * Whether a reference link "[text][label]" may start here: its source holds "]" and "["
 * with nothing but white space between them (none in the usual rule, any in pedantic mode).
 */
export function mayReferenceLink(input: string): boolean {
  return input.includes('][') || /\]\s+\[/.test(input);
}

// An inline link or image of the plain kind: "[text](destination)" whose text holds no
// bracket, backslash or backtick and whose destination holds no blank, parenthesis, backslash,
// control character or leading "<", then only blanks before ")". On such input marked's link
// rule has exactly one match: its lazy text group can only end at the one "]", its greedy
// destination can only stop where this pattern's stops, and no title can start before ")".
const PLAIN_LINK = /^!?\[([^[\]\\`]*)\]\([ \t\n]*((?!<)[^ \t\n\x00-\x1f\\()]+|(?=\)))[ \t\n]*\)/y;

/**
 * marked's link rule, with the plain kind of link matched by `PLAIN_LINK` (giving the same
 * match and captures, the title absent) and anything else by the rule itself. The rule's
 * nested lazy groups are interpreted by the page's engine at about 150 µs a run, even on a
 * short link; the plain pattern is compiled.
 */
export class PlainLinkRule extends StickyRule {
  exec(input: string): RegExpExecArray | null {
    PLAIN_LINK.lastIndex = 0;
    const plain = PLAIN_LINK.exec(input);
    if (!plain) return super.exec(input);
    plain.push(undefined as unknown as string);
    return plain;
  }
}

/**
 * What the inline text being lexed holds (the text of one `inlineTokens` call: every input an
 * inline rule sees while it is lexed is a part of it, and the inputs of the rules tried at one
 * step are its rest from where the lexer stands, or the start of that rest). Some rules look
 * ahead for a text that may lie anywhere after them (an "@" that ends an address, a "-->" that
 * ends a comment, the "](" and ")" of a link), so each try of them reads the rest: where the rest
 * lacks that text, they cannot match, and a form of them without that look-ahead (or no try at
 * all) gives the same tokens in linear time.
 */
interface InlineFacts {
  src: string;
  at: boolean;
  /** Where the last "-->" starts, -1 without one. */
  commentEnd: number;
  link: boolean;
  reference: boolean;
  /** The length of the rest of `src` at the lexer's current step: noted by the rule for an emphasis opener, tried at every step that reaches the text rule, and taken by the text rule. */
  restLength: number;
  /** Tables of the address runs, made when the text rule first needs them. */
  runs: AddressRuns | null;
  /** For characters searched with `indexInRest`: where the next one was found (-1: none further). */
  found: Map<string, number>;
  /** For each "@" a bare address may end at: whether a domain follows it. */
  domains: Map<number, boolean>;
}
let facts: InlineFacts | null = null;

const factsOf = (src: string): InlineFacts => ({
  src,
  at: src.includes('@'),
  commentEnd: src.lastIndexOf('-->'),
  link: src.includes('](') && src.includes(')'),
  reference: mayReferenceLink(src),
  restLength: -1,
  runs: null,
  found: new Map(),
  domains: new Map(),
});

/**
 * `rest.indexOf(char)` for a rest of the inline text being lexed (what an extension's start
 * function is given at every step). The lexer only moves forward in its text, so the next
 * occurrence found at one step still is the next one at later steps until it is passed: the
 * text is searched once, not once per step.
 */
export function indexInRest(char: string, rest: string): number {
  const f = facts;
  const start = f && rest.length > 0 ? restStart(f, rest) : -1;
  if (!f || start < 0) return rest.indexOf(char);
  let next = f.found.get(char);
  if (next === undefined || (next >= 0 && next < start)) {
    next = f.src.indexOf(char, start);
    f.found.set(char, next);
  }
  return next < 0 ? -1 : next - start;
}

/** Where an input that is the rest of the text being lexed starts in it; -1 when it is not such a rest. */
function restStart(f: InlineFacts, input: string): number {
  const start = f.src.length - input.length;
  return start >= 0 && f.src.charCodeAt(start) === input.charCodeAt(0) ? start : -1;
}

/** A rule that runs in another form (or not at all, when that is null) while the text lacks what it looks for. */
export class FactGuardedRule extends StickyRule {
  constructor(
    source: string,
    flags: string,
    private readonly lacking: (facts: InlineFacts, input: string) => boolean,
    private readonly instead: RegExp | null,
  ) {
    super(source, flags);
  }

  exec(input: string): RegExpExecArray | null {
    if (facts && this.lacking(facts, input)) {
      this.lastIndex = 0;
      if (!this.instead) return null;
      this.instead.lastIndex = 0;
      return this.instead.exec(input);
    }
    return super.exec(input);
  }
}

/** A sticky rule that notes the length of its input: the rest of the text at the lexer's step. */
class RestNotingRule extends StickyRule {
  exec(input: string): RegExpExecArray | null {
    if (facts) facts.restLength = input.length;
    return super.exec(input);
  }
}

// The characters of an address before its "@" (marked's text rule stops before a run of them
// that ends in "@"), and those of the run its first alternative takes.
const ADDRESS_CHARS = "a-zA-Z0-9.!#$%&'*+\\/=?_`{\\|}~-";
const EMAIL_CLASS = `[${ADDRESS_CHARS}]`;
const isAddressChar = charTable(/[a-zA-Z0-9.!#$%&'*+/=?_`{|}~-]/);
const isLocalChar = charTable(/[A-Za-z0-9.+-]/);
const isBareChar = charTable(/[A-Za-z0-9._+-]/);
const AT = 64;

function charTable(cls: RegExp): (code: number) => boolean {
  const table = new Uint8Array(128);
  for (let c = 0; c < 128; c++) table[c] = cls.test(String.fromCharCode(c)) ? 1 : 0;
  return (code) => code < 128 && table[code] === 1;
}

/**
 * For every position of a text: where the run of address characters from it ends, where the run
 * of `[A-Za-z0-9.+-]` from it ends, and the first position from it where a character that is
 * not an address character is followed by a run of them ending in "@" (the text's length when
 * none is).
 */
interface AddressRuns {
  address: Int32Array;
  local: Int32Array;
  /** Where the run of `[A-Za-z0-9._+-]` (a bare address before its "@") from each position ends. */
  bare: Int32Array;
  nextStop: Int32Array;
}

function addressRuns(src: string): AddressRuns {
  const n = src.length;
  const address = new Int32Array(n + 1);
  const local = new Int32Array(n + 1);
  const bare = new Int32Array(n + 1);
  const nextStop = new Int32Array(n + 1);
  address[n] = local[n] = bare[n] = nextStop[n] = n;
  for (let i = n - 1; i >= 0; i--) {
    const c = src.charCodeAt(i);
    address[i] = isAddressChar(c) ? address[i + 1] : i;
    local[i] = isLocalChar(c) ? local[i + 1] : i;
    bare[i] = isBareChar(c) ? bare[i + 1] : i;
    const stop = !isAddressChar(c) && i + 1 < n && isAddressChar(src.charCodeAt(i + 1)) && src.charCodeAt(address[i + 1]) === AT;
    nextStop[i] = stop ? i : nextStop[i + 1];
  }
  return { address, local, bare, nextStop };
}

/** A match cut to its first `length` characters (the captures stay). */
function cut(match: RegExpExecArray, length: number): RegExpExecArray {
  match[0] = match[0].slice(0, length);
  return match;
}

/**
 * marked's text rule. Its parts that look ahead for a run of address characters ending in "@"
 * read the whole run at each try, and the lexer tries the rule at every step inside such a run:
 * a long one made lexing quadratic. Here those parts are decided from tables of the runs made
 * once per text, and the rest of the rule (`plain`, the rule without those parts) runs on the
 * input up to the first place where they would end the match, so it never reads further than
 * the rule itself would. Without an "@" in the text those parts never match and `plain` alone
 * gives the same match.
 */
export class TextRule extends StickyRule {
  constructor(
    source: string,
    flags: string,
    private readonly plain: RegExp,
  ) {
    super(source, flags);
  }

  private plainMatch(input: string): RegExpExecArray | null {
    this.plain.lastIndex = 0;
    return this.plain.exec(input);
  }

  exec(input: string): RegExpExecArray | null {
    this.lastIndex = 0;
    const f = facts;
    if (f && !f.at) return this.plainMatch(input);
    // The text rule's input is the rest at the lexer's step, or its start when an extension may begin further on.
    const start = f && f.restLength >= input.length ? f.src.length - f.restLength : -1;
    if (f) f.restLength = -1;
    if (!f || input.length === 0 || start < 0 || f.src.charCodeAt(start) !== input.charCodeAt(0)) return super.exec(input);
    const src = f.src;
    const end = start + input.length;
    const runs = (f.runs ??= addressRuns(src));
    const addressAhead = (at: number) => at < end && isAddressChar(src.charCodeAt(at)) && runs.address[at] < end && src.charCodeAt(runs.address[at]) === AT;
    // "[A-Za-z0-9.+-]+(?=@)": the first alternative.
    const local = runs.local[start];
    if (local > start && local < end && src.charCodeAt(local) === AT) {
      const match = this.plainMatch(input.slice(0, 1))!;
      match[0] = input.slice(0, local - start);
      match[1] = undefined as unknown as string;
      return match;
    }
    // The first group: a run of backticks or tildes, or one other character.
    const first = input.charCodeAt(0);
    let group = 1;
    if (first === 96 || first === 126) while (group < input.length && input.charCodeAt(group) === first) group++;
    // Past the group the rule may end at once where an address run follows (after two
    // look-aheads the plain rule keeps), else at the first of its own stops or at a character
    // that is not an address character followed by a run ending in "@" (its last stop).
    let stop = -1;
    if (addressAhead(start + group)) stop = group;
    else {
      const next = runs.nextStop[start + group];
      if (next + 1 < end && runs.address[next + 1] < end) stop = next + 1 - start;
    }
    if (stop < 0) return this.plainMatch(input);
    // The plain rule up to there reads what it reads there: its look-aheads reach at most
    // eight characters, or a run of blanks and a line break.
    let reach = stop;
    while (start + reach < end && src.charCodeAt(start + reach) === 32) reach++;
    const match = this.plainMatch(input.slice(0, Math.min(input.length, reach + 9)))!;
    if (match[1] === undefined || match[0].length <= stop) return match;
    return cut(match, stop);
  }
}

// The parts of marked's text rule that look for an "@" ending an address.
const TEXT_EMAIL_PARTS = ['[A-Za-z0-9.+-]+(?=@)|', `|(?=${EMAIL_CLASS}+@)`, `|[^${ADDRESS_CHARS}](?=${EMAIL_CLASS}+@)`];
// The comment alternative of marked's tag rule.
const TAG_COMMENT_PART = '^<!--(?:-?>|[\\s\\S]*?-->)|';

/** A source without each of the parts (null unless each stands in it exactly once). */
function without(source: string, parts: string[]): string | null {
  for (const part of parts) {
    if (source.split(part).length !== 2) return null;
    source = source.replace(part, '');
  }
  return source;
}

/** A rule guarded by what the text holds, or the plain sticky copy where its source is not the expected one. */
function factGuarded(rule: RegExp, parts: string[], lacking: (f: InlineFacts, input: string) => boolean): RegExp {
  const rest = without(rule.source, parts);
  if (rest === null) return new StickyRule(rule.source, rule.flags + 'y');
  return new FactGuardedRule(rule.source, rule.flags + 'y', lacking, new RegExp(rest, rule.flags + 'y'));
}

/** marked's text rule as `TextRule`, or the plain sticky copy where its source is not the expected one. */
function textRule(rule: RegExp): RegExp {
  const rest = without(rule.source, TEXT_EMAIL_PARTS);
  if (rest === null) return new StickyRule(rule.source, rule.flags + 'y');
  return new TextRule(rule.source, rule.flags + 'y', new RegExp(rest, rule.flags + 'y'));
}

/**
 * Whether no comment can start where the input starts: every comment ("<!-->", "<!--->" and
 * "<!--…-->") holds a "-->" that starts two characters or more after it.
 */
function noCommentAhead(f: InlineFacts, input: string): boolean {
  const start = restStart(f, input);
  return start >= 0 && f.commentEnd < start + 2;
}

// The alternative of marked's url rule for a bare address: a run of these characters, "@", a domain.
const BARE_ADDRESS = '^[A-Za-z0-9._+-]+(@)';

/**
 * marked's url rule. Its alternative for a bare address reads the run of address characters
 * at each try, and the lexer tries the rule at every step inside such a run: where the text has
 * an "@" somewhere else, a long run made lexing quadratic. That alternative can match only
 * where the run from here ends in an "@" followed by a domain, the same run and domain for every
 * start inside it: the run's end comes from a table and each domain is read once. Where it
 * cannot match, the other alternatives (without any that needs an "@" where the text has
 * none) give the same match.
 */
export class UrlRule extends StickyRule {
  constructor(
    source: string,
    flags: string,
    private readonly withoutAt: RegExp,
    private readonly withoutBare: RegExp,
    private readonly domain: RegExp,
  ) {
    super(source, flags);
  }

  private other(rule: RegExp, input: string): RegExpExecArray | null {
    this.lastIndex = 0;
    rule.lastIndex = 0;
    return rule.exec(input);
  }

  exec(input: string): RegExpExecArray | null {
    const f = facts;
    if (f && !f.at) return this.other(this.withoutAt, input);
    const start = f && input.length > 0 ? restStart(f, input) : -1;
    if (!f || start < 0) return super.exec(input);
    const runs = (f.runs ??= addressRuns(f.src));
    const at = runs.bare[start];
    if (at === start || f.src.charCodeAt(at) !== AT) return this.other(this.withoutBare, input);
    let domain = f.domains.get(at);
    if (domain === undefined) {
      this.domain.lastIndex = at + 1;
      domain = this.domain.test(f.src);
      f.domains.set(at, domain);
    }
    return domain ? super.exec(input) : this.other(this.withoutBare, input);
  }
}

/** marked's url rule as `UrlRule`, or the plain sticky copy where its source is not the expected one. */
function urlRule(rule: RegExp): RegExp {
  const alternatives = topLevelAlternatives(rule.source);
  const bare = alternatives.filter((alt) => alt.startsWith(BARE_ADDRESS));
  const withoutAt = alternatives.filter((alt) => !alt.includes('@'));
  if (bare.length !== 1 || withoutAt.length === 0) return new StickyRule(rule.source, rule.flags + 'y');
  const withoutBare = alternatives.filter((alt) => !alt.startsWith(BARE_ADDRESS));
  const sticky = (parts: string[]) => new RegExp(parts.join('|'), rule.flags + 'y');
  return new UrlRule(rule.source, rule.flags + 'y', sticky(withoutAt), sticky(withoutBare), new RegExp(bare[0].slice(BARE_ADDRESS.length), rule.flags + 'y'));
}

/** marked's link rule as `PlainLinkRule`, not tried at all in a block without "](" and ")". */
class GuardedLinkRule extends PlainLinkRule {
  exec(input: string): RegExpExecArray | null {
    if (facts && !facts.link) {
      this.lastIndex = 0;
      return null;
    }
    return super.exec(input);
  }
}

/** The link rule of marked's non-pedantic inline rule sets (the one `PlainLinkRule` stands for). */
const LINK_SOURCE = (Lexer.rules.inline.normal as unknown as { link: RegExp }).link.source;

/** Rules that run with a guard: every run of them costs about a millisecond in the page. */
const GUARDS: Record<string, (input: string) => boolean> = {
  lheading: maySetextHeading,
  lheadingAfterDef: maySetextHeading,
  // Read once per block while one is lexed: a test of the rest at every position is quadratic.
  reflink: (input) => (facts ? facts.reference : mayReferenceLink(input)),
};

type RuleSet = Record<string, unknown>;
const copies = new WeakMap<RuleSet, RuleSet>();

/** A copy of a rule set with every start-anchored rule replaced by its sticky copy (made once per set). */
export function stickyRuleSet(rules: RuleSet): RuleSet {
  let copy = copies.get(rules);
  if (!copy) {
    copy = {};
    for (const [name, rule] of Object.entries(rules)) {
      if (!isStartAnchored(rule)) copy[name] = rule;
      else if (GUARDS[name]) copy[name] = new GuardedRule(rule.source, rule.flags + 'y', GUARDS[name]);
      else if (name === 'link' && rule.source === LINK_SOURCE) copy[name] = new GuardedLinkRule(rule.source, rule.flags + 'y');
      else if (name === 'text') copy[name] = textRule(rule);
      else if (name === 'tag') copy[name] = factGuarded(rule, [TAG_COMMENT_PART], noCommentAhead);
      else if (name === 'emStrongLDelim') copy[name] = new RestNotingRule(rule.source, rule.flags + 'y');
      else if (name === 'url') copy[name] = urlRule(rule);
      else copy[name] = new StickyRule(rule.source, rule.flags + 'y');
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
  let pieces = frame.held.get(token);
  if (!pieces) frame.held.set(token, (pieces = []));
  pieces.push(token.raw.slice(0, -1));
  token.raw = token.raw.slice(-1);
}

function restoreHeld(frame: BlockFrame): void {
  for (const [token, pieces] of frame.held) token.raw = pieces.join('') + token.raw;
  frame.held.clear();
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
 * source of the last token at every block step (the space rule is tried first at each), and
 * run the linear list rule where it runs marked's own.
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
    const frame: BlockFrame = { rest: null, found: new Map(), held: new Map() };
    blockFrame = frame;
    try {
      return blockTokens(src, tokens, lastParagraphClipped);
    } finally {
      restoreHeld(frame);
      blockFrame = outer;
    }
  };
  linearLexers.add(lexer);
  patchTokenizer((lexer as unknown as { tokenizer: PatchedTokenizer }).tokenizer);
  const inlineTokens = lexer.inlineTokens.bind(lexer);
  lexer.inlineTokens = (src: string, tokens?: Token[]) => {
    // Inner calls (the text of a link or an emphasis) have facts of their own for their text.
    const outer = facts;
    facts = factsOf(src);
    try {
      return inlineTokens(src, tokens);
    } finally {
      facts = outer;
    }
  };
  return lexer;
}

/** Lexes like `new Marked(options).lexer(src)`, in time linear in the length of the source. */
export function lexLinear(src: string, options: MarkedOptions): TokensList {
  return linearLexer(options).lex(src);
}

type Queued = { src: string; tokens: unknown[] };
type Nested = { type?: string; tokens?: unknown[]; items?: Nested[]; header?: Nested[]; rows?: Nested[][] };

/** A document lexed block by block: its block structure at once, inline content on demand. */
export interface SteppedLexing {
  /** The top-level tokens; their inline content is complete up to the last `inlineThrough`. */
  tokens: TokensList;
  /** Completes the inline content of the top-level tokens up to and including `index`. */
  inlineThrough(index: number): void;
}

/**
 * Lexes like `lexLinear` in two steps, so that a long document's first blocks can be shown
 * before its last ones are lexed: the block structure (and every reference definition) of the
 * whole source at once, then the inline content of top-level blocks on demand. The inline
 * queue is worked in the order marked works it, with the same state, so once every block is
 * complete the tokens are the ones `lexLinear` gives.
 */
export function lexInSteps(src: string, options: MarkedOptions): SteppedLexing {
  const lexer = linearLexer(options);
  const inner = lexer as unknown as { inlineQueue: Queued[]; state: { inRawBlock: boolean } };
  const carriageReturn = lexerRules(lexer).other as { carriageReturn: RegExp };
  const tokens = lexer.blockTokens(src.replace(carriageReturn.carriageReturn, '\n'), lexer.tokens) as TokensList;

  // Which top-level token every token array that can be queued belongs to.
  const owner = new Map<unknown[], number>();
  const collect = (token: Nested, index: number) => {
    if (token.tokens) {
      owner.set(token.tokens, index);
      for (const child of token.tokens) collect(child as Nested, index);
    }
    for (const item of token.items ?? []) collect(item, index);
    if (token.type === 'table') {
      for (const cell of token.header ?? []) collect(cell, index);
      for (const row of token.rows ?? []) for (const cell of row) collect(cell, index);
    }
  };
  tokens.forEach((token, index) => collect(token as Nested, index));

  let next = 0;
  // A queued array no top-level token holds (marked dropped it while merging) goes with the
  // entry before it, so the queue is still worked in order.
  let lastOwner = -1;
  return {
    tokens,
    inlineThrough(index) {
      const queue = inner.inlineQueue;
      while (next < queue.length) {
        const entry = queue[next];
        const belongs = owner.get(entry.tokens) ?? lastOwner;
        if (belongs > index) break;
        inner.state.inRawBlock = false;
        lexer.inlineTokens(entry.src, entry.tokens as Token[]);
        lastOwner = belongs;
        next++;
      }
      if (next >= queue.length) inner.inlineQueue = [];
    },
  };
}
