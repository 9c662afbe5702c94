// Inline rules whose look-aheads read the rest of the text: marked's text, url, tag and link
// rules. Each try of them reads ahead for an "@" ending an address, a "-->" ending a comment or
// the "](" and ")" of a link, and the lexer tries them at every step of a text, so a long text
// cost its square. What the text being lexed holds is noted once per text (`withInlineFacts`),
// and each rule here decides from those notes, and from tables of the text's address runs made
// once, where the full rule can match; elsewhere a form of it without that look-ahead (or no
// try at all) gives marked's own match.

import { Lexer } from 'marked';
import { lookbehindFreeText, stopAtRunStart } from './compiledRules';
import { PlainLinkRule, StickyRule, topLevelAlternatives } from './stickyRules';

/**
 * Whether a reference link "[text][label]" may start here: its source holds "]" and "["
 * with nothing but white space between them (none in the usual rule, any in pedantic mode).
 */
export function mayReferenceLink(input: string): boolean {
  return input.includes('][') || (input.includes(']') && /\]\s+\[/.test(input));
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
  /** Where the last "-->" starts, -1 without one; UNKNOWN until a step starts with "<". */
  commentEnd: number;
  /** Whether the text may hold a link, a reference link; null until a step starts with "[" or "!". */
  link: boolean | null;
  reference: boolean | null;
  /** How many steps of the text the emphasis rule was tried at (see `mayCloseEmphasis`). */
  emphasisTries: number;
  /** The length of the rest of `src` at the lexer's current step: noted by the rule for an emphasis opener (or, where that rule is skipped, by `mayCloseEmphasis`), tried at every step that reaches the text rule, and taken by the text rule. */
  restLength: number;
  /** Tables of the address runs, made when the text rule first needs them. */
  runs: AddressRuns | null;
  /** For characters searched with `indexInRest`: where the next one was found (-1: none further). */
  found: Map<string, number>;
  /** For each "@" a bare address may end at: whether a domain follows it. */
  domains: Map<number, boolean> | null;
  /** The runs of emphasis delimiters that may close, in the masked text an emphasis rule was last given. */
  closers: EmphasisClosers | null;
}
let facts: InlineFacts | null = null;

/** Not looked for yet. */
const UNKNOWN = -2;

/** Notes what a text holds in a facts object (one of `factsByDepth`, used again for each text). */
function noteFacts(f: InlineFacts, src: string): InlineFacts {
  f.src = src;
  f.at = src.includes('@');
  // Read when first asked: each is a search through the whole text, and most texts are never
  // at a step where a comment or a link can start.
  f.commentEnd = UNKNOWN;
  f.link = f.reference = null;
  f.emphasisTries = 0;
  f.restLength = -1;
  // Made when first needed: most texts (a table's cells, a list item's words) need neither.
  f.runs = null;
  if (f.found.size > 0) f.found.clear();
  f.domains = null;
  f.closers = null;
  return f;
}

/** Whether the text holds a "](" after its first "]", and a ")": a link's every match does. */
function linkAhead(f: InlineFacts): boolean {
  if (f.link === null) {
    const close = f.src.indexOf(']');
    f.link = close >= 0 && f.src.includes('](', close) && f.src.includes(')');
  }
  return f.link;
}

/** Whether the text may hold a reference link (`mayReferenceLink`). */
function referenceAhead(f: InlineFacts): boolean {
  return (f.reference ??= mayReferenceLink(f.src));
}

/** Whether an input starts with "[" or "!": every match of marked's link and reference-link rules does. */
const mayStartLink = (input: string) => {
  const c = input.charCodeAt(0);
  return c === 91 || c === 33;
};

/**
 * The facts objects of the texts being lexed, by how deep their text lies inside another (a
 * link's text inside its paragraph's): a document has tens of thousands of inline texts (every
 * table cell is one), and each depth's object serves them all in turn.
 */
const factsByDepth: InlineFacts[] = [];
let factsDepth = 0;

/**
 * `rest.indexOf(char)` for a rest of the inline text being lexed (what an extension's start
 * function is given at every step). The lexer only moves forward in its text, so the next
 * occurrence found at one step still is the next one at later steps until it is passed: the
 * text is searched once, not once per step.
 */
export function indexInRest(char: string, rest: string, from = 0): number {
  const f = facts;
  const start = f && rest.length > from ? restStart(f, rest, from) : -1;
  if (!f || start < 0) return rest.indexOf(char, from);
  const found = f.found;
  let next = found.get(char);
  if (next === undefined || (next >= 0 && next < start)) {
    next = f.src.indexOf(char, start);
    found.set(char, next);
  }
  return next < 0 ? -1 : next - start + from;
}

/**
 * Where the part from `from` on of an input that is the rest of the text being lexed starts in
 * that text; -1 when it is not such a rest.
 */
function restStart(f: InlineFacts, input: string, from = 0): number {
  const start = f.src.length - input.length + from;
  return start >= from && f.src.charCodeAt(start) === input.charCodeAt(from) ? start : -1;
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
    super(source, flags, lookbehindFreeText(source) ?? source);
  }

  private plainMatch(input: string): RegExpExecArray | null {
    this.plain.lastIndex = 0;
    return stopAtRunStart(this.plain.exec(input), input);
  }

  exec(input: string): RegExpExecArray | null {
    const f = facts;
    if (f && !f.at) return this.plainMatch(input);
    // The text rule's input is the rest at the lexer's step, or its start when an extension may begin further on.
    const start = f && f.restLength >= input.length ? f.src.length - f.restLength : -1;
    if (f) f.restLength = -1;
    if (!f || input.length === 0 || start < 0 || f.src.charCodeAt(start) !== input.charCodeAt(0)) return stopAtRunStart(super.exec(input), input);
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

/**
 * marked's text rule as `TextRule`, or the plain sticky copy where its source is not the
 * expected one. Both forms run without their lookbehinds (`lookbehindFreeText`).
 */
function textRule(rule: RegExp): RegExp {
  const rest = without(rule.source, TEXT_EMAIL_PARTS);
  const flags = rule.flags + 'y';
  if (rest === null) return new StickyRule(rule.source, flags);
  return new TextRule(rule.source, flags, new RegExp(lookbehindFreeText(rest) ?? rest, flags));
}

/**
 * Whether no comment can start where the input starts: every comment ("<!-->", "<!--->" and
 * "<!--…-->") holds a "-->" that starts two characters or more after it.
 */
function noCommentAhead(f: InlineFacts, input: string): boolean {
  // Not at a tag: the rule's every alternative starts with "<".
  if (input.charCodeAt(0) !== 60) return true;
  const start = restStart(f, input);
  if (start >= 0 && f.commentEnd === UNKNOWN) f.commentEnd = f.src.lastIndexOf('-->');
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
    const domains = (f.domains ??= new Map());
    let domain = domains.get(at);
    if (domain === undefined) {
      this.domain.lastIndex = at + 1;
      domain = this.domain.test(f.src);
      domains.set(at, domain);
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
    if (facts && !(mayStartLink(input) && linkAhead(facts))) return null;
    return super.exec(input);
  }
}

/** The link rule of marked's non-pedantic inline rule sets (the one `PlainLinkRule` stands for). */
const LINK_SOURCE = (Lexer.rules.inline.normal as unknown as { link: RegExp }).link.source;

/**
 * Lexes one inline text with its facts noted; inner calls (the text of a link or an emphasis)
 * have facts of their own for their text.
 */
export function withInlineFacts<A, T>(src: string, lex: (src: string, arg: A) => T, arg: A): T {
  const outer = facts;
  const noted = (factsByDepth[factsDepth] ??= { src: '', at: false, commentEnd: UNKNOWN, link: null, reference: null, emphasisTries: 0, restLength: -1, runs: null, found: new Map(), domains: null, closers: null });
  facts = noteFacts(noted, src);
  factsDepth++;
  try {
    return lex(src, arg);
  } finally {
    factsDepth--;
    // Nothing of this text is kept past its lexing: its tables go with it.
    noted.src = '';
    noted.runs = noted.domains = noted.closers = null;
    facts = outer;
  }
}

/** The guard of the reference-link rule: whether the text being lexed (or else the input) may hold one. */
export function mayReferenceLinkHere(input: string): boolean {
  return facts ? mayStartLink(input) && referenceAhead(facts) : mayReferenceLink(input);
}

/** This module's copy of a start-anchored inline rule of marked's, or null where it has none of its own. */
export function inlineRuleCopy(name: string, rule: RegExp): RegExp | null {
  if (name === 'link' && rule.source === LINK_SOURCE) return new GuardedLinkRule(rule.source, rule.flags + 'y');
  if (name === 'text') return textRule(rule);
  if (name === 'tag') return factGuarded(rule, [TAG_COMMENT_PART], noCommentAhead);
  if (name === 'emStrongLDelim') return new RestNotingRule(rule.source, rule.flags + 'y');
  if (name === 'url') return urlRule(rule);
  return null;
}

/**
 * marked's emphasis rule, given an opener, reads the rest of its text delimiter run by
 * delimiter run until the runs it met close the opener, and an opener that nothing closes
 * reads all of it: in "_*a_*a…" or "*_a*_a…" every opener does, so the text cost its square.
 * Only a run that can close (one its right-delimiter rule captures in its groups 1, 2, 5 or 6:
 * right-flanking, or both left- and right-flanking) ends that reading with a match; a run that
 * can only open adds to what must be closed. Each run is captured the same way in any suffix
 * of the text that holds the character before it, so the runs that can close are found once
 * per text, and an opener with none after it fails at once, as marked's rule would after
 * reading the rest.
 */
interface EmphasisClosers {
  masked: string;
  /** For "*" and "_": the start of every run that can close, in order. */
  starts: Map<string, Int32Array>;
}

/** Right-delimiter rules without their start-anchored alternatives (which only apply at a window's start, and only skip runs); null when a rule is not of the expected form. */
const closerRules = new WeakMap<RegExp, RegExp | null>();

function closerRule(rule: RegExp): RegExp | null {
  let copy = closerRules.get(rule);
  if (copy === undefined) {
    const kept = topLevelAlternatives(rule.source).filter((alt) => !alt.startsWith('^'));
    copy = new RegExp(kept.join('|'), rule.flags.includes('g') ? rule.flags : rule.flags + 'g');
    // Groups 1 to 6 must be the delimiter groups, numbered as in the rule itself.
    const groups = (source: string) => new RegExp(`${source}|`).exec('')!.length - 1;
    if (groups(rule.source) !== groups(copy.source) || groups(copy.source) < 5 || groups(copy.source) > 6) copy = null;
    closerRules.set(rule, copy);
  }
  return copy;
}

function closerStarts(rule: RegExp, masked: string): Int32Array {
  const starts: number[] = [];
  rule.lastIndex = 0;
  let match;
  while ((match = rule.exec(masked)) !== null) {
    const run = match[1] || match[2] || match[5] || match[6];
    if (run) starts.push(match.index + match[0].length - run.length);
  }
  return Int32Array.from(starts);
}

/** The steps of a text at which the emphasis rule is tried before its runs that can close are found. */
export const FREE_EMPHASIS_TRIES = 8;

/**
 * Whether the emphasis rule of `rules` may match at `src`, the rest of the inline text at the
 * lexer's step, `masked` that text as the rule sees it: false only where `src` starts with a
 * delimiter run after which no run of its character can close.
 */
export function mayCloseEmphasis(rules: Record<string, unknown>, masked: string, src: string): boolean {
  const delim = src.charCodeAt(0);
  if ((delim !== 42 && delim !== 95) || !facts) return true;
  // The first openers of a text go to marked's rule as they are: each reads at most the rest of
  // the text, a bounded number of times, and most texts have no more openers than that.
  if (facts.emphasisTries++ < FREE_EMPHASIS_TRIES) return true;
  const rule = closerRule((delim === 42 ? rules.emStrongRDelimAst : rules.emStrongRDelimUnd) as RegExp);
  if (!rule) return true;
  let closers = facts.closers;
  if (closers?.masked !== masked) closers = facts.closers = { masked, starts: new Map() };
  const char = src[0];
  let starts = closers.starts.get(char);
  if (!starts) closers.starts.set(char, (starts = closerStarts(rule, masked)));
  let run = 1;
  while (src.charCodeAt(run) === delim) run++;
  const from = masked.length - src.length + run;
  if (starts.length > 0 && starts[starts.length - 1] >= from) return true;
  // The rule's opener pattern, not run now, notes the rest for the text rule.
  facts.restLength = src.length;
  return false;
}
