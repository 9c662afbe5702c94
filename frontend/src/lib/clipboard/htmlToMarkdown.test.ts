import { describe, expect, it } from 'vitest';
import { htmlToMarkdown, shouldConvertHtml } from './htmlToMarkdown';

// A list as this engine hands it to a paste (captured from the page's clipboard): its inline
// styles on the outer element and the space before an element in a span of its own.
const ENGINE_LIST =
  '<ul style="caret-color: rgb(0, 0, 0); color: rgb(0, 0, 0); font-style: normal; font-variant-caps: normal; font-weight: 400; letter-spacing: normal; orphans: auto; text-align: start; text-indent: 0px; text-transform: none; white-space: normal; widows: auto; word-spacing: 0px; -webkit-tap-highlight-color: rgba(0, 0, 0, 0.4); -webkit-text-stroke-width: 0px; text-decoration: none;">' +
  '<li>one</li><li>two<span class="Apple-converted-space">\u00a0</span><del>gone</del></li></ul>';

describe('shouldConvertHtml', () => {
  it.each([
    ['', 'x', false],
    ['   ', 'x', false],
    ['<ul><li>a</li></ul>', 'a', true],
    ['<H2>T</H2>', 'T', true],
    ['<del>x</del>', 'x', true],
    ['<span style="color:red">plain</span>', 'plain', false],
    ['<span>a&nbsp;b</span>', 'a b', false],
    ['<span>other</span>', 'plain', true],
    ['<span>only html</span>', '', false],
    ['<section>x</section>', 'x', false],
    ['<abbr>x</abbr>', 'y', true],
  ])('%s / %s', (html, plain, expected) => {
    expect(shouldConvertHtml(html, plain)).toBe(expected);
  });
});

describe('htmlToMarkdown', () => {
  it.each([
    ['a list gives "- " items', ENGINE_LIST, '- one\n- two ~~gone~~'],
    ['a bold item', '<ul><li><b>x</b></li></ul>', '- **x**'],
    ['a no-break space the author typed stays', '<p>a\u00a0b</p>', 'a\u00a0b'],
    ['an ordered list keeps one space', '<ol><li>one</li><li>two</li></ol>', '1. one\n2. two'],
    ['span-only HTML gives the plain text', '<span style="color: red">just text</span>', 'just text'],
    ['del and s give double tildes', '<p><del>gone</del> and <s>old</s></p>', '~~gone~~ and ~~old~~'],
    ['headings are atx and rules are ---', '<h2>Title</h2><hr><p>x</p>', '## Title\n\n---\n\nx'],
    ['br is a hard break', '<p>a<br>b</p>', 'a  \nb'],
    ['empty paragraphs vanish', '<p>a</p><p> </p><p></p><p>b</p>', 'a\n\nb'],
    ['a paragraph holding only an image stays', '<p><img src="x.png" alt="i"></p>', '![i](x.png)'],
    ['links are inline', '<a href="https://e.x/">site</a>', '[site](https://e.x/)'],
    ['tables become pipe tables', '<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>v</td></tr></tbody></table>', '| h |\n| --- |\n| v |'],
    ['task items keep their boxes', '<ul><li><input type="checkbox" checked>done</li></ul>', '- [x] done'],
    ['emphasis uses * and **', '<em>e</em> <strong>s</strong>', '*e* **s**'],
    ['blank HTML gives nothing', '  ', ''],
    // Markup shown as text on the page is text in the source, never live HTML.
    ['markup shown as text is escaped', '<p>&lt;img src=x onerror=alert(1)&gt;</p>', '\\<img src=x onerror=alert(1)>'],
    ['an entity shown as text stays that text', '<p>&amp;lt;b&amp;gt; &amp; more</p>', '\\&lt;b\\&gt; & more'],
    ['a bare pre becomes a fence', '<pre>&lt;script&gt;alert(1)&lt;/script&gt;\n  x</pre>', '```\n<script>alert(1)</script>\n  x\n```'],
    ['a bare pre holding backticks gets a longer fence', '<pre>a ``` b</pre>', '````\na ``` b\n````'],
    ['code spans keep their text as it is', '<p><code>&lt;b&gt;</code></p>', '`<b>`'],
  ])('%s', (_name, html, md) => {
    expect(htmlToMarkdown(html)).toBe(md);
  });
});
