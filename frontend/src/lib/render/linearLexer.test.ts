import { createRequire } from 'node:module';
import { Lexer, Marked } from 'marked';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { isStartAnchored, lexerRules, lexInSteps, lexLinear, linearLexer, maySetextHeading, PlainLinkRule, StickyRule, TextRule, topLevelAlternatives, UrlRule } from './linearLexer';
import { marked as appMarked } from './markdownSyntax';
import { renderMarkdown } from './markdown';
import { largeDocument } from './testDocuments';
import { CONFIGS, expectSameLexing, randomTexts } from './sameLexing';

const require = createRequire(import.meta.url);
// The spec shows tabs as "→".
const specExamples: { markdown: string; number: number }[] = require('commonmark-spec').tests.map(
  (t: { markdown: string; number: number }) => ({ ...t, markdown: t.markdown.replace(/→/g, '\t') }),
);

const GFM_FIXTURES = [
  '| a | b |\n|:--|--:|\n| 1 | 2 |\n| 3 |',
  '| a | b |\n| --- | --- |\n| `x \\| y` | **z** |\nnot a row\n\npara',
  'a | b\n-- | --\nc | d\n> quote',
  '| only header |\n| --- |',
  '- [ ] open\n- [x] done\n- [X] upper\n  - [ ] nested\n\n1. [ ] numbered\n2) [x] paren',
  '- [ ]\n- [x]not a task\n-  [ ] two blanks',
  '~~struck~~ ~single~ ~~ spaced ~~ ~~~three~~~ a~~b~~c',
  'www.example.com, https://example.org/a_(b)?c=d&e. mail foo@bar.example and <http://x.y>',
  'Visit www.commonmark.org/a.b. Trailing (https://x.org/path)). **www.bold.org**',
  'xmpp:foo@bar.baz/txt and mailto:a.b-c_d@a.b',
  '<div>\n*html block*\n</div>\n\n<table><tr><td>\n\n**cell**\n\n</td></tr></table>',
  '<!-- comment\nspans -->\n<?php x ?>\n<![CDATA[ y ]]>\ntext <span title="t">inline</span> <a href="#x">link</a>',
];

const DOCUMENTS = [
  // Mathematics, inline and display, with prices that are not formulas.
  '# Maths\n\nInline $a^2 + b^2 = c^2$ and prices $5 and $6.\n\n$$\n\\int_0^1 x\\,dx\n$$\n\nText $$x$$ inside.\n\n> $$\n> q\n> $$\n\n- $$y$$\n',
  // Tables with inline markup and alignment.
  '## Table\n\n| name | value | note |\n|:-----|------:|:----:|\n| **a** | $x_1$ | [l](u) |\n| b | 2 | ~~no~~ |\n\nafter\n===',
  // HTML blocks, inline HTML and a raw table.
  '<details>\n<summary>More</summary>\n\nHidden *text*.\n\n</details>\n\n<table>\n<tr><td>1</td></tr>\n</table>\n\nA <kbd>Ctrl</kbd> key.\n\n<script>alert(1)</script>\n',
  // Reference links, definitions with titles, images, setext headings after definitions.
  '[a][ref] and [b] and ![img][pic] and [missing][nope]\n\n[ref]: https://example.org "Title"\n[b]: </relative path> \'t\'\n[pic]: images/p.png\n\n[ref2]: x\nSetext\n---\n\n  [c]:\n  /url\n\n[c]',
  // CJK text, full-width punctuation, emphasis next to CJK.
  '# 标题\n\n中文段落，**加粗**文字和*强调*。日本語のテキスト、한국어 문장。\n\n- 列表项：:smile: 表情\n- 第二项「引用」\n\n> 引用块中的中文。\n',
  // Blockquotes, nested lists, code of both kinds, thematic breaks, hard breaks.
  '> a\n> > b\n> - c\n\n1. one\n\n   two\n2. three\n   ```js\n   x()\n   ```\n\n    indented\n\n***\n- - -\n___\n\nline  \nbreak\\\nend',
];

describe('linear lexing gives marked’s own tokens and HTML', () => {
  it.each(CONFIGS)('on every CommonMark spec example (%s)', (_name, instance) => {
    expect(specExamples.length).toBeGreaterThan(600);
    for (const example of specExamples) {
      try {
        expectSameLexing(instance, example.markdown);
      } catch (error) {
        throw new Error(`example ${example.number}: ${(error as Error).message}`);
      }
    }
  }, 120_000);

  it.each(CONFIGS)('on GFM fixtures and real-ish documents (%s)', (_name, instance) => {
    for (const src of [...GFM_FIXTURES, ...DOCUMENTS]) expectSameLexing(instance, src);
  });

  // Shapes whose inline rules once looked ahead through the whole block at every position,
  // alone and with what those rules look for ("@", "-->", "](", ")", "][") somewhere in them.
  const HOSTILE = ['_a', '<!--', '[', '*a', '~~a', '[a](', '[r]', ']'].map((unit) => unit.repeat(300));
  const FOUND = ['', ' a@b.co', ' x -->', ' [l](u)', ' [x][r]', '\n\n[r]: /u', ' mailto:a@b.co www.x.org'];
  it.each(CONFIGS)('on hostile shapes, with and without what their rules look for (%s)', (_name, instance) => {
    for (const shape of HOSTILE) for (const found of FOUND) for (const src of [shape + found, found.trim() + ' ' + shape]) expectSameLexing(instance, src);
  }, 120_000);

  it('on a large generated document, with CR LF line ends and a byte-order mark', () => {
    const doc = largeDocument(60 * 1024);
    expectSameLexing(appMarked, doc);
    expectSameLexing(appMarked, '\ufeff' + doc.replace(/\n/g, '\r\n'));
  }, 120_000);
});

describe('lexing in steps gives the same tokens as lexing at once', () => {
  /** Completes the inline content `step` top-level blocks at a time, checking the order of work. */
  function expectSameInSteps(instance: Marked, src: string, step: number): void {
    const stepped = lexInSteps(src, instance.defaults);
    const count = stepped.tokens.length;
    for (let i = step - 1; i < count - 1; i += step) stepped.inlineThrough(i);
    stepped.inlineThrough(count - 1);
    const reference = lexLinear(src, instance.defaults);
    expect(stepped.tokens).toStrictEqual(reference);
    expect(stepped.tokens.links).toStrictEqual(reference.links);
  }

  it.each(CONFIGS)('on every spec example, fixture and document, one block and three blocks at a time (%s)', (_name, instance) => {
    const sources = [
      ...specExamples.map((e) => e.markdown),
      ...GFM_FIXTURES,
      ...DOCUMENTS,
      // Inline state that runs on from block to block (a link opened in raw HTML) and a
      // reference used before its definition.
      'a <a href="x">\n\nwww.inside.org\n\n</a> www.after.org [r]\n\n[r]: /later\n',
    ];
    for (const [n, src] of sources.entries()) {
      try {
        expectSameInSteps(instance, src, 1);
        expectSameInSteps(instance, src, 3);
      } catch (error) {
        throw new Error(`source ${n}: ${(error as Error).message}`);
      }
    }
  }, 120_000);

  it('leaves later blocks without inline content until they are asked for', () => {
    const stepped = lexInSteps('# one *a*\n\ntwo *b*\n', appMarked.defaults);
    const [heading, , paragraph] = stepped.tokens as unknown as { tokens: unknown[] }[];
    stepped.inlineThrough(0);
    expect(heading.tokens.length).toBeGreaterThan(0);
    expect(paragraph.tokens).toEqual([]);
    stepped.inlineThrough(2);
    expect(paragraph.tokens.length).toBeGreaterThan(0);
  });
});

describe('start-anchored rules', () => {
  it.each([
    [/^a|^b/, true],
    [/^(?:a|b)/, true],
    [/^a|b/, false],
    [/a^/, false],
    [/^a/m, false],
    [/^a/g, false],
    [/^a/y, false],
    [/^[|]b|^\|c/, true],
    [/^(a|(b|c))|^d/i, true],
    [/\^a/, false],
  ])('%s → %s', (rule, anchored) => {
    expect(isStartAnchored(rule)).toBe(anchored);
  });

  it('split only at the top level', () => {
    expect(topLevelAlternatives('^a(b|c)[|]\\||^d')).toEqual(['^a(b|c)[|]\\|', '^d']);
  });

  it('a sticky copy matches only at index 0, whatever lastIndex was left', () => {
    const rule = new StickyRule('^(?:-[\\t ]*){3,}', 'y');
    rule.lastIndex = 5;
    expect(rule.exec('- - -\n')?.[0]).toBe('- - -');
    expect(rule.exec('x- - -')).toBeNull();
    rule.lastIndex = 1;
    expect(rule.test('---')).toBe(true);
    expect('---x'.replace(rule, 'y')).toBe('yx');
  });
});

describe('the renderer lexes with the sticky copies', () => {
  const shared = [Lexer.rules.block.gfm, Lexer.rules.inline.gfm] as unknown as Record<string, unknown>[];
  afterEach(() => {
    for (const rules of shared) for (const rule of Object.values(rules)) if (rule instanceof RegExp) delete (rule as { exec?: unknown }).exec;
    vi.restoreAllMocks();
  });

  it('never runs marked’s shared anchored rules, and runs the copies of the slow ones', () => {
    // Any use of a shared start-anchored rule (exec, test, match, replace) goes through its exec.
    for (const rules of shared) {
      for (const [name, rule] of Object.entries(rules)) {
        if (!isStartAnchored(rule)) continue;
        Object.defineProperty(rule, 'exec', {
          configurable: true,
          value: () => {
            throw new Error(`shared rule ${name} was used`);
          },
        });
      }
    }
    const used = new Set<string>();
    const exec = StickyRule.prototype.exec;
    vi.spyOn(StickyRule.prototype, 'exec').mockImplementation(function (this: StickyRule, input: string) {
      used.add(this.source);
      return exec.call(this, input);
    });
    const html = renderMarkdown(DOCUMENTS.join('\n\n') + '\n\n' + GFM_FIXTURES.join('\n\n') + '\n\n---\n\nlast <http://x.y> www.a.org');
    expect(html).toContain('data-block-type="heading"');
    const block = Lexer.rules.block.gfm as unknown as Record<string, RegExp>;
    const inline = Lexer.rules.inline.gfm as unknown as Record<string, RegExp>;
    for (const rule of [block.hr, block.paragraph, block.table, block.blockquote, block.html, block.lheading, inline.url]) {
      expect(isStartAnchored(rule)).toBe(true);
      expect(used.has(rule.source)).toBe(true);
    }
  });
});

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

describe('plain links', () => {
  const original = (Lexer.rules.inline.gfm as unknown as { link: RegExp }).link;
  const LINKS = [
    '[a](b)', '[](x)', '[a]()', '[a]( b )', '[a](b )x', '[a](\tb\n)', '![alt](img/p.png) after', '[a\nb](c)',
    '[x](y)z[w](v)', '[中文](路径/文件.md)', '[a](b "t")', "[a](b 't')", '[a](b (t))', '[a](<b c>)', '[a](b(c))',
    '[a](b\\)c)', '[a\\]b](c)', '[`a`](b)', '[a [b]](c)', '[a](b\u0001)', '[a] (b)', '[a](b', '[a](b c)', '[a](b\n\nc)',
  ];

  it.each(LINKS)('%j: the same match and captures as marked’s link rule', (input) => {
    const rule = new PlainLinkRule(original.source, original.flags + 'y');
    const ours = rule.exec(input);
    const theirs = original.exec(input);
    expect(ours === null ? null : [...ours]).toEqual(theirs === null ? null : [...theirs]);
  });

  it('is the link rule of the renderer’s lexer (a future marked whose rule differs falls back to the sticky copy)', () => {
    expect(lexerRules(linearLexer(appMarked.defaults)).inline.link).toBeInstanceOf(PlainLinkRule);
    expect(lexerRules(linearLexer({ pedantic: true, gfm: false })).inline.link).not.toBeInstanceOf(PlainLinkRule);
  });

  it('matches plain links without running marked’s rule, and others with it', () => {
    const rule = new PlainLinkRule(original.source, original.flags + 'y');
    const slow = vi.spyOn(StickyRule.prototype, 'exec');
    expect(rule.exec('[the notes](notes/1.md) and more')?.[2]).toBe('notes/1.md');
    expect(slow).not.toHaveBeenCalled();
    expect(rule.exec('[a](b "t")')?.[3]).toBe('"t"');
    expect(slow).toHaveBeenCalledTimes(1);
    slow.mockRestore();
  });
});

describe('the setext-heading guard', () => {
  it.each([
    ['Title\n===', true],
    ['Title\n  ---\nmore', true],
    ['a\nb\nc\n=', true],
    ['Title\n\n===', false],
    ['Title\n \t\n---', false],
    ['Title\n    ===', false],
    ['item\n  - nested item', false],
    ['Title\n--- x', false],
    ['Title\n- - -\n\nmore', false],
    ['Title\n=== \t', true],
    ['plain paragraph\nsecond line', false],
    ['\n===', false],
    ['x', false],
  ])('%j → %s', (input, may) => {
    expect(maySetextHeading(input)).toBe(may);
  });
});

describe('searches through the rest of a block text made once per text', () => {
  // Texts of lines that start, end or interrupt blocks, in every order: inside list items and
  // quotes the lexer takes a line a step, and every step asks whether a setext heading or a
  // display formula starts ahead.
  const LINES = ['- a', '  b', '1. x', 'text', '===', '---', '  ===', '', '$$', '$$x$$', 'a $$ b', '> q', '[r]: /u', '    code', '```', '# h', '<div>', 'a | b', '|-|-|', '  - c', '\t- d'];
  const texts = randomTexts(LINES, 300, 30, 11);
  it.each(CONFIGS)('give marked’s tokens on texts of block lines (%s)', (_name, instance) => {
    for (const text of texts) expectSameLexing(instance, text);
  }, 120_000);

  const lines = (count: number, line: (i: number) => string) => Array.from({ length: count }, (_, i) => line(i)).join('\n');
  it.each([
    ['a list item of many lazy lines', '- a\n' + lines(2000, (i) => `line ${i}`)],
    ['a list item of many indented lines', '- a\n' + lines(2000, (i) => `  line ${i}`)],
    ['a list item of many lines, then an underline', '- a\n' + lines(2000, (i) => `  line ${i}`) + '\n  ---\n'],
    ['a list item of many lines, then a display formula', '- a\n' + lines(2000, (i) => `  line ${i}`) + '\n  $$x$$\n'],
  ])('%s: the same tokens, each search run a few times only', (_name, src) => {
    const setext: number[] = [];
    const exec = RegExp.prototype.exec;
    const indexOf = String.prototype.indexOf;
    let blankSearches = 0;
    vi.spyOn(RegExp.prototype, 'exec').mockImplementation(function (this: RegExp, input: string) {
      if (this.source.startsWith('\\n(?:[ \\t]*\\n| {0,3}(?:=+|-+)')) setext.push(1);
      return exec.call(this, input);
    });
    vi.spyOn(String.prototype, 'indexOf').mockImplementation(function (this: string, search: string, from?: number) {
      if (search === '\n\n' || search === '$$') blankSearches++;
      return indexOf.call(this, search, from);
    });
    const ours = lexLinear(src, appMarked.defaults);
    vi.restoreAllMocks();
    expect(ours).toStrictEqual(appMarked.lexer(src));
    expect(setext.length).toBeLessThan(20);
    expect(blankSearches).toBeLessThan(20);
  });
});
