// The settings dialog and the shortcut editor through the real app: a switch that takes
// effect at once and after a restart, the search, the cache-folder button, and recording a
// shortcut with WebDriver key actions (a modifier alone, a combination, Escape).
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { chord, eventually, startApp, tempDir } from './harness.mjs';

const page = (app, fn, ...args) => app.browser.execute(fn, ...args);
const menu = (app, id) => page(app, (i) => window.__norvaTest.shell.menuCommand(i), id);
const wordCount = (app) => page(app, () => document.querySelector('.sb-stats')?.textContent.trim() ?? null);
const switchOf = (app, label) => app.browser.$(`.settings-modal [role="switch"][aria-label="${label}"]`);
const navLabels = (app) => page(app, () => [...document.querySelectorAll('.settings-nav .nav-item')].map((b) => b.textContent.trim()));
const shownKeys = (app) => page(app, () => [...document.querySelectorAll('.settings-pane [data-key]')].map((r) => r.dataset.key));
const storedShortcut = (app, action) =>
  page(app, (a) => JSON.parse(localStorage.getItem('velloran.shortcuts') ?? '{"data":{}}').data?.[a] ?? null, action);

describe('settings dialog', () => {
  let app;
  let dataDir;
  let doc;

  before(async () => {
    const dir = tempDir('norva-settings-');
    dataDir = tempDir('norva-settings-data-');
    doc = path.join(dir, 'words.md');
    writeFileSync(doc, '# 标题\n\n中文字数 and some words.\n');
    app = await startApp({ dataDir });
    await page(app, (p) => window.__norvaTest.shell.workspace.openDocument(p), doc);
    await eventually(async () => ((await wordCount(app)) ?? '') !== '');
  });
  after(async () => app && (await app.stop()));

  it('"显示字数统计" off hides the word count at once and after a restart', async () => {
    await menu(app, 'tool_settings');
    const toggle = await switchOf(app, '显示字数统计');
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
    await eventually(async () => (await wordCount(app)) === null);
    await app.stored('"showWordCount":false');
    await app.stop();

    app = await startApp({ dataDir });
    await page(app, (p) => window.__norvaTest.shell.workspace.openDocument(p), doc);
    await eventually(() => page(app, () => !!document.querySelector('.statusbar')));
    assert.equal(await wordCount(app), null);
    await menu(app, 'tool_settings');
    assert.equal(await (await switchOf(app, '显示字数统计')).getAttribute('aria-checked'), 'false');
    await app.browser.keys([Key.Escape]);
    await eventually(() => page(app, () => !document.querySelector('.settings-modal')));
  });

  it('search narrows the pane; a miss shows every row with the line; reopening starts empty', async () => {
    await menu(app, 'tool_settings');
    const search = await app.browser.$('.settings-search');
    await search.setValue('PDF');
    await eventually(async () => (await navLabels(app)).length === 1);
    assert.deepEqual(await navLabels(app), ['导出设置']);
    assert.deepEqual(await shownKeys(app), ['pdfTableBreak', 'pdfRepeatHeader', 'pdfH1PageBreak', 'pdfH2PageBreak', 'pdfH3PageBreak']);
    await search.setValue('无此设置');
    await eventually(() => page(app, () => document.querySelector('.settings-miss')?.textContent === '未找到匹配「无此设置」的设置项'));
    assert.equal((await navLabels(app)).length, 7);
    await app.browser.$('.settings-close').click();
    await menu(app, 'tool_settings');
    assert.equal(await app.browser.$('.settings-search').getValue(), '');
    assert.equal(await page(app, () => document.querySelector('.nav-item.active')?.dataset.cat), 'reading');
  });

  it('the cache folder shows its path; the two system switches are labelled rows', async () => {
    await eventually(() => page(app, () => !document.querySelector('.cache-path')?.textContent.includes('加载中')));
    const shownPath = await page(app, () => document.querySelector('.cache-path').textContent);
    assert.equal(shownPath, await app.invoke('get_cache_dir'));
    for (const label of ['设为 .md 默认打开方式', '右键菜单「用 Norva 打开」', '绿色版检查更新', '自动下载更新', '匿名统计'])
      assert.ok(await (await switchOf(app, label)).isExisting(), label);
    await app.browser.keys([Key.Escape]);
  });

  it('recording: Shift alone changes nothing, Shift+F5 is stored, Escape keeps the old combination', async () => {
    await menu(app, 'help_shortcuts');
    const cap = await app.browser.$('.shortcut-row[data-action="print"] .keycap');
    assert.equal(await cap.getText(), 'Ctrl+P');
    await cap.click();
    assert.equal(await cap.getText(), '按下新键…');
    await app.browser.action('key').down(Key.Shift).up(Key.Shift).perform();
    assert.equal(await cap.getText(), '按下新键…');
    assert.equal(await page(app, () => window.__norvaTest.shell.shortcuts.print), 'Ctrl+P');
    await chord(app.browser, [Key.Shift], Key.F5);
    await eventually(async () => (await cap.getText()) === 'Shift+F5');
    assert.equal(await storedShortcut(app, 'print'), 'Shift+F5');
    assert.equal(await page(app, () => window.__norvaTest.shell.shortcuts.print), 'Shift+F5');
    // The changed row offers its reset.
    assert.equal(await page(app, () => document.querySelectorAll('.shortcut-reset').length), 1);

    await cap.click();
    await app.browser.keys([Key.Escape]);
    await eventually(async () => (await cap.getText()) === 'Shift+F5');
    // The first Escape only ended the recording: the editor is still open.
    assert.ok(await app.browser.$('.shortcuts-modal').isExisting());
    await app.browser.keys([Key.Escape]);
    await eventually(() => page(app, () => !document.querySelector('.shortcuts-modal')));

    await menu(app, 'help_shortcuts');
    await app.browser.$('.shortcut-reset').click();
    assert.equal(await storedShortcut(app, 'print'), 'Ctrl+P');
    await app.browser.keys([Key.Escape]);
  });
});
