// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderMarkdown } from '$lib/render';
import { buildWordBlocks, codeRuns, contrastRatio, rgbToHex, type WordBlock, type WordRun } from './blocks';

function container(html: string): HTMLElement {
  const el = document.createElement('article');
  el.className = 'markdown-body';
  el.innerHTML = html;
  document.body.replaceChildren(el);
  return el;
}

function run(r: WordRun): string {
  if ('break' in r) return '↵';
  if ('formula' in r) return `<formula ${r.formula.getAttribute('data-tex') ?? r.formula.className}>`;
  if ('image' in r) return `<img ${r.image.getAttribute('alt')}>`;
  const marks = (['bold', 'italics', 'strike', 'code'] as const).filter((m) => r[m]);
  if (r.link !== undefined) marks.push(`link=${r.link}` as never);
  if (r.color) marks.push(`#${r.color}` as never);
  return marks.length ? `${r.text}(${marks.join(',')})` : r.text;
}

/** One line per block: kind, its details, and its runs joined by "|". */
function read(blocks: WordBlock[]): string[] {
  return blocks.map((b) => {
    const q = b.quote ? '>' : '';
    switch (b.kind) {
      case 'heading':
        return `${q}h${b.level}: ${b.runs.map(run).join('|')}`;
      case 'para':
        return `${q}p: ${b.runs.map(run).join('|')}`;
      case 'list':
        return `${q}${b.ordered ? `ol#${b.list}` : 'ul'} ${b.level}: ${b.runs.map(run).join('|')}`;
      case 'code':
        return `${q}code: ${b.runs.map(run).join('|')}`;
      case 'table':
        return `${q}table: ${b.rows.map((row) => row.map((c) => (c.header ? 'TH ' : '') + c.runs.map(run).join('|')).join(' / ')).join(' // ')}`;
      case 'hr':
        return `${q}hr`;
      default:
        return `${q}${b.kind}: ${b.el.tagName.toLowerCase()}${b.el.className ? '.' + b.el.className.split(' ')[0] : ''}`;
    }
  });
}

const blocksOf = (html: string) => read(buildWordBlocks(container(html)));

describe('buildWordBlocks', () => {
  it('walks the element children by the first rule that matches', () => {
    expect(
      blocksOf(
        [
          '<h3>Title <em>x</em></h3>',
          '<span class="katex-display"><span class="katex" data-tex="y"></span></span>',
          '<pre class="mermaid-rendered"><svg></svg></pre>',
          '<div class="drawio-canvas"><p>inside</p></div>',
          '<hr>',
          '<table><tr><th>h</th></tr><tr><td>c</td><td>d</td></tr></table>',
          '<pre><span class="katex-display"><span class="katex" data-tex="z"></span></span></pre>',
          '<pre>plain\ncode</pre>',
          '<img src="a.png" alt="top">',
          '<p> <img src="b.png" alt="only"> </p>',
          '<p><span class="katex" data-tex="q"></span></p>',
          '<p>text <img src="c.png" alt="inline"></p>',
          '<figure><img src="d.png" alt="fig"><figcaption>caption</figcaption></figure>',
          '<figure><svg></svg><figcaption>drawn</figcaption></figure>',
          '<figure><figcaption>nothing</figcaption></figure>',
          '<div><span class="katex-display"><span class="katex" data-tex="w"></span></span></div>',
          '<section><p>one</p><span>two</span></section>',
          '<div>just <b>text</b></div>',
          '<div class="table-wrap"><table><tr><td>t</td></tr></table></div>',
          '<details>other <i>element</i></details>',
        ].join(''),
      ),
    ).toEqual([
      'h3: Title |x(italics)',
      'formula: span.katex-display',
      'diagram: pre.mermaid-rendered',
      'diagram: div.drawio-canvas',
      'hr',
      'table: TH h // c / d',
      'formula: span.katex-display',
      'code: plain(code)|↵|code(code)',
      'image: img',
      'image: img',
      'formula: span.katex',
      'p: text |<img inline>',
      'image: img',
      'diagram: figure',
      'formula: span.katex-display',
      'p: one',
      'p: two',
      'p: just |text(bold)',
      'table: t',
      'p: other |element(italics)',
    ]);
  });

  it('carries inline marks, links, breaks, formulas and images; an anchor without a target is plain text', () => {
    expect(
      blocksOf(
        '<p><strong>b <em>bi</em></strong><del>d</del><s>s</s><code>c</code><a href="#h">to <b>h</b></a>' +
          '<a>no target</a><br><sup>2</sup><mark>m</mark><span class="katex" data-tex="x">x</span><img alt="i"></p>',
      ),
    ).toEqual(['p: b (bold)|bi(bold,italics)|d(strike)|s(strike)|c(code)|to (link=#h)|h(bold,link=#h)|no target|↵|2|m|<formula x>|<img i>']);
  });

  it('makes a quotation indented paragraphs but keeps its heading a heading', () => {
    expect(read(buildWordBlocks(container(renderMarkdown('> ## Quoted\n> a paragraph\n\n> text only'))))).toEqual([
      '>h2: Quoted',
      '>p: a paragraph',
      '>p: text only',
    ]);
    expect(blocksOf('<blockquote>bare words</blockquote>')).toEqual(['>p: bare words']);
  });

  it('puts boxes before tight task items only', () => {
    const tight = read(buildWordBlocks(container(renderMarkdown('- [x] done\n- [ ] open'))));
    expect(tight).toEqual(['ul 0: ☑ |done', 'ul 0: ☐ |open']);
    const loose = read(buildWordBlocks(container(renderMarkdown('- [x] done\n\n- [ ] open'))));
    // The box sits inside the item's paragraph: no mark, and the box itself is dropped.
    expect(loose).toEqual(['ul 0:  done', 'ul 0:  open']);
  });

  it('reads a task box as the reader left it', () => {
    const el = container(renderMarkdown('- [ ] toggled'));
    (el.querySelector('input') as HTMLInputElement).checked = true;
    expect(read(buildWordBlocks(el))).toEqual(['ul 0: ☑ |toggled']);
  });

  it('flattens nested lists by level, one numbering per ordered list outside any other', () => {
    const md = '1. a\n   1. b\n      1. c\n         1. d\n2. e\n\npara\n\n1. again\n\n- bullet\n  1. inner\n- more\n  1. inner2';
    expect(read(buildWordBlocks(container(renderMarkdown(md))))).toEqual([
      'ol#1 0: a',
      'ol#1 1: b',
      'ol#1 2: c',
      'ol#1 3: d',
      'ol#1 0: e',
      'p: para',
      'ol#2 0: again',
      'ul 0: bullet',
      'ol#3 1: inner',
      'ul 0: more',
      'ol#4 1: inner2',
    ]);
  });

  it('keeps an item’s first paragraph as the item and each further block a block under it', () => {
    const within = (blocks: WordBlock[]) => read(blocks).map((line, i) => (blocks[i].within === undefined ? line : `${blocks[i].within}· ${line}`));
    const cases: [string, string[]][] = [
      ['<ul><li><p>para <strong>bold</strong></p><pre><code>x</code></pre></li><li><b>b</b> tail</li></ul>', ['ul 0: para |bold(bold)', '0· code: x(code)', 'ul 0: b(bold)| tail']],
      // A tight item with code, a quotation and a second paragraph: each keeps its lines.
      [
        renderMarkdown('- Install step one:\n\n  ```\n  npm install alpha\n  npm run beta\n  ```\n\n  > quoted\n\n  Second paragraph\n- next'),
        ['ul 0: Install step one:', '0· code: npm install alpha(code)|↵|npm run beta(code)', '0· >p: quoted', '0· p: Second paragraph', 'ul 0: next'],
      ],
      // Text after a nested list is a paragraph of the outer item, after the nested items.
      ['<ol><li>a<ol><li>b<pre><code>c</code></pre></li></ol>after</li></ol>', ['ol#1 0: a', 'ol#1 1: b', '1· code: c(code)', '0· p: after']],
      // A display formula is a block of its own; an inline one stays in the line.
      [
        '<ul><li>sum <span class="katex" data-tex="i">i</span><span class="katex-display"><span class="katex" data-tex="d">d</span></span></li></ul>',
        ['ul 0: sum |<formula i>', '0· formula: span.katex-display'],
      ],
      // An item without text still shows its marker.
      ['<ul><li></li><li><pre><code>only</code></pre></li></ul>', ['ul 0: ', 'ul 0: ', '0· code: only(code)']],
    ];
    for (const [html, expected] of cases) expect(within(buildWordBlocks(container(html))), html).toEqual(expected);
  });

  it('keeps a table inside a list item a table after the item, bare or in its wrapper', () => {
    expect(
      blocksOf(
        '<ol><li>before <em>x</em><div class="table-wrap"><table><tr><th>A</th></tr><tr><td>1</td></tr></table></div><ul><li>sub</li></ul></li><li>next<table><tr><td>2</td></tr></table></li></ol>',
      ),
    ).toEqual(['ol#1 0: before |x(italics)', 'table: TH A // 1', 'ul 1: sub', 'ol#1 0: next', 'table: 2']);
  });

  it('writes table rows as found: nested rows appended, short rows short, th as header', () => {
    expect(
      blocksOf('<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td></tr><tr><td><table><tr><td>in</td></tr></table></td><td>2</td></tr></tbody></table>'),
    ).toEqual(['table: TH A / TH B // 1 // in / 2 // in']);
  });

  it('gives nothing for an empty container', () => {
    expect(buildWordBlocks(container(''))).toEqual([]);
  });
});

describe('code runs', () => {
  afterEach(() => vi.restoreAllMocks());

  it('keeps only token colours readable on the code shading, and hljs bold and italics', () => {
    const colours: Record<string, string> = {
      'hljs-keyword': 'rgb(207, 34, 46)', // dark red: contrast well above 3
      'hljs-string': 'rgb(230, 237, 243)', // a dark theme's light text: unreadable on light grey
      'hljs-title': 'rgba(0, 92, 197, 0.5)', // alpha ignored
      'hljs-comment': 'color(srgb 0 0 0)', // not rgb(): inherited colour
      'hljs-strong': 'rgb(255, 255, 255)',
    };
    const real = window.getComputedStyle.bind(window);
    vi.spyOn(window, 'getComputedStyle').mockImplementation((el: Element) => {
      const cls = [...el.classList].find((c) => c in colours);
      return cls ? ({ color: colours[cls] } as CSSStyleDeclaration) : real(el);
    });
    const el = container(
      '<pre><code><span class="hljs-keyword">let</span> <span class="hljs-string">"s"</span>\n' +
        '<span class="hljs-keyword"><span class="hljs-comment">c</span></span><span class="hljs-title">T</span>' +
        '<span class="hljs-strong">B<span class="hljs-emphasis">BI</span></span><br>end</code></pre>',
    );
    expect(codeRuns(el.querySelector('code')!).map(run)).toEqual([
      'let(code,#CF222E)',
      ' (code)',
      '"s"(code)',
      '↵',
      'c(code,#CF222E)',
      'T(code,#005CC5)',
      'B(bold,code)',
      'BI(bold,italics,code)',
      '↵',
      'end(code)',
    ]);
  });

  it('reads colours and contrast as WCAG 2 does', () => {
    expect(rgbToHex('rgb(0, 128, 255)')).toBe('0080FF');
    expect(rgbToHex('rgba(1,2,3,0)')).toBe('010203');
    expect(rgbToHex('rgb(0.5, 1, 2)')).toBeNull();
    expect(rgbToHex('#ffffff')).toBeNull();
    expect(contrastRatio('000000', 'FFFFFF')).toBeCloseTo(21, 5);
    expect(contrastRatio('F6F8FA', 'F6F8FA')).toBe(1);
    expect(contrastRatio('767676', 'FFFFFF')).toBeCloseTo(4.54, 2);
  });
});
