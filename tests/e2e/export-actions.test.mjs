// Export from the page through the real app: the menu ids with scripted save dialogs, the
// standalone HTML file, the PDF with its bookmarks, footers and fonts, the print preview, the
// long PNG image, and failures and cancels.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import zlib from 'node:zlib';
import { eventually, inShell, menuCommand, startApp, tempDir, windowsFound } from './harness.mjs';
import { readPng } from './png.mjs';

// ---- a PNG writer for the fixture image ----

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
/** A width x height RGB PNG of one colour. */
function solidPng(width, height, [r, g, b]) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
// ---- the fixture ----

const CJK = '一个大人子女山川日月水火木金土中国文字学生老师先生今天明天时间方向东西南北上下左右';
const CODE_LINES = Array.from({ length: 420 }, (_, i) => `const value${i} = compute(${i}, "line ${i}");`);
const DOC = [
  '# 导出测试 Export',
  '',
  'Inline maths $a^2+b^2=c^2$ and **bold** text.',
  '',
  '$$',
  '\\int_0^1 x^2\\,dx = \\frac{1}{3}',
  '$$',
  '',
  '## Code',
  '',
  '```js',
  ...CODE_LINES,
  '```',
  '',
  '## Table',
  '',
  '| name | value |',
  '|------|-------|',
  ...Array.from({ length: 30 }, (_, i) => `| row ${i} | ${i * i} |`),
  '',
  '> A quotation with a nested heading.',
  '>',
  '> ## Quoted heading',
  '',
  '## Image',
  '',
  '![picture](assets/pic.png)',
  '',
  '### 中文段落',
  '',
  CJK,
  '',
].join('\n');

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const command = menuCommand;
const errorText = (app) => inShell(app, (s) => s.errorText);
const normalised = (text) => text.replace(/\s+/g, ' ').trim();

describe('export from the page through the real app', () => {
  let app;
  let root;
  let out;
  let docPath;

  before(async () => {
    root = tempDir('norva-export-actions-');
    out = path.join(root, 'out');
    mkdirSync(out);
    mkdirSync(path.join(root, 'doc', 'assets'), { recursive: true });
    writeFileSync(path.join(root, 'doc', 'assets', 'pic.png'), solidPng(120, 80, [200, 40, 40]));
    docPath = path.join(root, 'doc', 'export.md');
    writeFileSync(docPath, DOC);
    app = await startApp({ env: { NORVA_RECORD_OPENER: '1' } });
    await inShell(app, (s, p) => s.workspace.openDocument(p), docPath);
    // Rendered with its maths and its image decoded.
    await eventually(() =>
      app.browser.execute(() => {
        const article = document.querySelector('article.markdown-body:not(.hidden)');
        const img = article?.querySelector('img');
        return !!article?.querySelector('.katex-display') && !!img && img.complete && img.naturalWidth > 0;
      }),
    );
    await inShell(app, (s) => s.prefs.setPref('autoOpenAfterExport', false));
  });
  after(async () => app && (await app.stop()));

  it('"export_html" writes a document that refers to nothing outside itself and looks as the reading view', async () => {
    const target = path.join(out, 'page.html');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await command(app, 'export_html'), null);
    assert.equal(await errorText(app), '');
    const requests = await hook(app, 'dialog_requests');
    assert.equal(requests.at(-1).defaultPath, path.join(root, 'doc', 'export.html'));
    assert.deepEqual(requests.at(-1).filters, [{ name: 'HTML', extensions: ['html'] }]);

    const html = readFileSync(target, 'utf8');
    for (const match of html.matchAll(/url\(\s*["']?([^"')]*)/g)) assert.match(match[1], /^(data:|#)/, `url(${match[1].slice(0, 60)})`);
    for (const match of html.matchAll(/\s(?:src|href)="([^"]*)"/g)) assert.match(match[1], /^(data:|#|https:\/\/norva\.example\.org)/, match[1]);
    assert.match(html, /KaTeX_Main[^}]*woff2/);
    assert.doesNotMatch(html, /\.woff"|\.ttf"/);

    // Loaded alone in a frame that may load nothing but data: addresses, at the reading width.
    const seen = await app.browser.executeAsync((text, done) => {
      const view = document.querySelector('article.markdown-body:not(.hidden)');
      const frame = document.createElement('iframe');
      frame.style.cssText = `position:fixed;left:0;top:0;border:0;width:${document.querySelector('.content-wrap').clientWidth}px;height:900px;visibility:hidden`;
      // The app's navigation policy keeps frames from loading documents: write it in.
      document.body.appendChild(frame);
      frame.onload = async () => {
        const doc = frame.contentDocument;
        await doc.fonts.ready;
        const article = doc.querySelector('article.markdown-body');
        const sizes = (el) => [...el.children].map((c) => [c.tagName, Math.round(c.getBoundingClientRect().height)]);
        const loaded = [...doc.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, ''));
        const img = article.querySelector('img');
        const result = {
          loaded: [...new Set(loaded)].sort(),
          image: [img.complete, img.naturalWidth, img.naturalHeight],
          width: [Math.round(article.getBoundingClientRect().width), Math.round(view.getBoundingClientRect().width)],
          sizes: [sizes(article), sizes(view)],
          padding: [doc.defaultView.getComputedStyle(article).paddingLeft, getComputedStyle(view).paddingLeft],
          brand: doc.querySelector('footer.norva-export-brand')?.textContent ?? null,
        };
        frame.remove();
        done(result);
      };
      const written = frame.contentDocument;
      written.open();
      written.write(text.replace('<head>', `<head><meta http-equiv="Content-Security-Policy" content="default-src data: 'unsafe-inline'">`));
      written.close();
    }, html);
    assert.ok(seen.loaded.includes('KaTeX_Main') && seen.loaded.includes('KaTeX_Math'), seen.loaded.join());
    assert.deepEqual(seen.image, [true, 120, 80]);
    assert.equal(seen.width[0], seen.width[1]);
    assert.equal(seen.padding[0], seen.padding[1]);
    assert.deepEqual(seen.sizes[0], seen.sizes[1]);
    assert.equal(seen.brand, '由 Norva 排版 · norva.example.org');
  });

  it('"export_pdf" prints every page with its footer, the KaTeX fonts and the top-level headings as bookmarks', async () => {
    const target = path.join(out, 'doc.pdf');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await command(app, 'export_pdf'), null);
    assert.equal(await errorText(app), '');
    assert.equal(await inShell(app, (s) => s.busy.pdf), false);

    const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [target], { encoding: 'utf8' }))[1]);
    assert.ok(pages >= 5, `${pages} pages`);
    for (let n = 1; n <= pages; n++) {
      const text = execFileSync('pdftotext', ['-f', String(n), '-l', String(n), '-layout', target, '-'], { encoding: 'utf8' });
      assert.match(text, new RegExp(`第 ${n} 页 / 共 ${pages} 页`), `page ${n}`);
      assert.match(text, /由 Norva 排版 · norva\.example\.org/, `page ${n}`);
    }
    const fonts = execFileSync('pdffonts', [target], { encoding: 'utf8' });
    assert.match(fonts, /KaTeX_Main/);
    assert.match(fonts, /KaTeX_Math/);

    const headings = await app.browser.execute(() =>
      [...document.querySelector('article.markdown-body:not(.hidden)').children]
        .filter((e) => /^H[1-6]$/.test(e.tagName))
        .map((e) => e.textContent.replace(/\s+/g, ' ').trim()),
    );
    const outline = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=outlines', target], { encoding: 'utf8' })).outlines;
    const titles = [];
    const walk = (items) => items.forEach((item) => (titles.push(item.title), walk(item.kids)));
    walk(outline);
    assert.deepEqual(titles, headings);
    assert.ok(!titles.includes('Quoted heading'));
    // Page numbers run on: the table after the long code block is on a later page than its start.
    const pageOf = (title) => outline.flatMap(function all(i) { return [i, ...i.kids.flatMap(all)]; }).find((i) => i.title === title).destpageposfrom1;
    assert.equal(pageOf('导出测试 Export'), 1);
    assert.ok(pageOf('Table') > pageOf('Code'));
    // Nothing of the export is left beside the PDF.
    assert.deepEqual(readdirSync(out).filter((f) => f.startsWith('doc.pdf')), ['doc.pdf']);
  });

  it('the exported PDF reads back as the characters of the Chinese source', async () => {
    const cjkPath = path.join(root, 'doc', 'cjk.md');
    const paragraph = CJK.repeat(8);
    writeFileSync(cjkPath, `# 中文\n\n${paragraph}\n`);
    await inShell(app, (s, p) => s.workspace.openDocument(p), cjkPath);
    await eventually(() => inShell(app, (s) => s.workspace.active?.fileName === 'cjk.md' && !!document.querySelector(`article[data-tab-id="${s.workspace.active.id}"] p`)));
    const target = path.join(out, 'cjk.pdf');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await command(app, 'export_pdf'), null);
    const text = execFileSync('pdftotext', [target, '-'], { encoding: 'utf8' });
    const body = text.replace(/\s+/g, '').replace(/第\d+页\/共\d+页.*$/, '');
    assert.equal(body, `中文${paragraph}`);
    assert.ok(text.includes('一个大人子'));
    await inShell(app, (s) => s.workspace.requestCloseTab(s.workspace.active.id));
    await eventually(() => inShell(app, (s) => s.workspace.active?.fileName === 'export.md'));
  });

  it('"export_image" draws the whole document at its scale, seams and all', async () => {
    // Tall pictures bring a short code block across each seam of the 8192-pixel slices (4096
    // CSS pixels at the image's scale of 2) with little to draw elsewhere: a code block costs
    // the drawing much more than a picture. The pictures' heights are found from a first
    // layout, which shows where the blocks lie.
    const laidOut = async (name, [first, second]) => {
      const assets = path.join(root, 'doc', 'assets');
      writeFileSync(path.join(assets, `${name}-1.png`), solidPng(40, first, [90, 140, 200]));
      writeFileSync(path.join(assets, `${name}-2.png`), solidPng(40, second, [90, 140, 200]));
      const code = ['```js', ...CODE_LINES.slice(0, 12), '```', ''];
      const file = path.join(root, 'doc', `${name}.md`);
      writeFileSync(file, ['# Long image', '', `![first](assets/${name}-1.png)`, '', ...code, `![second](assets/${name}-2.png)`, '', ...code, 'The end.', ''].join('\n'));
      await inShell(app, (s, p) => s.workspace.openDocument(p), file);
      return eventually(() =>
        app.browser.execute((name) => {
          const article = document.querySelector('article.markdown-body:not(.hidden)');
          const images = [...(article?.querySelectorAll('img') ?? [])];
          if (!images.length || !images.every((img) => img.complete && img.naturalHeight > 0 && img.src.includes(name))) return null;
          const r = article.getBoundingClientRect();
          // Where each code block lies, from the article's top.
          const blocks = [...article.querySelectorAll('pre')].map((pre) => {
            const box = pre.getBoundingClientRect();
            return [box.top - r.top, box.bottom - r.top];
          });
          return { width: r.width, height: r.height, blocks };
        }, name),
      );
    };
    const middle = ([top, bottom]) => (top + bottom) / 2;
    const trial = await laidOut('trial', [3700, 3700]);
    const first = Math.round(3700 + 4096 - middle(trial.blocks[0]));
    const second = Math.round(3700 + 8192 - middle(trial.blocks[1]) - (first - 3700));
    await inShell(app, (s) => s.workspace.requestCloseTab(s.workspace.active.id));
    const size = await laidOut('long', [first, second]);
    for (const [seam, [top, bottom]] of [4096, 8192].map((seam, i) => [seam, size.blocks[i]])) {
      assert.ok(top < seam - 40 && bottom > seam + 40, `the code block at ${top}-${bottom} crosses the seam at ${seam}`);
    }
    const target = path.join(out, 'long.png');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await command(app, 'export_image'), null);
    assert.equal(await errorText(app), '');
    const png = readPng(readFileSync(target));
    assert.equal(png.width, Math.ceil(size.width * 2));
    assert.equal(png.height, Math.ceil((size.height + 40) * 2));

    // Rows that hold nothing but the page background: never a long band of them, and the
    // rows at the seams of the 8192-pixel slices draw the code block running across them.
    const bg = [...png.pixels.subarray(0, 3)];
    const stride = png.width * png.channels;
    const blankRow = (y) => {
      for (let x = 0; x < png.width; x++) {
        const p = y * stride + x * png.channels;
        if (Math.abs(png.pixels[p] - bg[0]) + Math.abs(png.pixels[p + 1] - bg[1]) + Math.abs(png.pixels[p + 2] - bg[2]) > 6) return false;
      }
      return true;
    };
    let run = 0;
    let longest = 0;
    for (let y = 0; y < png.height - 80; y++) {
      run = blankRow(y) ? run + 1 : 0;
      longest = Math.max(longest, run);
    }
    assert.ok(longest < 400, `a blank band of ${longest} rows`);
    for (const seam of [8192, 16384]) {
      assert.ok(seam < png.height - 400, `seam ${seam} in ${png.height} rows`);
      for (const y of [seam - 2, seam - 1, seam, seam + 1]) assert.equal(blankRow(y), false, `row ${y}`);
    }
    // The brand strip at the bottom has its text.
    const stripRows = Array.from({ length: 60 }, (_, i) => png.height - 70 + i);
    assert.ok(stripRows.some((y) => !blankRow(y)), 'the brand strip is blank');
    await inShell(app, (s) => s.workspace.requestCloseTab(s.workspace.active.id));
    await eventually(() => inShell(app, (s) => s.workspace.active?.fileName === 'export.md'));
  });

  it('an unwritable target shows its text and leaves no file; a cancel does nothing', async () => {
    const notAFolder = path.join(out, 'plain-file');
    writeFileSync(notAFolder, 'x');
    for (const [id, name] of [['export_html', 'x.html'], ['export_pdf', 'x.pdf'], ['export_image', 'x.png']]) {
      await inShell(app, (s) => s.showError(''));
      await hook(app, 'push_dialog_answer', { answer: path.join(notAFolder, name) });
      assert.equal(await command(app, id), null);
      assert.notEqual(await errorText(app), '', id);
      assert.equal(existsSync(path.join(notAFolder, name)), false);
    }
    await inShell(app, (s) => s.showError(''));
    const before = readdirSync(out).sort();
    // Each save dialog proposes the document's folder and name.
    for (const [id, ext] of [['export_html', 'html'], ['export_pdf', 'pdf'], ['export_image', 'png']]) {
      await hook(app, 'push_dialog_answer', { answer: null });
      assert.equal(await command(app, id), null);
      assert.equal((await hook(app, 'dialog_requests')).at(-1).defaultPath, path.join(root, 'doc', `export.${ext}`), id);
    }
    assert.equal(await errorText(app), '');
    assert.deepEqual(readdirSync(out).sort(), before);
    assert.deepEqual(await inShell(app, (s) => ({ ...s.busy })), { pdf: false, print: false, word: false, image: false });
    assert.deepEqual(await hook(app, 'opener_calls'), []);
  });

  // Last: the print dialog runs a loop of its own over the preview until the app ends.
  it('"file_print" opens the preview and clears its overlay', async () => {
    assert.equal(await command(app, 'file_print'), null);
    assert.equal(await errorText(app), '');
    assert.equal(await inShell(app, (s) => s.busy.print), false);
    // The preview window, titled "打印预览 — export.md", is on the display.
    const windows = await windowsFound(['--name', 'export\\.md$']);
    const titles = windows.map((id) => execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim());
    assert.ok(titles.includes('打印预览 — export.md'), titles.join(' | '));
  });
});
