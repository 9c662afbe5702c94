// For the lexer's tests: marked configured as the renderer and in the other configurations a
// rule set exists for, the check that the linear lexer gives a configuration's own tokens,
// reference links and HTML, and the texts to check: CommonMark's examples, GFM fixtures,
// real-ish documents and random texts.

import { createRequire } from 'node:module';
import { Marked } from 'marked';
import { expect } from 'vitest';
import { lexLinear } from './linearLexer';
import { marked as appMarked } from './markdownSyntax';

const require = createRequire(import.meta.url);
// CommonMark's examples show tabs as "→".
export const specExamples: { markdown: string; number: number }[] = require('commonmark-spec').tests.map(
  (t: { markdown: string; number: number }) => ({ ...t, markdown: t.markdown.replace(/→/g, '\t') }),
);

export const GFM_FIXTURES = [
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

export const DOCUMENTS = [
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

export const CONFIGS: [string, Marked][] = [
  ['the renderer', appMarked],
  ['plain GFM', new Marked({ gfm: true })],
  ['CommonMark without GFM', new Marked({ gfm: false })],
  ['pedantic', new Marked({ pedantic: true, gfm: false })],
  ['GFM with line breaks', new Marked({ gfm: true, breaks: true })],
];

/** Tokens and reference links compared deeply, then the HTML rendered from each. */
export function expectSameLexing(instance: Marked, src: string): void {
  const reference = instance.lexer(src);
  const ours = lexLinear(src, instance.defaults);
  expect(ours).toStrictEqual(reference);
  expect(ours.links).toStrictEqual(reference.links);
  expect(instance.parser(ours)).toBe(instance.parser(reference));
}

/** `count` texts of lines drawn from `lines` with a fixed seed, each of 1 to `most` lines. */
export function randomTexts(lines: string[], count: number, most: number, seed: number): string[] {
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const texts: string[] = [];
  for (let i = 0; i < count; i++) {
    const picked: string[] = [];
    const length = 1 + Math.floor(random() * most);
    for (let j = 0; j < length; j++) picked.push(lines[Math.floor(random() * lines.length)]);
    texts.push(picked.join('\n') + (random() < 0.5 ? '\n' : ''));
  }
  return texts;
}
