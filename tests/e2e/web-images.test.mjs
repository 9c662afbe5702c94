// Images of web addresses through the real app, served by a loopback server the test runs. The
// app fetches each address once, bounded and checked, however many views, copies and exports
// want it, and the engine never fetches one itself: the image viewer copies and saves a web
// image's own bytes, the PDF export draws an ordinary web image and leaves the refused ones out,
// the HTML export keeps the addresses the document wrote, and the Word export puts its
// placeholder for a web image; none of them ends in the engine's "Out of memory". A document's
// video and audio, which the engine fetches and decodes itself, load nothing until played, and
// a picture named as a video's source does not play.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, inShell, menuCommand, processTree, startApp, tempDir } from './harness.mjs';
import { imageOutcomes, nestedUseSvg, startImageServer, TOO_MANY_CLONES, TOO_MANY_PIXELS } from './hostileImages.mjs';
import { greyPng, solidPng } from './png.mjs';

const page = (app, fn, ...args) => app.browser.execute(fn, ...args);
const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const errorText = (app) => inShell(app, (s) => s.errorText);
const READING = 'article.markdown-body:not(.hidden)';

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
  const fine = solidPng(40, 30, [20, 120, 200]);
  let bomb;

  before(async () => {
    dir = tempDir('norva-web-images-');
    bomb = await greyPng(20000, 20000);
    server = await startImageServer({
      '/fine.png': ['image/png', fine],
      '/bomb.png': ['image/png', bomb],
      '/laughs.svg': ['image/svg+xml', Buffer.from(nestedUseSvg(8))],
      '/poster.png': ['image/png', solidPng(8, 6)],
      '/movie.webm': ['video/webm', bomb],
      '/sound.ogg': ['audio/ogg', Buffer.from('OggS not really')],
    });
    web = server.origin;
    app = await startApp();
    await inShell(app, (s) => s.prefs.setPref('autoOpenAfterExport', false));
  });
  after(async () => {
    if (app) await app.stop();
    if (server) await server.close();
  });

  /** The requests the server saw: each address once, every one the app's own. */
  const fetchedOnceByTheApp = ['/bomb.png */* no agent', '/fine.png */* no agent', '/laughs.svg */* no agent'];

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
        `![data-bomb](data:image/png;base64,${bomb.toString('base64')})`,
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
    assert.deepEqual(await imageOutcomes(app, READING, expected.length), expected);
    await page(app, () => void window.__norvaTest.editors.enterSplitEdit());
    await eventually(() => page(app, () => [...document.querySelectorAll('.preview-pane article img')].filter((img) => img.complete).length === 4));
    await page(app, () => void window.__norvaTest.editors.leaveSplitEdit());
    assert.deepEqual(server.asked.toSorted(), fetchedOnceByTheApp);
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
    assert.deepEqual(server.asked.toSorted(), fetchedOnceByTheApp);
  });

  it('the PDF export draws the ordinary web image and leaves the refused ones out', async () => {
    const target = path.join(dir, 'web.pdf');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await menuCommand(app, 'export_pdf'), null);
    assert.equal(await errorText(app), '');
    assert.match(execFileSync('pdftotext', [target, '-'], { encoding: 'utf8' }), /The end\./);
    assert.deepEqual(pdfImageSizes(target), ['40×30']);
    // The export's page had the image from the app, from the fetch already made.
    assert.deepEqual(server.asked.toSorted(), fetchedOnceByTheApp);
  });

  it('the HTML export keeps the web addresses as the document wrote them', async () => {
    const target = path.join(dir, 'web.html');
    await hook(app, 'push_dialog_answer', { answer: target });
    assert.equal(await menuCommand(app, 'export_html'), null);
    assert.equal(await errorText(app), '');
    const html = readFileSync(target, 'utf8');
    for (const name of ['fine.png', 'bomb.png', 'laughs.svg']) assert.ok(html.includes(`src="${web}/${name}"`), `${name} lost its address`);
    assert.ok(html.includes('The end.'));
    assert.deepEqual(server.asked.toSorted(), fetchedOnceByTheApp);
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
    assert.deepEqual(server.asked.toSorted(), fetchedOnceByTheApp);
  });

  it("a document's video and audio load nothing until played, and a picture named as a video does not play", async () => {
    const before = server.asked.length;
    const doc = path.join(dir, 'media.md');
    writeFileSync(
      doc,
      [
        '# Media',
        '',
        `<video src="${web}/movie.webm" poster="${web}/poster.png" autoplay muted controls></video>`,
        '',
        `<audio src="${web}/sound.ogg" preload="auto" autoplay controls></audio>`,
        '',
      ].join('\n'),
    );
    await inShell(app, (s, p) => void s.workspace.openDocument(p), doc);
    // The engine has chosen each element's source, and asked for the poster (through the app).
    const media = `${READING} video, ${READING} audio`;
    await eventually(() => page(app, (sel) => [...document.querySelectorAll(sel)].filter((m) => m.currentSrc !== '').length === 2, media));
    await eventually(() => server.asked.length > before);
    assert.deepEqual(server.asked.slice(before), ['/poster.png */* no agent']);
    // Played, the picture the video names reaches the engine's player, which refuses it; the
    // audio, never played, was never asked for, though it asked to load and play by itself.
    await page(app, (sel) => void document.querySelector(sel).play().catch(() => {}), `${READING} video`);
    const outcome = await eventually(() => page(app, (sel) => {
      const video = document.querySelector(sel);
      return video.error ? `error ${video.error.code}` : video.readyState >= 2 ? 'decoded' : null;
    }, `${READING} video`));
    assert.equal(outcome, 'error 4');
    assert.deepEqual([...new Set(server.asked.slice(before).map((request) => request.split(' ')[0]))], ['/poster.png', '/movie.webm']);
    const pid = app.pid();
    for (const web of processTree(pid).filter((p) => p !== pid && readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'))) {
      const peak = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${web}/status`, 'utf8'))[1]);
      assert.ok(peak < 1024 * 1024, `a web process peaked at ${peak} kB`);
    }
  });
});
