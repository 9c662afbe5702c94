// @vitest-environment jsdom
import DOMPurify from 'dompurify';
import { describe, expect, it, vi } from 'vitest';
import { joinSegments, sanitizeHtml, sourceHoldsHtml } from './segments';
import { INDENTED_NESTING, MAX_NESTING, NESTING_NOTICE, NESTING_REST_CLASS, NESTING_REST_LINE_UNITS, nestingRestHtml, restSourceText } from './markdownSyntax';
import { previewSource, renderMarkdown, renderMarkdownParts, renderPreview, type HtmlPart } from './markdown';
import { largeDocument } from './testDocuments';
import { safeUrl } from './linkPolicy';

/** Parses rendered HTML so that tests read elements and attributes, not white space. */
function dom(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  return root;
}
const lines = (el: Element | null) =>
  el && [el.getAttribute('data-src-start'), el.getAttribute('data-src-end'), el.getAttribute('data-block-type')];

describe('source-line attributes', () => {
  const SOURCE = [
    '# Title', //                 0
    '', //                        1
    'First paragraph', //         2
    'continues here.', //         3
    '', //                        4
    '- one', //                   5
    '  - nested', //              6
    '- two', //                   7
    '', //                        8
    '> quoted', //                9
    '> > inner', //               10
    '', //                        11
    '```js', //                   12
    'let a = 1;', //              13
    '```', //                     14
    '', //                        15
    '| a | b |', //               16
    '|---|---|', //               17
    '| 1 | 2 |', //               18
    '', //                        19
    '$$', //                      20
    'x^2', //                     21
    '$$', //                      22
    '', //                        23
    '---', //                     24
  ];

  it.each([['LF', '\n'], ['CRLF', '\r\n']])('marks every block with its lines (%s)', (_name, eol) => {
    const root = dom(renderMarkdown(SOURCE.join(eol)));
    expect(lines(root.querySelector('h1'))).toEqual(['0', '0', 'heading']);
    expect(lines(root.querySelector('p'))).toEqual(['2', '3', 'paragraph']);
    expect(lines(root.querySelector('ul'))).toEqual(['5', '7', 'list']);
    const items = [...root.querySelectorAll('li')].map(lines);
    expect(items).toEqual([['5', '6', 'list-item'], ['6', '6', 'list-item'], ['7', '7', 'list-item']]);
    expect(lines(root.querySelector('ul ul'))).toEqual(['6', '6', 'list']);
    expect(lines(root.querySelector('blockquote'))).toEqual(['9', '10', 'blockquote']);
    expect(lines(root.querySelector('blockquote blockquote'))?.[2]).toBe('blockquote');
    expect(lines(root.querySelector('pre'))).toEqual(['12', '14', 'code']);
    expect(lines(root.querySelector('.table-wrap'))).toEqual(['16', '18', 'table']);
    expect(lines(root.querySelector('div[data-block-type="math"]'))).toEqual(['20', '22', 'math']);
    expect(root.querySelector('hr')?.attributes).toHaveLength(0);
    expect(root.querySelector('tr,td,th')?.hasAttribute('data-src-start')).toBe(false);
  });

  it('gives a heading no id and counts lines from 0', () => {
    const root = dom(renderMarkdown('intro\n\ntext\n\n## Fifth line\n'));
    const h2 = root.querySelector('h2')!;
    expect(lines(h2)).toEqual(['4', '4', 'heading']);
    expect(h2.hasAttribute('id')).toBe(false);
  });

  it('places a CRLF paragraph on lines 3 to 5', () => {
    const root = dom(renderMarkdown('a\r\n\r\nb\r\nc\r\nd\r\ne\r\n'));
    expect([...root.querySelectorAll('p')].map(lines)).toEqual([['0', '0', 'paragraph'], ['2', '5', 'paragraph']]);
  });

  it('strips a leading byte-order mark before lexing', () => {
    const root = dom(renderMarkdown('\uFEFF# Heading\n\ntext'));
    expect(lines(root.querySelector('h1'))).toEqual(['0', '0', 'heading']);
    expect(root.textContent).not.toContain('\uFEFF');
  });
});

describe('code blocks', () => {
  it.each([
    ['```PY\nprint(1)\n```', 'hljs language-PY', true],
    ['```py\nx = 1\n```', 'hljs language-py', true],
    ['```js title.js\nlet a = "<b>";\n```', 'hljs language-plaintext', false],
    ['```unknown\na <b>\n```', 'hljs language-plaintext', false],
    ['    indented <code>', 'hljs language-plaintext', false],
    ['```mermaid\ngraph A-->B\n```', 'hljs language-mermaid', false],
    ['```drawio\n<mxfile/>\n```', 'hljs language-drawio', false],
  ])('%j gets class %j', (source, cls, highlighted) => {
    const code = dom(renderMarkdown(source)).querySelector('pre > code')!;
    expect(code.className).toBe(cls);
    expect(code.querySelector('span[class^="hljs-"]') !== null).toBe(highlighted);
    if (!highlighted) expect(code.children).toHaveLength(0); // escaped text, no markup
  });

  it('keeps the source text of escaped bodies', () => {
    const code = dom(renderMarkdown('```js title\nlet a = "<b>";\n```')).querySelector('code')!;
    expect(code.textContent).toBe('let a = "<b>";');
  });
});

describe('mathematics', () => {
  it('renders inline maths with data-tex and leaves prices as text', () => {
    const p = dom(renderMarkdown('Let $x^2$ be; it costs $5 and $6 today.')).querySelector('p')!;
    const formula = p.querySelector('.katex')!;
    expect(formula.getAttribute('data-tex')).toBe('x^2');
    expect(p.querySelectorAll('.katex')).toHaveLength(1);
    expect(p.textContent).toContain('$5 and $6 today.');
  });

  it.each(['$ x$', '$x $', '$a\nb$'])('%j is not maths', (source) => {
    expect(dom(renderMarkdown(source)).querySelector('.katex')).toBeNull();
  });

  it('renders a multi-line display block with data-tex on the inner span', () => {
    const root = dom(renderMarkdown('$$\n\\frac{a}{b} < c\n$$'));
    const block = root.querySelector('div[data-block-type="math"]')!;
    expect(block.className).toBe('');
    expect(block.querySelector('.katex-display')!.hasAttribute('data-tex')).toBe(false);
    expect(block.querySelector('.katex-display > .katex')!.getAttribute('data-tex')).toBe('\\frac{a}{b} < c');
  });

  it('cuts a paragraph at a closed $$ pair but not at an unclosed one', () => {
    const cut = dom(renderMarkdown('before $$y$$ after'));
    expect([...cut.children].map((e) => e.getAttribute('data-block-type'))).toEqual(['paragraph', 'math', 'paragraph']);
    const whole = dom(renderMarkdown('costs $$ here\n\nnext'));
    expect(whole.querySelectorAll('p')[0].textContent).toBe('costs $$ here');
  });

  it('shows an unparsable formula as KaTeX error text without data-tex', () => {
    const root = dom(renderMarkdown('$\\frac{$ ok'));
    expect(root.querySelector('.katex-error')).not.toBeNull();
    expect(root.querySelector('[data-tex]')).toBeNull();
  });

  it('gives the same HTML for a formula rendered again', () => {
    const a = renderMarkdown('$$\\sum_i i$$');
    expect(renderMarkdown('$$\\sum_i i$$')).toBe(a);
  });
});

describe('inline markup', () => {
  it.each([
    ['~~gone~~', 'gone'],
    ['a ~~two words~~ b', 'two words'],
    ['~one~', null],
    ['~~ spaced~~', null],
    ['~~~three~~~', null],
    ['~~a\\~b~~', 'a~b'],
  ])('strikethrough in %j', (source, struck) => {
    const del = dom(renderMarkdown(source)).querySelector('del');
    expect(del?.textContent ?? null).toBe(struck);
  });

  it.each([
    ['javascript:alert(1)', ''], ['file:///etc/passwd', ''], ['C:\\img\\a.png', ''], ['  #top', '#top'],
    ['docs/a b.md', 'docs/a b.md'], ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['HTTPS://x.org', 'HTTPS://x.org'], ['mailto:a@b.c', 'mailto:a@b.c'], ['tel:123', 'tel:123'],
    ['data:text/html,x', ''], ['vbscript:x', ''], ['', ''],
  ])('link policy keeps %j as %j', (url, kept) => {
    expect(safeUrl(url)).toBe(kept);
  });

  it('applies the policy to links and images and keeps titles, alt text and no target', () => {
    const p = dom(renderMarkdown('[x](javascript:alert(1)) [t](#sec "Title") ![pic *1*](C:/a.png) ![ok](img/a.png "T")')).querySelector('p')!;
    const [bad, anchor] = p.querySelectorAll('a');
    expect(bad.getAttribute('href')).toBe('');
    expect([anchor.getAttribute('href'), anchor.getAttribute('title'), anchor.hasAttribute('target')]).toEqual(['#sec', 'Title', false]);
    const [drive, ok] = p.querySelectorAll('img');
    expect([drive.getAttribute('src'), drive.getAttribute('alt')]).toEqual(['', 'pic 1']);
    expect([ok.getAttribute('src'), ok.getAttribute('title')]).toEqual(['img/a.png', 'T']);
  });

  it('replaces known shortcodes in text, link texts and table cells only', () => {
    const root = dom(renderMarkdown(':smile: :Smile: :nope: `:smile:` [:rocket:](a.md)\n\n| h |\n|---|\n| :+1: |\n\n```\n:tada:\n```'));
    const p = root.querySelector('p')!;
    expect(p.textContent).toBe('😄 :Smile: :nope: :smile: 🚀');
    expect(root.querySelector('td')!.textContent).toBe('👍');
    expect(root.querySelector('pre')!.textContent).toBe(':tada:');
  });
});

describe('blocks', () => {
  it('numbers an ordered list from its first number only when that is not 1', () => {
    expect(dom(renderMarkdown('3. a\n4. b')).querySelector('ol')!.getAttribute('start')).toBe('3');
    expect(dom(renderMarkdown('1. a\n2. b')).querySelector('ol')!.hasAttribute('start')).toBe(false);
  });

  it('renders enabled task checkboxes inside tight items and inside the first paragraph of loose ones', () => {
    const tight = dom(renderMarkdown('- [ ] todo\n- [X] done\n- plain'));
    const [a, b, c] = tight.querySelectorAll('li');
    expect(a.className).toBe('task-list-item');
    expect(a.firstElementChild?.matches('input[type="checkbox"].task-checkbox:not([checked]):not([disabled])')).toBe(true);
    expect(b.querySelector('input')!.hasAttribute('checked')).toBe(true);
    expect(c.className).toBe('');
    expect(c.querySelector('input')).toBeNull();
    const loose = dom(renderMarkdown('- [x] first\n\n  more\n- [ ] second'));
    const item = loose.querySelector('li')!;
    expect(item.firstElementChild?.tagName).toBe('P');
    expect(item.querySelector('p')!.firstElementChild?.matches('input.task-checkbox[checked]')).toBe(true);
  });

  it('wraps tables: thead always, tbody only with body rows, aligned cells', () => {
    const only = dom(renderMarkdown('| a | b |\n|:-:|--:|'));
    expect(only.querySelector('.table-wrap > table > thead')).not.toBeNull();
    expect(only.querySelector('tbody')).toBeNull();
    const full = dom(renderMarkdown('| a | b |\n|:-:|--:|\n| 1 | 2 |'));
    expect([...full.querySelectorAll('td')].map((td) => td.getAttribute('align'))).toEqual(['center', 'right']);
  });
});

describe('long paragraphs with no place to break a line', () => {
  const marked = (html: string) => [...dom(html).querySelectorAll('p')].map((p) => p.className === 'unbroken-run');
  it.each([
    ['emphasis openers and letters', '*a'.repeat(600), [true]],
    ['underscores, tildes and digits', '_a~~9'.repeat(250), [true]],
    ['the same run, short', '*a'.repeat(499), [false]],
    ['a run with blanks', '*a '.repeat(400), [false]],
    ['a run with a soft line break', '*a'.repeat(300) + '\n' + '*a'.repeat(300), [false]],
    ['a run with hyphens', 'ab-'.repeat(400), [false]],
    ['a run with a link', '*a'.repeat(600) + '[x](y)', [false]],
    ['in a block quote, after a short paragraph', 'short\n\n> ' + 'a*b'.repeat(400), [false, true]],
  ])('%s', (_name, src, expected) => {
    const html = renderMarkdown(src);
    expect(marked(html)).toEqual(expected);
  });
});

describe('deep nesting', () => {
  const depth = (el: Element, tag: string) => {
    let n = 0;
    for (let at: Element | null = el.querySelector(tag); at; at = at.querySelector(`:scope > ${tag}, :scope > li > ${tag}`)) n++;
    return n;
  };

  it.each([
    ['quotes', '> '.repeat(6000) + 'deepest\n', 'blockquote', '> '.repeat(6000 - MAX_NESTING) + 'deepest'],
    ['lists', '- '.repeat(4000) + 'deepest\n', 'ul', '- '.repeat(4000 - MAX_NESTING) + 'deepest'],
    ['quotes in lists', '- > '.repeat(2000) + 'deepest\n', 'ul', '- > '.repeat(2000 - MAX_NESTING / 2) + 'deepest'],
  ])('stops %s at the limit with the notice and the rest as source', (_shape, source, tag, rest) => {
    const root = dom(renderMarkdown(source));
    const notice = root.querySelector('p.nesting-limit')!;
    expect(notice.textContent).toBe(NESTING_NOTICE);
    // The rest shows every character, in short lines, and copies as written.
    const shown = notice.nextElementSibling!;
    expect(shown.classList.contains(NESTING_REST_CLASS)).toBe(true);
    expect(restSourceText(shown.textContent!)).toBe(rest);
    const longest = Math.max(...shown.querySelector('code')!.innerHTML.split(/<br>|\n/).map((line) => line.replaceAll('&gt;', '>').replaceAll('&nbsp;', ' ').length));
    expect(longest).toBeLessThanOrEqual(NESTING_REST_LINE_UNITS);
    expect(depth(root, tag)).toBeLessThanOrEqual(MAX_NESTING);
    // The parts the reading view shows give the same HTML.
    expect([...renderMarkdownParts(source, 100, 100)].flatMap((p) => p.html).join('')).toBe(renderMarkdown(source));
  });

  it.each([
    ['spaces as no-break spaces', 'a  b', 'a\u00a0\u00a0b'],
    ["the source's own line breaks and empty lines kept", 'ab\n\n c\n', 'ab\n\n\u00a0c\n'],
    ['a long line cut every so many units', 'x'.repeat(200), `${'x'.repeat(80)}<br>${'x'.repeat(80)}<br>${'x'.repeat(40)}`],
    ['a line of exactly the limit left whole', 'x'.repeat(80) + '\ny', `${'x'.repeat(80)}\ny`],
    ['a surrogate pair at a cut kept whole', 'a'.repeat(79) + '😀b', `${'a'.repeat(79)}<br>😀b`],
    ['markup escaped', '<b>&amp;</b>', '&lt;b&gt;&amp;amp;&lt;/b&gt;'],
    ['nothing', '', ''],
  ])('shows the rest of the source with %s', (_case, source, html) => {
    expect(NESTING_REST_LINE_UNITS).toBe(80);
    expect(nestingRestHtml(source)).toBe(html);
    expect(restSourceText(dom(`<code>${html}</code>`).textContent!)).toBe(source);
  });

  it('renders nesting up to the limit in full, with no limit marker', () => {
    const root = dom(renderMarkdown('> '.repeat(MAX_NESTING) + 'deep\n\n' + '- '.repeat(MAX_NESTING) + 'deep\n'));
    expect(root.querySelector('.nesting-limit')).toBeNull();
    expect(depth(root, 'blockquote')).toBe(MAX_NESTING);
    expect(root.querySelectorAll('ul')).toHaveLength(MAX_NESTING);
    // Only the levels past the indented ones are marked, quotes and lists counted together.
    expect(root.querySelectorAll('blockquote.nested-deep, ul.nested-deep')).toHaveLength(2 * (MAX_NESTING - INDENTED_NESTING));
    expect(root.querySelectorAll(`:scope > blockquote${' > blockquote'.repeat(INDENTED_NESTING - 1)}:not(.nested-deep) > blockquote.nested-deep`)).toHaveLength(1);
    const mixed = dom(renderMarkdown('- > '.repeat(INDENTED_NESTING / 2) + '- x\n'));
    expect([...mixed.querySelectorAll('ul, blockquote')].map((el) => el.className)).toEqual([...Array(INDENTED_NESTING).fill(''), 'nested-deep']);
  });
});

describe('HTML in the source', () => {
  const spy = () => vi.spyOn(DOMPurify, 'sanitize');

  it('skips the sanitiser when the source holds no tag-like text', () => {
    const s = spy();
    renderMarkdown('a < b and 3<4 and x <= y');
    expect(s).not.toHaveBeenCalled();
    s.mockRestore();
  });

  it('sanitises only the blocks that hold HTML and keeps attributes, checkboxes and formulas', () => {
    const s = spy();
    const html = renderMarkdown(
      '<b onclick="x()">bold</b> <a href="https://x.org" target="_blank" rel="noopener">x</a>\n\n' +
        '- [x] task\n\n$\\sqrt{2}$ and $$\\overrightarrow{AB}$$\n\n<div class="note">kept</div> <script>alert(1)</script>\n',
    );
    // The first paragraph and the closing block, in one pass: the list and the formulas are the renderer's own.
    expect(s.mock.calls.map(([dirty]) => ['onclick', 'note', 'task', 'katex'].map((word) => String(dirty).includes(word)))).toEqual([[true, true, false, false]]);
    s.mockRestore();
    const root = dom(html);
    expect(root.querySelector('script')).toBeNull();
    expect(root.querySelector('b')!.hasAttribute('onclick')).toBe(false);
    expect(root.querySelector('a')!.getAttribute('target')).toBe('_blank');
    expect(root.querySelector('a')!.getAttribute('rel')).toBe('noopener');
    expect(lines(root.querySelector('li'))).toEqual(['2', '2', 'list-item']);
    expect(root.querySelector('input.task-checkbox[checked]')).not.toBeNull();
    // KaTeX draws the root sign and the arrow as SVG; both must survive.
    const sqrt = [...root.querySelectorAll('[data-tex]')].find((e) => e.getAttribute('data-tex') === '\\sqrt{2}')!;
    expect(sqrt.querySelector('svg path')).not.toBeNull();
    expect(root.querySelector('div[data-block-type="math"] svg')).not.toBeNull();
    const div = root.querySelector('div.note')!;
    expect([div.textContent, div.hasAttribute('data-src-start')]).toEqual(['kept', false]);
  });

  it('wraps a block-level HTML table but leaves other block HTML alone', () => {
    const root = dom(renderMarkdown('text\n\n<TABLE border="1"><tr><td>1</td></tr></TABLE>\n\n<div>x</div>\n'));
    const wrap = root.querySelector('.table-wrap')!;
    expect(lines(wrap)).toEqual(['2', '2', 'html-table']);
    expect(wrap.querySelector('table td')!.textContent).toBe('1');
    expect(root.querySelector('div:not(.table-wrap)')!.attributes).toHaveLength(0);
  });

  // SVG and MathML are outside the HTML profile: what a document writes of them is removed
  // with its content (an SVG image element would fetch its address); the formulas the renderer typesets keep
  // the SVG KaTeX draws them with, wherever they stand.
  it.each([
    ['an SVG image with a loopback address', '<svg><image href="http://127.0.0.1:9/x.png"/><use href="#a"/></svg>', ''],
    ['SVG links and text in a paragraph', 'a <svg><a href="/"><text>t</text></a></svg> b', 'a b'],
    ['MathML', '<math><mi>x</mi><mo>+</mo><annotation-xml encoding="text/html"><b>y</b></annotation-xml></math>', ''],
    ['upper-case names', '<SVG><CIRCLE r="1"/></SVG><MATH><MI>z</MI></MATH> w', 'w'],
    ['a formula and SVG in one block', '<b>b</b> $\\sqrt{2}$ <svg><image href="http://127.0.0.1:9/y.png"/></svg>', null],
    ['a display formula inside HTML', '<div>\n\n$$\\overrightarrow{AB}$$\n\n</div>', null],
    ['a formula the document forged', '<span class="katex" data-tex="\\sqrt{3}"><svg><image href="http://127.0.0.1:9/z.png"/></svg></span>', null],
  ])('removes SVG and MathML the document writes: %s', (_name, source, text) => {
    const root = dom(renderMarkdown(source));
    const formulas = [...root.querySelectorAll('span.katex[data-tex]')];
    expect([...root.querySelectorAll('svg, math')].filter((el) => !formulas.some((f) => f.contains(el)))).toEqual([]);
    expect(root.querySelectorAll('image, use, [href^="http"]')).toHaveLength(0);
    expect(root.querySelector('[data-typeset-again]')).toBeNull();
    if (text !== null) expect(root.textContent!.replace(/\s+/g, ' ').trim()).toBe(text);
    // Each formula is KaTeX's own drawing of its TeX, SVG included.
    for (const formula of formulas) {
      const tex = formula.getAttribute('data-tex')!;
      const display = formula.parentElement!.classList.contains('katex-display');
      const alone = dom(renderMarkdown(display ? `$$${tex}$$` : `$${tex}$`));
      expect(formula.outerHTML).toBe(alone.querySelector('span.katex[data-tex]')!.outerHTML);
      expect(formula.querySelector('svg path')).not.toBeNull();
    }
    if (text === null) expect(formulas.length).toBe(1);
  });

  // A document's media load nothing until played: no autoplay, no preload, whatever it asked.
  it.each([
    ['a video that plays itself', '<video src="http://127.0.0.1:9/v.webm" autoplay muted loop controls></video>', 'VIDEO'],
    ['an audio that preloads', '<p>a <audio src="http://127.0.0.1:9/a.ogg" preload="auto" autoplay="autoplay" controls></audio> b</p>', 'AUDIO'],
    ['a video of sources, upper case', '<VIDEO PRELOAD="metadata" AUTOPLAY><SOURCE SRC="http://127.0.0.1:9/s.mp4"></VIDEO>', 'VIDEO'],
    ['a video in a list item', '- x <video src="v.webm" autoplay></video>', 'VIDEO'],
  ])('keeps a document\'s media from loading by themselves: %s', (_name, source, tag) => {
    const media = [...dom(renderMarkdown(source)).querySelectorAll('video, audio')];
    expect(media.map((el) => [el.tagName, el.getAttribute('preload'), el.hasAttribute('autoplay')])).toEqual([[tag, 'none', false]]);
  });

  // A document's style element is kept where the sanitiser leaves it, its rules written back
  // inside a scope by the engine's CSS parser (see documentStyles.ts; its own table and the
  // end-to-end tests in the engine): here, without that parser, none of its text passes.
  it.each([
    ['a rule on the body', '<p>x</p><style>body::after{content:"x";position:fixed;inset:0;z-index:2147483647}</style>'],
    ['page-wide at-rules', '<p>x</p><style>@import url(http://127.0.0.1:9/a.css); @font-face{font-family:f;src:url(http://127.0.0.1:9/f.woff)}</style>'],
    ['braces that would close a scope', '<p>x</p><style>p{color:red}} } body{color:green}</style>'],
    ['a style in a paragraph', 'a <style>:root{display:none}</style> b'],
    ['a style in a list item', '- a <style>html{display:none}</style>'],
  ])('never passes a document\'s style sheet unscoped: %s', (_name, source) => {
    const root = dom(renderMarkdown(source));
    const styles = [...root.querySelectorAll('style')];
    expect(styles).toHaveLength(1);
    expect(styles.map((style) => style.textContent)).toEqual(['']);
  });

  // The stacking a document's style attribute asks for stays below the app's parts.
  it.each([
    ['a huge order, both important', '<div style="position:fixed !important;inset:0;z-index:2147483647 !important">x</div>', 'fixed', '1000000', ''],
    ['an order from a variable', '<p style="--z:2147483647;position:absolute;z-index:var(--z)">x</p>', 'absolute', '', ''],
    ['an order within the bound', '<span style="position:relative;z-index:12">x</span>', 'relative', '12', ''],
  ])("bounds a style attribute's stacking: %s", (_name, source, position, z, priority) => {
    const el = dom(renderMarkdown(source)).querySelector<HTMLElement>('[style]')!;
    expect([el.style.getPropertyValue('position'), el.style.getPropertyValue('z-index')]).toEqual([position, z]);
    expect([el.style.getPropertyPriority('position'), el.style.getPropertyPriority('z-index')]).toEqual([priority, priority]);
  });
});

/** The HTML of parts as the page shows them: each part's own HTML sanitised. */
const shownParts = (parts: HtmlPart[]) => parts.map((p) => joinSegments(p.html)).join('');
/** What sanitising the whole document's HTML gave: the parts unsanitised, sanitised as one. */
const wholeSanitised = (parts: HtmlPart[]) => sanitizeHtml(parts.map((p) => p.html.join('')).join(''));
const normalised = (html: string) => dom(html).innerHTML;
const anchored = (chars: number) => largeDocument(chars).replace(/^## Section (\d+)/gm, '<a name="s$1"></a>\n\n## Section $1');

describe('rendering in parts', () => {
  it.each([
    ['a generated document', largeDocument(40_000)],
    ['a document with HTML blocks spanning parts', '<div>\n\n' + largeDocument(12_000) + '\n\n</div>\n\n<b>open\n\n' + largeDocument(9_000)],
    ['an empty document', ''],
    ['a byte-order mark and CR LF', '\ufeff# T\r\n\r\ntext\r\n'],
  ])('joins to the one-shot rendering: %s', (_name, source) => {
    const parts = [...renderMarkdownParts(source, 1000, 4000)];
    expect(shownParts(parts)).toBe(renderMarkdown(source));
    expect(parts.at(-1)!.progress).toBe(1);
    expect(parts.map((p) => p.progress)).toEqual([...parts.map((p) => p.progress)].sort((a, b) => a - b));
    if (source.length > 20_000 && !sourceHoldsHtml(source)) expect(parts.length).toBeGreaterThan(5);
  }, 120_000);

  it.each([
    ['an anchor before every heading', anchored(30_000), 5],
    ['details around paragraphs, line breaks', largeDocument(8_000) + '\n\n<details><summary>More</summary>\n\n' + largeDocument(9_000) + '\n\n</details>\n\nline<br>break\n\n' + largeDocument(9_000), 5],
    ['a bold element never closed', largeDocument(9_000) + '\n\n<b>open\n\n' + largeDocument(12_000), 2],
    ['misnested elements', largeDocument(9_000) + '\n\n<b><i>x</b></i>\n\n' + largeDocument(12_000), 2],
    ['a comment holding a tag', '<!-- <div> -->\n\n' + anchored(12_000), 3],
  ])('sanitised part by part, equals the whole sanitised: %s', (_name, source, minParts) => {
    const parts = [...renderMarkdownParts(source, 1000, 4000)];
    expect(normalised(shownParts(parts))).toBe(normalised(wholeSanitised(parts)));
    expect(parts.length).toBeGreaterThanOrEqual(minParts);
  }, 120_000);

  it('hands the sanitiser only the blocks that hold HTML (and what they keep open)', () => {
    const s = vi.spyOn(DOMPurify, 'sanitize');
    const source = anchored(30_000);
    const parts = [...renderMarkdownParts(source, 1000, 4000)];
    shownParts(parts);
    const sanitised = s.mock.calls.map(([dirty]) => String(dirty));
    s.mockRestore();
    // One pass per part, of the anchors' paragraphs only.
    expect(sanitised.length).toBeLessThanOrEqual(parts.length);
    const runs = sanitised.flatMap((html) => html.split(/<hr data-run-end="[^"]+">/));
    expect(runs.length).toBe(source.match(/<a name/g)!.length);
    expect(runs.every((html) => /^<p[^>]*><a name="s\d+"><\/a><\/p>\n$/.test(html))).toBe(true);
    // A <details> around paragraphs goes to the sanitiser whole, with the blocks inside it.
    const details = [...renderMarkdownParts('para\n\n<details><summary>S</summary>\n\ninside *em*\n\n</details>\n\nafter\n', 10, 10)];
    expect(details.flatMap((p) => p.html.filter((_h, i) => i % 2 === 1))).toEqual([
      '<details><summary>S</summary><p data-src-start="4" data-src-end="4" data-block-type="paragraph">inside <em>em</em></p>\n</details>',
    ]);
  });

  it('counts blocks holding HTML several times towards a part, so that its sanitising stays short', () => {
    const doc = (tag: string) => Array.from({ length: 400 }, (_, i) => `para ${i} with ${tag} text and a few more words\n`).join('\n');
    const count = (source: string) => [...renderMarkdownParts(source, 1000, 4000)].length;
    expect(count(doc('<b>bold</b>'))).toBeGreaterThanOrEqual(3 * count(doc('**bold**')));
  });

  it('cuts only between top-level blocks, the first part about a screen', () => {
    const [first, second] = renderMarkdownParts(largeDocument(40_000), 1000, 4000);
    for (const part of [first, second]) {
      const root = dom(part.html.join(''));
      expect(root.querySelectorAll(':scope > [data-src-start]').length).toBeGreaterThan(0);
    }
    expect(first.html.join('').length).toBeLessThan(second.html.join('').length);
    expect(first.progress).toBeLessThan(0.1);
  });
});

describe('the preview of a long source', () => {
  it.each([
    ['# T\n\npara one\n\npara two\n', 5, '# T\n\npara one\n'],
    ['# T\n\npara one\n\npara two\n', 3, '# T\n'],
    ['# T\n\npara\n', 8, null],
    ['one paragraph only', 2, null],
  ])('%j from %i characters', (source, chars, head) => {
    expect(previewSource(source, chars)).toBe(head);
  });

  it.each([
    // Lines end sooner: up to the blank line after them (the line count's own blank line included).
    ['a\nb\nc\n\nd\ne\n\nf\n', 100, 2, 'a\nb\nc\n'],
    ['a\n\nb\n\nc\n', 100, 1, 'a\n'],
    ['a\n\nb\n\nc\n', 100, 3, 'a\n\nb\n'],
    // Characters end sooner.
    ['# T\n\npara one\n\npara two\n', 3, 10, '# T\n'],
    // The lines reach past the last blank line.
    ['a\n\nb\nc\nd\n', 100, 3, null],
  ])('%j from %i characters or %i lines', (source, chars, lines, head) => {
    expect(previewSource(source, chars, lines)).toBe(head);
  });

  it('is the head rendered as the parts are, its HTML left for the page to sanitise', () => {
    const source = '<a name="top"></a>\n\n# Title\n\ntext <b>bold</b>\n\nmore\n\nrest\n';
    const preview = renderPreview(source, 30)!;
    expect(preview).toEqual(renderMarkdownParts(source.slice(0, source.indexOf('\n\nmore') + 1), 1000, 1000).next().value!.html);
    const root = dom(joinSegments(preview));
    expect([root.querySelector('h1')?.textContent, root.querySelector('a[name="top"]') !== null, root.querySelector('b')?.textContent]).toEqual(['Title', true, 'bold']);
    expect(renderPreview('# T\n\npara\n', 8)).toBeNull();
  });
});

describe('only the HTML written in a document is sanitised', () => {
  const XSS = 'alert(1)';
  // Documents with HTML: sanitising only the runs that hold it must give what sanitising the
  // whole gave (compared through a DOM), whichever way the document is cut into parts.
  const CORPUS: [string, string][] = [
    ['anchors before headings', anchored(6_000)],
    ['line breaks', 'line one<br>line two\n\nplain *text* with `code`\n\n- a<br>b\n- c'],
    ['details with Markdown inside', '<details><summary>More</summary>\n\n- item **bold**\n\n```js\nlet a = 1;\n```\n\n</details>\n\nafter'],
    ['a bold element never closed', '# H\n\n<b>open\n\n# H2\n\npara _em_'],
    ['a division never closed', 'before\n\n<div>\n\n# H\n\ntext'],
    ['misnested elements', '<b><i>x</b></i>\n\nafter **b**'],
    ['a script block', `<script>${XSS}</script>\n\n# After\n\ntext`],
    ['a script in a paragraph', `text <script>${XSS}</script> more\n\n# After`],
    ['event attributes', `<img src="a.png" onerror="${XSS}"> text\n\n<p onclick="${XSS}">p</p>\n\n<details open ontoggle="${XSS}">d</details>`],
    ['javascript: links in HTML and in Markdown', `<a href="javascript:${XSS}">h</a>\n\n[m](javascript:${XSS}) [n]( JaVaScRiPt:${XSS})\n\n[r]: javascript:${XSS}\n\n[r]`],
    ['SVG', `<svg width="10"><circle r="5" onclick="${XSS}"/><a href="javascript:${XSS}"><text>t</text></a></svg>\n\n$\\sqrt{2}$ and $$\\overrightarrow{AB}$$`],
    ['tables in HTML and Markdown', '<table><tr><td>**not md**</td></tr></table>\n\n| a | <b>b</b> |\n|---|---|\n| 1 | 2 |'],
    ['HTML spanning blank lines', '<div class="x">\n\ntext *em*\n\n<p>inner</p>\n\n</div>\n\nafter'],
    ['comments', '<!-- c -->\n\n# H\n\ntext <!-- <div> --> more'],
    ['a comment never closed', `<!-- open\n\n# H\n\n<img src=x onerror=${XSS}>`],
    ['a style element never closed', `<style>\n\n# H\n\n<img src=x onerror=${XSS}>`],
    ['a textarea never closed', `<textarea>\n\n# H\n\n</textarea><img src=x onerror=${XSS}>`],
    ['an element written self-closed', 'before\n\n<div/>text\n\n# H\n\n<svg><circle r="1"/></svg> after\n\n<span/>x'],
    ['a table never closed', `<table><tr><td>x\n\n<img src=x onerror=${XSS}>\n\nafter`],
    ['names that clobber the document', '<a name="forms"></a><img id="location" src="a.png">\n\n# H'],
    ['HTML in lists, quotes and table cells', '- a <kbd>Ctrl</kbd>\n- b\n\n> q <sup>1</sup>\n\n| <b>x</b> | y |\n|---|---|\n| 1 | 2 |'],
    ['raw text after an opening code tag', 'a <code>b\n\nc < d & e &lt;img src=x onerror=alert(1)&gt;\n\n<kbd>k\n\nnext'],
    ['a processing instruction', `x <?php echo 1; ?> y\n\nz <?a ><img src=x onerror=${XSS}> ?>`],
    ['mutation through foreign content', `<math><mtext><table><mglyph><style><img src=x onerror=${XSS}>\n\n<noscript><p title="</noscript><img src=x onerror=${XSS}>">`],
    ['task lists, code and emoji', '- [x] done :smile:\n- [ ] open\n\n```html\n<div onclick="x">code</div>\n```\n\n`<b>` span https://x.org <https://y.org>\n\n<br>'],
  ];

  it.each(CORPUS)('equals the whole sanitised: %s', (_name, source) => {
    for (const [first, rest] of [[10, 10], [200, 400], [100_000, 100_000]]) {
      const parts = [...renderMarkdownParts(source, first, rest)];
      expect(normalised(shownParts(parts))).toBe(normalised(wholeSanitised(parts)));
    }
    expect(normalised(renderMarkdown(source))).toBe(normalised(wholeSanitised([...renderMarkdownParts(source, 1, 1)])));
    // Cutting the anchored document into parts of a few characters renders it hundreds of
    // times: seconds on a busy machine.
  });

  it.each(CORPUS)('leaves nothing that runs: %s', (_name, source) => {
    const root = dom(renderMarkdown(source));
    expect(root.querySelectorAll('script, iframe, object, embed')).toHaveLength(0);
    expect([...root.querySelectorAll('svg, math')].filter((el) => !el.closest('span.katex[data-tex]'))).toEqual([]);
    for (const el of root.querySelectorAll('*')) {
      for (const attr of el.attributes) {
        expect(attr.name.startsWith('on'), `${el.tagName} ${attr.name}`).toBe(false);
        expect(/^\s*javascript:/i.test(attr.value), `${el.tagName} ${attr.name}="${attr.value}"`).toBe(false);
      }
    }
  });

  it.each([
    ['a run the parser leaves open', ['', '<div>open', '<p>x</p>', '<b>y</b>', '\n']],
    ['a separator written in the document', ['', '<hr data-run-end="1-abc">a', '<p>x</p>', '<i>b</i><hr data-run-end="2-abc">']],
    ['three runs', ['t', '<b>1</b>', '<p>x</p>', '<i>2</i>', '', '<a name="n">3</a>']],
  ])('sanitises runs in one pass as it sanitises each alone: %s', (_name, segments) => {
    const alone = segments.map((html, i) => (i % 2 === 1 ? sanitizeHtml(html) : html)).join('');
    expect(joinSegments(segments)).toBe(alone);
  });

  it('keeps in the renderer\'s own markup what a document without HTML keeps', () => {
    // Sanitising the whole dropped these; the same Markdown without HTML has always kept them.
    const markdown = '[pic](data:image/png;base64,AAAA "a --> b") ![x](a.png "c ]> d")';
    const plain = dom(renderMarkdown(markdown));
    const withHtml = dom(renderMarkdown('<br>\n\n' + markdown));
    const old = dom(wholeSanitised([...renderMarkdownParts('<br>\n\n' + markdown, 1, 1)]));
    const attrs = (root: HTMLElement) => [root.querySelector('a')!.getAttribute('href'), root.querySelector('a')!.getAttribute('title'), root.querySelector('img')!.getAttribute('title')];
    expect(attrs(withHtml)).toEqual(attrs(plain));
    expect(attrs(withHtml)).toEqual(['data:image/png;base64,AAAA', 'a --> b', 'c ]> d']);
    expect(attrs(old)).toEqual([null, null, null]);
  });
});
