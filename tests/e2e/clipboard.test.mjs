// The image viewer, the page's right-click menu, rich-text copy and pastes into the editors,
// through the real app: the pointer and wheel through xdotool (WebDriver's right-button release
// arrives as button 0), keys as WebDriver key actions, the clipboard set by the page itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { chord, eventually, keysHandled, startApp, tempDir } from './harness.mjs';
import { solidPng as png } from './png.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String));
const inPage = (app, fn, ...args) =>
  app.browser.execute(new Function('...a', `const t = window.__norvaTest; return (${fn})(t, ...a);`), ...args);
const inPageAsync = (app, fn, ...args) =>
  app.browser.executeAsync(
    new Function('...a', `const done = a.pop(); const t = window.__norvaTest; Promise.resolve((${fn})(t, ...a)).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`),
    ...args,
  ).then((r) => {
    if (!r.ok) throw new Error(r.e);
    return r.v;
  });
const text = (app, selector) => app.browser.execute((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);
const open = (app, p) => inPage(app, (t, q) => t.shell.workspace.openDocument(q), p);
const source = (app) => inPage(app, (t) => t.shell.workspace.active.source);
/** Waits until the active tab's source is `expected`, naming the last one seen. */
async function sourceBecomes(app, expected) {
  let last;
  try {
    await eventually(async () => (last = await source(app)) === expected);
  } catch {
    assert.equal(last, expected);
  }
}
/** Clicks the item of an open context menu with that label. */
const chooseItem = (app, scope, label) =>
  app.browser.execute(
    (s, l) => [...document.querySelectorAll(`${s} .context-menu-item`)].find((b) => b.querySelector('.cm-label')?.textContent === l)?.click(),
    scope,
    label,
  );

/** The screen point of a page point. */
async function screenPoint(app, x, y) {
  const origin = await app.browser.execute(() => ({ sx: window.screenX, sy: window.screenY }));
  return [origin.sx + Math.round(x), origin.sy + Math.round(y)];
}

async function rightClickAt(app, x, y) {
  const [sx, sy] = await screenPoint(app, x, y);
  xdo('mousemove', sx, sy);
  xdo('click', 3);
}

/** Sets the clipboard from the page: `items` maps types to text, or 'image/png' to base64. */
const setClipboard = (app, items) =>
  inPageAsync(app, async (_t, parts) => {
    const blobs = {};
    for (const [type, value] of Object.entries(parts)) {
      blobs[type] = type.startsWith('image/')
        ? new Blob([Uint8Array.from(atob(value), (c) => c.charCodeAt(0))], { type })
        : new Blob([value], { type });
    }
    await navigator.clipboard.write([new ClipboardItem(blobs)]);
  }, items);

const readClipboard = (app) =>
  inPageAsync(app, async () => {
    const out = {};
    for (const item of await navigator.clipboard.read()) {
      for (const type of item.types) out[type] = type.startsWith('text/') ? await (await item.getType(type)).text() : (await item.getType(type)).size;
    }
    return out;
  });

describe('image viewer, right-click menu and clipboard', () => {
  let app;
  let dir;
  let doc;
  let picture;

  before(async () => {
    dir = tempDir('norva-clip-');
    doc = path.join(dir, 'doc.md');
    picture = path.join(dir, 'pic.png');
    writeFileSync(picture, png(240, 160));
    writeFileSync(doc, '# Pictures\n\nSome text before.\n\n![pic](pic.png)\n\nSome text after.\n');
    app = await startApp();
    await open(app, doc);
    await eventually(() => app.browser.execute(() => document.querySelector('article.markdown-body:not(.hidden) img')?.complete === true));
  });
  after(async () => app && (await app.stop()));

  it('an image click opens the viewer; three wheel-ups show 133% around the pointer; a double-click resets', async () => {
    await app.browser.$('article.markdown-body:not(.hidden) img').click();
    await eventually(() => app.browser.$('.lightbox-img').isExisting());
    const box = () => app.browser.execute(() => {
      const r = document.querySelector('.lightbox-img').getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };
    });
    const start = await box();
    const px = start.left + start.width * 0.25;
    const py = start.top + start.height * 0.25;
    const [sx, sy] = await screenPoint(app, px, py);
    xdo('mousemove', sx, sy);
    for (let i = 0; i < 3; i++) xdo('click', 4);
    await eventually(async () => (await text(app, '.lightbox-zoom-badge')) === '133%');
    const zoomed = await box();
    // The image point under the pointer stays there.
    assert.ok(Math.abs((px - zoomed.left) / zoomed.width - 0.25) < 0.01, JSON.stringify(zoomed));
    assert.ok(Math.abs((py - zoomed.top) / zoomed.height - 0.25) < 0.01, JSON.stringify(zoomed));
    assert.ok(Math.abs(zoomed.width / start.width - 1.331) < 0.01);

    xdo('click', '--repeat', 2, '--delay', 60, 1);
    await eventually(() => app.browser.execute(() => !document.querySelector('.lightbox-zoom-badge')));
    assert.equal(await inPage(app, (t) => t.lightbox.zoom), 1);
  });

  it('"另存为…" from the viewer menu writes a byte-identical copy', async () => {
    const target = path.join(dir, 'copy-of-pic.png');
    await app.invoke('plugin:test|push_dialog_answer', { answer: target });
    const img = await app.browser.execute(() => {
      const r = document.querySelector('.lightbox-img').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await rightClickAt(app, img.x, img.y);
    await eventually(() => app.browser.$('.lightbox-overlay .context-menu').isExisting());
    assert.equal(await app.browser.execute(() => !!document.querySelector('.body-context-menu')), false);
    const labels = await app.browser.execute(() => [...document.querySelectorAll('.lightbox-overlay .context-menu .cm-label')].map((e) => e.textContent));
    assert.deepEqual(labels, ['复制图片', '另存为…', '关闭预览']);
    await chooseItem(app, '.lightbox-overlay', '另存为…');
    await eventually(() => existsSync(target) && readFileSync(target).equals(readFileSync(picture)));
    const request = (await app.invoke('plugin:test|dialog_requests')).at(-1);
    assert.match(JSON.stringify(request), /image-\d+\.png/);
    await chord(app.browser, [], Key.Escape);
    await eventually(() => app.browser.execute(() => !document.querySelector('.lightbox-overlay')));
  });

  it('the body menu stays 8 px inside near the bottom-right corner', async () => {
    const size = await app.browser.execute(() => ({ w: window.innerWidth, h: window.innerHeight }));
    await rightClickAt(app, size.w - 12, size.h - 40);
    await eventually(() => app.browser.$('.body-context-menu').isExisting());
    await eventually(async () => {
      const r = await app.browser.execute(() => {
        const b = document.querySelector('.body-context-menu').getBoundingClientRect();
        return { right: b.right, bottom: b.bottom, left: b.left, top: b.top };
      });
      return Math.abs(r.right - (size.w - 8)) < 1 && Math.abs(r.bottom - (size.h - 8)) < 1 && r.left >= 8 && r.top >= 8;
    });
    assert.equal(await app.browser.execute(() => document.querySelector('.body-context-menu .context-menu-item.disabled .cm-label')?.textContent), '复制为富文本');
    await chord(app.browser, [], Key.Escape);
    await eventually(() => app.browser.execute(() => !document.querySelector('.body-context-menu')));
  });

  it('"复制为富文本" puts HTML with data: images on the clipboard', async () => {
    await app.browser.execute(() => document.activeElement?.blur());
    await chord(app.browser, [Key.Ctrl], 'a');
    const para = await app.browser.execute(() => {
      const r = document.querySelector('article.markdown-body:not(.hidden) p').getBoundingClientRect();
      return { x: r.left + 20, y: r.top + r.height / 2 };
    });
    await rightClickAt(app, para.x, para.y);
    await eventually(() => app.browser.$('.body-context-menu').isExisting());
    await chooseItem(app, '.body-context-menu', '复制为富文本');
    const clip = await eventually(async () => {
      const c = await readClipboard(app);
      return c['text/html']?.includes('data:image/png;base64,') && c;
    });
    assert.ok(clip['text/plain'].includes('Some text before.'));
    assert.ok(!clip['text/html'].includes('asset:'));
    assert.equal(await app.browser.execute(() => !!document.querySelector('.body-context-menu')), false);
  });
});

describe('pasting into the editors', () => {
  let app;
  let dir;
  let doc;

  before(async () => {
    dir = tempDir('norva-paste-');
    doc = path.join(dir, 'paste.md');
    writeFileSync(doc, 'start\n');
    app = await startApp();
    // Automatic saving would clear the dirty mark these tests look at.
    await inPage(app, (t) => t.shell.prefs.setPref('autoSave', false));
    await open(app, doc);
    await eventually(() => text(app, 'article.markdown-body:not(.hidden) p'));
    await inPage(app, (t) => void t.editors.enterSplitEdit());
    await eventually(() => inPage(app, (t) => t.editors.activeMarkdownEditor() !== null));
  });
  after(async () => app && (await app.stop()));

  const pasteIntoSplit = async (items) => {
    await setClipboard(app, items);
    await inPage(app, (t) => {
      const view = t.editors.activeMarkdownEditor();
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: '' } });
      view.focus();
    });
    await chord(app.browser, [Key.Ctrl], 'v');
  };

  it('an HTML list gives "- " items and del gives "~~"', async () => {
    await pasteIntoSplit({ 'text/html': '<ul><li>one</li><li>two <del>gone</del></li></ul>', 'text/plain': 'one\ntwo gone' });
    await sourceBecomes(app, '- one\n- two ~~gone~~');
    await pasteIntoSplit({ 'text/html': '<span style="color:red">only text</span>', 'text/plain': 'only text' });
    await sourceBecomes(app, 'only text');
  });

  it('markup shown as text in the clipboard stays text: escaped, or in a fence, and nothing runs', async () => {
    await inPage(app, () => void (window.pastedRan = 0));
    const shown = '&lt;img src=x onerror="window.pastedRan = 1"&gt;';
    await pasteIntoSplit({ 'text/html': `<p>${shown}</p>`, 'text/plain': '<img src=x onerror="window.pastedRan = 1">' });
    await sourceBecomes(app, '\\<img src=x onerror="window.pastedRan = 1">');
    await pasteIntoSplit({
      'text/html': '<pre>&lt;script&gt;window.pastedRan = 2&lt;/script&gt;</pre>',
      'text/plain': '<script>window.pastedRan = 2</script>',
    });
    await sourceBecomes(app, '```\n<script>window.pastedRan = 2</script>\n```');
    // The preview shows both as text; no image or script element came from them.
    await eventually(() => inPage(app, () => document.querySelector('article.markdown-body:not(.hidden) pre')?.textContent.includes('<script>')));
    assert.deepEqual(
      await inPage(app, () => [window.pastedRan, document.querySelectorAll('article.markdown-body:not(.hidden) img, article.markdown-body:not(.hidden) script').length]),
      [0, 0],
    );
  });

  it('an image-only clipboard stores a file in "assets" and inserts its link', async () => {
    await pasteIntoSplit({ 'image/png': png(8, 8).toString('base64') });
    const inserted = await eventually(async () => /^!\[图片\]\(assets\/image-\d{8}-\d{6}\.png\)$/.test(await source(app)) && source(app));
    // The engine hands the clipboard's image over re-encoded: a PNG of the same size.
    const stored = readFileSync(path.join(dir, inserted.slice('![图片]('.length, -1)));
    assert.equal(stored.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([stored.readUInt32BE(16), stored.readUInt32BE(20)], [8, 8]);
    assert.equal(await inPage(app, (t) => t.shell.workspace.active.dirty), true);
  });

  it('three images chosen in the dialog give three distinct files and lines', async () => {
    const chosen = ['a.png', 'b [x].png', 'c.PNG'].map((n, i) => {
      const p = path.join(dir, n);
      writeFileSync(p, png(4 + i, 4));
      return p;
    });
    await inPage(app, (t) => {
      const view = t.editors.activeMarkdownEditor();
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: '' } });
    });
    await app.invoke('plugin:test|push_dialog_answer', { answer: chosen });
    await inPage(app, (t) => t.shell.menuCommand('edit_insert_img'));
    const lines = await eventually(async () => {
      const s = await source(app);
      return s.split('\n').length === 3 && s.split('\n');
    });
    const refs = lines.map((l) => /^!\[(.*)\]\((assets\/image-\d{8}-\d{6}(?:-\d+)?\.png)\)$/.exec(l));
    assert.deepEqual(refs.map((m) => m?.[1]), ['a', 'b x', 'c']);
    assert.equal(new Set(refs.map((m) => m[2])).size, 3);
    for (let i = 0; i < 3; i++) assert.ok(readFileSync(path.join(dir, refs[i][2])).equals(readFileSync(chosen[i])));
  });

  it('the same image paste into the in-place editor inserts nothing', async () => {
    await inPage(app, (t) => {
      const view = t.editors.activeMarkdownEditor();
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: 'plain words\n' } });
    });
    await sourceBecomes(app, 'plain words\n');
    await inPage(app, (t) => void t.shell.workspace.saveActiveTab());
    await eventually(() => readFileSync(doc, 'utf8') === 'plain words\n');
    await eventually(async () => !(await inPage(app, (t) => t.shell.workspace.active.dirty)));
    await inPage(app, (t) => void t.editors.leaveSplitEdit());
    await eventually(() => inPage(app, (t) => t.shell.workspace.active.mode === 'read'));
    const before = await source(app);
    const files = readdirSync(path.join(dir, 'assets')).length;
    await inPage(app, (t) => t.shell.workspace.setInlineMode(true));
    await app.browser.$('article.markdown-body:not(.hidden) [data-block-type]').click();
    await eventually(() => inPage(app, (t) => t.editors.inline.view !== null));
    await setClipboard(app, { 'image/png': png(8, 8).toString('base64') });
    await inPage(app, (t) => t.editors.inline.view.focus());
    const editorText = () => inPage(app, (t) => t.editors.inline.view.state.doc.toString());
    const textBefore = await editorText();
    await chord(app.browser, [Key.Ctrl], 'v');
    await keysHandled(app.browser);
    assert.equal(await editorText(), textBefore);
    assert.equal(readdirSync(path.join(dir, 'assets')).length, files);
    await chord(app.browser, [], Key.Escape);
    assert.equal(await source(app), before);
  });
});
