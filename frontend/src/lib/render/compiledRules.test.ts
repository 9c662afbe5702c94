import { Lexer } from 'marked';
import { describe, expect, it } from 'vitest';
import { BlockSkipRule, lookbehindFreeText, stopAtRunStart, unrolledCounts } from './compiledRules';
import { lexerRules, linearLexer } from './linearLexer';
import { marked as appMarked } from './markdownSyntax';

/** Texts of `count` pieces picked at random (a fixed seed), some repeated eight times. */
function randomTexts(pieces: string[], count: number, most: number, seed: number): string[] {
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const texts: string[] = [];
  for (let i = 0; i < count; i++) {
    let text = '';
    const length = 1 + Math.floor(random() * most);
    for (let j = 0; j < length; j++) text += pieces[Math.floor(random() * pieces.length)].repeat(random() < 0.1 ? 8 : 1);
    texts.push(text);
  }
  return texts;
}

/** What a match is made of: its place, its text, its groups. */
const shape = (match: RegExpExecArray | null) => match && { index: match.index, groups: [...match] };

const LOOKBEHIND = /\(\?<[=!]/;

describe('groups repeated at least once, unrolled', () => {
  it.each([
    ['(?:-[\\t ]*){3,}', '(?:-[\\t ]*)(?:-[\\t ]*)(?:-[\\t ]*)(?:-[\\t ]*)*'],
    ['(?:a|b)+c', '(?:a|b)(?:a|b)*c'],
    ['(?:\\\\[\\s\\S]|[^\\[\\]\\\\]){1,999}', '(?:\\\\[\\s\\S]|[^\\[\\]\\\\])(?:\\\\[\\s\\S]|[^\\[\\]\\\\]){0,998}'],
    ['(?:a){2,2}', '(?:a)(?:a)'],
    // Lazy, at most, exactly, or holding a group (a capture to number): left as they are.
    ['(?:a)+?', '(?:a)+?'],
    ['(?:a){0,3}', '(?:a){0,3}'],
    ['(?:a){2}', '(?:a){2}'],
    ['(?:(a)|b)+', '(?:(a)|b)+'],
    ['(?:(?:a)+b)+', '(?:(?:a)(?:a)*b)+'],
    ['(?:a){9,}', '(?:a){9,}'],
    // Parentheses escaped or in a class are not groups.
    ['[(?:a)+]', '[(?:a)+]'],
    ['\\(?:a)+', '\\(?:a)+'],
    ['(?:[)\\]]x)+', '(?:[)\\]]x)(?:[)\\]]x)*'],
  ])('%s → %s', (source, unrolled) => {
    expect(unrolledCounts(source)).toBe(unrolled);
  });

  // Every start-anchored rule of marked's, unrolled, on lines of Markdown of every kind.
  const LINES = ['- - -', '***', '_ _ _ x', '# h', 'text', '> q', '    code', '```js', '~~~', '1. item', '* item', '<div>', '<!-- c -->', '| a | b |', '|-|-|', '[r]: /u "t"', '', ' ', '===', '---', 'a  ', '\t- x', '<script>', '</script>', '$$', '[a](b)', '`c`'];
  const texts = randomTexts(LINES.map((line) => line + '\n'), 400, 12, 5);
  const sets = [
    ...Object.entries(Lexer.rules.block).map(([name, rules]) => [`block ${name}`, rules]),
    ...Object.entries(Lexer.rules.inline).map(([name, rules]) => [`inline ${name}`, rules]),
  ] as [string, Record<string, unknown>][];
  const matches = (rule: RegExp, text: string) => (rule.global ? [...text.matchAll(rule)].map(shape) : shape(rule.exec(text)));
  it.each(sets)('match as marked’s own rules (%s)', (_name, rules) => {
    let unrolled = 0;
    for (const rule of Object.values(rules)) {
      if (!(rule instanceof RegExp)) continue;
      const source = unrolledCounts(rule.source);
      if (source === rule.source) continue;
      unrolled++;
      const copy = new RegExp(source, rule.flags);
      for (const text of texts) expect(matches(copy, text)).toEqual(matches(rule, text));
    }
    expect(unrolled).toBeGreaterThan(0);
  });
});

describe('the text rule without lookbehinds', () => {
  const text = (Lexer.rules.inline.gfm as unknown as { text: RegExp }).text;
  const sticky = new RegExp(text.source, 'y');
  const free = new RegExp(lookbehindFreeText(text.source)!, 'y');
  const textMatch = (rule: RegExp, input: string) => {
    rule.lastIndex = 0;
    return rule.exec(input);
  };

  it('holds none', () => {
    expect(LOOKBEHIND.test(text.source)).toBe(true);
    expect(LOOKBEHIND.test(free.source)).toBe(false);
  });

  // The stops that look behind, right after the first character (the run's start) and further
  // on, after characters that allow them and characters that do not.
  it.each([
    ['(http://x', '('],
    ['Ahttp://x', 'Ahttp://x'],
    ['*www.x', '*'],
    ['awww.x', 'awww.x'],
    ['``ftp://x', '``'],
    ['~~www.x', '~~'],
    ['a b http://x', 'a b '],
    ['a bhttp://x', 'a bhttp://x'],
    ['a (www.x', 'a ('],
    ['a.www.x', 'a.www.x'],
    ['1HTTPS://x', '1'],
    ['\u00a0www.x', '\u00a0'],
    ['中http://x', '中'],
  ])('%s → %s', (input, taken) => {
    expect(textMatch(sticky, input)?.[0]).toBe(taken);
    expect(stopAtRunStart(textMatch(free, input), input)?.[0]).toBe(taken);
  });

  it('without the check at the run’s start, runs past a stop there', () => {
    expect(textMatch(free, '(http://x')?.[0]).not.toBe('(');
  });

  const PIECES = ['a', 'Z', '1', ' ', '\n', '  \n', '*', '_', '~', '`', '(', '.', '@', ':', 'http://', 'HTTPS://', 'ftp://', 'www.', 'mailto:', 'xmpp:', 'x@y.co', '\\', '<', '!', '[', '中', '\u00a0'];
  const inputs = randomTexts(PIECES, 3000, 12, 17);
  it.each([
    ['the rule', text.source],
    ['the rule without its address parts', text.source.replace('[A-Za-z0-9.+-]+(?=@)|', '')],
  ])('gives the same matches as %s', (_name, source) => {
    const own = new RegExp(source, 'y');
    const rewritten = new RegExp(lookbehindFreeText(source)!, 'y');
    for (const input of inputs) expect(shape(stopAtRunStart(textMatch(rewritten, input), input))).toEqual(shape(textMatch(own, input)));
  });
});

describe('the pattern of masked blocks without a lookbehind', () => {
  const blockSkip = (Lexer.rules.inline.gfm as unknown as { blockSkip: RegExp }).blockSkip;
  const rule = BlockSkipRule.of(blockSkip)!;

  /** The matches from `from` on, found as the lexer does (exec with lastIndex moved on). */
  const all = (pattern: RegExp, input: string, from: number) => {
    const found = [];
    pattern.lastIndex = from;
    for (let match; (match = pattern.exec(input)); ) found.push({ ...shape(match), lastIndex: pattern.lastIndex });
    return { found, lastIndex: pattern.lastIndex };
  };

  it('holds none', () => {
    expect(LOOKBEHIND.test(blockSkip.source)).toBe(true);
    expect(rule).not.toBeNull();
    expect(LOOKBEHIND.test((rule as unknown as { at: RegExp }).at.source)).toBe(false);
  });

  const PIECES = ['a', ' ', '\n', '[', ']', '(', ')', '`', '``', '<', '>', '\\', '!', '"', '中', '[a](b)', '`c`', '<b>'];
  const inputs = randomTexts(PIECES, 3000, 16, 23);
  it('gives the same matches from any place', () => {
    for (const input of inputs) {
      for (const from of [0, 1, Math.floor(input.length / 2), input.length, input.length + 1]) {
        expect(all(rule, input, from)).toEqual(all(blockSkip, input, from));
        rule.lastIndex = blockSkip.lastIndex = from;
        expect([...input.matchAll(rule)].map(shape)).toEqual([...input.matchAll(blockSkip)].map(shape));
      }
    }
  });

  it('starts no code span inside a run of backticks', () => {
    for (const [input, from] of [['``a`', 1], ['x``a` `b`', 2], ['```a``', 0]] as const) {
      expect(all(rule, input, from)).toEqual(all(blockSkip, input, from));
    }
    expect(all(rule, '``a`', 1).found).toEqual([]);
  });

  it('is the one the linear lexer masks with, and no rule it runs looks behind', () => {
    const rules = lexerRules(linearLexer(appMarked.defaults));
    expect(rules.inline.blockSkip).toBeInstanceOf(BlockSkipRule);
    for (const copy of [...Object.values(rules.block), ...Object.values(rules.inline)]) {
      if (!(copy instanceof RegExp) || copy === rules.inline.blockSkip) continue;
      const own = (copy as unknown as { own?: RegExp }).own ?? copy;
      if (copy.source.includes('www')) expect(LOOKBEHIND.test(own.source)).toBe(false);
    }
  });
});
