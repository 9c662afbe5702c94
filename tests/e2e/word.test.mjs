// The Word export through the real app: "export_word" with a scripted save dialog on a
// document with pictures of every kind beside it, a diagram and formulas. The .docx is checked
// as a package, its pictures against their sources, and then opened by a real reader
// (LibreOffice, headless, with a private profile) as the stand-in for Word.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { checkDocxPackage } from '../../frontend/src/lib/export/word/testing/docxPackage.mjs';
import { eventually, inShell, menuCommand, seedMermaidCache, startApp, startFileServer, tempDir } from './harness.mjs';

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const command = menuCommand;

// ---- pictures: BMP and GIF written here, PNG, JPEG and WebP by the engine's canvas ----

/** A 24-bit BMP of one colour. */
function bmp(width, height, [r, g, b]) {
  const row = Math.ceil((width * 3) / 4) * 4;
  const out = Buffer.alloc(54 + row * height);
  out.write('BM', 0, 'ascii');
  out.writeUInt32LE(out.length, 2);
  out.writeUInt32LE(54, 10);
  out.writeUInt32LE(40, 14);
  out.writeInt32LE(width, 18);
  out.writeInt32LE(height, 22);
  out.writeUInt16LE(1, 26);
  out.writeUInt16LE(24, 28);
  out.writeUInt32LE(row * height, 34);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) out.set([b, g, r], 54 + y * row + x * 3);
  return out;
}

/** A GIF of one colour: every pixel is its own 3-bit code after a clear code, so no table grows. */
function gif(width, height, [r, g, b]) {
  const codes = [];
  for (let i = 0; i < width * height; i++) codes.push(4, 0);
  codes.push(5);
  const bytes = [];
  let acc = 0;
  let bits = 0;
  for (const code of codes) {
    acc |= code << bits;
    bits += 3;
    while (bits >= 8) {
      bytes.push(acc & 0xff);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) bytes.push(acc);
  const blocks = [];
  for (let i = 0; i < bytes.length; i += 255) blocks.push(bytes.length - i >= 255 ? 255 : bytes.length - i, ...bytes.slice(i, i + 255));
  const size = (n) => [n & 0xff, n >> 8];
  return Buffer.from([
    ...Buffer.from('GIF89a', 'ascii'),
    ...size(width), ...size(height), 0x80, 0, 0, r, g, b, 255, 255, 255,
    0x2c, 0, 0, 0, 0, ...size(width), ...size(height), 0,
    2, ...blocks, 0, 0x3b,
  ]);
}

/**
 * A lossless WebP of one colour: five prefix codes of one symbol each, so that every pixel
 * takes no bits at all.
 */
function webp(width, height, [r, g, b, a]) {
  const bits = [];
  const put = (value, count) => {
    for (let i = 0; i < count; i++) bits.push((value >> i) & 1);
  };
  put(width - 1, 14);
  put(height - 1, 14);
  put(1, 1); // alpha used
  put(0, 3); // version
  put(0, 1); // no transform
  put(0, 1); // no colour cache
  put(0, 1); // no meta prefix codes
  for (const symbol of [g, r, b, a]) put(1, 1), put(0, 1), put(1, 1), put(symbol, 8);
  put(1, 1), put(0, 1), put(0, 1), put(0, 1); // distance: the one symbol 0
  const data = [0x2f];
  for (let i = 0; i < bits.length; i += 8) data.push(bits.slice(i, i + 8).reduce((byte, bit, k) => byte | (bit << k), 0));
  const size = data.length;
  if (size % 2) data.push(0);
  const chunk = Buffer.concat([Buffer.from('VP8L', 'ascii'), Buffer.alloc(4), Buffer.from(data)]);
  chunk.writeUInt32LE(size, 4);
  const out = Buffer.concat([Buffer.from('RIFF', 'ascii'), Buffer.alloc(4), Buffer.from('WEBP', 'ascii'), chunk]);
  out.writeUInt32LE(out.length - 8, 4);
  return out;
}

/** Pictures the engine encodes: a blue top-left quarter on red. */
const drawn = (app, width, height, type) =>
  app.browser.execute(
    (w, h, t) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext('2d');
      g.fillStyle = '#c83232';
      g.fillRect(0, 0, w, h);
      g.fillStyle = '#2040c0';
      g.fillRect(0, 0, w / 2, h / 2);
      return canvas.toDataURL(t, 0.92);
    },
    width,
    height,
    type,
  );
const bytesOf = (dataUrl) => Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');

/** Decodes a picture in the page: its size and the RGBA of the given points. */
const pixels = (app, data, points) =>
  app.browser.executeAsync(
    (src, at, done) => {
      const image = new Image();
      image.onload = () => {
        const canvas = document.createElement('canvas');
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const g = canvas.getContext('2d');
        g.drawImage(image, 0, 0);
        const all = g.getImageData(0, 0, canvas.width, canvas.height).data;
        let ink = 0;
        for (let i = 0; i < all.length; i += 4) if (all[i] < 200 || all[i + 1] < 200 || all[i + 2] < 200) ink++;
        done({
          size: [canvas.width, canvas.height],
          ink,
          points: at.map(([x, y]) => [...g.getImageData(Math.floor(x * canvas.width), Math.floor(y * canvas.height), 1, 1).data]),
        });
      };
      image.onerror = () => done(null);
      image.src = src;
    },
    `data:image/png;base64,${Buffer.from(data).toString('base64')}`,
    points,
  );

const isPng = (bytes) => Buffer.from(bytes.subarray(0, 8)).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]));
const near = (rgba, [r, g, b]) => Math.abs(rgba[0] - r) < 40 && Math.abs(rgba[1] - g) < 40 && Math.abs(rgba[2] - b) < 40 && rgba[3] === 255;

const M = 'http://schemas.openxmlformats.org/officeDocument/2006/math';

describe('Word export through the real app', () => {
  let app;
  let server;
  let root;
  let docPath;
  let docx;
  const files = {};

  before(async () => {
    root = tempDir('norva-word-');
    mkdirSync(path.join(root, 'doc', 'assets'), { recursive: true });
    mkdirSync(path.join(root, 'out'));
    server = await startFileServer({ '/web.png': Buffer.from('not fetched by the export') });
    const dataDir = tempDir('norva-word-data-');
    await seedMermaidCache(dataDir);
    app = await startApp({ dataDir });
    await inShell(app, (s) => s.prefs.setPref('autoOpenAfterExport', false));

    files['p.png'] = bytesOf(await drawn(app, 120, 80, 'image/png'));
    files['p.jpg'] = bytesOf(await drawn(app, 90, 60, 'image/jpeg'));
    files['wide.png'] = bytesOf(await drawn(app, 1200, 100, 'image/png'));
    files['p.webp'] = webp(64, 48, [0x20, 0x40, 0xc0, 128]);
    files['p.gif'] = gif(40, 30, [30, 160, 60]);
    files['p.bmp'] = bmp(30, 20, [200, 120, 20]);
    files['p.svg'] = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="50" height="50" fill="#2040c0"/></svg>');
    for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(root, 'doc', 'assets', name), bytes);
    const dataPng = await drawn(app, 16, 12, 'image/png');
    files.data = bytesOf(dataPng);

    docPath = path.join(root, 'doc', 'rich.md');
    writeFileSync(
      docPath,
      [
        '# Word 导出',
        '',
        'Text with **bold**, the formula $a^2+b^2$ inline and [a link](https://example.test/).',
        '',
        '$$\\sum_{i=1}^{n} i^2$$',
        '',
        '$$\\begin{pmatrix}1&2\\\\3&4\\end{pmatrix}$$',
        '',
        '## Lists',
        '',
        '1. first',
        '   1. second',
        '      1. third',
        '',
        '## Table',
        '',
        '| Name | Value |',
        '|------|-------|',
        '| cell-a | cell-b |',
        '',
        '## Pictures',
        '',
        ...['p.png', 'p.jpg', 'p.gif', 'p.bmp', 'wide.png', 'p.webp', 'p.svg'].flatMap((n) => [`![${n}](assets/${n})`, '']),
        `![data](${dataPng})`,
        '',
        `![web](${server.origin}/web.png)`,
        '',
        '```mermaid',
        'graph TD',
        '  A[Start] --> B[End]',
        '```',
        '',
      ].join('\n'),
    );
    await inShell(app, (s, p) => s.workspace.openDocument(p), docPath);
    // Rendered: formulas typeset, local pictures decoded, the diagram drawn.
    await eventually(() =>
      app.browser.execute(() => {
        const article = document.querySelector('article.markdown-body:not(.hidden)');
        if (!article?.querySelector('.katex-display') || !article.querySelector('pre.mermaid-rendered svg')) return false;
        const local = [...article.querySelectorAll('img')].filter((img) => !img.src.startsWith('http://127.'));
        return local.length === 8 && local.every((img) => img.complete && img.naturalWidth > 0);
      }),
    );
  });
  after(async () => {
    if (app) await app.stop();
    if (server) await server.close();
  });

  it('"export_word" writes a package with native equations and every picture in place', async () => {
    const target = path.join(root, 'out', 'rich.docx');
    const requestsBefore = server.requests.length;
    await hook(app, 'push_dialog_answer', { answer: target });
    // The overlays shown while the command runs, as the page draws them.
    await app.browser.execute(() => {
      window.__overlays = [];
      window.__overlayWatch = new MutationObserver(() => {
        for (const card of document.querySelectorAll('.pdf-export-overlay .pdf-export-card')) {
          const seen = `${card.querySelector('.pdf-export-title')?.textContent} / ${card.querySelector('.pdf-export-hint')?.textContent}`;
          if (!window.__overlays.includes(seen)) window.__overlays.push(seen);
        }
      });
      window.__overlayWatch.observe(document.body, { childList: true, subtree: true });
    });
    assert.equal(await command(app, 'export_word'), null);
    assert.deepEqual(await app.browser.execute(() => (window.__overlayWatch.disconnect(), window.__overlays)), ['正在生成 Word / 文档转换中，请稍候…']);
    assert.equal(await app.browser.execute(() => document.querySelectorAll('.pdf-export-overlay').length), 0);
    assert.equal(await inShell(app, (s) => s.errorText), '');
    assert.equal(await inShell(app, (s) => s.busy.word), false);
    const request = (await hook(app, 'dialog_requests')).at(-1);
    assert.equal(request.defaultPath, path.join(root, 'doc', 'rich.docx'));
    assert.deepEqual(request.filters, [{ name: 'Word 文档', extensions: ['docx'] }]);
    // The web picture was not asked for again.
    assert.equal(server.requests.length, requestsBefore);

    docx = readFileSync(target);
    const pkg = checkDocxPackage(docx);

    // Two equations (the inline one and the sum), no picture for either.
    const equations = [...pkg.xml('word/document.xml').getElementsByTagNameNS(M, 'oMath')];
    assert.equal(equations.length, 2);
    assert.equal(equations[1].getElementsByTagNameNS(M, 'nary').length, 1);

    const [matrix, png, jpg, gifPic, bmpPic, wide, webpPic, svgPic, data, diagram, ...rest] = pkg.pictures;
    assert.deepEqual(rest, []);
    const size = (p) => [p.widthPx, p.heightPx];
    // Files taken byte for byte at their natural size; the wide one scaled to 600.
    assert.ok(Buffer.from(png.bytes).equals(files['p.png']));
    assert.ok(Buffer.from(jpg.bytes).equals(files['p.jpg']));
    assert.ok(Buffer.from(gifPic.bytes).equals(files['p.gif']));
    assert.ok(Buffer.from(bmpPic.bytes).equals(files['p.bmp']));
    assert.ok(Buffer.from(wide.bytes).equals(files['wide.png']));
    assert.ok(Buffer.from(data.bytes).equals(files.data));
    assert.deepEqual([png, jpg, gifPic, bmpPic, wide, data].map(size), [[120, 80], [90, 60], [40, 30], [30, 20], [600, 50], [16, 12]]);
    assert.deepEqual([png, jpg, gifPic, bmpPic, wide, data].map((p) => path.extname(p.part)), ['.png', '.jpg', '.gif', '.bmp', '.png', '.png']);

    // WebP and SVG redrawn as PNG on white at the size the view gave them.
    // (The WebP is half-transparent blue: on white it lightens; the SVG's right half is empty.)
    for (const [picture, natural, drawnColour, blank] of [
      [webpPic, [64, 48], [0x8f, 0x9f, 0xdf], [0.9, 0.9, [0x8f, 0x9f, 0xdf]]],
      [svgPic, [100, 50], [0x20, 0x40, 0xc0], [0.9, 0.9, [255, 255, 255]]],
    ]) {
      assert.ok(isPng(picture.bytes));
      assert.deepEqual(size(picture), natural);
      const seen = await pixels(app, picture.bytes, [[0.1, 0.1], blank.slice(0, 2)]);
      assert.deepEqual(seen.size, natural);
      assert.ok(near(seen.points[0], drawnColour), `drawn part ${seen.points[0]}`);
      assert.ok(near(seen.points[1], blank[2]), `other part ${seen.points[1]}`);
    }

    // The diagram and the matrix: PNGs at three times the size they have on the page (the
    // matrix at the size of its glyphs, not of the row it is shown in).
    const shown = await app.browser.execute(() => {
      const article = document.querySelector('article.markdown-body:not(.hidden)');
      const box = (el) => el.getBoundingClientRect();
      const svgBox = box(article.querySelector('pre.mermaid-rendered svg'));
      // The matrix's own box: the pieces of its typeset line, out to whole pixels.
      const pieces = [...[...article.querySelectorAll('.katex-display')].find((el) => el.querySelector('.mtable')).querySelector('.katex-html').children].map(box);
      const [left, top] = [Math.floor(Math.min(...pieces.map((r) => r.left))), Math.floor(Math.min(...pieces.map((r) => r.top)))];
      const matrix = [Math.ceil(Math.max(...pieces.map((r) => r.right))) - left, Math.ceil(Math.max(...pieces.map((r) => r.bottom))) - top];
      return { diagram: [Math.ceil(svgBox.width), Math.ceil(svgBox.height)], matrix };
    });
    const fit = ([w, h]) => (w > 600 ? [600, Math.round((h * 600) / w)] : [w, h]);
    assert.deepEqual(size(diagram), fit(shown.diagram));
    const diagramPixels = await pixels(app, diagram.bytes, [[0, 0]]);
    assert.deepEqual(diagramPixels.size, shown.diagram.map((n) => n * 3));
    assert.deepEqual(diagramPixels.points[0], [255, 255, 255, 255]);
    assert.ok(diagramPixels.ink > 500, `diagram ink ${diagramPixels.ink}`);
    assert.ok(Math.abs(matrix.widthPx - fit(shown.matrix)[0]) < 0.01 && Math.abs(matrix.heightPx - fit(shown.matrix)[1]) < 0.01, `${size(matrix)} vs ${shown.matrix}`);
    const matrixPixels = await pixels(app, matrix.bytes, [[0.005, 0.005]]);
    assert.equal(matrixPixels.size[0], Math.round(shown.matrix[0] * 3));
    assert.deepEqual(matrixPixels.points[0], [255, 255, 255, 255]);
    assert.ok(matrixPixels.ink > 100, `matrix ink ${matrixPixels.ink}`);

    // The web picture is the grey placeholder.
    assert.match(pkg.text('word/document.xml'), /<w:color w:val="888888"\/>[^]*?<w:t[^>]*>［图片］web<\/w:t>/);
  });

  it('LibreOffice opens the package: text, numbering, table cells, pictures and formula objects', async () => {
    assert.ok(docx, 'the export above wrote the document');
    const work = tempDir('norva-word-reader-');
    const file = path.join(work, 'rich.docx');
    writeFileSync(file, docx);
    const convert = (format) =>
      execFileSync('soffice', [`-env:UserInstallation=file://${path.join(work, 'profile')}`, '--headless', '--convert-to', format, '--outdir', work, file], {
        encoding: 'utf8',
        timeout: 240000,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
    convert('pdf');
    const pdf = path.join(work, 'rich.pdf');
    assert.ok(existsSync(pdf), readdirSync(work).join());
    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    for (const expected of ['Word 导出', 'Lists', 'Table', 'Pictures', 'cell-a', 'cell-b', '［图片］web']) assert.ok(text.includes(expected), `"${expected}" in\n${text}`);
    assert.match(text, /1\.\s+first/);
    assert.match(text, /a\.\s+second/);
    assert.match(text, /i\.\s+third/);
    // Ten pictures (the matrix, eight images, the diagram); the equations are not pictures.
    const images = execFileSync('pdfimages', ['-list', pdf], { encoding: 'utf8' })
      .split('\n')
      .slice(2)
      .filter((line) => /^\s*\d+\s+\d+\s+image\b/.test(line));
    assert.equal(images.length, 10, images.join('\n'));

    // As flat ODT: the equations arrive as formula objects holding MathML.
    convert('fodt');
    const flat = readFileSync(path.join(work, 'rich.fodt'), 'utf8');
    // A formula object's frame also holds a replacement picture; a picture's frame only that.
    const frames = [...flat.matchAll(/<draw:frame\b[^]*?<\/draw:frame>/g)].map((m) => m[0]);
    const formulas = frames.filter((f) => /<draw:object>\s*<math /.test(f));
    assert.equal(formulas.length, 2, 'two formula objects');
    assert.match(formulas[0], /StarMath 5\.0">\{a\} \^ \{2\} \+ \{b\} \^ \{2\}</);
    assert.match(formulas[1], /<munderover>\s*<mo[^>]*>∑<\/mo>/);
    assert.match(formulas[1], /StarMath 5\.0">sum from \{i = 1\} to \{n\} \{\{i\} \^ \{2\}\}</);
    assert.equal(frames.filter((f) => !f.includes('<draw:object') && f.includes('<draw:image')).length, 10);
  });

  it('a cancelled dialog writes nothing; a failed write shows its text and leaves no file', async () => {
    await hook(app, 'push_dialog_answer', { answer: null });
    assert.equal(await command(app, 'export_word'), null);
    assert.equal(await inShell(app, (s) => s.errorText), '');
    const target = path.join(root, 'missing-folder', 'x.docx');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await command(app, 'export_word'), null);
    assert.match(await inShell(app, (s) => s.errorText), /^保存失败: /);
    assert.equal(existsSync(target), false);
    assert.equal(await inShell(app, (s) => s.busy.word), false);
  });
});
