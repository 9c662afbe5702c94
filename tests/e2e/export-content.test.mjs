// What the exports carry of a document with a long table, a wide table and code blocks: every
// row and every column in the PDF, the printed file, the HTML file and the Word document; the
// header repeated on continued pages; none of the reading view's controls; a print preview
// that shows and scrolls every page; two PDF exports at once; the preview's staging folder
// gone when the app quits; a long image drawn in bands that is the same picture whatever its
// bands (a tall highlighted code block too), while the page keeps answering, and that can be
// cancelled.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appEnded, eventually, inShell, menuCommand, startApp, tempDir, windowsFound } from './harness.mjs';
import { readPng } from './png.mjs';

const LONG_ROWS = 100;
const WIDE_COLUMNS = 10;
const WIDE_ROWS = 4;
const cell = (column, row) => `c${column}r${row}`;
const DOC = [
  '# Tables',
  '',
  '```js',
  'const answer = 42;',
  '```',
  '',
  '| key | name | value |',
  '|-----|------|-------|',
  ...Array.from({ length: LONG_ROWS }, (_, i) => `| k${String(i).padStart(3, '0')} | name ${i} | ${i * 7} |`),
  '',
  '## Wide',
  '',
  `| ${Array.from({ length: WIDE_COLUMNS }, (_, c) => `h${c}`).join(' | ')} |`,
  `|${'---|'.repeat(WIDE_COLUMNS)}`,
  ...Array.from({ length: WIDE_ROWS }, (_, r) => `| ${Array.from({ length: WIDE_COLUMNS }, (_, c) => `${cell(c, r)} some longer text in the cell`).join(' | ')} |`),
  '',
  '```',
  `${'a wide line of code '.repeat(12)}`,
  '```',
  '',
].join('\n');

const LONG_KEYS = Array.from({ length: LONG_ROWS }, (_, i) => `k${String(i).padStart(3, '0')}`);
const WIDE_TEXTS = [
  ...Array.from({ length: WIDE_COLUMNS }, (_, c) => `h${c}`),
  ...Array.from({ length: WIDE_ROWS }, (_, r) => Array.from({ length: WIDE_COLUMNS }, (_, c) => cell(c, r))).flat(),
];
// The texts of the reading view's controls (the code blocks' copy button, the diagram toolbars).
const CONTROL_TEXTS = ['复制', '已复制', '编辑框图', '全屏'];

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const errorText = (app) => inShell(app, (s) => s.errorText);
const squeeze = (text) => text.replace(/\s+/g, '');

function pdfPageTexts(file) {
  const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))[1]);
  return Array.from({ length: pages }, (_, n) => execFileSync('pdftotext', ['-f', String(n + 1), '-l', String(n + 1), file, '-'], { encoding: 'utf8' }));
}

/** Every row and column is there, the header on each page the long table continues on (or only on its first). */
function checkPdf(file, { repeatHeader }) {
  const pages = pdfPageTexts(file);
  const all = squeeze(pages.join('\n'));
  for (const key of LONG_KEYS) assert.ok(all.includes(key), `row ${key} is missing`);
  for (const text of WIDE_TEXTS) assert.ok(all.includes(text), `${text} is missing`);
  for (const control of CONTROL_TEXTS) assert.ok(!all.includes(control), `"${control}" was printed`);
  const withRows = pages.filter((text) => LONG_KEYS.some((key) => text.includes(key)));
  assert.ok(withRows.length >= 2, `the long table is on ${withRows.length} page(s)`);
  const headed = withRows.map((text) => /key\s+name\s+value/.test(text));
  assert.deepEqual(headed, repeatHeader ? withRows.map(() => true) : [true, ...withRows.slice(1).map(() => false)]);
}

describe('exports carry the whole document', () => {
  let app;
  let root;
  let out;
  let docPath;
  let tmp;

  before(async () => {
    root = tempDir('norva-export-content-');
    out = path.join(root, 'out');
    mkdirSync(out);
    mkdirSync(path.join(root, 'doc'));
    docPath = path.join(root, 'doc', 'tables.md');
    writeFileSync(docPath, DOC);
    tmp = tempDir('norva-export-content-tmp-');
    app = await startApp({ env: { TMPDIR: tmp } });
    await inShell(app, (s, p) => s.workspace.openDocument(p), docPath);
    // Rendered, with the copy buttons of its code blocks.
    await eventually(() => app.browser.execute(() => !!document.querySelector('article.markdown-body:not(.hidden) pre button.copy-btn')));
    await inShell(app, (s) => s.prefs.setPref('autoOpenAfterExport', false));
  });
  after(async () => app && (await app.stop()));

  it('PDF: every row and column, the header on every continued page, or only on the first when asked', async () => {
    for (const repeatHeader of [true, false]) {
      await inShell(app, (s, on) => s.prefs.setPref('pdfRepeatHeader', on), repeatHeader);
      const target = path.join(out, `tables-${repeatHeader}.pdf`);
      await hook(app, 'push_dialog_answer', { answer: target });
      assert.equal(await menuCommand(app, 'export_pdf'), null);
      assert.equal(await errorText(app), '');
      checkPdf(target, { repeatHeader });
    }
    await inShell(app, (s) => s.prefs.setPref('pdfRepeatHeader', true));
  });

  it('HTML: every row and column, and no control of the reading view', async () => {
    const target = path.join(out, 'tables.html');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await menuCommand(app, 'export_html'), null);
    const html = readFileSync(target, 'utf8');
    for (const text of [...LONG_KEYS, ...WIDE_TEXTS]) assert.ok(html.includes(text), `${text} is missing`);
    const body = html.slice(html.indexOf('<body>'));
    for (const control of CONTROL_TEXTS) assert.ok(!body.includes(control), `"${control}" is in the file`);
    assert.doesNotMatch(body, /copy-btn/);
  });

  it('Word: every row and column within the page width, and no control of the reading view', async () => {
    const target = path.join(out, 'tables.docx');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await menuCommand(app, 'export_word'), null);
    assert.equal(await errorText(app), '');
    const xml = execFileSync('unzip', ['-p', target, 'word/document.xml'], { encoding: 'utf8', maxBuffer: 64 << 20 });
    const text = [...xml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]).join(' ');
    for (const needle of [...LONG_KEYS, ...WIDE_TEXTS]) assert.ok(text.includes(needle), `${needle} is missing`);
    for (const control of CONTROL_TEXTS) assert.ok(!text.includes(control), `"${control}" is in the document`);
    // Each table's grid spans at most the text width of the A4 page (11906 twips less two 1440 margins).
    const grids = [...xml.matchAll(/<w:tblGrid>(.*?)<\/w:tblGrid>/g)].map((m) => [...m[1].matchAll(/w:w="(\d+)"/g)].map((w) => Number(w[1])));
    assert.deepEqual(grids.map((g) => g.length), [3, WIDE_COLUMNS]);
    for (const grid of grids) assert.ok(grid.reduce((a, b) => a + b, 0) <= 11906 - 2880, grid.join());
  });

  it('two PDF exports started together both finish', async () => {
    const targets = ['first.pdf', 'second.pdf'].map((name) => path.join(out, name));
    for (const target of targets) await hook(app, 'push_dialog_answer', { answer: target });
    const results = await app.browser.executeAsync((done) => {
      const shell = window.__norvaTest.shell;
      Promise.all([shell.menuCommand('export_pdf'), shell.menuCommand('export_pdf')]).then(
        () => done(shell.errorText),
        (error) => done(String(error)),
      );
    });
    assert.equal(results, '');
    for (const target of targets) checkPdf(target, { repeatHeader: true });
  });

  // The long image of the shown document, started through the menu with the band height set.
  const longImages = () => {
    const setBands = (height) => app.browser.execute((h) => void (window.__norvaTest.exporter.image.bandHeight = h ?? undefined), height ?? null);
    // Started without waiting for it, so that the probe runs while it draws.
    const start = async (target) => {
      await hook(app, 'push_dialog_answer', { answer: target });
      await app.browser.execute(() => void window.__norvaTest.shell.menuCommand('export_image'));
    };
    const drawn = async (name, bands) => {
      await setBands(bands);
      const target = path.join(out, name);
      await start(target);
      // The bands drawn at each answer the page gave while it was drawing.
      const answeredAt = new Set();
      await eventually(
        async () => {
          const { busy, done } = await inShell(app, (s) => ({ busy: s.busy.image, done: window.__norvaTest.exporter.image.done }));
          if (busy) answeredAt.add(done);
          return !busy;
        },
        { timeout: 900_000, interval: 100 },
      );
      assert.equal(await errorText(app), '');
      return { png: readPng(readFileSync(target)), answeredAt };
    };
    return { setBands, start, drawn };
  };
  /** The rows (device pixels) where two pictures of one size differ by more than a shade. */
  const differingRows = (png, whole) => {
    assert.deepEqual([png.width, png.height, png.channels], [whole.width, whole.height, whole.channels]);
    const differing = new Set();
    png.pixels.forEach((value, i) => Math.abs(value - whole.pixels[i]) > 8 && differing.add(Math.floor(i / (png.width * png.channels))));
    return [...differing].slice(0, 10);
  };

  it('the long image is the same picture whatever its bands, the page answers while it draws, and a cancel writes nothing', async () => {
    const { setBands, start, drawn } = longImages();
    // One band per 8192-pixel slice, the default bands, and bands of 97 px that cut through
    // rows and lines everywhere: the same picture (a border corner at a band's edge may be
    // shaded one level apart; a row cut or drawn twice differs by far more).
    const whole = await drawn('whole.png', 1e6);
    for (const [name, bands] of [['bands.png', undefined], ['thin-bands.png', 97]]) {
      // The page answered between the bands, at several points of the drawing (how soon is
      // the benchmarks' business).
      const { png, answeredAt } = await drawn(name, bands);
      assert.ok(answeredAt.size >= 2, `the page answered at ${[...answeredAt]} bands drawn, with bands of ${bands ?? 'the default height'}`);
      assert.deepEqual(differingRows(png, whole.png), [], `${name} differs from the drawing in whole slices`);
    }

    const target = path.join(out, 'cancelled.png');
    await setBands(97);
    await start(target);
    await eventually(() => app.browser.execute(() => window.__norvaTest.exporter.image.done >= 2));
    await (await app.browser.$('button.pdf-export-cancel')).click();
    await eventually(() => inShell(app, (s) => !s.busy.image));
    await setBands(undefined);
    assert.equal(await errorText(app), '');
    assert.equal(existsSync(target), false);
  });

  it('the long image of a tall highlighted code block is the same picture whatever its bands', async () => {
    const { setBands, drawn } = longImages();
    // Highlighted pieces on every line, and comments and a string that run over several lines,
    // so that thin bands cut through pieces as well as between them.
    const lines = Array.from({ length: 90 }, (_, i) =>
      i % 15 === 7 ? `/* a comment over\n   three lines, ${i}\n*/` : i % 15 === 11 ? `const s${i} = \`a string\nover two lines ${i}\`;` : `const value${i} = compute(${i}, "line ${i}"); // ${i}`,
    );
    const file = path.join(root, 'doc', 'code.md');
    writeFileSync(file, ['# Code', '', '```js', ...lines, '```', '', 'After the code.', ''].join('\n'));
    await inShell(app, (s, p) => s.workspace.openDocument(p), file);
    await eventually(() => app.browser.execute(() => document.querySelector('article.markdown-body:not(.hidden) pre code .hljs-comment') !== null));
    const whole = await drawn('code-whole.png', 1e6);
    for (const [name, bands] of [['code-bands.png', undefined], ['code-thin-bands.png', 97]]) {
      const { png } = await drawn(name, bands);
      assert.deepEqual(differingRows(png, whole.png), [], `${name} differs from the drawing in whole slices`);
    }
    await setBands(undefined);
    await inShell(app, (s) => s.workspace.requestCloseTab(s.workspace.active.id));
    await eventually(() => inShell(app, (s) => s.workspace.active?.fileName === 'tables.md'));
  });

  it('the print preview shows and scrolls every page, and prints them to a file beside the document', async () => {
    assert.equal(await menuCommand(app, 'file_print'), null);
    assert.equal(await errorText(app), '');
    const pageState = `return { pages: document.querySelectorAll('.pdf-page').length, scrolled: window.scrollY,
      lastTop: document.querySelector('.pdf-page:last-child').getBoundingClientRect().top, height: window.innerHeight,
      controls: [...document.querySelectorAll('.markdown-body button')].length }`;
    const first = (await hook(app, 'print_preview', { script: pageState })).script;
    assert.ok(first.pages >= 3, `${first.pages} pages`);
    assert.equal(first.controls, 0);
    assert.ok(first.lastTop > first.height, 'the last page is already in view');

    // The wheel over the preview, where the print dialog leaves it uncovered, scrolls to the last page.
    const [id] = await windowsFound(['--name', '打印预览 — tables\\.md']);
    const geometry = (window) => {
      const text = execFileSync('xdotool', ['getwindowgeometry', window], { encoding: 'utf8' });
      const [x, y] = /Position: (-?\d+),(-?\d+)/.exec(text).slice(1).map(Number);
      const [w, h] = /Geometry: (\d+)x(\d+)/.exec(text).slice(1).map(Number);
      return { x, y, w, h };
    };
    const preview = geometry(id);
    const dialogs = (await windowsFound(['--onlyvisible', '--name', '.'])).filter((w) => w !== id).map(geometry)
      .filter((g) => g.x < preview.x + preview.w && g.x + g.w > preview.x && g.y < preview.y + preview.h && g.y + g.h > preview.y && g.w < preview.w * 2);
    const covered = (x, y) => dialogs.some((g) => x >= g.x && x < g.x + g.w && y >= g.y && y < g.y + g.h);
    const spots = [];
    for (let y = preview.y + 60; y < preview.y + preview.h - 20; y += 40) for (let x = preview.x + 10; x < preview.x + preview.w - 10; x += 40) spots.push([x, y]);
    const spot = spots.find(([x, y]) => !covered(x, y));
    assert.ok(spot, `the dialog covers the whole preview: ${JSON.stringify({ preview, dialogs })}`);
    execFileSync('xdotool', ['mousemove', String(spot[0]), String(spot[1])]);
    await eventually(
      async () => {
        execFileSync('xdotool', ['click', '--repeat', '15', '--delay', '5', '5']);
        const now = (await hook(app, 'print_preview', { script: pageState })).script;
        return now.lastTop < now.height;
      },
      { interval: 100 },
    );

    // "Print to File" proposes the document's folder and name, and prints what the preview shows.
    const ended = await hook(app, 'prints_ended');
    const printed = await hook(app, 'print_preview', { print: true });
    const expected = path.join(root, 'doc', 'tables.pdf');
    assert.equal(decodeURIComponent(new URL(printed.printedTo).pathname), expected);
    // The printed file is whole once the print has ended (its text map written in).
    await eventually(async () => (await hook(app, 'prints_ended')) > ended);
    checkPdf(expected, { repeatHeader: true });
  });

  it('the preview staging folder goes when the app quits with the preview open', async () => {
    assert.ok(readdirSync(tmp).some((name) => name.startsWith('norva-export-')), 'the open preview has its staging folder');
    // The driver may lose the page before it answers: the process is on its way out.
    await app.browser
      .execute(() => {
        window.__norvaTest.invoke('quit_app').catch(() => {});
      })
      .catch(() => {});
    await appEnded(app);
    await eventually(() => readdirSync(tmp).filter((name) => name.startsWith('norva-export-')).length === 0);
  });
});
