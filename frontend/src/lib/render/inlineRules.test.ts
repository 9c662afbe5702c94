import { Lexer } from 'marked';
import { describe, expect, it, vi } from 'vitest';
import { TextRule, UrlRule } from './inlineRules';
import { renderMarkdown } from './markdown';
import { StickyRule } from './stickyRules';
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
