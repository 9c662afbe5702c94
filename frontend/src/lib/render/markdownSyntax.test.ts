import { Marked, type Token } from 'marked';
import { describe, expect, it } from 'vitest';
import { lexLinear } from './linearLexer';
import { marked } from './markdownSyntax';

// The inline formula rule as an inline extension of marked's: what the dialect's escape and
// text rules must give the same tokens as.
const INLINE_MATH = /^\$([^$\n\r]+?)\$/;
const asExtension = new Marked({
  gfm: true,
  extensions: [
    {
      name: 'inlineKatex',
      level: 'inline',
      start(src: string) {
        const at = src.indexOf('$');
        return at < 0 ? undefined : at;
      },
      tokenizer(src: string) {
        const m = INLINE_MATH.exec(src);
        if (!m || /^\s|\s$/.test(m[1])) return undefined;
        return { type: 'inlineKatex', raw: m[0], text: m[1].trim() };
      },
    },
  ],
});

/** The tokens without what only the dialect adds to blocks (formulas in displays are not asked here). */
const plain = (tokens: Token[]) => JSON.parse(JSON.stringify(tokens));

describe('inline formulas lex as the inline extension would', () => {
  it.each([
    'a $x$ b',
    'a$x$b',
    '$x$$y$',
    '$x$ $ y$ $z $',
    '*$x$* **a $y$ b** _$z$_',
    '[$x$](u) ![$y$](i.png)',
    '\\$x$ and $x\\$',
    '`$x$` and $`y`$',
    '<b>$x$</b> <span title="$y$">z</span>',
    'www.example.com$x$ a@b.co$y$ https://x.org/$z$',
    '$x\ny$ and $a\n$',
    'costs $5 and $6',
    '$',
    '$$',
    'a $x$\n\n- $y$ item\n\n> $z$ quote\n\n| $a$ | b |\n|---|---|\n| c | $d|e$ |',
    '# $h$\n\ntext &#36;x$ and $x&#36;',
  ])('%j', (source) => {
    expect(plain(lexLinear(source, marked.defaults))).toEqual(plain(asExtension.lexer(source)));
  });
});
