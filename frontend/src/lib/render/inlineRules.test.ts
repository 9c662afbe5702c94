import { Lexer } from 'marked';
import { describe, expect, it, vi } from 'vitest';
import { TextRule, UrlRule } from './inlineRules';
import { renderMarkdown } from './markdown';
import { StickyRule, topLevelAlternatives } from './stickyRules';
import { CONFIGS, expectSameLexing } from './sameLexing';

describe('look-aheads decided from where the lexer stands', () => {
  // Texts made of address characters, "@", blanks, line breaks, comment ends and the stops of
  // marked's text rule, in every order: the tables must give marked's own tokens.
  const PIECES = ['a', 'B9', '*', '_', '~', '`', '@', '.', '-', ' ', '  \n', '\n', ':', '!', '(', 'mailto:', 'xmpp:', 'x@y.co', 'a@', '@b.co', '@b.', '+', 'http://', 'www.', '$', '$x$', '\\', '<', '<!--', '-->', '中'];
  const texts: string[] = [];
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  for (let i = 0; i < 400; i++) {
    let text = '';
    const length = 1 + Math.floor(random() * 40);
    for (let j = 0; j < length; j++) text += PIECES[Math.floor(random() * PIECES.length)].repeat(random() < 0.1 ? 8 : 1);
    texts.push(text);
  }
  it.each(CONFIGS)('give marked’s tokens on texts with addresses and comments (%s)', (_name, instance) => {
    for (const text of texts) expectSameLexing(instance, text);
  });

  it('never read a long run of address characters or a text without a later comment end at every step', () => {
    const tag = (Lexer.rules.inline.gfm as unknown as { tag: RegExp }).tag.source;
    const full: string[] = [];
    const exec = StickyRule.prototype.exec;
    vi.spyOn(StickyRule.prototype, 'exec').mockImplementation(function (this: StickyRule, input: string) {
      if (this instanceof TextRule || this instanceof UrlRule || this.source === tag) full.push(input.slice(0, 6));
      return exec.call(this, input);
    });
    const html = renderMarkdown('*a'.repeat(300) + '@x.co\n\n--> ' + '<!--'.repeat(300) + '\n\n' + '_a'.repeat(300) + ' a@b.co ' + '_a'.repeat(300) + '@ end');
    expect(html).toContain('x.co');
    expect(html).toContain('<a href="mailto:a@b.co">a@b.co</a>');
    // Marked's whole url rule runs only at the two bare addresses, which it takes.
    expect(full).toEqual(['a@x.co', 'a@b.co']);
    vi.restoreAllMocks();
  });
});

describe('what a text holds, read when a step first asks', () => {
  // A step asks whether a link, a reference link or a comment lies ahead only where one of
  // marked's rules for them can start: the rules' every alternative must start there.
  it.each(Object.entries(Lexer.rules.inline))('marked’s link, reference-link and tag rules start with "[", "![" or "<" (%s)', (_name, rules) => {
    const { link, reflink, tag } = rules as unknown as Record<string, RegExp>;
    for (const rule of [link, reflink]) expect(topLevelAlternatives(rule.source).every((alt) => alt.startsWith('^!?\\['))).toBe(true);
    expect(topLevelAlternatives(tag.source).every((alt) => alt.startsWith('^<'))).toBe(true);
  });

  // Links of each kind, their parts alone, comments and tags, and runs of emphasis openers
  // beyond the ones tried before the runs that can close are found.
  const PIECES = ['[a](b)', '![i](j "t")', '[r]', '[r][]', '[x][r]', '] [', '](', '[', ']', '(', ')', '<!--', '-->', '<b>', '</b>', '*', '_', '**', '__', '*a*', '_a_', 'a', ' ', '\n', '`c`', '\\'];
  let seed = 3;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const texts = Array.from({ length: 300 }, () => {
    let text = '[r]: /u\n\n';
    const length = 1 + Math.floor(random() * 60);
    for (let j = 0; j < length; j++) text += PIECES[Math.floor(random() * PIECES.length)].repeat(random() < 0.1 ? 12 : 1);
    return text;
  });
  it.each(CONFIGS)('give marked’s tokens on texts of links, comments and emphasis (%s)', (_name, instance) => {
    for (const text of texts) expectSameLexing(instance, text);
  });
});
