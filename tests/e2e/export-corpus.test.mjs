// A corpus of small made documents, each exported every way: every word the reading view shows
// is in the PDF's text (as pdftotext reads it, NFC), the printed file's, the HTML file's and
// the Word document's; every page's text lies inside its page; the long image covers the whole
// article; a block open in the in-place editor exports as its text in its own element; and a
// print to a file that cannot be written shows its error.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, framesDrawn, inShell, menuCommand, screenshot, seedMermaidCache, startApp, tempDir, typeText } from './harness.mjs';
import { readPng, solidPng } from './png.mjs';

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const errorText = (app) => inShell(app, (s) => s.errorText);
const squeeze = (text) => text.normalize('NFC').replace(/\s+/g, '');
const words = (n, tag) => Array.from({ length: n }, (_, i) => `${tag}${i}x`).join(' ');

const nested = (depth, width, prefix, indent = '') =>
  depth === 0
    ? []
    : Array.from({ length: width }, (_, i) => [`${indent}- ${prefix}${i}x`, ...nested(depth - 1, width, `${prefix}${i}n`, `${indent}  `)]).flat();
const rows = (n, tag) => Array.from({ length: n }, (_, i) => `| ${tag}${i}x | v${tag}${i}x |`);
/** An unbroken value `n` characters long, with wide letters and no place to break a line. */
const longToken = (r, c, n) => `long${r}c${c}x${'Abcdefghij_klmnopqrstuvwxyzWMW0123456789'.repeat(2)}`.slice(0, n);
const COLUMNS = 12;
const URL_COLUMNS = 14;

const PICTURE_FORMULAS = [
  '\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix} \\hat{x}',
  '\\det A = \\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix} = ad - bc',
  '\\sum_{k=1}^{n} \\hat{x}_k = \\max_{i \\in I} y_i',
  '\\widehat{xyz} + \\widehat{abcdef}',
  `\\begin{bmatrix} ${Array.from({ length: 40 }, (_, i) => `r${i}`).join(' \\\\ ')} \\end{bmatrix}`,
];

/** Thirty fractions in one pair of brackets, as a formula in a line of text. */
const WIDE_INLINE = `$\\left( ${Array.from({ length: 30 }, (_, i) => `\\frac{a_{${i}}}{b_{${i}}}`).join(' + ')} \\right)$`;

const CORPUS = {
  // Blocks higher than a page: a list five deep, tables inside a list item and a block quote,
  // one list item of many words.
  'blocks.md': [
    '# Blocks',
    '',
    'intro',
    '',
    ...nested(5, 2, 'nest'),
    '',
    '1. item with a table',
    '',
    '   | n | v |',
    '   |---|---|',
    ...rows(70, 'li').map((r) => `   ${r}`),
    '',
    '2. next item',
    '',
    '> quoted',
    '>',
    '> | q | w |',
    '> |---|---|',
    ...rows(70, 'bq').map((r) => `> ${r}`),
    '',
    `- ${words(1800, 'long')}`,
    '- after the long item',
    '',
  ].join('\n'),
  // Wide tables: many columns, and a few columns of long unbroken values (no hyphen: a
  // cell's line may end after one, and the PDF's text reads a table line by line across it).
  'wide.md': [
    '# Wide',
    '',
    `| ${Array.from({ length: COLUMNS }, (_, c) => `head${c}x`).join(' | ')} |`,
    `|${'---|'.repeat(COLUMNS)}`,
    ...Array.from({ length: 8 }, (_, r) => `| ${Array.from({ length: COLUMNS }, (_, c) => `cellr${r}c${c}x`).join(' | ')} |`),
    '',
    '| option | default | meaning | since |',
    '|---|---|---|---|',
    ...Array.from({ length: 6 }, (_, r) => `| option.number.${r}.with.a.long.name | some_default_value_${r}_that_is_long | what option ${r} does, in a few plain words | v${r}.0 |`),
    '',
    // Long unbroken values in columns of their own: printed small, such text runs a little
    // wider than the layout measured.
    '| key | meaning | value |',
    '|---|---|---|',
    ...Array.from({ length: 4 }, (_, r) => `| ${longToken(r, 0, 48 + r * 5)} | what value ${r} holds, told in a few plain words | ${longToken(r, 2, 65 - r * 4)} |`),
    '',
    // Values printed at about three quarters of their size.
    '| value |',
    '|---|',
    ...Array.from({ length: 3 }, (_, r) => `| ${longToken(r, 6, 86)} |`),
    '',
    // Too wide to be read at any scale that fits the page: laid out in parts of its columns.
    `| ${Array.from({ length: URL_COLUMNS }, (_, c) => `link${c}x`).join(' | ')} |`,
    `|${'---|'.repeat(URL_COLUMNS)}`,
    ...Array.from({ length: 4 }, (_, r) => `| ${Array.from({ length: URL_COLUMNS }, (_, c) => `https://example.com/docs/r${r}c${c}`).join(' | ')} |`),
    '',
  ].join('\n'),
  // Display formulas, and one that Word gets as a picture (a matrix has no Word equation here).
  'maths.md': [
    '# Maths',
    '',
    ...Array.from({ length: 12 }, (_, i) => [`step${i}x with $x_{${i}}^2$ inline`, '', '$$', `\\sum_{i=${i}}^{n} x_i^2 = \\frac{a_{${i}}}{b_{${i}}+1}`, '$$', '']).flat(),
    '$$',
    '\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix} \\hat{x}',
    '$$',
    '',
    'end',
    '',
  ].join('\n'),
  // A table row higher than a page (a label and 3,000 words), one of 1,500 words after it.
  'rows.md': ['# Rows', '', '| name | text |', '|---|---|', `| label0x | ${words(3000, 'row')} |`, `| label1x | ${words(1500, 'half')} |`, '| label2x | after |', '', 'end'].join('\n'),
  // Display formulas wider than the column, one in a list item, each ending in a word.
  'formulas.md': [
    '# Formulas',
    '',
    '$$',
    `${Array.from({ length: 30 }, (_, i) => `\\frac{a_{${i}}}{b_{${i}}}`).join(' + ')} + \\mathrm{ENDA}`,
    '$$',
    '',
    '- a sum in a list item',
    '',
    '  $$',
    `  ${Array.from({ length: 45 }, (_, i) => `x_{${i}}`).join(' + ')} + \\mathrm{ENDB}`,
    '  $$',
    '',
    'after',
    '',
  ].join('\n'),
  // Formulas in lines of text, too wide for the column and with no place to break them: in a
  // short paragraph, a list item and a paragraph longer than a page.
  'inline.md': [
    '# Inline',
    '',
    `first ${WIDE_INLINE} endfirst`,
    '',
    `- item ${WIDE_INLINE} enditem`,
    '- next',
    '',
    `${words(1500, 'long')} ${WIDE_INLINE} ${words(1500, 'more')}`,
    '',
    'after',
    '',
  ].join('\n'),
  // Many headings, some of which fall at the foot of a page, each before a paragraph (cut
  // between lines where it does not fit).
  'headings.md': ['# Headings', '', ...Array.from({ length: 80 }, (_, i) => [`## Heading ${i}`, '', words(15 + ((i * 13) % 45), `h${i}w`), '']).flat()].join('\n'),
  // A diagram forty nodes high (its styles are its own: no other document's export has them).
  'diagram.md': ['# Diagram', '', '```mermaid', 'graph TD', ...Array.from({ length: 40 }, (_, i) => `  n${i}[node${i}] --> n${i + 1}[node${i + 1}]`), '```', ''].join('\n'),
  // A list item holding code, a quotation and a second paragraph (Word keeps them blocks).
  'items.md': ['# Items', '', '- Install step one:', '', '  ```', '  npm install alpha', '  npm run beta', '  echo gamma', '  ```', '', '  > quoted inside', '', '  Second paragraph', '- next item', ''].join('\n'),
  // Arabic and Persian, which the fonts draw in contextual forms (lam-alef as one glyph).
  'arabic.md': ['# Arabic', '', 'مرحبا بالعالم', '', 'اللغة العربية جميلة', '', 'فارسی زبان', '', 'العَرَبِيَّة', '', 'لا سلام الله', ''].join('\n'),
  // Pictures taller than a page.
  'tall.md': ['# Tall', '', '![stripes](stripes.png)', '', '![bands](bands.png)', '', 'end', ''].join('\n'),
  // Formulas that Word gets as pictures (a matrix, a limit under a word, an accent over a
  // group have no Word equation here), each with something a picture can lose: brackets around
  // rows, a determinant's bars, lower limits, a wide hat, a matrix taller than the view.
  'pictures.md': ['# Pictures', '', 'a determinant $\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix}$ in a line', '', ...PICTURE_FORMULAS.flatMap((f) => ['$$', f, '$$', ''])].join('\n'),
  // Text that must copy and search as written.
  // (户 shares its glyph with a radical in the CJK font; Bengali, Devanagari and Thai need fonts
  // of their own; a conjunct is one glyph that no character names, made from others in an order
  // of the font's own; ি, ि and ো's left half are drawn before their consonant, a reph after the
  // consonant it stands before; a family, a flag and a skin tone are each one colour glyph.)
  'text.md': ['# 文本', '', '第一页 一个大的孩子 中文 页面 客户端 用户', '', 'final office flow affine baffle', '', 'বাংলা ভাষা ক্ষমা স্বপ্ন কৃষ্ণ রাষ্ট্র কিতাব কোন কর্ম', '', 'श्री द्वार क्षत्र प्रश्न हृदय रामि किताब कर्म', '', 'ภาษาไทย สวัสดีครับ', '', 'emoji 😀 👨‍👩‍👧 🇯🇵 👍🏽', ''].join('\n'),
};

/**
 * The words of the reading view's article, without its own controls, without formulas
 * (drawn glyph by glyph, they have no reading order; the long image and Word checks below
 * look at them) and without the text of style sheets (a diagram's own).
 */
const readingWords = (app) =>
  app.browser.execute(() => {
    const article = document.querySelector('.content-wrap article.markdown-body:not(.hidden)');
    const copy = article.cloneNode(true);
    for (const control of copy.querySelectorAll('button, .mermaid-toolbar, .inline-bar, .inline-editor-host, .inline-math-preview, .katex, style')) control.remove();
    return copy.textContent.split(/\s+/).filter(Boolean);
  });

const missing = (tokens, text) => {
  const all = squeeze(text);
  return tokens.filter((token) => !all.includes(squeeze(token)));
};

/** Each page's words with their boxes, and the page's size (pdftotext -bbox). */
function pdfPages(file) {
  const html = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  return [...html.matchAll(/<page width="([\d.]+)" height="([\d.]+)">([\s\S]*?)<\/page>/g)].map((m) => ({
    width: Number(m[1]),
    height: Number(m[2]),
    words: [...m[3].matchAll(/<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">([^<]*)<\/word>/g)].map((w) => ({
      box: w.slice(1, 5).map(Number),
      text: w[5].replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"'),
    })),
  }));
}

/**
 * The tokens that are no whole word of the text: split by a space inside (a mark set apart
 * from its letter) or read in another order. pdftotext sets right-to-left lines between
 * embedding marks, which are no part of a word.
 */
const notWhole = (tokens, text) => {
  const all = new Set(text.normalize('NFC').replace(/[\u202a-\u202c]/g, '').split(/\s+/));
  return tokens.filter((token) => !all.has(token.normalize('NFC')));
};

function checkPdf(file, tokens, what, { whole = false } = {}) {
  const pages = pdfPages(file);
  assert.ok(pages.length > 0, `${what}: no page`);
  for (const [n, page] of pages.entries()) {
    const outside = page.words.filter(({ box: [x0, y0, x1, y1] }) => x0 < 0 || y0 < 0 || x1 > page.width + 0.5 || y1 > page.height + 0.5);
    assert.deepEqual(outside.map((w) => w.text).slice(0, 5), [], `${what}: words outside page ${n + 1}`);
  }
  const text = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.deepEqual(missing(tokens, text).slice(0, 10), [], `${what}: words missing from the text`);
  if (whole) assert.deepEqual(notWhole(tokens, text).slice(0, 10), [], `${what}: words not read whole`);
}

/** The tokens that are not found in the text after the one before them (the first few). */
const outOfOrder = (tokens, text) => {
  const all = squeeze(text);
  const wrong = [];
  let at = 0;
  for (const token of tokens) {
    const found = all.indexOf(squeeze(token), at);
    if (found < 0) wrong.push(token);
    else at = found + squeeze(token).length;
    if (wrong.length >= 5) break;
  }
  return wrong;
};

/**
 * Words lying outside the page's content box (58 px margins at the sides and top, 1,015 px
 * high: in points, three quarters of that), the footer below it apart.
 */
const outsideColumn = (pages) =>
  pages.flatMap((page, n) =>
    page.words
      .filter(({ box: [, y0] }) => y0 < 1080 * 0.75)
      .filter(({ box: [x0, y0, x1, y1] }) => x0 < 43.5 - 1 || x1 > page.width - 43.5 + 1 || y0 < 43.5 - 1 || y1 > (58 + 1015) * 0.75 + 1)
      .map((w) => `page ${n + 1}: ${w.text} at ${w.box.join(',')}`),
  );

/** The Word document's paragraphs: their text, and their lines as its breaks divide them. */
const wordParagraphs = (file) => {
  const xml = execFileSync('unzip', ['-p', file, 'word/document.xml'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  const unescape = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  return [...xml.matchAll(/<w:p[ >][\s\S]*?<\/w:p>/g)].map((m) => {
    const lines = [''];
    for (const part of m[0].matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>|<w:br\/>/g)) {
      if (part[0] === '<w:br/>') lines.push('');
      else lines[lines.length - 1] += unescape(part[1]);
    }
    return { text: lines.join(''), lines };
  });
};

const htmlText = (file) => {
  const html = readFileSync(file, 'utf8');
  return html
    .slice(html.indexOf('<body>'))
    .replace(/<[^>]*>/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
};

const wordText = (file) => {
  const xml = execFileSync('unzip', ['-p', file, 'word/document.xml'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  return [...xml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&')).join(' ');
};

async function fileDone(file) {
  let last = -1;
  await eventually(
    () => {
      if (!existsSync(file)) return false;
      const size = statSync(file).size;
      const same = size > 0 && size === last;
      last = size;
      return same;
    },
    { interval: 300 },
  );
}

describe('every export of the corpus carries every word', () => {
  let app;
  let root;
  let out;

  before(async () => {
    root = tempDir('norva-export-corpus-');
    out = path.join(root, 'out');
    mkdirSync(out);
    mkdirSync(path.join(root, 'doc'));
    for (const [name, text] of Object.entries(CORPUS)) writeFileSync(path.join(root, 'doc', name), text);
    writeFileSync(path.join(root, 'doc', 'stripes.png'), solidPng(40, 3000));
    writeFileSync(path.join(root, 'doc', 'bands.png'), solidPng(600, 5000, [40, 120, 200]));
    const dataDir = tempDir('norva-export-corpus-data-');
    await seedMermaidCache(dataDir);
    app = await startApp({ dataDir });
    await inShell(app, (s) => s.prefs.setPref('autoOpenAfterExport', false));
  });
  after(async () => app && (await app.stop()));

  const open = async (name, folder = path.join(root, 'doc')) => {
    await inShell(app, (s, p) => s.workspace.openDocument(p), path.join(folder, name));
    await eventually(() => app.browser.execute((n) => window.__norvaTest.shell.workspace.active?.fileName === n && !!document.querySelector('.content-wrap article.markdown-body:not(.hidden) h1'), name));
  };

  const exportTo = async (command, file) => {
    await hook(app, 'push_dialog_answer', { answer: file });
    assert.equal(await menuCommand(app, command), null);
    assert.equal(await errorText(app), '', `${command} showed an error`);
  };

  /** Exports the active document as PDF, printed PDF, HTML and Word, and checks each one's text. */
  const exportAll = async (name, tokens, checks = {}) => {
    const stem = path.join(out, name.replace(/\.md$/, ''));
    await exportTo('export_pdf', `${stem}.pdf`);
    checkPdf(`${stem}.pdf`, tokens, `${name} PDF`, checks);
    await exportTo('export_html', `${stem}.html`);
    assert.deepEqual(missing(tokens, htmlText(`${stem}.html`)).slice(0, 10), [], `${name} HTML`);
    await exportTo('export_word', `${stem}.docx`);
    assert.deepEqual(missing(tokens, wordText(`${stem}.docx`)).slice(0, 10), [], `${name} Word`);
    assert.equal(await menuCommand(app, 'file_print'), null);
    assert.equal(await errorText(app), '');
    const ended = await hook(app, 'prints_ended');
    const printed = await hook(app, 'print_preview', { print: true });
    const file = decodeURIComponent(new URL(printed.printedTo).pathname);
    // The printed file is whole once the print has ended (its text map written in).
    await eventually(async () => (await hook(app, 'prints_ended')) > ended);
    checkPdf(file, tokens, `${name} printed`, checks);
  };

  for (const name of ['blocks.md', 'wide.md', 'maths.md', 'text.md', 'rows.md', 'arabic.md', 'inline.md']) {
    it(`${name}: the PDF, the printed PDF, the HTML file and the Word document`, async () => {
      await open(name);
      const tokens = await readingWords(app);
      assert.ok(tokens.length > 5, tokens.join(' '));
      // Words of shaped scripts are searched for whole: each must be a word of the text.
      await exportAll(name, tokens, { whole: name === 'text.md' || name === 'arabic.md' });
    });
  }

  /** The active document's reading-view words and its PDF export's pages and words. */
  const exportedPdf = async (name) => {
    const tokens = await readingWords(app);
    const file = path.join(out, name);
    await exportTo('export_pdf', file);
    const pages = pdfPages(file);
    return { tokens, pages, text: pages.flatMap((p) => p.words.map((w) => w.text)).join(' ') };
  };

  it('a table row higher than a page is cut between its lines: every word on a page, in order, inside its column', async () => {
    await open('rows.md');
    const { tokens, pages, text } = await exportedPdf('rows-order.pdf');
    assert.deepEqual(missing(tokens, text), []);
    // The text reads column by column: the long cells' words in order (a label beside them is
    // read as a column of its own).
    assert.deepEqual(outOfOrder(tokens.filter((t) => !/^label/.test(t)), text), [], 'words out of order');
    assert.deepEqual(outsideColumn(pages).slice(0, 5), []);
  });

  it('a wide table’s long unbroken cell values stay inside the column, printed small', async () => {
    await open('wide.md');
    const file = path.join(out, 'wide-column.pdf');
    await exportTo('export_pdf', file);
    const pages = pdfPages(file);
    assert.deepEqual(outsideColumn(pages).slice(0, 5), []);
    // Measured as they print, values scaled to the column fill it as far as whole pixels of
    // type allow: no part of it is left free for a guess at how much wider they print.
    const filled = pages.flatMap((page) => page.words.filter((w) => /^long\dc6x/.test(w.text)).map((w) => (w.box[2] - 43.5) / (page.width - 2 * 43.5)));
    assert.equal(filled.length, 3, JSON.stringify(filled));
    for (const x of filled) assert.ok(x > 0.93 && x <= 1, `a value fills ${Math.round(x * 1000) / 10} % of the column: ${JSON.stringify(filled)}`);
  });

  it('a display formula wider than the column is drawn whole inside it, in a list item too', async () => {
    await open('formulas.md');
    const file = path.join(out, 'formulas.pdf');
    await exportTo('export_pdf', file);
    const pages = pdfPages(file);
    const text = pages.flatMap((p) => p.words.map((w) => w.text)).join(' ');
    for (const end of ['ENDA', 'ENDB', 'after']) assert.ok(text.includes(end), `${end} is not in the PDF: ${text.slice(-200)}`);
    assert.deepEqual(outsideColumn(pages).slice(0, 5), []);
  });

  it('a block made too wide by a formula in its line is drawn smaller inside the column, its words in order', async () => {
    await open('inline.md');
    const { tokens, pages, text } = await exportedPdf('inline.pdf');
    assert.deepEqual(outOfOrder(tokens, text), [], 'words missing or out of order');
    assert.deepEqual(outsideColumn(pages).slice(0, 5), []);
    // Each fraction's letters with their subscripts (the three formulas' 180): a subscript is
    // printed smaller than its letter (laid out again at another scale, they came out full size).
    const subscripts = pages.flatMap(({ words }) =>
      words
        .filter((letter) => letter.text === 'a' || letter.text === 'b')
        .flatMap((letter) => {
          const [x0, y0, x1, y1] = letter.box;
          const sub = words.find((w) => /^\d+$/.test(w.text) && Math.abs(w.box[0] - x1) < 1 && w.box[3] > y0 && w.box[1] < y1);
          return sub ? [{ at: `${letter.text}${sub.text} at ${x0},${y0}`, ratio: (sub.box[3] - sub.box[1]) / (y1 - y0) }] : [];
        }),
    );
    assert.ok(subscripts.length >= 150, `${subscripts.length} subscripts found`);
    assert.deepEqual(subscripts.filter((s) => !(s.ratio < 1)).slice(0, 5), []);
  });

  it('a heading and the block after it are on one page', async () => {
    await open('headings.md');
    const file = path.join(out, 'headings.pdf');
    await exportTo('export_pdf', file);
    const pages = pdfPages(file).map((p) => ` ${p.words.map((w) => w.text).join(' ')} `);
    const pageOf = (text) => pages.findIndex((p) => p.includes(` ${text} `));
    const apart = [];
    for (let i = 0; i < 80; i++) {
      const [heading, next] = [pageOf(`Heading ${i}`), pageOf(`h${i}w0x`)];
      assert.ok(heading >= 0 && next >= 0, `Heading ${i}`);
      if (heading !== next) apart.push(`Heading ${i} on page ${heading + 1}, its text on ${next + 1}`);
    }
    assert.ok(pages.length >= 4, `${pages.length} pages`);
    assert.deepEqual(apart, []);
  });

  it('Word keeps a list item’s code lines, quotation and second paragraph as blocks of the item', async () => {
    await open('items.md');
    const file = path.join(out, 'items.docx');
    await exportTo('export_word', file);
    const paragraphs = wordParagraphs(file);
    const texts = paragraphs.map((p) => p.text);
    assert.ok(texts.includes('Install step one:'), JSON.stringify(texts));
    assert.ok(texts.includes('quoted inside') && texts.includes('Second paragraph') && texts.includes('next item'), JSON.stringify(texts));
    const code = paragraphs.find((p) => p.text.startsWith('npm install alpha'));
    assert.ok(code, JSON.stringify(texts));
    assert.equal(code.lines.join('|'), 'npm install alpha|npm run beta|echo gamma');
  });

  it('Word scales pictures taller than the page to its text height, and so does the PDF', async () => {
    for (const name of ['tall.md', 'diagram.md']) {
      await open(name);
      if (name === 'diagram.md') await eventually(() => app.browser.execute(() => !!document.querySelector('.content-wrap article.markdown-body:not(.hidden) pre.mermaid-rendered svg')));
      const stem = path.join(out, name.replace(/\.md$/, ''));
      await exportTo('export_word', `${stem}.docx`);
      const xml = execFileSync('unzip', ['-p', `${stem}.docx`, 'word/document.xml'], { encoding: 'utf8', maxBuffer: 64 << 20 });
      const extents = [...xml.matchAll(/<wp:extent cx="(\d+)" cy="(\d+)"\/>/g)].map((m) => [Number(m[1]), Number(m[2])]);
      assert.equal(extents.length, name === 'tall.md' ? 2 : 1, JSON.stringify(extents));
      // The A4 page's text box with 1-inch margins, in EMU (635 a twip).
      const [textWidth, textHeight] = [(11906 - 2880) * 635, (16838 - 2880) * 635];
      for (const [cx, cy] of extents) assert.ok(cx <= textWidth && cy <= textHeight, `${name}: picture ${cx}x${cy} EMU on a text box of ${textWidth}x${textHeight}`);
      // Scaled as a whole, not cut: the tallest is about as high as the text box.
      assert.ok(Math.max(...extents.map(([, cy]) => cy)) > textHeight * 0.8, JSON.stringify(extents));
      await exportTo('export_pdf', `${stem}.pdf`);
      checkPdf(`${stem}.pdf`, await readingWords(app), `${name} PDF`);
    }
  });

  it('an HTML export carries only its own document’s styles', async () => {
    await open('diagram.md');
    await eventually(() => app.browser.execute(() => !!document.querySelector('.content-wrap article.markdown-body:not(.hidden) pre.mermaid-rendered svg')));
    const id = await app.browser.execute(() => document.querySelector('.content-wrap article.markdown-body:not(.hidden) pre.mermaid-rendered svg').id);
    assert.ok(id, 'the diagram has an id');
    const own = path.join(out, 'diagram.html');
    await exportTo('export_html', own);
    assert.ok(readFileSync(own, 'utf8').includes(`#${id}`), 'the diagram keeps its own styles');
    await open('text.md');
    const other = path.join(out, 'text-after-diagram.html');
    await exportTo('export_html', other);
    const html = readFileSync(other, 'utf8');
    assert.ok(!html.includes(id) && !/#mermaid-/.test(html), `rules of another document: ${html.match(/[^\n]*#mermaid-[^\n]*/)?.[0]}`);
  });

  it('the long image covers the whole article', async () => {
    await open('text.md');
    const height = await app.browser.execute(() => document.querySelector('.content-wrap article.markdown-body:not(.hidden)').getBoundingClientRect().height);
    const file = path.join(out, 'text.png');
    await exportTo('export_image', file);
    const png = readPng(readFileSync(file));
    const scale = await inShell(app, (s) => s.prefs.prefs.pngScale);
    assert.ok(png.height >= Math.floor(height * scale), `${png.height} px for an article of ${height} px at ${scale}`);
  });

  /** The long image at one image pixel per CSS pixel, with the article's box in the view. */
  const longImage = async (name) => {
    await inShell(app, (s) => s.prefs.setPref('pngScale', 1));
    const file = path.join(out, name.replace(/\.md$/, '.png'));
    await exportTo('export_image', file);
    return readPng(readFileSync(file));
  };

  /** Dark pixels of a region of an image: how many, and the box they take (relative to the region). */
  const ink = (png, x0, y0, w, h) => {
    let count = 0;
    const box = [Infinity, Infinity, -Infinity, -Infinity];
    for (let y = Math.max(0, y0); y < Math.min(png.height, y0 + h); y++) {
      for (let x = Math.max(0, x0); x < Math.min(png.width, x0 + w); x++) {
        const at = (y * png.width + x) * png.channels;
        if (png.pixels[at] + png.pixels[at + 1] + png.pixels[at + 2] >= 3 * 128) continue;
        count++;
        box[0] = Math.min(box[0], x - x0);
        box[1] = Math.min(box[1], y - y0);
        box[2] = Math.max(box[2], x - x0);
        box[3] = Math.max(box[3], y - y0);
      }
    }
    return { count, box };
  };

  /** An image made `k` times smaller, each pixel the mean of a k×k square. */
  const shrink = (png, k) => {
    const width = Math.floor(png.width / k);
    const height = Math.floor(png.height / k);
    const pixels = new Uint8Array(width * height * 3);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        for (let c = 0; c < 3; c++) {
          let sum = 0;
          for (let dy = 0; dy < k; dy++) for (let dx = 0; dx < k; dx++) sum += png.pixels[((y * k + dy) * png.width + x * k + dx) * png.channels + c];
          pixels[(y * width + x) * 3 + c] = Math.round(sum / (k * k));
        }
      }
    }
    return { width, height, channels: 3, pixels };
  };

  it('the Word document shows a formula picture of the formula’s own box, drawn as the reading view draws it', async () => {
    await open('maths.md');
    const at = await app.browser.execute(() => {
      const formulas = document.querySelectorAll('.content-wrap article.markdown-body:not(.hidden) .katex-display');
      const formula = formulas[formulas.length - 1];
      formula.scrollIntoView({ block: 'center' });
      const pieces = [...formula.querySelector('.katex-html').children].map((e) => e.getBoundingClientRect());
      const left = Math.floor(Math.min(...pieces.map((r) => r.left)));
      const top = Math.floor(Math.min(...pieces.map((r) => r.top)));
      return { left, top, width: Math.ceil(Math.max(...pieces.map((r) => r.right))) - left, height: Math.ceil(Math.max(...pieces.map((r) => r.bottom))) - top };
    });
    await framesDrawn(app);
    const screen = readPng(await screenshot(app));
    const file = path.join(out, 'maths.docx');
    await exportTo('export_word', file);
    const xml = execFileSync('unzip', ['-p', file, 'word/document.xml'], { encoding: 'utf8', maxBuffer: 64 << 20 });
    // The matrix is the one picture; the other formulas are equations.
    const extents = [...xml.matchAll(/<wp:extent cx="(\d+)" cy="(\d+)"\/>/g)].map((m) => [Number(m[1]) / 9525, Number(m[2]) / 9525]);
    assert.equal(extents.length, 1, JSON.stringify(extents));
    assert.ok(xml.includes('<m:oMath'), 'no equation');
    const [[width, height]] = extents;
    assert.ok(Math.abs(width - at.width) <= 2 && Math.abs(height - at.height) <= 2, `picture ${width}x${height}, formula ${at.width}x${at.height}`);
    // The picture (drawn at three times the size) against the formula on the screen: the same
    // ink, brackets, rows and accent in their places.
    const media = execFileSync('unzip', ['-Z1', file], { encoding: 'utf8' }).split('\n').filter((n) => /^word\/media\/.+\.png$/.test(n));
    assert.equal(media.length, 1, media.join(' '));
    const picture = shrink(readPng(execFileSync('unzip', ['-p', file, media[0]], { maxBuffer: 64 << 20 })), 3);
    const shown = ink(screen, at.left, at.top, at.width, at.height);
    const drawn = ink(picture, 0, 0, picture.width, picture.height);
    assert.ok(shown.count > 100, `${shown.count} dark pixels on the screen`);
    const share = Math.min(matched(screen, [at.left, at.top, at.width, at.height], picture, [0, 0, at.width, at.height]), matched(picture, [0, 0, at.width, at.height], screen, [at.left, at.top, at.width, at.height]));
    assert.ok(share >= 0.85 && shown.box.every((v, k) => Math.abs(v - drawn.box[k]) <= 2), JSON.stringify({ share, shown, drawn }));
  });

  /**
   * Of the dark pixels of region `a` of one image, the share with a darkish pixel at most a
   * pixel away in region `b` of another (a rule drawn between two pixel rows comes out grey).
   */
  const matched = (pa, a, pb, b) => {
    const dark = (png, x, y, level = 128) => {
      if (x < 0 || y < 0 || x >= png.width || y >= png.height) return false;
      const at = (y * png.width + x) * png.channels;
      return png.pixels[at] + png.pixels[at + 1] + png.pixels[at + 2] < 3 * level;
    };
    let all = 0;
    let near = 0;
    for (let y = 0; y < a[3]; y++) {
      for (let x = 0; x < a[2]; x++) {
        if (!dark(pa, a[0] + x, a[1] + y)) continue;
        all++;
        let found = false;
        for (let dy = -1; dy <= 1 && !found; dy++) for (let dx = -1; dx <= 1 && !found; dx++) found = dark(pb, b[0] + x + dx, b[1] + y + dy, 200);
        if (found) near++;
      }
    }
    return all === 0 ? 0 : near / all;
  };

  /**
   * Formula `n` of the article (display or inline, in order) as the screen shows it: its own box
   * (the pieces of its typeset line) relative to the article, and the screenshots that show it,
   * each with the rows of the box it shows (`from`, `height`) and where they are in the view. A
   * formula higher than the view is shown in parts, top to bottom.
   */
  const formulaOnScreen = async (n) => {
    const parts = [];
    let box;
    for (let from = 0; !box || from < box.height; ) {
      assert.ok(parts.length < 4, `formula ${n} is not shown whole in ${parts.length} views`);
      const at = await app.browser.execute(
        (n, from) => {
          const article = document.querySelector('.content-wrap article.markdown-body:not(.hidden)');
          const scroller = article.closest('.content-wrap');
          const formula = article.querySelectorAll('.katex')[n];
          const own = () => {
            const pieces = [...formula.querySelector('.katex-html').children].map((e) => e.getBoundingClientRect());
            return { top: Math.min(...pieces.map((r) => r.top)), bottom: Math.max(...pieces.map((r) => r.bottom)) };
          };
          // The rows of the view no control or edge covers.
          const view = scroller.getBoundingClientRect();
          const [top, bottom] = [view.top + 60, Math.min(view.bottom, innerHeight) - 20];
          const r = own();
          const height = r.bottom - r.top;
          scroller.scrollTop += height <= bottom - top ? r.top - (top + bottom - height) / 2 : r.top + from - top;
          const pieces = [...formula.querySelector('.katex-html').children].map((e) => e.getBoundingClientRect());
          const left = Math.floor(Math.min(...pieces.map((p) => p.left)));
          const boxTop = Math.floor(Math.min(...pieces.map((p) => p.top)));
          const a = article.getBoundingClientRect();
          const box = {
            left: left - Math.round(a.left),
            top: boxTop - Math.round(a.top),
            width: Math.ceil(Math.max(...pieces.map((p) => p.right))) - left,
            height: Math.ceil(Math.max(...pieces.map((p) => p.bottom))) - boxTop,
          };
          const shownFrom = Math.max(from, Math.ceil(top) - boxTop);
          const shownTo = Math.min(box.height, Math.floor(bottom) - boxTop);
          return { box, from: shownFrom, height: shownTo - shownFrom, view: [left, boxTop + shownFrom] };
        },
        n,
        from,
      );
      assert.ok(at.height > 0 && at.from === from, `formula ${n}: rows ${from}.. are not in the view ${JSON.stringify(at)}`);
      await framesDrawn(app);
      parts.push({ ...at, screen: readPng(await screenshot(app)) });
      box = at.box;
      from = at.from + at.height;
    }
    return { box, parts };
  };

  /**
   * How a drawing of formula `shown` (from formulaOnScreen) differs from the screen: `place(part)`
   * gives the image and the region of it that should equal the part of the screen. For each part,
   * the edges of its ink off by more than two pixels, or under `share` of the dark pixels matched
   * both ways; empty when the drawing is right.
   */
  const formulaDrawingOff = (shown, share, place) =>
    shown.parts.flatMap((part) => {
      const screenRegion = [...part.view, shown.box.width, part.height];
      const [image, region] = place(part);
      const onScreen = ink(part.screen, ...screenRegion);
      const drawn = ink(image, ...region);
      const both = Math.min(matched(part.screen, screenRegion, image, region), matched(image, region, part.screen, screenRegion));
      const edges = onScreen.box.every((v, k) => Math.abs(v - drawn.box[k]) <= 2);
      return onScreen.count > 20 && edges && both >= share
        ? []
        : [{ rows: [part.from, part.from + part.height], screen: onScreen, drawn, share: Math.round(both * 100) / 100 }];
    });

  /** The pictures of a Word document in the order its text shows them: size in CSS px and the PNG. */
  const wordPictures = (file) => {
    const xml = execFileSync('unzip', ['-p', file, 'word/document.xml'], { encoding: 'utf8', maxBuffer: 64 << 20 });
    const rels = execFileSync('unzip', ['-p', file, 'word/_rels/document.xml.rels'], { encoding: 'utf8' });
    const target = (id) => rels.match(new RegExp(`<Relationship [^>]*Id="${id}"[^>]*>`))[0].match(/Target="([^"]+)"/)[1];
    return [...xml.matchAll(/<wp:extent cx="(\d+)" cy="(\d+)"\/>[\s\S]*?<a:blip r:embed="([^"]+)"/g)].map((m) => ({
      width: Number(m[1]) / 9525,
      height: Number(m[2]) / 9525,
      png: readPng(execFileSync('unzip', ['-p', file, `word/${target(m[3])}`], { maxBuffer: 64 << 20 })),
    }));
  };

  it('the Word document draws each formula picture as its own box, as the reading view draws it', async () => {
    await open('pictures.md');
    const count = await app.browser.execute(() => document.querySelectorAll('.content-wrap article.markdown-body:not(.hidden) .katex').length);
    assert.equal(count, PICTURE_FORMULAS.length + 1);
    const file = path.join(out, 'pictures.docx');
    await exportTo('export_word', file);
    const pictures = wordPictures(file);
    assert.equal(pictures.length, count, 'a picture for each formula');
    const off = [];
    for (let n = 0; n < count; n++) {
      const shown = await formulaOnScreen(n);
      const { width, height, png } = pictures[n];
      // Drawn at three times the formula's own box, shown at its size or scaled down whole to the page.
      const picture = shrink(png, 3);
      const [w, h] = [shown.box.width, shown.box.height];
      if (Math.abs(picture.width - w) > 1 || Math.abs(picture.height - h) > 1) off.push({ n, drawn: [picture.width, picture.height], box: [w, h] });
      // At most 600 px wide and 890 px high: the A4 page's text box, less room for the paragraph.
      const fit = Math.min(1, 600 / w, 890 / h);
      if (Math.abs(width - w * fit) > 2 || Math.abs(height - h * fit) > 2) off.push({ n, shown: [width, height], box: [w, h], fit });
      const wrong = formulaDrawingOff(shown, 0.85, (part) => [picture, [0, part.from, w, part.height]]);
      if (wrong.length > 0) off.push({ n, wrong });
    }
    assert.deepEqual(off, []);
  });

  it('the long image draws every display formula where and as the reading view does', async () => {
    await open('maths.md');
    const count = await app.browser.execute(() => document.querySelectorAll('.content-wrap article.markdown-body:not(.hidden) .katex-display').length);
    assert.ok(count >= 12, `${count} formulas`);
    const png = await longImage('maths.md');
    const drawn = [];
    for (let i = 0; i < count; i++) {
      // The formula in the middle of the view: its box (with a margin above and below) in the
      // view and in the article.
      const at = await app.browser.execute((n) => {
        const article = document.querySelector('.content-wrap article.markdown-body:not(.hidden)');
        const formula = article.querySelectorAll('.katex-display')[n];
        formula.scrollIntoView({ block: 'center' });
        const a = article.getBoundingClientRect();
        const r = formula.getBoundingClientRect();
        const box = [Math.round(r.left), Math.round(r.top) - 8, Math.round(r.width), Math.round(r.height) + 16];
        return { view: box, article: [Math.round(r.left - a.left), Math.round(r.top - a.top) - 8, box[2], box[3]] };
      }, i);
      await framesDrawn(app);
      const screen = readPng(await screenshot(app));
      const shown = ink(screen, ...at.view);
      const image = ink(png, ...at.article);
      assert.ok(shown.count > 50, `formula ${i} shows ${shown.count} dark pixels`);
      // Its glyphs where the view has them (a subscript or a letter a few pixels off is not).
      const share = Math.min(matched(screen, at.view, png, at.article), matched(png, at.article, screen, at.view));
      drawn.push({ i, shown: shown.box, image: image.box, share: Math.round(share * 100) / 100 });
    }
    // Every edge of the ink within two pixels (antialiasing differs), nothing drifting from
    // formula to formula, and nine in ten dark pixels matched.
    const off = drawn.filter(({ shown, image, share }) => shown.some((v, k) => Math.abs(v - image[k]) > 2) || share < 0.9);
    assert.deepEqual(off, [], JSON.stringify(drawn));
  });

  it('the long image draws brackets, bars, limits and hats where the reading view does, at one and two image pixels a pixel', async () => {
    await open('pictures.md');
    const count = await app.browser.execute(() => document.querySelectorAll('.content-wrap article.markdown-body:not(.hidden) .katex').length);
    const shown = [];
    for (let n = 0; n < count; n++) shown.push(await formulaOnScreen(n));
    // The matrix of forty rows is higher than the view.
    assert.ok(shown.some((formula) => formula.parts.length > 1), JSON.stringify(shown.map((formula) => formula.box)));
    const off = [];
    for (const scale of [1, 2]) {
      await inShell(app, (s, k) => s.prefs.setPref('pngScale', k), scale);
      const file = path.join(out, `pictures-${scale}.png`);
      await exportTo('export_image', file);
      await fileDone(file);
      const png = shrink(readPng(readFileSync(file)), scale);
      for (const [n, formula] of shown.entries()) {
        const wrong = formulaDrawingOff(formula, 0.85, (part) => [png, [formula.box.left, formula.box.top + part.from, formula.box.width, part.height]]);
        if (wrong.length > 0) off.push({ scale, n, wrong });
      }
    }
    assert.deepEqual(off, []);
  });

  it('the long image widens to draw a formula wider than the column whole, on a line of its own or in a line of text', async () => {
    for (const [name, selector] of [
      ['formulas.md', '.katex-display'],
      ['inline.md', '.katex:not(.katex-display .katex)'],
    ]) {
      await open(name);
      // The end of each formula's line (its last piece), relative to the article, once typeset.
      const ends = await eventually(() =>
        app.browser.execute((selector) => {
          const article = document.querySelector('.content-wrap article.markdown-body:not(.hidden)');
          const formulas = [...article.querySelectorAll(selector)];
          formulas.forEach((formula) => formula.scrollIntoView({ block: 'center' }));
          if (!formulas.every((formula) => formula.querySelector('.katex-html'))) return null;
          const a = article.getBoundingClientRect();
          return formulas.map((formula) => {
            const pieces = [...formula.querySelector('.katex-html').children].filter((e) => !e.classList.contains('katex-tag'));
            const r = pieces[pieces.length - 1].getBoundingClientRect();
            return { box: [Math.round(r.right - a.left) - 40, Math.round(r.top - a.top), 40, Math.round(r.height)], wide: r.right > a.right };
          });
        }, selector),
      );
      assert.ok(ends.length >= 2 && ends.every((e) => e.wide), `${name}: ${JSON.stringify(ends)}`);
      const png = await longImage(name);
      for (const end of ends) {
        assert.ok(png.width >= end.box[0] + end.box[2], `${name}: an image ${png.width} wide for a formula ending at ${end.box[0] + end.box[2]}`);
        assert.ok(ink(png, ...end.box).count > 20, `${name}: the formula's end is not drawn at ${end.box}`);
      }
    }
  });

  it('the long image draws a wide table whole', async () => {
    await open('wide.md');
    // The last column's header of each wide table, relative to the article.
    const heads = await app.browser.execute(() => {
      const article = document.querySelector('.content-wrap article.markdown-body:not(.hidden)');
      const a = article.getBoundingClientRect();
      return [...article.querySelectorAll('.table-wrap')].map((wrap) => {
        wrap.scrollLeft = 0;
        const th = [...wrap.querySelectorAll('th')].at(-1);
        const r = th.getBoundingClientRect();
        return { text: th.textContent, box: [Math.round(r.left - a.left), Math.round(r.top - a.top), Math.round(r.width), Math.round(r.height)], wide: wrap.scrollWidth > wrap.clientWidth };
      });
    });
    assert.ok(heads.filter((h) => h.wide).length >= 2, JSON.stringify(heads));
    const png = await longImage('wide.md');
    for (const head of heads) assert.ok(ink(png, ...head.box).count > 20, `${head.text} is not drawn at ${head.box} in an image ${png.width} wide`);
  });

  it('a paragraph open in the in-place editor exports as its text as typed, in its own paragraph', async () => {
    writeFileSync(path.join(root, 'doc', 'open.md'), '# Open\n\nfirst paragraph\n\nsecond paragraph\n\nthird paragraph\n');
    await open('open.md');
    await inShell(app, (s) => s.enterInlineMode());
    const line = await app.browser.execute(
      () => [...document.querySelectorAll('.content-wrap article.markdown-body:not(.hidden) p[data-block-type]')].find((p) => p.textContent === 'second paragraph')?.dataset.srcStart,
    );
    await (await app.browser.$(`.content-wrap article.markdown-body:not(.hidden) [data-block-type][data-src-start="${line}"]`)).click();
    await eventually(() => app.browser.execute(() => document.activeElement?.closest('.inline-editing .cm-editor') !== null));
    await typeText(app.browser, 'typedword ');
    const tokens = ['first', 'typedword', 'second', 'third'];
    const stem = path.join(out, 'open');
    await exportTo('export_pdf', `${stem}.pdf`);
    checkPdf(`${stem}.pdf`, tokens, 'open PDF');
    await exportTo('export_html', `${stem}.html`);
    assert.match(readFileSync(`${stem}.html`, 'utf8'), /<p[^>]*>typedword second paragraph<\/p>/);
    await exportTo('export_word', `${stem}.docx`);
    assert.deepEqual(missing(tokens, wordText(`${stem}.docx`)), []);
    // The block is still open, with what was typed.
    assert.ok(await app.browser.execute(() => document.querySelector('.inline-editing .cm-editor') !== null));
  });

  it('a print to a file that cannot be written shows its error', async () => {
    const folder = path.join(root, 'gone');
    mkdirSync(folder);
    writeFileSync(path.join(folder, 'gone.md'), '# Gone\n\ntext\n');
    await open('gone.md', folder);
    // The folder the dialog proposes no longer exists when the file is printed.
    rmSync(folder, { recursive: true });
    assert.equal(await menuCommand(app, 'file_print'), null);
    await hook(app, 'print_preview', { print: true });
    const shown = await eventually(() => errorText(app));
    assert.match(shown, /^保存失败: /);
  });
});
