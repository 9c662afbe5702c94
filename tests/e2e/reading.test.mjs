import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, renameSync, rmdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { eventually, framesDrawn, screenshot, startApp, tempDir } from './harness.mjs';
import { readPng } from './png.mjs';

// A 2x2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==', 'base64');

// Line 4 (0-based) holds the first task item.
const DOC = [
  '# Reading test',
  '',
  '![inside](img/in.png) ![outside](../outside/out.png)',
  '',
  '- [ ] alpha',
  '- [ ] beta',
  '',
  ...Array.from({ length: 12 }, (_, i) => [`## Section ${i}`, '', 'Lorem ipsum dolor sit amet. '.repeat(60), '']).flat(),
  'See [the site](https://example.com/a?b=1&c=%20d).',
].join('\n');

// "中文编码测试" in GB18030 bytes, then ASCII: not valid UTF-8, so read as GB18030.
const GB_TEXT = Buffer.concat([Buffer.from('d6d0cec4b1e0c2eb b2e2cad4'.replace(/ /g, ''), 'hex'), Buffer.from('\nplain line\n')]);

const page = {
  /** Runs a function of the page's shell and returns its JSON result. */
  shell: (app, fn, ...args) => app.browser.execute(new Function('...a', `const shell = window.__norvaTest.shell; return (${fn})(shell, ...a);`), ...args),
};

describe('reading view through the real app', () => {
  let app;
  let root;
  let docDir;
  let docPath;
  let gbPath;
  const dataDir = tempDir('norva-reading-data-');

  before(async () => {
    root = tempDir('norva-reading-');
    docDir = path.join(root, 'docs');
    mkdirSync(path.join(docDir, 'img'), { recursive: true });
    mkdirSync(path.join(root, 'outside'));
    writeFileSync(path.join(docDir, 'img', 'in.png'), PNG);
    writeFileSync(path.join(root, 'outside', 'out.png'), PNG);
    docPath = path.join(docDir, 'doc.md');
    gbPath = path.join(docDir, 'gb.txt');
    writeFileSync(docPath, DOC);
    writeFileSync(gbPath, GB_TEXT);
    // The opener records the addresses it is handed instead of starting a browser.
    app = await startApp({ args: [docPath], dataDir, env: { NORVA_RECORD_OPENER: '1' } });
    await eventually(() => app.browser.execute(() => !!document.querySelector('article.markdown-body h2')));
    // The test saves by hand; the automatic save is checked at the end.
    await page.shell(app, (s) => s.prefs.setPref('autoSave', false));
  });
  after(async () => app && (await app.stop()));

  it('shows an image beside the document and refuses one outside its folder', async () => {
    const images = await eventually(async () => {
      const found = await app.browser.execute(() =>
        [...document.querySelectorAll('article.markdown-body:not(.hidden) img')].map((img) => ({
          alt: img.alt,
          src: img.getAttribute('src'),
          width: img.naturalWidth,
          error: img.classList.contains('img-error'),
          title: img.title,
        })),
      );
      return found.length === 2 && found[0].width > 0 && found[1].error ? found : null;
    });
    assert.match(images[0].src, /^asset:\/\/localhost\//);
    assert.equal(images[0].error, false);
    assert.equal(images[1].src, '../outside/out.png');
    assert.equal(images[1].width, 0);
    assert.match(images[1].title, /^图片加载失败: 图片路径超出允许范围/);
  });

  it('scrolls to a heading from the outline, and back returns', async () => {
    const rows = await app.browser.execute(() => [...document.querySelectorAll('.toc-row')].map((r) => [r.dataset.id, r.textContent.trim()]));
    assert.deepEqual(rows.slice(0, 3), [
      ['heading-0', '▾ Reading test'],
      ['heading-1', 'Section 0'],
      ['heading-2', 'Section 1'],
    ]);
    await app.browser.$('.toc-row[data-id="heading-10"] .toc-item').click();
    const headingTop = () =>
      app.browser.execute(() => {
        const area = document.querySelector('.content-wrap');
        const h = [...document.querySelectorAll('article.markdown-body:not(.hidden) h2')].find((e) => e.textContent === 'Section 9');
        return { top: h.getBoundingClientRect().top - area.getBoundingClientRect().top, scroll: area.scrollTop, id: h.id };
      });
    const there = await eventually(async () => {
      const p = await headingTop();
      return p.top >= 0 && p.top < 40 && p.scroll > 0 ? p : null;
    });
    assert.equal(there.id, 'heading-10');
    await eventually(() => app.browser.execute(() => document.querySelector('.toc-item.active')?.textContent === 'Section 9'));
    // Back returns to the position left: the first heading, which was active there.
    await app.browser.$('.sb-back').click();
    const back = await eventually(() =>
      app.browser.execute(() => {
        const area = document.querySelector('.content-wrap');
        const top = document.getElementById('heading-0').getBoundingClientRect().top - area.getBoundingClientRect().top;
        return Math.abs(top - 16) < 2 ? { scroll: area.scrollTop, row: document.querySelector('.toc-item.active')?.textContent } : null;
      }),
    );
    assert.ok(back.scroll < 100, `scrolled back to ${back.scroll}`);
    assert.equal(back.row, 'Reading test');
    assert.equal(await app.browser.$('.sb-forward').isEnabled(), true);
  });

  it('shows no scroll bar of its own over the content area: scrolled, its right edge keeps the page colour', async () => {
    // The engine's overlay scroll bar would be drawn there for seconds after a scroll.
    const edge = await app.browser.execute(() => {
      const area = document.querySelector('.content-wrap');
      area.scrollTop += 200;
      const box = area.getBoundingClientRect();
      return { right: box.right, top: box.top, bottom: box.bottom, scale: devicePixelRatio, scrolled: area.scrollTop };
    });
    assert.ok(edge.scrolled > 0);
    await framesDrawn(app);
    // The progress strip's fill lies along the same edge, from its top.
    edge.fillBottom = await app.browser.execute(() => document.querySelector('.read-progress-fill')?.getBoundingClientRect().bottom ?? 0);
    const shot = readPng(await screenshot(app));
    const pixel = (x, y) => {
      const i = (Math.round(y * edge.scale) * shot.width + Math.round(x * edge.scale)) * shot.channels;
      return [...shot.pixels.subarray(i, i + 3)].join(',');
    };
    const marked = [];
    for (let y = Math.max(edge.top, edge.fillBottom) + 2; y < edge.bottom - 2; y += 2) {
      for (let dx = 2; dx <= 10; dx++) if (pixel(edge.right - dx, y) !== pixel(edge.right - 40, y)) marked.push([dx, Math.round(y), pixel(edge.right - dx, y)]);
    }
    assert.deepEqual(marked.slice(0, 5), [], `${marked.length} pixels marked`);
  });

  it('writes a ticked task box into the source, marks the tab dirty, and Ctrl+S saves it', async () => {
    await app.browser.$('article.markdown-body:not(.hidden) input.task-checkbox').click();
    const tab = await page.shell(app, (s) => ({ line: s.workspace.active.source.split('\n')[4], dirty: s.workspace.active.dirty }));
    assert.deepEqual(tab, { line: '- [x] alpha', dirty: true });
    assert.equal(await app.browser.$('.sb-dirty').getText(), '● 未保存');
    assert.equal(readFileSync(docPath, 'utf8').split('\n')[4], '- [ ] alpha');
    await app.browser.$('article.markdown-body:not(.hidden) h1').click();
    await app.browser.keys([Key.Ctrl, 's']);
    await eventually(() => readFileSync(docPath, 'utf8').split('\n')[4] === '- [x] alpha');
    assert.equal(readFileSync(docPath, 'utf8'), DOC.replace('- [ ] alpha', '- [x] alpha'));
    await eventually(() => page.shell(app, (s) => s.workspace.active.dirty === false));
  });

  it('shows the detected encoding of a GB18030 text file in the status bar', async () => {
    await app.invoke('plugin:event|emit', { event: 'open-file-in-tab', payload: gbPath });
    const encoding = await eventually(() => app.browser.execute(() => document.querySelector('.statusbar .sb-enc')?.textContent));
    assert.equal(encoding, 'GB18030');
    assert.match(await app.browser.$('article.markdown-body.txt-body:not(.hidden)').getText(), /中文编码测试/);
  });

  it('hands web addresses to the system opener and reports its failure', async () => {
    await page.shell(app, (s, p) => s.workspace.openDocument(p), docPath);
    const url = 'https://example.com/a?b=1&c=%20d';
    const link = await app.browser.$(`article.markdown-body:not(.hidden) a[href="${url}"]`);
    // Blocks away from the screen are not laid out: bring the link's block into view first.
    await app.browser.execute((el) => el.scrollIntoView({ block: 'center' }), link);
    await eventually(() => link.isClickable());
    await link.click();
    const opened = await eventually(async () => {
      const calls = await app.invoke('plugin:test|opener_calls');
      return calls.length > 0 && calls;
    });
    assert.deepEqual(opened, [`url:${url}`]);
    await app.invoke('plugin:test|opener_calls', { failWith: 'no application for the address' });
    try {
      assert.deepEqual(await app.call('plugin:opener|open_url', { url }), { ok: false, message: 'no application for the address' });
    } finally {
      await app.invoke('plugin:test|opener_calls', { failWith: null });
    }
  });

  it('keeps the recent list and an unsaved draft across a killed run', async () => {
    // Back to the Markdown tab; its file becomes unwritable (a folder takes its place).
    await page.shell(app, (s, p) => s.workspace.openDocument(p), docPath);
    await page.shell(app, (s) => s.prefs.setPref('autoSave', true));
    renameSync(docPath, `${docPath}.away`);
    mkdirSync(docPath);
    await app.browser.$$('article.markdown-body:not(.hidden) input.task-checkbox')[1].click();
    const draft = await eventually(
      () => app.browser.execute((p) => JSON.parse(localStorage.getItem('velloran.drafts') || '[]').find((d) => d.path === p), docPath),
    );
    assert.equal(draft.source.split('\n')[5], '- [x] beta');
    assert.equal(await page.shell(app, (s) => s.workspace.active.dirty), true);
    // Once the draft is on disk (its edited line is near its start), kill the app without warning.
    assert.equal(await app.browser.execute(() => localStorage.getItem('velloran.drafts').indexOf('- [x] beta') < 300), true);
    await app.stored('- [x] beta');
    const pid = app.pid();
    assert.ok(pid, 'the app process was found');
    process.kill(pid, 'SIGKILL');
    await app.stop();
    app = null;
    rmdirSync(docPath);
    renameSync(`${docPath}.away`, docPath);

    app = await startApp({ dataDir });
    const notice = await eventually(() => app.browser.execute(() => document.querySelector('.reload-toast')?.textContent));
    assert.equal(notice, '已恢复 1 份未保存草稿');
    const restored = await page.shell(app, (s, p) => {
      const tab = s.workspace.tabs.find((t) => t.filePath === p);
      return { line: tab.source.split('\n')[5], dirty: tab.dirty, recent: s.recent.map((e) => e.path) };
    }, docPath);
    // The automatic save is still on, so its next tick may already have written the restored
    // draft: a tab no longer unsaved means the file (read after it) holds the draft.
    const onDisk = readFileSync(docPath, 'utf8').split('\n')[5] === '- [x] beta';
    assert.deepEqual(
      { line: restored.line, kept: restored.dirty || onDisk, recent: restored.recent },
      { line: '- [x] beta', kept: true, recent: [gbPath, docPath] },
    );
  });
});
