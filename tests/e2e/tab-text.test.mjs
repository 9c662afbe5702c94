// One text in every mode, through the real app: what the user did to a document in reading
// mode, split editing, an open in-place block or a source-code tab is what reaches the disk,
// what every view shows, and what a change on disk meets. Edits are made with real clicks and
// keys; the tab's text is never set by script.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { appEnded, chord, eventually, freshFiles, openInTab, savesEnded, startApp, startSavingByHand, tempDir, typeText } from './harness.mjs';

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

/**
 * Whether the element is shown and nothing covers it: the element at its centre is the
 * element itself or inside it (a message, or a question's button).
 */
const onTop = (app, selector) =>
  app.browser.execute((sel) => {
    const el = [...document.querySelectorAll(sel)].find((e) => e.getClientRects().length > 0);
    if (!el) return false;
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && el.contains(hit);
  }, selector);

/** Types at the end of the split editor's text, with real keys. */
async function typeAtEnd(app, text) {
  await inPage(app, (s, e) => {
    const view = e.activeMarkdownEditor();
    view.focus();
    view.dispatch({ selection: { anchor: view.state.doc.length } });
  });
  await typeText(app.browser, text);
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
  async inline(app, { type = true } = {}) {
    await clickButton(app, '.mode-switch button', '编辑');
    await (await app.browser.$(`${READING} [data-block-type][data-src-start="2"]`)).click();
    await eventually(() => app.browser.execute(() => document.activeElement?.closest('.inline-editing .cm-editor') !== null));
    if (!type) return;
    await app.browser.keys([Key.End]);
    await typeText(app.browser, ' gamma');
  },
};

describe('one text in every mode', () => {
  let app;
  let dir;

  before(async () => {
    dir = tempDir('norva-tab-text-');
    app = await startSavingByHand();
  });
  after(async () => app && (await app.stop()));

  const fresh = freshFiles(() => app, () => dir);
  /** Opens a new file with `content` (in a folder of its own) in a tab and waits for its article. */
  async function openFresh(content, ext = 'md') {
    const file = await fresh.open(content, (n) => `doc${n}.${ext}`);
    if (ext === 'md') await eventually(async () => ((await textOf(app, READING)) ?? '').includes('Title'));
    return file;
  }

  /** Leaves every mode and closes every tab without saving (the next case starts clean). */
  async function reset() {
    await inPage(app, (s, e) => {
      e.inline.cancelInlineEdit();
      s.workspace.setInlineMode(false);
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
      // The file is in place before the save's answer reaches the page, which then marks it saved.
      await eventually(async () => (await active(app)).dirty === false);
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
        await typeAtEnd(app, 'three');
        expected += 'three';
        await eventually(async () => (await active(app)).source === expected);
      }
      await save();
      await eventually(() => readFileSync(file, 'utf8') === expected);
      await reset();
    });
  }

  it('inline: an export while a block is open carries its text as typed, and the block stays open for typing', async () => {
    const file = await openFresh(DOC);
    await inPage(app, (s) => s.prefs.setPref('autoOpenAfterExport', false));
    await MODES.inline(app);
    const exported = async (id, name, read) => {
      const target = path.join(path.dirname(file), name);
      await hook(app, 'push_dialog_answer', { answer: target });
      await hook(app, 'menu_click', { id });
      await eventually(() => existsSync(target) && statSync(target).size > 0 && !(read(target) ?? '').includes('\u0000'));
      return read(target);
    };
    // The HTML file's body (its style sheet names the editor's classes too).
    const html = await exported('export_html', 'typed.html', (f) => readFileSync(f, 'utf8').split('<body')[1]);
    const word = await exported('export_word', 'typed.docx', (f) => execFileSync('unzip', ['-p', f, 'word/document.xml'], { encoding: 'utf8' }));
    for (const [name, text] of [['HTML', html], ['Word', word]]) {
      assert.ok(text.includes('alpha beta alpha gamma'), `${name} lacks the typed text`);
      assert.doesNotMatch(text, /cm-editor|inline-editor-host|显示语法/, name);
    }
    // The block is open again with its editor, which takes the next keys.
    await eventually(() => app.browser.execute(() => document.activeElement?.closest('.inline-editing .cm-editor') !== null));
    await typeText(app.browser, ' delta');
    assert.equal(await inPage(app, (s, e) => e.activeMarkdownEditor().state.doc.toString()), 'alpha beta alpha gamma delta');
    assert.equal(readFileSync(file, 'utf8'), DOC);
    await reset();
  });

  it("split: Ctrl+F in the editor opens the editor's own search; its replace-all reaches the file", async () => {
    const file = await openFresh(DOC);
    await MODES.split(app);
    await inPage(app, (s, e) => e.activeMarkdownEditor().focus());
    await chord(app.browser, [Key.Ctrl], 'f');
    await eventually(() => app.browser.execute(() => !!document.querySelector('.edit-layout .cm-search input[name=search]')));
    assert.equal(await app.browser.execute(() => document.querySelector('.find-panel')), null);
    await (await app.browser.$('.edit-layout .cm-search input[name=search]')).setValue('alpha');
    await (await app.browser.$('.edit-layout .cm-search input[name=replace]')).setValue('omega');
    await (await app.browser.$('.edit-layout .cm-search button[name=replaceAll]')).click();
    const expected = DOC.replaceAll('alpha', 'omega');
    await eventually(async () => (await inPage(app, (s, e) => e.activeMarkdownEditor().state.doc.toString())) === expected);
    await save();
    await eventually(() => readFileSync(file, 'utf8') === expected);
    await eventually(async () => (await textOf(app, PREVIEW)).includes('omega beta omega'));
    await reset();
  });

  /** An unsaved edit in each mode: a ticked box in reading, typing in split editing or in the open block. */
  async function editIn(mode) {
    if (mode === 'read') {
      await (await app.browser.$(`${READING} input.task-checkbox`)).click();
      return DOC.replace('- [ ] one', '- [x] one');
    }
    if (mode === 'split') {
      await typeAtEnd(app, 'three');
      return `${DOC}three`;
    }
    return DOC.replace('alpha beta alpha', 'alpha beta alpha gamma');
  }

  for (const mode of ['read', 'split', 'inline']) {
    it(`${mode}: a change on disk to a clean tab is shown, and the text on disk is what the views show after the reload`, async () => {
      const file = await openFresh(DOC);
      if (mode === 'inline') await MODES.inline(app, { type: false });
      else await MODES[mode](app);
      const disk = DOC.replace('alpha beta alpha', 'changed elsewhere');
      rewrite(file, disk);
      if (mode === 'split') {
        // Split editing gets the banner, above the editor and on top.
        await eventually(() => onTop(app, '.external-banner'));
        await (await app.browser.$('.external-banner .external-reload')).click();
        await eventually(async () => (await active(app)).mode === 'read');
      }
      await eventually(async () => ((await textOf(app, READING)) ?? '').includes('changed elsewhere'));
      assert.deepEqual(await active(app), { source: disk, dirty: false, mode: 'read' });
      assert.equal(await app.browser.execute(() => document.querySelector('.inline-editing')), null);
      await reset();
    });

    it(`${mode}: a change on disk to a dirty tab: the banner, and Ctrl+S asks before it overwrites`, async () => {
      const file = await openFresh(DOC);
      await MODES[mode](app);
      const edited = await editIn(mode);
      await eventually(async () => (await inPage(app, (s) => s.workspace.text.read(s.workspace.active))) === edited);
      const disk = 'written by another program\n';
      rewrite(file, disk);
      await eventually(() => onTop(app, '.external-banner'));
      const ended = await savesEnded(app.browser);
      await save();
      await eventually(() => onTop(app, '.reload-question .answer-no'));
      assert.match(await textOf(app, '.reload-question'), /文件已在外部被修改，保存将覆盖外部的修改。是否继续？/);
      await (await app.browser.$('.reload-question .answer-no')).click();
      // The save has ended with the answer, and with any write it made.
      await eventually(async () => (await savesEnded(app.browser)) > ended);
      assert.equal(readFileSync(file, 'utf8'), disk);
      assert.ok(await onTop(app, '.external-banner'));
      // Asked again, "是" writes what the user sees.
      await save();
      await eventually(() => onTop(app, '.reload-question .answer-yes'));
      await (await app.browser.$('.reload-question .answer-yes')).click();
      await eventually(() => readFileSync(file, 'utf8') === edited);
      await eventually(async () => (await active(app)).dirty === false);
      assert.equal(await textOf(app, '.external-banner'), null);
      await reset();
    });

    it(`${mode}: a failed save shows its error on top and keeps the edit`, async () => {
      const file = await openFresh(DOC);
      await MODES[mode](app);
      const edited = await editIn(mode);
      // The folder goes away: the file can no longer be written.
      rmSync(path.dirname(file), { recursive: true });
      await save();
      await eventually(() => onTop(app, '.error-box'));
      assert.match(await textOf(app, '.error-box'), /保存失败/);
      assert.equal((await active(app)).dirty, true);
      assert.equal(await inPage(app, (s) => s.workspace.text.read(s.workspace.active)), edited);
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
    await openInTab(app, other);
    await openInTab(app, file);
    await eventually(async () => (await viewerText()) === 'const after = 2;');
    await reset();
  });
});

describe('quitting with an unsaved tab in another window', () => {
  /** Starts the app on a.md, opens b.md in a further window and switches the driver to it. */
  async function twoWindows() {
    const dir = tempDir('norva-quit-');
    const a = path.join(dir, 'a.md');
    const sub = path.join(dir, 'sub');
    mkdirSync(sub);
    const b = path.join(sub, 'b.md');
    writeFileSync(a, '# Title a\n');
    writeFileSync(b, '# Title\n\nalpha beta alpha\n\n- [ ] one\n- [ ] two\n');
    const app = await startApp({ args: [a] });
    await eventually(() => inPage(app, (s) => s.started && s.workspace.tabs.length === 1));
    await inPage(app, (s) => s.prefs.setPref('autoSave', false));
    const mainHandle = await app.browser.getWindowHandle();
    const known = await app.browser.getWindowHandles();
    await app.invoke('open_file_in_new_window', { path: b });
    const handle = await eventually(async () => (await app.browser.getWindowHandles()).find((h) => !known.includes(h)));
    await app.browser.switchToWindow(handle);
    await eventually(async () => ((await textOf(app, READING).catch(() => null)) ?? '').includes('Title'));
    await eventually(() => inPage(app, (s) => s.started));
    return { app, b, sub, mainHandle };
  }

  /** Closes window "main" with its close button and waits for the quit question, on top. */
  async function quitQuestion(app, mainHandle) {
    await app.browser.switchToWindow(mainHandle);
    await app.browser.$('.win-close').click();
    await eventually(async () => /有 1 个标签有未保存的修改/.test((await textOf(app, '.close-confirm-modal')) ?? ''));
    assert.ok(await onTop(app, '.close-confirm-modal'));
  }

  for (const mode of ['read', 'split', 'inline']) {
    it(`${mode} in the other window: "保存并退出" writes its edit, then quits`, async () => {
      const { app, b, mainHandle } = await twoWindows();
      try {
        await MODES[mode](app);
        let edited;
        if (mode === 'read') {
          await (await app.browser.$(`${READING} input.task-checkbox`)).click();
          edited = '# Title\n\nalpha beta alpha\n\n- [x] one\n- [ ] two\n';
        } else if (mode === 'split') {
          await typeText(app.browser, 'typed ');
          edited = 'typed # Title\n\nalpha beta alpha\n\n- [ ] one\n- [ ] two\n';
        } else {
          edited = '# Title\n\nalpha beta alpha gamma\n\n- [ ] one\n- [ ] two\n';
        }
        await quitQuestion(app, mainHandle);
        await clickButton(app, '.close-confirm-modal button', '保存并退出').catch(() => {});
        await appEnded(app);
        assert.equal(readFileSync(b, 'utf8'), edited);
      } finally {
        await app.stop();
      }
    });
  }

  it('a save that fails in the other window keeps the application open and says which file and why', async () => {
    const { app, b, sub, mainHandle } = await twoWindows();
    try {
      await (await app.browser.$(`${READING} input.task-checkbox`)).click();
      await eventually(() => inPage(app, (s) => s.workspace.active.dirty));
      rmSync(sub, { recursive: true });
      await quitQuestion(app, mainHandle);
      await clickButton(app, '.close-confirm-modal button', '保存并退出');
      await eventually(() => onTop(app, '.error-box'));
      assert.match(await textOf(app, '.error-box'), /b\.md：保存失败/);
      assert.equal(await inPage(app, (s) => s.started), true);
      assert.equal((await app.browser.getWindowHandles()).length, 2);
      void b;
    } finally {
      await app.stop();
    }
  });
});

describe('quitting while split editing a new, never saved tab', () => {
  it('"保存并退出" cannot write it: the error shows on top, the application stays with the text', async () => {
    const app = await startApp();
    try {
      await eventually(() => inPage(app, (s) => s.started));
      await inPage(app, (s) => s.prefs.setPref('autoSave', false));
      await chord(app.browser, [Key.Ctrl], 'n');
      await eventually(() => inPage(app, (s, e) => s.workspace.active?.mode === 'edit' && e.activeMarkdownEditor() !== null));
      await inPage(app, (s, e) => e.activeMarkdownEditor().focus());
      await typeText(app.browser, 'draft text');
      await app.browser.$('.win-close').click();
      await eventually(() => onTop(app, '.close-confirm-modal'));
      await clickButton(app, '.close-confirm-modal button', '保存并退出');
      await eventually(() => onTop(app, '.error-box'));
      assert.match(await textOf(app, '.error-box'), /^\s*未命名\.md：保存失败/);
      assert.deepEqual(await active(app), { source: 'draft text', dirty: true, mode: 'edit' });
    } finally {
      await app.stop();
    }
  });
});

describe('an error raised by a dialog shows above it', () => {
  it('a failed settings switch: the error box is on top of the settings dialog', async () => {
    const dir = tempDir('norva-registry-');
    const file = path.join(dir, 'not-a-folder');
    writeFileSync(file, 'x');
    const app = await startApp({ env: { NORVA_REGISTRY_DIR: file } });
    try {
      await eventually(() => inPage(app, (s) => s.started));
      await inPage(app, (s) => void s.menuCommand('tool_settings'));
      const sw = '.setting-row[data-key="fileAssociation"] .switch';
      await eventually(() => app.browser.execute((sel) => !!document.querySelector(sel), sw));
      await app.browser.execute((sel) => document.querySelector(sel).scrollIntoView({ block: 'center' }), sw);
      await (await app.browser.$(sw)).click();
      await eventually(async () => /打开注册表失败/.test((await textOf(app, '.error-box')) ?? ''));
      assert.ok(await onTop(app, '.error-box'));
    } finally {
      await app.stop();
    }
  });
});
