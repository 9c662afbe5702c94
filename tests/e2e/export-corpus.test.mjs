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
import { eventually, inShell, menuCommand, startApp, tempDir, typeText } from './harness.mjs';
import { readPng } from './png.mjs';

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const errorText = (app) => inShell(app, (s) => s.errorText);
const squeeze = (text) => text.normalize('NFC').replace(/\s+/g, '');
const words = (n, tag) => Array.from({ length: n }, (_, i) => `${tag}${i}x`).join(' ');

const nested = (depth, width, prefix, indent = '') =>
  depth === 0
    ? []
    : Array.from({ length: width }, (_, i) => [`${indent}- ${prefix}${i}x`, ...nested(depth - 1, width, `${prefix}${i}n`, `${indent}  `)]).flat();
const rows = (n, tag) => Array.from({ length: n }, (_, i) => `| ${tag}${i}x | v${tag}${i}x |`);
const COLUMNS = 12;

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
  ].join('\n'),
  // Text that must copy and search as written.
  'text.md': ['# 文本', '', '第一页 一个大的孩子 中文 页面', '', 'final office flow affine baffle', ''].join('\n'),
};

/** The words of the reading view's article, without its own controls. */
const readingWords = (app) =>
  app.browser.execute(() => {
    const article = document.querySelector('.content-wrap article.markdown-body:not(.hidden)');
    const copy = article.cloneNode(true);
    for (const control of copy.querySelectorAll('button, .mermaid-toolbar, .inline-bar, .inline-editor-host, .inline-math-preview')) control.remove();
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

function checkPdf(file, tokens, what) {
  const pages = pdfPages(file);
  assert.ok(pages.length > 0, `${what}: no page`);
  for (const [n, page] of pages.entries()) {
    const outside = page.words.filter(({ box: [x0, y0, x1, y1] }) => x0 < 0 || y0 < 0 || x1 > page.width + 0.5 || y1 > page.height + 0.5);
    assert.deepEqual(outside.map((w) => w.text).slice(0, 5), [], `${what}: words outside page ${n + 1}`);
  }
  const text = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.deepEqual(missing(tokens, text).slice(0, 10), [], `${what}: words missing from the text`);
}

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
    { timeout: 60000, interval: 300 },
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
    app = await startApp();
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
  const exportAll = async (name, tokens) => {
    const stem = path.join(out, name.replace(/\.md$/, ''));
    await exportTo('export_pdf', `${stem}.pdf`);
    checkPdf(`${stem}.pdf`, tokens, `${name} PDF`);
    await exportTo('export_html', `${stem}.html`);
    assert.deepEqual(missing(tokens, htmlText(`${stem}.html`)).slice(0, 10), [], `${name} HTML`);
    await exportTo('export_word', `${stem}.docx`);
    assert.deepEqual(missing(tokens, wordText(`${stem}.docx`)).slice(0, 10), [], `${name} Word`);
    assert.equal(await menuCommand(app, 'file_print'), null);
    assert.equal(await errorText(app), '');
    const printed = await hook(app, 'print_preview', { print: true });
    const file = decodeURIComponent(new URL(printed.printedTo).pathname);
    await fileDone(file);
    checkPdf(file, tokens, `${name} printed`);
  };

  for (const name of ['blocks.md', 'wide.md', 'text.md']) {
    it(`${name}: the PDF, the printed PDF, the HTML file and the Word document`, async () => {
      await open(name);
      const tokens = await readingWords(app);
      assert.ok(tokens.length > 5, tokens.join(' '));
      await exportAll(name, tokens);
    });
  }

  it('the long image covers the whole article', async () => {
    await open('text.md');
    const height = await app.browser.execute(() => document.querySelector('.content-wrap article.markdown-body:not(.hidden)').getBoundingClientRect().height);
    const file = path.join(out, 'text.png');
    await exportTo('export_image', file);
    const png = readPng(readFileSync(file));
    const scale = await inShell(app, (s) => s.prefs.prefs.pngScale);
    assert.ok(png.height >= Math.floor(height * scale), `${png.height} px for an article of ${height} px at ${scale}`);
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
