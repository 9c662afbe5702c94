// One text in every mode, through the real app: what the user did to a document in reading
// mode, split editing, an open in-place block or a source-code tab is what reaches the disk,
// what every view shows, and what a change on disk meets. Edits are made with real clicks and
// keys; the tab's text is never set by script.
import assert from 'node:assert/strict';
import { readFileSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { chord, eventually, startApp, tempDir, typeText } from './harness.mjs';

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
/** Runs a function of the page (shell, editors) and returns its JSON result. */
const inPage = (app, fn, ...args) =>
  app.browser.execute(new Function('...a', `const t = window.__norvaTest; return (${fn})(t.shell, t.editors, ...a);`), ...args);
const active = (app) => inPage(app, (s) => ({ source: s.workspace.active?.source, dirty: s.workspace.active?.dirty, mode: s.workspace.active?.mode }));
const textOf = (app, selector) => app.browser.execute((sel) => document.querySelector(sel)?.textContent ?? null, selector);

let stamp = Math.floor(Date.now() / 1000) + 10;
/** Writes a file as another program would, with a modification time distinct from every earlier one. */
function rewrite(file, content) {
  writeFileSync(file, content);
  stamp += 3;
  utimesSync(file, stamp, stamp);
}

/** Clicks the button under `selector` that reads `text`. */
async function clickButton(app, selector, text) {
  for (const button of await app.browser.$$(selector)) if ((await button.getText()).trim() === text) return button.click();
  throw new Error(`no ${selector} reading ${text}`);
}

const READING = '.content-wrap article.markdown-body:not(.hidden)';
const PREVIEW = '.preview-pane article.markdown-body';

/** Enters a mode on the active Markdown tab the way a user does. */
const MODES = {
  async read() {},
  async split(app) {
    await hook(app, 'menu_click', { id: 'edit_split' });
    await eventually(() => inPage(app, (s, e) => e.activeMarkdownEditor() !== null && s.workspace.active.mode === 'edit'));
    await eventually(async () => ((await textOf(app, PREVIEW)) ?? '').includes('Title'));
  },
  /** In-place editing with the paragraph on line 2 open and " gamma" typed at its end, not committed. */
  async inline(app) {
    await clickButton(app, '.mode-switch button', '编辑');
    await (await app.browser.$(`${READING} [data-block-type][data-src-start="2"]`)).click();
    await eventually(() => app.browser.execute(() => document.activeElement?.closest('.inline-editing .cm-editor') !== null));
    await app.browser.keys([Key.End]);
    await typeText(app.browser, ' gamma');
  },
};

describe('one text in every mode', () => {
  let app;
  let dir;
  let serial = 0;

  before(async () => {
    dir = tempDir('norva-tab-text-');
    app = await startApp();
    await eventually(() => inPage(app, (s) => s.started));
    // The file changes only when the user saves.
    await inPage(app, (s) => s.prefs.setPref('autoSave', false));
  });
  after(async () => app && (await app.stop()));

  /** Opens a new file with `content` in a tab of its own and waits for its article. */
  async function openFresh(content, ext = 'md') {
    const file = path.join(dir, `doc${++serial}.${ext}`);
    writeFileSync(file, content);
    await app.browser.executeAsync((p, done) => void window.__norvaTest.shell.workspace.openDocument(p).then(done), file);
    if (ext === 'md') await eventually(async () => ((await textOf(app, READING)) ?? '').includes('Title'));
    return file;
  }

  /** Leaves every mode and closes every tab without saving (the next case starts clean). */
  async function reset() {
    await inPage(app, (s, e) => {
      e.cancelInlineEdit();
      s.workspace.inlineMode = false;
      window.__norvaTest.find.closeFind();
      for (const t of s.workspace.tabs) {
        t.dirty = false;
        if (t.mode === 'edit') e.split.dropSplitEdit();
      }
      for (const t of [...s.workspace.tabs]) s.workspace.closeTab(t.id);
      s.errorText = '';
    });
  }

  const save = () => chord(app.browser, [Key.Ctrl], 's');
  const DOC = '# Title\n\nalpha beta alpha\n\n- [ ] one\n- [ ] two\n';

  for (const mode of ['read', 'split', 'inline']) {
    it(`${mode}: replace-all, then Ctrl+S writes what the views show`, async () => {
      const file = await openFresh(DOC);
      await MODES[mode](app);
      await hook(app, 'menu_click', { id: 'search_replace' });
      await (await app.browser.$('.find-panel .find-input:not(.replace-input)')).setValue('alpha');
      await (await app.browser.$('.find-panel .replace-input')).setValue('omega');
      await clickButton(app, '.find-panel button', '全部替换');
      const expected = mode === 'inline' ? DOC.replace('alpha beta alpha', 'omega beta omega gamma') : DOC.replaceAll('alpha', 'omega');
      await eventually(async () => (await active(app)).source === expected);
      await save();
      await eventually(() => readFileSync(file, 'utf8') === expected);
      assert.equal((await active(app)).dirty, false);
      if (mode === 'split') {
        assert.equal(await inPage(app, (s, e) => e.activeMarkdownEditor().state.doc.toString()), expected);
        await eventually(async () => (await textOf(app, PREVIEW)).includes('omega beta omega'));
        // The page's panel finds nothing in split editing: the editor has its own search.
        assert.equal(await textOf(app, '.find-panel .find-count'), '无结果');
      } else {
        await eventually(async () => (await textOf(app, READING)).includes(mode === 'inline' ? 'omega beta omega gamma' : 'omega beta omega'));
      }
      await reset();
    });

    it(`${mode}: a ticked task box, then Ctrl+S writes the tick`, async () => {
      const file = await openFresh(DOC);
      await MODES[mode](app);
      const box = mode === 'split' ? `${PREVIEW} input.task-checkbox` : `${READING} input.task-checkbox`;
      await (await app.browser.$(box)).click();
      let expected = DOC.replace('- [ ] one', '- [x] one');
      if (mode === 'inline') expected = expected.replace('alpha beta alpha', 'alpha beta alpha gamma');
      await eventually(async () => (await active(app)).source === expected);
      if (mode === 'split') {
        // Typing in the editor afterwards keeps the tick.
        await inPage(app, (s, e) => {
          const view = e.activeMarkdownEditor();
          view.focus();
          view.dispatch({ selection: { anchor: view.state.doc.length } });
        });
        await typeText(app.browser, 'three');
        expected += 'three';
        await eventually(async () => (await active(app)).source === expected);
      }
      await save();
      await eventually(() => readFileSync(file, 'utf8') === expected);
      await reset();
    });
  }

  it('code tab: a reload after a change on disk shows the new code in the viewer and the counts, also after switching tabs', async () => {
    const other = await openFresh(DOC);
    const file = await openFresh('const before = 1;\n', 'js');
    const viewerText = () => textOf(app, '.code-viewer:not(.hidden) .cm-content');
    await eventually(async () => (await viewerText()) === 'const before = 1;');
    rewrite(file, 'const after = 2;\n');
    await eventually(async () => (await viewerText()) === 'const after = 2;');
    assert.equal((await active(app)).source, 'const after = 2;\n');
    await app.browser.executeAsync((p, done) => void window.__norvaTest.shell.workspace.openDocument(p).then(done), other);
    await app.browser.executeAsync((p, done) => void window.__norvaTest.shell.workspace.openDocument(p).then(done), file);
    await eventually(async () => (await viewerText()) === 'const after = 2;');
    await reset();
  });
});
