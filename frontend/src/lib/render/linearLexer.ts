// Linear lexing in JavaScriptCore. Some of marked's rules (counted groups with a non-zero
// minimum such as `(?:-[\t ]*){3,}`, lookbehind) are run by the engine's regexp interpreter,
// which tries a `^`-anchored pattern at every position of its input before it reports no
// match. marked runs its block rules on the whole rest of the document at every block, so
// lexing became quadratic in the page. A sticky copy of such a rule, executed from index 0,
// is tried at index 0 only: without the `m` flag `^` can match nowhere else, so the sticky
// copy finds the same match with the same captures. The copies replace the rules in the
// lexer's own rules object; marked's shared rules and other lexers are left as they are.

import { Lexer, type MarkedOptions, type TokensList } from 'marked';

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

type RuleSet = Record<string, unknown>;
const copies = new WeakMap<RuleSet, RuleSet>();

/** A copy of a rule set with every start-anchored rule replaced by its sticky copy (made once per set). */
export function stickyRuleSet(rules: RuleSet): RuleSet {
  let copy = copies.get(rules);
  if (!copy) {
    copy = {};
    for (const [name, rule] of Object.entries(rules)) {
      copy[name] = isStartAnchored(rule) ? new StickyRule(rule.source, rule.flags + 'y') : rule;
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

/** A lexer with the options given whose block and inline rules are the sticky copies. */
export function linearLexer(options: MarkedOptions): Lexer {
  const lexer = new Lexer(options);
  const rules = lexerRules(lexer);
  rules.block = stickyRuleSet(rules.block);
  rules.inline = stickyRuleSet(rules.inline);
  return lexer;
}

/** Lexes like `new Marked(options).lexer(src)`, in time linear in the length of the source. */
export function lexLinear(src: string, options: MarkedOptions): TokensList {
  return linearLexer(options).lex(src);
}
