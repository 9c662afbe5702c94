// Sticky copies of marked's start-anchored rules. Some of its rules (counted groups with a
// non-zero minimum such as `(?:-[\t ]*){3,}`, lookbehind) are run by the page engine's regexp
// interpreter, which tries a `^`-anchored pattern at every position of its input before it
// reports no match; marked runs its rules on the whole rest of the text at every step, so
// lexing became quadratic in the page. A sticky copy of such a rule, executed from index 0, is
// tried at index 0 only: without the `m` flag `^` can match nowhere else, so the copy finds the
// same match with the same captures. Here are the kinds of copy: the plain one, one that first
// checks a condition every match needs, and the link rule that matches plain links with a
// compiled pattern.

import { unrolledCounts } from './compiledRules';

/**
 * A sticky rule that always starts at index 0, whatever `lastIndex` a caller left. The match
 * runs on a plain copy of the pattern: the engines run `exec` on an instance of a subclass of
 * RegExp through their slow generic path, which cost more than the match itself on most steps.
 */
export class StickyRule extends RegExp {
  private readonly own: RegExp;

  /**
   * `own` is the pattern matched: the source, or another of the same matches; in the form the
   * page's engine compiles (`unrolledCounts`).
   */
  constructor(source: string, flags: string, own: string = source) {
    super(source, flags);
    this.own = new RegExp(unrolledCounts(own), flags);
  }

  exec(input: string): RegExpExecArray | null {
    const own = this.own;
    own.lastIndex = 0;
    return own.exec(input);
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
    return this.mayMatch(input) ? super.exec(input) : null;
  }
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
