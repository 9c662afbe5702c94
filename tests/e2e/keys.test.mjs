// Keys, toolbar, sidebar panels, immersive mode and reading comfort through the real app:
// keys as WebDriver key actions, mouse drags as WebDriver pointer actions, and the wheel with
// held modifiers and the right-button drag through xdotool (WebDriver's wheel carries no held
// modifier and its right-button release arrives as button 0).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { eventually, framesDrawn, keysHandled, shownTexts, startApp, tempDir, watchTexts } from './harness.mjs';

const inShell = (app, fn, ...args) =>
  app.browser.execute(new Function('...a', `const shell = window.__norvaTest.shell; return (${fn})(shell, ...a);`), ...args);
const text = (app, selector) => app.browser.execute((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);
const articleFontSize = (app) =>
  app.browser.execute(() => getComputedStyle(document.querySelector('article.markdown-body:not(.hidden)')).fontSize);
const scrollTop = (app) => app.browser.execute(() => document.querySelector('.content-wrap').scrollTop);
const press = (app, ...keys) => app.browser.keys(keys);
const focusPage = (app) => app.browser.execute(() => document.activeElement?.blur());
const open = (app, p) => inShell(app, (shell, q) => shell.workspace.openDocument(q), p);
const xdo = (...args) => execFileSync('xdotool', args.map(String));

const long = ['# Top', '', ...Array.from({ length: 40 }, (_, i) => `## Part ${i + 1}\n\n${'Line of text. '.repeat(60)}\n`)].join('\n');

describe('keys, toolbar, sidebar and reading comfort', () => {
  let app;
  let dir;
  let docA;
  let docB;
  let short;

  before(async () => {
    dir = tempDir('norva-keys-');
    docA = path.join(dir, 'a.md');
    docB = path.join(dir, 'b.md');
    short = path.join(dir, 'short.md');
    writeFileSync(docA, long);
    writeFileSync(docB, long);
    writeFileSync(short, '# Short\n\nOne line.\n');
    app = await startApp();
    await open(app, docA);
    await eventually(() => text(app, 'article.markdown-body:not(.hidden) h1'));
    // A tab marked unsaved has to stay so until Ctrl+W asks: no automatic save in between.
    await inShell(app, (shell) => shell.prefs.setPref('autoSave', false));
  });
  after(async () => app && (await app.stop()));

  it('shows the default toolbar titles in order; 大纲 hides the sidebar and the native check follows', async () => {
    const titles = await app.browser.execute(() => [...document.querySelectorAll('.menubar-actions [data-tb]')].map((b) => b.title));
    assert.deepEqual(titles, [
      '大纲',
      '目录全文搜索 (Ctrl+Shift+F)',
      '进入沉浸模式 (Ctrl+F11)',
      '配色',
      '导出',
      '打开文件',
      '保存当前文件 (Ctrl+S)',
      '设置 (Ctrl+,)',
    ]);
    assert.equal(await app.browser.execute(() => document.querySelector('[data-tb="save"]').disabled), true);
    assert.equal((await app.invoke('plugin:test|menu_state', { id: 'file_save' })).item.enabled, true);

    await app.browser.$('[data-tb="outline"]').click();
    await eventually(() => app.browser.execute(() => !document.querySelector('aside.toc-sidebar')));
    await eventually(async () => (await app.invoke('plugin:test|menu_state', { id: 'view_outline' })).item.checked === false);
    await app.browser.$('[data-tb="outline"]').click();
    await eventually(() => app.browser.execute(() => !!document.querySelector('aside.toc-sidebar')));
  });

  it('Ctrl+Up zooms with the indicator, Ctrl+0 resets; per-document sizes leave document B alone', async () => {
    // The indicator shows for 1.5 s: the page notes each text it shows, as it shows it.
    await watchTexts(app, '.zoom-osd');
    const indicated = async () => (await shownTexts(app, '.zoom-osd')).at(-1) ?? null;
    await focusPage(app);
    await press(app, Key.Ctrl, Key.ArrowUp);
    await eventually(async () => (await articleFontSize(app)) === '17px');
    assert.equal(await indicated(), '字号 17px · 栏宽 800px');
    await press(app, Key.Ctrl, '0');
    await eventually(async () => (await articleFontSize(app)) === '16px');
    assert.equal(await indicated(), '字号 16px · 栏宽 800px · 大纲 13px');

    await inShell(app, (shell) => shell.prefs.setPref('perDocPrefsEnabled', true));
    await press(app, Key.Ctrl, Key.ArrowUp);
    await eventually(async () => (await articleFontSize(app)) === '17px');
    await open(app, docB);
    await eventually(async () => (await articleFontSize(app)) === '16px');
    assert.equal(await inShell(app, (shell) => shell.prefs.prefs.fontSize), 16);
    await open(app, docA);
    await eventually(async () => (await articleFontSize(app)) === '17px');
    await inShell(app, (shell) => shell.prefs.setPref('perDocPrefsEnabled', false));
  });

  it('Ctrl+Shift+Space scrolls automatically, Space pauses; a short document does not start', async () => {
    await focusPage(app);
    await press(app, Key.Ctrl, Key.Shift, Key.Space);
    await eventually(async () => (await text(app, '.autoscroll-toast')) === '自动滚动 · 40 px/s · 空格暂停');
    const start = await scrollTop(app);
    await eventually(async () => (await scrollTop(app)) > start + 10);
    await press(app, Key.Space);
    await eventually(async () => (await text(app, '.autoscroll-toast')) === '已暂停 · 40 px/s · 空格继续');
    await press(app, Key.Ctrl, Key.Shift, Key.Space);
    await eventually(async () => (await text(app, '.autoscroll-toast')) === null);

    await open(app, short);
    await focusPage(app);
    await press(app, Key.Ctrl, Key.Shift, Key.Space);
    await eventually(async () => (await text(app, '.autoscroll-toast')) === '内容不足一屏');
  });

  it('Ctrl+Tab wraps to the first tab; Ctrl+W on a dirty tab asks', async () => {
    const ids = await inShell(app, (shell) => shell.workspace.tabs.map((t) => t.id));
    await inShell(app, (shell, id) => shell.workspace.switchToTab(id), ids[ids.length - 1]);
    await focusPage(app);
    await press(app, Key.Ctrl, Key.Tab);
    await eventually(async () => (await inShell(app, (shell) => shell.workspace.activeId)) === ids[0]);

    await inShell(app, (shell) => (shell.workspace.active.dirty = true));
    await press(app, Key.Ctrl, 'w');
    await eventually(() => app.browser.execute(() => !!document.querySelector('.close-confirm-modal')));
    assert.equal(await inShell(app, (shell) => shell.workspace.tabs.length), ids.length);
    await app.browser.execute(() => [...document.querySelectorAll('.close-confirm-buttons button')].find((b) => b.textContent.includes('取消'))?.click());
    await eventually(() => app.browser.execute(() => !document.querySelector('.close-confirm-modal')));
    await inShell(app, (shell) => (shell.workspace.active.dirty = false));
  });

  it('F11 enters immersive mode and Escape leaves; the exit button clicks on 3 px and moves on 50 px', async () => {
    await focusPage(app);
    await press(app, Key.F11);
    await eventually(() => app.browser.execute(() => document.body.classList.contains('immersive')));
    assert.equal(await app.browser.execute(() => !!document.querySelector('.menubar-actions, aside.toc-sidebar, .statusbar')), false);
    await press(app, Key.Escape);
    await eventually(() => app.browser.execute(() => !document.body.classList.contains('immersive')));

    const drag = async (dx) => {
      const fab = await app.browser.$('.immersive-exit-fab');
      const { x, y } = await fab.getLocation();
      await app.browser
        .action('pointer')
        .move({ x: Math.round(x + 20), y: Math.round(y + 20) })
        .down()
        .move({ x: Math.round(x + 20 - dx), y: Math.round(y + 20), duration: 50 })
        .up()
        .perform();
    };
    await press(app, Key.F11);
    await eventually(() => app.browser.execute(() => !!document.querySelector('.immersive-exit-fab')));
    await drag(50);
    await eventually(async () => (await inShell(app, (shell) => shell.prefs.prefs.immersiveExitPos.x)) === 70);
    assert.equal(await inShell(app, (shell) => shell.immersive), true);
    await drag(3);
    await eventually(async () => (await inShell(app, (shell) => shell.immersive)) === false);

    await inShell(app, (shell) => (shell.shortcuts = { ...shell.shortcuts, immersive: 'Ctrl+Shift+M' }));
    await focusPage(app);
    await press(app, Key.F11);
    await keysHandled(app.browser);
    assert.equal(await inShell(app, (shell) => shell.immersive), false);
    await press(app, Key.Ctrl, Key.Shift, 'm');
    await eventually(() => inShell(app, (shell) => shell.immersive));
    await press(app, Key.Escape);
    await inShell(app, (shell) => (shell.shortcuts = { ...shell.shortcuts, immersive: 'Ctrl+F11' }));
  });

  it('the divider stores 160 and 400 when dragged past its limits', async () => {
    const divider = await app.browser.$('.toc-divider');
    for (const [x, stored] of [
      [100, '160'],
      [600, '400'],
    ]) {
      const loc = await divider.getLocation();
      await app.browser
        .action('pointer')
        .move({ x: Math.round(loc.x + 2), y: Math.round(loc.y + 100) })
        .down()
        .move({ x, y: Math.round(loc.y + 100), duration: 50 })
        .up()
        .perform();
      await eventually(async () => (await app.browser.execute(() => localStorage.getItem('velloran.tocWidth'))) === stored);
    }
  });

  it('the folder panel lists what the reader opens and picks up a new file on refresh', async () => {
    const root = path.join(dir, 'tree');
    mkdirSync(path.join(root, 'sub'), { recursive: true });
    for (const name of ['one.md', 'TWO.MD', 'three.txt', 'pic.png']) writeFileSync(path.join(root, name), 'x\n');
    await app.invoke('plugin:test|push_dialog_answer', { answer: root });
    await inShell(app, (shell) => shell.menuCommand('file_open_folder'));
    const names = () =>
      app.browser.execute(() => [...document.querySelectorAll('.folder-row .folder-label')].map((e) => e.textContent));
    await eventually(async () => (await names()).includes('one.md'));
    const shown = await names();
    for (const name of ['tree', 'sub', 'one.md', 'TWO.MD', 'three.txt']) assert.ok(shown.includes(name), name);
    assert.ok(!shown.includes('pic.png'));
    writeFileSync(path.join(root, 'later.md'), 'x\n');
    await eventually(async () => (await names()).includes('later.md'));
  });

  it('real Ctrl+wheel zooms at the pointer; a 100 px right drag to the left goes to the previous heading', async () => {
    await open(app, docA);
    await inShell(app, (shell) => shell.prefs.setPref('fontSize', 16));
    const rect = await app.browser.execute(() => {
      const r = document.querySelector('article.markdown-body:not(.hidden)').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 200), sx: window.screenX, sy: window.screenY };
    });
    const sx = rect.sx + rect.x;
    const sy = rect.sy + rect.y;
    xdo('mousemove', sx, sy);
    xdo('keydown', 'ctrl');
    xdo('click', 4);
    xdo('keyup', 'ctrl');
    await eventually(async () => (await articleFontSize(app)) === '17px');
    assert.equal(await inShell(app, (shell) => shell.prefs.prefs.contentWidth), 850);
    // The zoom puts the text under the pointer back in place two frames after it: a scroll
    // made before then would be undone.
    await framesDrawn(app, 3);

    // Go some headings down, then drag left with the right button.
    await app.browser.execute(() => {
      const area = document.querySelector('.content-wrap');
      area.scrollTop = area.scrollHeight / 2;
    });
    // The step goes from the active heading, which the scroll's event moves off the first one.
    const headingIds = () => inShell(app, (shell) => shell.workspace.active.headings.map((h) => h.id));
    const activeHeading = () => inShell(app, (shell) => shell.workspace.active.activeHeading);
    const ids = await headingIds();
    const before = await eventually(async () => {
      const id = await activeHeading();
      return ids.indexOf(id) > 0 && id;
    });
    const previous = ids[ids.indexOf(before) - 1];
    await watchTexts(app, '.gesture-hint');
    xdo('mousemove', sx + 50, sy);
    xdo('mousedown', 3);
    for (let i = 1; i <= 10; i++) xdo('mousemove', sx + 50 - i * 10, sy);
    xdo('mouseup', 3);
    await eventually(async () => (await shownTexts(app, '.gesture-hint')).includes('上一标题'));
    await eventually(async () => (await activeHeading()) === previous);
    assert.equal(await app.browser.execute(() => !!document.querySelector('.body-context-menu, .toc-context-menu')), false);
  });
});
