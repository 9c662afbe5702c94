// Images of web addresses through the real app, served by a loopback server the test runs. The
// app fetches each address once, bounded and checked, however many views, copies and exports
// want it, and the engine never fetches one itself: the image viewer copies and saves a web
// image's own bytes, the PDF export draws an ordinary web image and leaves the refused ones out,
// the HTML export keeps the addresses the document wrote, and the Word export puts its
// placeholder for a web image; none of them ends in the engine's "Out of memory".
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, inShell, menuCommand, startApp, tempDir } from './harness.mjs';
import { greyPng, solidPng } from './png.mjs';

const page = (app, fn, ...args) => app.browser.execute(fn, ...args);
const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const errorText = (app) => inShell(app, (s) => s.errorText);
const READING = 'article.markdown-body:not(.hidden)';

/** An SVG whose nested uses would expand to 10^8 elements. */
const LAUGHS_SVG = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><defs><rect id="l0" width="1" height="1"/>${Array.from(
  { length: 8 },
  (_, i) => `<g id="l${i + 1}">${`<use xlink:href="#l${i}"/>`.repeat(10)}</g>`,
).join('')}</defs><use xlink:href="#l8"/></svg>`;

const TOO_MANY_PIXELS = '图片加载失败: 图片尺寸过大（20000 × 20000 像素），当前仅支持 1.2 亿像素以内的图片';
const TOO_MANY_CLONES = '图片加载失败: SVG 图片过于复杂（引用展开后超过 2 万个元素），无法显示';

/** Each image of the reading view, once all `count` have one: its placeholder's text, or its size once shown. */
const imageOutcomes = (app, count) =>
  eventually(() =>
    page(
      app,
      (sel, n) => {
        const images = [...document.querySelectorAll(`${sel} img`)];
        const seen = images.map((img) => [img.alt, img.classList.contains('img-error') ? img.title : img.complete && img.naturalWidth > 0 ? `shown ${img.naturalWidth}×${img.naturalHeight}` : null]);
        return seen.length === n && seen.every(([, outcome]) => outcome !== null) ? seen : null;
      },
      READING,
      count,
    ),
  );

/** The images a PDF holds, as "width×height" (pdfimages' list). */
function pdfImageSizes(file) {
  const rows = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).trim().split('\n').slice(2);
  return rows.map((row) => row.trim().split(/\s+/)).map((cells) => `${cells[3]}×${cells[4]}`);
}

describe('web images: one fetch by the app for every view, copy and export', () => {
  let app;
  let dir;
  let server;
  let web;
  // Who asked for what: the engine would name itself and ask for images first; the app does neither.
  const asked = [];
  const fine = solidPng(40, 30, [20, 120, 200]);
  const bomb = [];

  before(async () => {
    dir = tempDir('norva-web-images-');
    bomb.push(await greyPng(20000, 20000));
    const routes = {
      '/fine.png': ['image/png', fine],
      '/bomb.png': ['image/png', bomb[0]],
      '/laughs.svg': ['image/svg+xml', Buffer.from(LAUGHS_SVG)],
    };
    server = http.createServer((req, res) => {
      asked.push(`${req.url} ${req.headers.accept} ${req.headers['user-agent'] ?? 'no agent'}`);
      const [type, body] = routes[req.url] ?? ['text/plain', Buffer.from('not found')];
      res.writeHead(routes[req.url] ? 200 : 404, { 'Content-Type': type, 'Content-Length': body.length });
      res.end(body);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    web = `http://127.0.0.1:${server.address().port}`;
    app = await startApp();
    await inShell(app, (s) => s.prefs.setPref('autoOpenAfterExport', false));
  });
  after(async () => {
    if (app) await app.stop();
    if (server) await new Promise((resolve) => server.close(resolve));
  });

  /** The requests the server saw, each address once and every one the app's own. */
  const fetchedOnceByTheApp = () => ['/bomb.png */* no agent', '/fine.png */* no agent', '/laughs.svg */* no agent'];

  it('the reading view and the split preview show the ordinary image and the placeholders, each address fetched once', async () => {
    const doc = path.join(dir, 'web.md');
    writeFileSync(
      doc,
      [
        '# Web pictures',
        '',
        `![web-fine](${web}/fine.png)`,
        '',
        `![web-bomb](${web}/bomb.png)`,
        '',
        `<img alt="web-laughs" src="${web}/laughs.svg">`,
        '',
        `![data-bomb](data:image/png;base64,${bomb[0].toString('base64')})`,
        '',
        'The end.',
        '',
      ].join('\n'),
    );
    await inShell(app, (s, p) => void s.workspace.openDocument(p), doc);
    const expected = [
      ['web-fine', 'shown 40×30'],
      ['web-bomb', TOO_MANY_PIXELS],
      ['web-laughs', TOO_MANY_CLONES],
      ['data-bomb', TOO_MANY_PIXELS],
    ];
    assert.deepEqual(await imageOutcomes(app, expected.length), expected);
    await page(app, () => void window.__norvaTest.editors.enterSplitEdit());
    await eventually(() => page(app, () => [...document.querySelectorAll('.preview-pane article img')].filter((img) => img.complete).length === 4));
    await page(app, () => void window.__norvaTest.editors.leaveSplitEdit());
    assert.deepEqual(asked.toSorted(), fetchedOnceByTheApp());
  });

  it("the image viewer copies and saves the web image's own bytes, without fetching it again", async () => {
    await app.browser.$(`${READING} img[alt="web-fine"]`).click();
    await eventually(() => page(app, () => document.querySelector('.lightbox-img')?.complete === true));
    const copied = await app.browser.executeAsync((done) =>
      window.__norvaTest.lightbox
        .copyLightboxImage()
        .then(() => navigator.clipboard.read())
        .then(async (items) => {
          const type = items[0].types.find((t) => t.startsWith('image/'));
          const picture = await createImageBitmap(await items[0].getType(type));
          done(`${type} ${picture.width}×${picture.height}`);
        })
        .catch((error) => done(String(error))),
    );
    assert.equal(copied, 'image/png 40×30');
    const target = path.join(dir, 'saved.png');
    await hook(app, 'push_dialog_answer', { answer: target });
    await app.browser.executeAsync((done) => window.__norvaTest.lightbox.saveLightboxImageAs().then(done));
    assert.equal(await errorText(app), '');
    assert.ok(readFileSync(target).equals(fine));
    await page(app, () => window.__norvaTest.lightbox.closeLightbox());
    assert.deepEqual(asked.toSorted(), fetchedOnceByTheApp());
  });

  it('the PDF export draws the ordinary web image and leaves the refused ones out', async () => {
    const target = path.join(dir, 'web.pdf');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await menuCommand(app, 'export_pdf'), null);
    assert.equal(await errorText(app), '');
    assert.match(execFileSync('pdftotext', [target, '-'], { encoding: 'utf8' }), /The end\./);
    assert.deepEqual(pdfImageSizes(target), ['40×30']);
    // The export's page had the image from the app, from the fetch already made.
    assert.deepEqual(asked.toSorted(), fetchedOnceByTheApp());
  });

  it('the HTML export keeps the web addresses as the document wrote them', async () => {
    const target = path.join(dir, 'web.html');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await menuCommand(app, 'export_html'), null);
    assert.equal(await errorText(app), '');
    const html = readFileSync(target, 'utf8');
    for (const name of ['fine.png', 'bomb.png', 'laughs.svg']) assert.ok(html.includes(`src="${web}/${name}"`), `${name} lost its address`);
    assert.ok(html.includes('The end.'));
    assert.deepEqual(asked.toSorted(), fetchedOnceByTheApp());
  });

  it('the Word export puts its placeholder for every web image and the refused picture', async () => {
    const target = path.join(dir, 'web.docx');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await menuCommand(app, 'export_word'), null);
    assert.equal(await errorText(app), '');
    const xml = execFileSync('unzip', ['-p', target, 'word/document.xml'], { encoding: 'utf8', maxBuffer: 64 << 20 });
    const text = [...xml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]).join('|');
    assert.equal(text.split('［图片］').length - 1, 4, text);
    const media = execFileSync('unzip', ['-Z1', target], { encoding: 'utf8' }).split('\n').filter((name) => name.startsWith('word/media/'));
    assert.deepEqual(media, []);
    assert.deepEqual(asked.toSorted(), fetchedOnceByTheApp());
  });
});
