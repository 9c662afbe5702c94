// Block compare through the real app: the picker from the menu with a scripted file choice,
// the floating view with its keys and pop-out, and a compare window that follows a save made
// in the main window.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, keysHandled, startApp, tempDir } from './harness.mjs';

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const inShell = (app, fn, ...args) =>
  app.browser.execute(new Function('...a', `const shell = window.__norvaTest.shell; return (${fn})(shell, ...a);`), ...args);
const text = (app, selector) => app.browser.execute((sel) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? null, selector);
const diffLabels = async (app) => (await hook(app, 'window_labels')).filter((l) => l.startsWith('diff-'));

const LEFT = '# Title\n\nold paragraph\n\nend\n';
const RIGHT = '# Title\n\nnew one\n\nnew two\n\nend\n';
const SUMMARY = '+2 \u22121 \u00b7 1 处差异';

/** What a compare window shows: header texts and rows. */
const WINDOW_SCRIPT = `
  const q = (s) => document.querySelector(s)?.textContent?.replace(/\\s+/g, ' ').trim() ?? null;
  return {
    title: q('.compare-view .compare-title'),
    sides: [...document.querySelectorAll('.compare-view .diff-side')].map((e) => e.textContent.replace(/\\s+/g, ' ').trim()),
    summary: q('.compare-view .diff-summary'),
    rows: [...document.querySelectorAll('.compare-view .diff-row')].map((r) => r.className.match(/diff-(same|mod|add|del)/)[1]),
    right: [...document.querySelectorAll('.compare-view .diff-row .diff-right')].map((e) => e.textContent.trim()),
    closeButton: !!document.querySelector('.compare-view .win-close[title="关闭"]'),
  };`;

describe('block compare through the real app', () => {
  let app;
  let dir;
  let left;
  let right;

  before(async () => {
    dir = tempDir('norva-compare-');
    left = path.join(dir, 'left.md');
    right = path.join(dir, 'right.md');
    writeFileSync(left, LEFT);
    writeFileSync(right, RIGHT);
    app = await startApp();
    await inShell(app, (s) => s.prefs.setPref('autoSave', false));
    await inShell(app, (s, p) => s.workspace.openDocument(p), left);
    await eventually(() => text(app, 'article.markdown-body:not(.hidden) p'));
  });
  after(async () => app && (await app.stop()));

  it('compares the active tab with a browsed file in the window, steps with F7 and pops out', async () => {
    // The in-window menu's item goes through the one command handler.
    await inShell(app, (s) => s.menuCommand('view_diff'));
    await eventually(async () => (await text(app, '.compare-picker h3')) === '选择对比文件');
    assert.equal(await text(app, '.picker-summary'), '未选择 未选择');
    await app.browser.$('.picker-left .pick-active').click();
    await hook(app, 'push_dialog_answer', { answer: right });
    await app.browser.$('.picker-right .pick-browse').click();
    await eventually(async () => (await text(app, '.picker-right h4')) === '右侧 · 磁盘文件');
    assert.equal(await text(app, '.picker-left h4'), '左侧 · 已打开标签');
    const request = (await hook(app, 'dialog_requests')).at(-1);
    assert.ok(JSON.stringify(request).includes('Markdown / 文本 / 代码'), JSON.stringify(request));

    await app.browser.$('.picker-start').click();
    // The view opens with both sides at once; its rows follow from the diff worker, which the
    // first compare starts.
    await eventually(() => app.browser.execute(() => document.querySelectorAll('.compare-view .diff-side').length === 2));
    await eventually(() => app.browser.execute(() => document.querySelectorAll('.compare-view .diff-row').length === 4));
    assert.equal(await text(app, '.compare-view .diff-summary'), SUMMARY);
    const current = () => app.browser.execute(() => document.querySelector('.compare-view .diff-row.current')?.dataset.diffRow ?? null);

    await app.browser.keys(['Shift', 'F7']);
    await keysHandled(app.browser);
    assert.equal(await current(), null);
    await app.browser.keys(['F7']);
    await eventually(async () => (await current()) === '1');
    await app.browser.keys(['F7']);
    await eventually(async () => (await current()) === '2');
    await app.browser.keys(['F7']);
    await keysHandled(app.browser);
    assert.equal(await current(), '2');

    await app.browser.$('.compare-view .diff-only').click();
    await eventually(() => app.browser.execute(() => document.querySelectorAll('.compare-view .diff-row').length === 2));

    const before = await diffLabels(app);
    await app.browser.$('.compare-view .diff-popout').click();
    await eventually(async () => (await diffLabels(app)).length === before.length + 1);
    await eventually(() => app.browser.execute(() => document.querySelector('.compare-view') === null));
  });

  it('a compare window shows both files and follows a save made in the main window', async () => {
    const before = await diffLabels(app);
    assert.equal(await app.invoke('open_diff_window', { left, right }), null);
    const label = await eventually(async () => (await diffLabels(app)).find((l) => !before.includes(l)));
    const read = async () => (await hook(app, 'window_info', { label, script: WINDOW_SCRIPT })).script;
    // The window's page starts and reads both files, then diffs them in a worker it starts: on
    // a loaded machine each of the two takes seconds, so each is waited for in turn.
    const until = (done) =>
      eventually(async () => {
        const info = await read();
        if (!done(info)) throw new Error(`the window shows ${JSON.stringify(info)}`);
        return info;
      });
    await until((info) => info?.sides?.length === 2);
    const shown = await until((info) => info.rows.length === 4);
    assert.deepEqual(shown.rows, ['same', 'mod', 'add', 'same']);
    assert.equal(shown.title, '文件对比');
    // The window keeps the title it was created with once its page has started.
    const windowTitle = async () => {
      const info = await hook(app, 'window_info', { label, script: 'return document.title;' });
      return [info.title, info.script];
    };
    assert.deepEqual(await windowTitle(), ['Norva · 文件对比', 'Norva · 文件对比']);
    assert.deepEqual(shown.sides, ['左 · left.md', '右 · right.md']);
    assert.equal(shown.summary, SUMMARY);
    assert.equal(shown.closeButton, true);

    // Save the right file from the main window: the compare window re-reads it.
    await inShell(app, (s, p) => s.workspace.openDocument(p), right);
    await eventually(() => inShell(app, (s, p) => s.workspace.active?.filePath === p, right));
    await inShell(app, (s) => {
      const tab = s.workspace.active;
      tab.source = '# Title\n\nsaved text\n\nend\n';
      tab.dirty = true;
      return s.workspace.saveActiveTab();
    });
    const refreshed = await eventually(async () => {
      const info = await read();
      return info.right.includes('saved text') && info;
    });
    assert.deepEqual(refreshed.rows, ['same', 'mod', 'same']);
    assert.equal(refreshed.summary, '+1 \u22121 \u00b7 1 处差异');
  });

  it('two files of 3,500 blocks with every second one changed show their numbers', async () => {
    const blocks = Array.from({ length: 3500 }, (_, i) => `Paragraph ${i} of the long document.`);
    const bigLeft = path.join(dir, 'long-left.md');
    const bigRight = path.join(dir, 'long-right.md');
    writeFileSync(bigLeft, blocks.join('\n\n') + '\n');
    writeFileSync(bigRight, blocks.map((b, i) => (i % 2 ? `${b} Changed.` : b)).join('\n\n') + '\n');
    await inShell(app, (s, p) => s.workspace.openDocument(p), bigLeft);
    await eventually(() => inShell(app, (s, p) => s.workspace.active?.filePath === p, bigLeft));
    await inShell(app, (s) => s.menuCommand('view_diff'));
    await eventually(async () => (await text(app, '.compare-picker h3')) === '选择对比文件');
    await app.browser.$('.picker-left .pick-active').click();
    await hook(app, 'push_dialog_answer', { answer: bigRight });
    await app.browser.$('.picker-right .pick-browse').click();
    await eventually(async () => (await text(app, '.picker-right h4')) === '右侧 · 磁盘文件');
    await app.browser.$('.picker-start').click();
    // 3,500 rows are more than are shown: the statistics alone, with their numbers.
    await eventually(async () => (await text(app, '.compare-view .diff-stats-only')) !== null);
    assert.equal(await text(app, '.compare-view .diff-summary'), '+1750 \u22121750 \u00b7 1750 处差异');
    assert.equal(await text(app, '.compare-view .diff-stats-only'), '+1750 \u22121750 \u00b7 1750 处差异（块数过多，仅显示统计）');
    await app.browser.keys(['Escape']);
    await eventually(() => app.browser.execute(() => document.querySelector('.compare-view') === null));
  });
});
