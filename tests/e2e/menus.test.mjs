// Menus through the real app: native item states following the page, native clicks and
// "menu_event" reaching the command handler, the native recent submenu, and the in-window menu
// bar driven by mouse and keys.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, startApp, tempDir } from './harness.mjs';

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const itemState = async (app, id) => (await hook(app, 'menu_state', { id })).item;
/** Runs a function of the page's shell and returns its JSON result. */
const inShell = (app, fn, ...args) =>
  app.browser.execute(new Function('...a', `const shell = window.__norvaTest.shell; return (${fn})(shell, ...a);`), ...args);
const activePath = (app) => inShell(app, (shell) => shell.workspace.active?.filePath ?? null);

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

  it('a native click on a check item whose feature is missing leaves the mark as the page holds it', async () => {
    assert.equal((await itemState(app, 'annot_sidebar')).checked, false);
    await hook(app, 'menu_click', { id: 'annot_sidebar' });
    await eventually(() => app.browser.execute(() => document.querySelector('.update-toast')?.textContent === '此功能尚未提供'));
    await eventually(async () => (await itemState(app, 'annot_sidebar')).checked === false);
  });

  it('a recent path holding "_" chosen in the native recent submenu opens that file', async () => {
    await inShell(app, (shell) => shell.workspace.closeTabsInTurn(shell.workspace.tabs.map((t) => t.id)));
    await eventually(async () => (await activePath(app)) === null);
    await app.invoke('update_recent_menu', { items: [[docPath, 'a_b.md']] });
    const id = `recent_${docPath.replace(/[\\/]/g, '_')}`;
    assert.equal(await hook(app, 'menu_click', { id }), true);
    await eventually(async () => (await activePath(app)) === docPath);
  });
});
