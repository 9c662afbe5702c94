// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import * as docx from 'docx';
import { renderMarkdown } from '$lib/render';
import { buildWordBlocks } from './blocks';
import type { RasterPicture, WordImage } from './images';
import { MIN_COLUMN_TWIPS, packWordDocument, PICTURE_MAX_HEIGHT, tableGrid, TEXT_HEIGHT_TWIPS, TEXT_WIDTH_TWIPS, wordChars, type PackOptions } from './pack';
import { checkDocxPackage } from './testing/docxPackage.mjs';
import { readBody, type ParagraphInfo, type TableInfo } from './testing/wordml';

const PNG_1X1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const png = (width: number, height: number): WordImage => ({ type: 'png', data: `data:image/png;base64,${PNG_1X1}`, width, height });
const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';

async function pack(html: string, options: Partial<Omit<PackOptions, 'docx'>> = {}) {
  const el = document.createElement('article');
  el.innerHTML = html;
  document.body.replaceChildren(el);
  const base64 = await packWordDocument(buildWordBlocks(el), {
    docx,
    rasterize: options.rasterize ?? (async () => null),
    resolveImage: options.resolveImage ?? (async () => null),
  });
  const pkg = checkDocxPackage(base64);
  const body = readBody(pkg.xml('word/document.xml'), pkg.relationships.get('word/document.xml') ?? new Map());
  return { pkg, body, paragraphs: body.filter((b): b is ParagraphInfo => b.kind === 'p') };
}

const byText = (paragraphs: ParagraphInfo[], text: string) => {
  const found = paragraphs.find((p) => p.text === text);
  if (!found) throw new Error(`no paragraph "${text}" in ${JSON.stringify(paragraphs.map((p) => p.text))}`);
  return found;
};

const SAMPLE = [
  '# Title',
  '',
  'Plain **bold** *it* ~~gone~~ `code` [**link**](https://example.test/a) and [anchor](#title).',
  '',
  '> ## Quoted heading',
  '> quoted paragraph',
  '',
  '1. one',
  '   1. letter',
  '      1. roman',
  '',
  '- bullet',
  '  - nested bullet',
  '',
  '```js',
  'let x = 1;',
  'x++;',
  '```',
  '',
  '| H1 | H2 |',
  '|----|----|',
  '| c1 | c2 |',
  '',
  '---',
  '',
  '$$\\frac{a}{b}$$',
  '',
  '$x^2$',
].join('\n');

describe('packWordDocument', () => {
  it('writes the sample with the fixed formatting', async () => {
    const { body, paragraphs, pkg } = await pack(renderMarkdown(SAMPLE));

    expect(byText(paragraphs, 'Title')).toMatchObject({
      style: 'Heading1',
      spacing: { before: '240', after: '120' },
      runs: [{ text: 'Title', font: '微软雅黑', eastAsiaFont: '微软雅黑', color: '000000' }],
    });
    expect(byText(paragraphs, 'Title').runs[0].bold).toBeUndefined();

    const plain = paragraphs.find((p) => p.text.startsWith('Plain'))!;
    expect(plain.spacing).toEqual({ before: '60', after: '60' });
    const run = (text: string) => plain.runs.find((r) => r.text === text)!;
    expect(run('Plain ')).toEqual({ text: 'Plain ', font: '微软雅黑', eastAsiaFont: '微软雅黑', color: '000000' });
    expect(run('bold')).toMatchObject({ bold: true });
    expect(run('it')).toMatchObject({ italics: true });
    expect(run('gone')).toMatchObject({ strike: true });
    expect(run('code')).toEqual({ text: 'code', font: 'Consolas', eastAsiaFont: '微软雅黑', size: 20, fill: 'F6F8FA', color: '000000' });
    // A link is black and underlined whatever it holds; the bold inside it is dropped.
    expect(run('link')).toEqual({ text: 'link', link: 'https://example.test/a', underline: 'single', font: '微软雅黑', eastAsiaFont: '微软雅黑', color: '000000' });
    expect(run('anchor')).toMatchObject({ link: '#title', underline: 'single' });

    expect(byText(paragraphs, 'Quoted heading')).toMatchObject({ style: 'Heading2' });
    expect(byText(paragraphs, 'Quoted heading').indentLeft).toBeUndefined();
    expect(byText(paragraphs, 'quoted paragraph')).toMatchObject({ indentLeft: 480, fill: 'F4F6F8' });

    const one = paragraphs.find((p) => p.text.startsWith('one'))!;
    const letter = paragraphs.find((p) => p.text.startsWith('letter'))!;
    const roman = byText(paragraphs, 'roman');
    expect([one.level, letter.level, roman.level]).toEqual([0, 1, 2]);
    expect(new Set([one.numId, letter.numId, roman.numId]).size).toBe(1);
    const bullet = paragraphs.find((p) => p.text.startsWith('bullet'))!;
    const nested = byText(paragraphs, 'nested bullet');
    expect([bullet.level, nested.level]).toEqual([0, 1]);
    expect(bullet.numId).not.toBe(one.numId);

    const code = paragraphs.find((p) => p.text.startsWith('let x'))!;
    expect(code).toMatchObject({ fill: 'F6F8FA', spacing: { before: '120', after: '120', line: '260', lineRule: 'auto' } });
    expect(code.runs.map((r) => (r.break ? '↵' : r.text)).join('')).toBe('let x = 1;↵x++;');
    expect(code.runs.filter((r) => !r.break).every((r) => r.font === 'Consolas' && r.size === 20)).toBe(true);

    const table = body.find((b): b is TableInfo => b.kind === 'tbl')!;
    expect([table.width, table.layout, table.grid]).toEqual(['9026 dxa', 'fixed', [4513, 4513]]);
    expect(table.rows).toEqual([
      [
        { text: 'H1', fill: 'EEF1F4' },
        { text: 'H2', fill: 'EEF1F4' },
      ],
      [{ text: 'c1' }, { text: 'c2' }],
    ]);
    expect(table.borders).toEqual({
      top: 'single 4 999999',
      left: 'single 4 999999',
      bottom: 'single 4 999999',
      right: 'single 4 999999',
      insideH: 'single 4 BBBBBB',
      insideV: 'single 4 BBBBBB',
    });

    expect(byText(paragraphs, '─'.repeat(40))).toMatchObject({ align: 'center', runs: [{ color: 'BBBBBB', font: '微软雅黑' }] });

    // The display formula and the paragraph holding only an inline formula: centred equations.
    const equations = paragraphs.filter((p) => p.runs.some((r) => r.math));
    expect(equations.map((p) => [p.align, p.runs.map((r) => r.math)])).toEqual([
      ['center', ['f("a"|"b")']],
      ['center', ['sSup("x"|"2")']],
    ]);

    const styles = pkg.text('word/styles.xml');
    expect(styles).toMatch(/<w:rPrDefault><w:rPr><w:rFonts w:ascii="微软雅黑" w:cs="微软雅黑" w:eastAsia="微软雅黑" w:hAnsi="微软雅黑"\/><w:sz w:val="22"\/>/);
    const section = pkg.xml('word/document.xml').getElementsByTagNameNS(W, 'sectPr');
    expect(section.length).toBe(1);
    const size = section[0].getElementsByTagNameNS(W, 'pgSz')[0];
    expect([size.getAttributeNS(W, 'w'), size.getAttributeNS(W, 'h')]).toEqual(['11906', '16838']);
    expect(pkg.names.some((n) => n.startsWith('word/header') || n.startsWith('word/footer'))).toBe(false);
  });

  it('gives every ordered list outside another its own numbering from 1, with levels down to 8', async () => {
    const deep = Array.from({ length: 11 }, (_, i) => `${'   '.repeat(i)}1. d${i}`).join('\n');
    const { pkg, paragraphs } = await pack(renderMarkdown(`1. a\n2. b\n\nbetween\n\n1. c\n\nand\n\n${deep}`));
    const numIds = ['a', 'b', 'c', 'd0'].map((t) => paragraphs.find((p) => p.text.startsWith(t))!.numId);
    expect(numIds[0]).toBe(numIds[1]);
    expect(new Set(numIds).size).toBe(3);
    expect(paragraphs.filter((p) => p.text.startsWith('d')).map((p) => p.level)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8]);

    const numbering = pkg.xml('word/numbering.xml');
    const nums = [...numbering.getElementsByTagNameNS(W, 'num')];
    const abstractOf = (id: string) => nums.find((n) => n.getAttributeNS(W, 'numId') === id)!.getElementsByTagNameNS(W, 'abstractNumId')[0].getAttributeNS(W, 'val');
    const abstractId = abstractOf(numIds[0]!);
    expect(new Set(numIds.map((id) => abstractOf(id!)))).toEqual(new Set([abstractId]));
    for (const id of new Set(numIds)) {
      const start = nums.find((n) => n.getAttributeNS(W, 'numId') === id)!.getElementsByTagNameNS(W, 'startOverride')[0];
      expect(start.getAttributeNS(W, 'val')).toBe('1');
    }
    const abstract = [...numbering.getElementsByTagNameNS(W, 'abstractNum')].find((a) => a.getAttributeNS(W, 'abstractNumId') === abstractId)!;
    const levels = [...abstract.getElementsByTagNameNS(W, 'lvl')].map(
      (l) => `${l.getElementsByTagNameNS(W, 'numFmt')[0].getAttributeNS(W, 'val')} ${l.getElementsByTagNameNS(W, 'lvlText')[0].getAttributeNS(W, 'val')}`,
    );
    expect(levels).toEqual(['decimal %1.', 'lowerLetter %2.', 'lowerRoman %3.', 'decimal %4.', 'lowerLetter %5.', 'lowerRoman %6.', 'decimal %7.', 'lowerLetter %8.', 'lowerRoman %9.']);
    expect(abstract.getElementsByTagNameNS(W, 'ind').length).toBe(0);
  });

  it('writes short rows short and leaves out rows and tables without cells', async () => {
    const { body } = await pack('<table><tr><th>a</th><th>b</th></tr><tr><td>c</td></tr><tr></tr></table><table></table><p>after</p>');
    expect(body.map((b) => (b.kind === 'tbl' ? b.rows : b.text))).toEqual([[[{ text: 'a', fill: 'EEF1F4' }, { text: 'b', fill: 'EEF1F4' }], [{ text: 'c' }]], 'after']);
  });

  it('writes "（空文档）" for a document without content', async () => {
    const { body } = await pack('<figure><figcaption>only a caption</figcaption></figure>');
    expect(body).toEqual([expect.objectContaining({ kind: 'p', text: '（空文档）' })]);
  });

  it('sizes pictures: block ones at most 600 wide, inline ones at most 400, defaults when sizeless', async () => {
    const sizes: Record<string, WordImage> = { wide: png(1200, 300), none: png(0, 0), inlineWide: png(800, 100), inlineNone: png(0, 0), small: png(50.5, 20) };
    const resolveImage = async (img: HTMLImageElement) => sizes[img.getAttribute('alt')!] ?? null;
    const { pkg, paragraphs } = await pack('<p><img alt="wide"></p><img alt="none"><p>a <img alt="inlineWide"> b <img alt="inlineNone"> <img alt="small"></p>', { resolveImage });
    expect(pkg.pictures.map((p) => [Math.round(p.widthPx * 100) / 100, p.heightPx])).toEqual([
      [600, 150],
      [600, 400],
      [400, 50],
      [200, 40],
      [50.5, 20],
    ]);
    expect(Buffer.from(pkg.pictures[0].bytes).toString('base64')).toBe(PNG_1X1);
    expect(paragraphs[0]).toMatchObject({ align: 'center', spacing: { before: '120', after: '120' } });
  });

  it('scales a picture taller than the page’s text height down as a whole, block or inline', async () => {
    const sizes: Record<string, WordImage> = { stripes: png(40, 3000), bands: png(600, 5000), wideTall: png(1200, 3000), inlineTall: png(100, 2000), justFits: png(300, PICTURE_MAX_HEIGHT) };
    const resolveImage = async (img: HTMLImageElement) => sizes[img.getAttribute('alt')!] ?? null;
    const { pkg } = await pack('<img alt="stripes"><img alt="bands"><img alt="wideTall"><p>a <img alt="inlineTall"></p><img alt="justFits">', { resolveImage });
    const h = PICTURE_MAX_HEIGHT;
    expect(pkg.pictures.map((p) => [Math.round(p.widthPx), Math.round(p.heightPx)])).toEqual([
      [Math.round((40 * h) / 3000), h],
      [Math.round((600 * h) / 5000), h],
      [Math.round((1200 * h) / 3000), h],
      [Math.round((100 * h) / 2000), h],
      [300, h],
    ]);
    // With the picture paragraph's spacing, it fits the page's text height (15 twips a pixel).
    expect((h + 16) * 15).toBeLessThanOrEqual(TEXT_HEIGHT_TWIPS);
  });

  it('indents the blocks of a list item after its first paragraph to the item’s text', async () => {
    const { paragraphs } = await pack(renderMarkdown('- one\n\n  ```\n  a\n  b\n  ```\n\n  > quoted\n\n  two\n  - deep\n\n    three'));
    expect(paragraphs.map((p) => [p.text, p.level ?? null, p.indentLeft ?? null])).toEqual([
      ['one', 0, null],
      ['ab', null, 720],
      ['quoted', null, 720 + 480],
      ['two', null, 720],
      ['deep', 1, null],
      ['three', null, 1440],
    ]);
  });

  it('falls back from equation to picture to text or nothing', async () => {
    const tex = (t: string, display: boolean) =>
      display
        ? `<div><span class="katex-display"><span class="katex" data-tex="${t}">${t}</span></span></div>`
        : `<span class="katex" data-tex="${t}">${t}</span>`;
    const drawn: string[] = [];
    const rasterize = async (el: Element, scale: number): Promise<RasterPicture | null> => {
      drawn.push(`${el.querySelector('[data-tex]')?.getAttribute('data-tex') ?? el.getAttribute('data-tex') ?? el.className} x${scale}`);
      if (el.textContent!.includes('fails')) throw new Error('capture failed');
      if (el.textContent!.includes('none')) return null;
      return { data: `data:image/png;base64,${PNG_1X1}`, width: 30, height: 12 };
    };
    const { pkg, paragraphs } = await pack(
      [
        tex('\\hat{a}', true),
        tex('\\hat{fails}', true),
        `<p>in ${tex('\\hat{b}', false)} and ${tex('\\hat{none}', false)}</p>`,
        '<div class="mermaid-rendered">diagram none</div>',
        '<div class="drawio-rendered">diagram ok</div>',
        '<p><img src="https://example.test/x.png" alt="web"></p>',
        '<p>inline <img alt="gone"></p>',
      ].join(''),
      { rasterize, resolveImage: async () => Promise.reject(new Error('unreadable')) },
    );
    // Runs are resolved before any block is built.
    expect(drawn).toEqual(['\\hat{b} x3', '\\hat{none} x3', '\\hat{a} x3', '\\hat{fails} x3', 'mermaid-rendered x3', 'drawio-rendered x3']);
    expect(paragraphs.map((p) => p.runs.map((r) => (r.picture ? '<pic>' : r.text)).join(''))).toEqual([
      '<pic>',
      'in <pic> and \\hat{none}',
      '<pic>',
      '［图片］web',
      'inline ［图片］gone',
    ]);
    expect(paragraphs[3]).toMatchObject({ align: 'center', runs: [{ color: '888888', font: '微软雅黑' }] });
    expect(paragraphs[4].runs[1]).toMatchObject({ text: '［图片］gone', color: '000000' });
    expect(pkg.pictures.map((p) => [p.widthPx, p.heightPx])).toEqual([
      [30, 12],
      [30, 12],
      [30, 12],
    ]);
  });

  // One such character anywhere makes Word refuse the file; the docx library's writer drops
  // them and the UTF-8 encoder replaces lone surrogates. This pins the readable result.
  it('drops characters XML cannot hold from texts, alt texts, links and formula text', async () => {
    const { paragraphs } = await pack(
      '<p>a\u0001b\u000Bc\u001Fd \uD800 <a href="https://e.test/\u0002x">l\u0008ink</a></p><img alt="al\u0007t">' +
        '<p>f <span class="katex" data-tex="\\hat{q}">q\u0003r</span></p><h2>\uDC00tail\tkept</h2>',
    );
    expect(paragraphs.map((p) => p.text)).toEqual(['abcd \uFFFD link', '［图片］alt', 'f qr', '\uFFFDtail\tkept']);
    expect(paragraphs[0].runs.at(-1)!.link).toBe('https://e.test/x');
  });

  it('resolves one picture at a time in document order', async () => {
    let running = 0;
    let most = 0;
    const order: string[] = [];
    const resolveImage = vi.fn(async (img: HTMLImageElement) => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, img.alt === 'first' ? 20 : 1));
      order.push(img.alt);
      running--;
      return png(10, 10);
    });
    await pack('<p><img alt="first"> <img alt="second"></p><table><tr><td><img alt="third"></td></tr></table><img alt="fourth">', { resolveImage });
    expect(order).toEqual(['first', 'second', 'third', 'fourth']);
    expect(most).toBe(1);
  });
});

describe('tableGrid', () => {
  it.each([
    { widths: undefined, columns: 10, grid: Array(10).fill(902) },
    { widths: [100, 300], columns: 2, grid: [2256, 6769] },
    // Widths that do not match the rows (a spanning header) give equal columns.
    { widths: [100, 300], columns: 3, grid: [3008, 3008, 3008] },
    // A short column laid out narrower than its cell margins keeps them and a character.
    { widths: [5, 500, 500], columns: 3, grid: [MIN_COLUMN_TWIPS, 4285, 4285] },
    { widths: [1, 1, 1000, 3000], columns: 4, grid: [MIN_COLUMN_TWIPS, MIN_COLUMN_TWIPS, 2028, 6085] },
    // More columns than the text width holds at that width: as wide as they can all be.
    { widths: Array.from({ length: 30 }, (_, i) => i + 1), columns: 30, grid: [...Array(28).fill(300), 307, 318] },
  ])('keeps $columns columns within the text width', ({ widths, columns, grid }) => {
    const got = tableGrid(widths, columns);
    expect(got).toEqual(grid);
    expect(got.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(TEXT_WIDTH_TWIPS);
  });

  it.each([
    // A narrow "key" column and a heading of eleven letters beside a wide one: each keeps its
    // longest word on a line (margins 216 and 120 a character).
    { widths: [10, 40, 3000], words: [3, 11, 9], grid: [576, 1536, 6914] },
    // A word longer than fourteen characters wraps: the column is widened for fourteen.
    { widths: [1, 3000], words: [60, 5], grid: [1896, 7130] },
    // Wider than the page can hold: each column the same share of what it wants.
    { widths: Array(8).fill(1), words: Array(8).fill(14), grid: Array(8).fill(1128) },
  ])('widens a column to its longest word: $words', ({ widths, words, grid }) => {
    const got = tableGrid(widths, widths.length, words);
    expect(got).toEqual(grid);
    expect(got.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(TEXT_WIDTH_TWIPS);
  });

  it('counts a wide character as two', () => {
    expect([wordChars('key'), wordChars('用户名'), wordChars('a中b'), wordChars('')]).toEqual([3, 6, 4, 0]);
  });
});
