// Menus through the real app: native item states following the page, native clicks and
// "menu_event" reaching the command handler, the native recent submenu, and the in-window menu
// bar driven by mouse and keys.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { eventually, startApp, tempDir } from './harness.mjs';

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const itemState = async (app, id) => (await hook(app, 'menu_state', { id })).item;
/** Runs a function of the page's shell and returns its JSON result. */
const inShell = (app, fn, ...args) =>
  app.browser.execute(new Function('...a', `const shell = window.__norvaTest.shell; return (${fn})(shell, ...a);`), ...args);
const activePath = (app) => inShell(app, (shell) => shell.workspace.active?.filePath ?? null);

/** The label of the open in-window menu, or null. */
const openMenu = (app) =>
  app.browser.execute(() => document.querySelector('.menubar-title[aria-expanded="true"]')?.textContent.trim() ?? null);
/** The label of the focused menu row, or null. */
const focusedRow = (app) =>
  app.browser.execute(() => document.activeElement?.closest('.menubar-row')?.querySelector('.menubar-label')?.textContent ?? null);
const press = (app, ...keys) => app.browser.keys(keys);

const NO_TAB_DISABLED = [
  'file_save', 'file_saveas', 'edit_inline', 'edit_insert_img', 'search_find', 'search_next', 'search_prev',
  'search_replace', 'edit_insert_date', 'tool_txt_indent', 'tool_autosave', 'tool_export_annot',
];

describe('menus through the real app', () => {
  let app;
  let docDir;
  let docPath;

  before(async () => {
    const root = tempDir('norva-menus-');
    docDir = path.join(root, 'my_notes');
    mkdirSync(docDir);
    docPath = path.join(docDir, 'a_b.md');
    writeFileSync(docPath, '# Menus\n\nSome text.\n');
    app = await startApp();
  });
  after(async () => app && (await app.stop()));

  it('pushes the no-tab states at start, and a Markdown tab enables saving', async () => {
    await eventually(async () => (await itemState(app, 'file_save')).enabled === false);
    for (const id of NO_TAB_DISABLED) assert.equal((await itemState(app, id)).enabled, false, id);
    assert.deepEqual(await itemState(app, 'tool_annotate'), { enabled: true, checked: false });
    assert.equal((await itemState(app, 'view_outline')).checked, true);

    await inShell(app, (shell, p) => shell.workspace.openDocument(p), docPath);
    await eventually(async () => (await itemState(app, 'file_save')).enabled === true);
    assert.equal((await itemState(app, 'search_find')).enabled, true);
    assert.equal((await itemState(app, 'tool_txt_indent')).enabled, false);
  });

  it('lists the same native ids as the page, in order', async () => {
    const pageIds = await app.browser.execute(() => window.__norvaTest.nativeMenuIds);
    assert.equal(pageIds.length, 78);
    assert.deepEqual(await hook(app, 'menu_ids'), pageIds);
  });

  it('a native status-bar click hides the status bar, stores the preference and keeps the check', async () => {
    await eventually(() => app.browser.execute(() => document.querySelector('.statusbar') !== null));
    assert.equal(await hook(app, 'menu_click', { id: 'view_statusbar' }), true);
    await eventually(() => app.browser.execute(() => document.querySelector('.statusbar') === null));
    const stored = await app.browser.execute(() => JSON.parse(localStorage.getItem('velloran.prefs')).data.showStatusBar);
    assert.equal(stored, false);
    assert.equal((await itemState(app, 'view_statusbar')).checked, false);

    // The event with an object payload works the same way.
    await app.invoke('plugin:event|emit', { event: 'menu_event', payload: { id: 'view_statusbar' } });
    await eventually(() => app.browser.execute(() => document.querySelector('.statusbar') !== null));
    await eventually(async () => (await itemState(app, 'view_statusbar')).checked === true);
  });

  it('a native click on a check item sets the mark as the page then holds it (the annotation sidebar)', async () => {
    assert.equal((await itemState(app, 'annot_sidebar')).checked, false);
    await hook(app, 'menu_click', { id: 'annot_sidebar' });
    await eventually(() => app.browser.execute(() => !!document.querySelector('aside.annotation-sidebar')));
    await eventually(async () => (await itemState(app, 'annot_sidebar')).checked === true);
    await hook(app, 'menu_click', { id: 'annot_sidebar' });
    await eventually(() => app.browser.execute(() => !document.querySelector('aside.annotation-sidebar')));
    await eventually(async () => (await itemState(app, 'annot_sidebar')).checked === false);
  });

  it('a recent path holding "_" chosen in the native recent submenu opens that file', async () => {
    await inShell(app, (shell) => shell.workspace.closeTabsInTurn(shell.workspace.tabs.map((t) => t.id)));
    await eventually(async () => (await activePath(app)) === null);
    // The folder also holds a/b.md, whose path differs from a_b.md's only where "_" stands.
    const lookAlike = path.join(path.dirname(docPath), 'a', 'b.md');
    mkdirSync(path.dirname(lookAlike), { recursive: true });
    writeFileSync(lookAlike, '# Look-alike\n');
    await app.invoke('update_recent_menu', { items: [[lookAlike, 'b.md'], [docPath, 'a_b.md']] });
    const escapes = { '%': '%25', _: '%5F', '/': '%2F', '\\': '%5C' };
    const id = `recent_${docPath.replace(/[%_/\\]/g, (c) => escapes[c])}`;
    assert.equal(await hook(app, 'menu_click', { id }), true);
    await eventually(async () => (await activePath(app)) === docPath);
  });

  it('文件 → 新建标签 opens an untitled tab and closes the menu', async () => {
    const before = await inShell(app, (shell) => shell.workspace.tabs.length);
    await app.browser.$('.menubar-title[data-menu-index="0"]').click();
    assert.equal(await openMenu(app), '文件');
    await app.browser.$('.menubar-row[data-id="file_new"]').click();
    await eventually(async () => (await inShell(app, (shell) => shell.workspace.tabs.length)) === before + 1);
    assert.equal(await activePath(app), '');
    assert.equal(await openMenu(app), null);
    // Back to the document for the keyboard cases.
    await inShell(app, (shell, p) => shell.workspace.openDocument(p), docPath);
  });

  it('Alt alone opens 文件 on its first row, Alt+E opens 编辑, Escape closes', async () => {
    await app.browser.$('.content-wrap').click();
    await app.browser.action('key').down(Key.Alt).up(Key.Alt).perform();
    await eventually(async () => (await openMenu(app)) === '文件');
    await eventually(async () => (await focusedRow(app)) === '新建标签');
    await press(app, Key.Escape);
    await eventually(async () => (await openMenu(app)) === null);

    await app.browser.action('key').down(Key.Alt).down('e').up('e').up(Key.Alt).perform();
    await eventually(async () => (await openMenu(app)) === '编辑');
    await press(app, Key.Escape);
    await eventually(async () => (await openMenu(app)) === null);
  });

  it('D cycles through the rows of 文件 that answer to it', async () => {
    await app.browser.action('key').down(Key.Alt).down('f').up('f').up(Key.Alt).perform();
    await eventually(async () => (await focusedRow(app)) === '新建标签');
    const seen = [];
    for (let i = 0; i < 5; i++) {
      await press(app, 'd');
      seen.push(await focusedRow(app));
    }
    assert.deepEqual(seen, ['打开…', '打开文件夹…', '打开最近', '打印…', '打开…']);

    // Into the recent submenu and back out: Escape there returns to its row, the next closes.
    await press(app, 'd');
    await press(app, 'd');
    assert.equal(await focusedRow(app), '打开最近');
    await press(app, Key.ArrowRight);
    assert.equal(await focusedRow(app), 'a_b.md');
    await press(app, Key.Escape);
    assert.equal(await focusedRow(app), '打开最近');
    assert.equal(await openMenu(app), '文件');
    await press(app, Key.Escape);
    await eventually(async () => (await openMenu(app)) === null);
  });

  it('Left on the first menu, Right on the last and Down on the last row change nothing', async () => {
    await app.browser.action('key').down(Key.Alt).down('f').up('f').up(Key.Alt).perform();
    await eventually(async () => (await focusedRow(app)) === '新建标签');
    await press(app, Key.ArrowLeft);
    assert.equal(await openMenu(app), '文件');
    await press(app, Key.ArrowRight);
    await eventually(async () => (await openMenu(app)) === '编辑');

    await app.browser.action('key').down(Key.Alt).down('h').up('h').up(Key.Alt).perform();
    await eventually(async () => (await focusedRow(app)) === '快捷键设置');
    await press(app, Key.ArrowRight);
    assert.equal(await openMenu(app), '帮助');
    await press(app, Key.End);
    assert.equal(await focusedRow(app), '关于 Norva');
    await press(app, Key.ArrowDown);
    assert.equal(await focusedRow(app), '关于 Norva');
    await press(app, Key.ArrowUp);
    assert.equal(await focusedRow(app), '反馈与建议');
    await press(app, Key.Escape);
    await eventually(async () => (await openMenu(app)) === null);
  });
});
