// marked's rules in forms the page's engine compiles, with the same matches. The engine
// compiles a pattern to machine code only when it holds no lookbehind and at most one group
// repeated at least once (`(?:…)+`, `(?:…){3,}`), and runs any other in its regexp interpreter,
// about ten times slower: the text rule, tried at most steps of every inline text, the pattern
// that masks links, code spans and tags in every inline text, and the paragraph rule were more
// than a third of a document's rendering time in the page.

/**
 * A source with each non-capturing group of no inner group repeated at least `n` times (`+`,
 * `{n,}`, `{n,m}`, greedy) written as `n` copies of the group followed by the group repeated
 * at least zero times: the same pattern step for step (the copies hold no capture to number
 * or reset), which the engine compiles where it has several such groups.
 */
export function unrolledCounts(source: string): string {
  let out = '';
  let i = 0;
  while (i < source.length) {
    const c = source[i];
    if (c === '\\') {
      out += source.slice(i, i + 2);
      i += 2;
    } else if (c === '[') {
      const end = classEnd(source, i);
      out += source.slice(i, end);
      i = end;
    } else if (source.startsWith('(?:', i)) {
      const end = plainGroupEnd(source, i + 3);
      REPEAT.lastIndex = end;
      const repeat = end < 0 ? null : REPEAT.exec(source);
      const least = repeat ? (repeat[1] === undefined ? 1 : Number(repeat[1])) : 0;
      const most = repeat?.[2] === undefined || repeat[2] === '' ? Infinity : Number(repeat[2]);
      if (!repeat || least < 1 || least > MAX_COPIES || most < least) {
        out += '(?:';
        i += 3;
        continue;
      }
      const group = source.slice(i, end);
      out += group.repeat(least) + (most === Infinity ? group + '*' : most > least ? `${group}{0,${most - least}}` : '');
      i = end + repeat[0].length;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

/** The most copies of a group `unrolledCounts` writes. */
const MAX_COPIES = 4;
// A greedy repeat at least once: "+", "{n,}" or "{n,m}".
const REPEAT = /(?:\+|\{(\d+),(\d*)\})(?!\?)/y;

/** The end (after its "]") of the character class starting at `start`. */
function classEnd(source: string, start: number): number {
  for (let i = start + 1; i < source.length; i++) {
    if (source[i] === '\\') i++;
    else if (source[i] === ']') return i + 1;
  }
  return source.length;
}

/** The end (after its ")") of a group whose content starts at `from`, -1 when that holds a group. */
function plainGroupEnd(source: string, from: number): number {
  for (let i = from; i < source.length; i++) {
    const c = source[i];
    if (c === '\\') i++;
    else if (c === '[') i = classEnd(source, i) - 1;
    else if (c === '(') return -1;
    else if (c === ')') return i + 1;
  }
  return -1;
}

// The parts of marked's text rule that look behind: a link's protocol with no letter before
// it, and "www." after a blank, "*", "_", "~" or "(" (or at the start).
const PROTOCOL = '(?:[hH][tT][tT][pP][sS]?|[fF][tT][pP]):\\/\\/';
const LOOKBEHIND_STOPS = `|(?<![a-zA-Z])${PROTOCOL}|(?<![^\\s*_~(])www\\.|$)`;
// The same stops, each taking the character before it: one alternative more of the lazy run.
const TAKING_STOPS = `|$)|[^a-zA-Z](?=${PROTOCOL})|[\\s*_~(](?=www\\.)`;
const PROTOCOL_AT = new RegExp(PROTOCOL, 'y');
const BEFORE_WWW = /[\s*_~(]/;
const isAsciiLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

/**
 * The source of marked's text rule (or of a form of it: each holds the two lookbehind stops
 * once) without a lookbehind, null when it is not of that form. Its match, given to
 * `stopAtRunStart`, is the rule's.
 *
 * The rule's lazy run ends at the first place where one of its stops matches. A stop that looks
 * behind, at a place after the run's first character, is the stop "that character is not a
 * letter (or is a blank, …) and the protocol (or "www.") follows" one place earlier, where the
 * run may end with that character taken: every other stop that takes a character also ends the
 * match one place further, and the stops that take none are tried first. At the run's start,
 * right after the rule's first group, nothing is left to take: see `stopAtRunStart`.
 */
export function lookbehindFreeText(source: string): string | null {
  return source.split(LOOKBEHIND_STOPS).length === 2 ? source.replace(LOOKBEHIND_STOPS, TAKING_STOPS) : null;
}

/**
 * A match of the text rule's lookbehind-free form made the rule's own: cut at the run's start
 * where a lookbehind stop matches there. The run starts right after the rule's first group
 * (group 1), one character or a run of one character: the one before the run has the kind of
 * the input's first. A match of the rule itself is given back as it is (it never runs past a
 * stop there).
 */
export function stopAtRunStart(match: RegExpExecArray | null, input: string): RegExpExecArray | null {
  const first = match?.[1];
  if (!match || first === undefined || match[0].length <= first.length) return match;
  const start = first.length;
  const c = input.charCodeAt(0);
  PROTOCOL_AT.lastIndex = start;
  if ((!isAsciiLetter(c) && PROTOCOL_AT.test(input)) || (input.startsWith('www.', start) && BEFORE_WWW.test(input[0]))) match[0] = input.slice(0, start);
  return match;
}

// The lookbehind of marked's pattern for what the inline lexer masks: a code span does not
// start right after a backtick.
const NOT_AFTER_BACKTICK = '(?<!`)';
// Where a match of that pattern can start: a "[" (a link), a "<" (a tag) or a run of backticks
// (a code span starts at the run's first).
const SKIP_START = /[[<]|`+/g;

/**
 * marked's pattern of the blocks the inline lexer masks ("[text](destination)", code spans,
 * tags), global, with the same matches (at the same places, with the same groups) found
 * without a lookbehind: the places where a match can start are found first, and the pattern
 * without its lookbehind is tried at each, sticky, where that lookbehind holds. Its `exec` and
 * `matchAll` are what the lexer uses.
 */
export class BlockSkipRule extends RegExp {
  private readonly at: RegExp;

  private constructor(source: string, flags: string, at: string) {
    super(source, flags);
    this.at = new RegExp(at, flags.replace('g', '') + 'y');
  }

  /** The rule for marked's pattern; null when that is not global or does not hold the one lookbehind. */
  static of(rule: RegExp): BlockSkipRule | null {
    if (!rule.global || rule.sticky || rule.source.split(NOT_AFTER_BACKTICK).length !== 2) return null;
    const at = rule.source.replace(NOT_AFTER_BACKTICK, '');
    return /\(\?<[=!]/.test(at) ? null : new BlockSkipRule(rule.source, rule.flags, at);
  }

  private matchFrom(input: string, from: number): RegExpExecArray | null {
    for (SKIP_START.lastIndex = from; ; ) {
      const start = SKIP_START.exec(input);
      if (!start) return null;
      const at = start.index;
      const next = at + start[0].length;
      // Inside a run of backticks (where the search began) no code span starts.
      if (input.charCodeAt(at) === 96 && at > 0 && input.charCodeAt(at - 1) === 96) {
        SKIP_START.lastIndex = next;
        continue;
      }
      this.at.lastIndex = at;
      const match = this.at.exec(input);
      if (match) return match;
      // A run of backticks: no code span starts after its first.
      SKIP_START.lastIndex = input.charCodeAt(at) === 96 ? next : at + 1;
    }
  }

  exec(input: string): RegExpExecArray | null {
    const match = this.lastIndex <= input.length ? this.matchFrom(input, this.lastIndex) : null;
    this.lastIndex = match ? match.index + match[0].length : 0;
    return match;
  }

  *[Symbol.matchAll](input: string): Generator<RegExpExecArray, undefined, unknown> {
    for (let from = this.lastIndex, match; from <= input.length && (match = this.matchFrom(input, from)); ) {
      // After an empty match (the pattern has none) the search goes on one place further.
      from = match.index + Math.max(match[0].length, 1);
      yield match;
    }
    return undefined;
  }
}

/**
 * A rule of marked's that is not start-anchored in a form the engine compiles: the pattern of
 * masked blocks as `BlockSkipRule`, any other with its repeated groups unrolled (the rule
 * itself where nothing changes).
 */
export function compiledCopy(name: string, rule: unknown): unknown {
  if (!(rule instanceof RegExp)) return rule;
  if (name === 'blockSkip') return BlockSkipRule.of(rule) ?? rule;
  return compiledForm(rule);
}

/** A rule with its repeated groups unrolled (`unrolledCounts`; the rule itself where nothing changes). */
export function compiledForm(rule: RegExp): RegExp {
  const source = unrolledCounts(rule.source);
  return source === rule.source ? rule : new RegExp(source, rule.flags);
}
