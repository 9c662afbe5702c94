// The editors through the real app: split editing with its preview, the read-only code
// viewer, and in-place block editing. Text is typed with WebDriver key actions; the tab's
// source is never set by script.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { eventually, startApp, tempDir } from './harness.mjs';

const SECTION_COUNT = 14;
// Section i's heading stands on line 2 + 4 * i (0-based).
const DOC = [
  '# Editing test',
  '',
  ...Array.from({ length: SECTION_COUNT }, (_, i) => [`## Section ${i}`, '', `Paragraph ${i}. ` + 'Lorem ipsum dolor sit amet. '.repeat(30), '']).flat(),
].join('\n');

/** Runs a function in the page with the shell and the editors; returns its JSON result. */
function inPage(app, fn, ...args) {
  return app.browser.execute(
    new Function('...a', `const t = window.__norvaTest; return (${fn})(t.shell, t.editors, ...a);`),
    ...args,
  );
}

/** The same, for a function returning a promise. */
function inPageAsync(app, fn, ...args) {
  return app.browser.executeAsync(
    new Function(
      '...a',
      `const done = a.pop(); const t = window.__norvaTest;
       Promise.resolve((${fn})(t.shell, t.editors, ...a)).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
    ),
    ...args,
  ).then((r) => {
    if (!r.ok) throw new Error(r.e);
    return r.v;
  });
}

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);

async function keys(app, ...sequence) {
  await app.browser.keys(sequence);
}

/** Presses a key with modifiers held (WebDriver key actions). */
async function chord(app, modifiers, key) {
  await app.browser.action('key').down(modifiers[0]).perform(true);
  const actions = app.browser.action('key');
  for (const m of modifiers.slice(1)) actions.down(m);
  actions.down(key).up(key);
  for (const m of [...modifiers.slice(1)].reverse()) actions.up(m);
  await actions.perform(true);
  await app.browser.action('key').up(modifiers[0]).perform();
}

const editorText = (app) => inPage(app, (shell, editors) => editors.activeMarkdownEditor()?.state.doc.toString() ?? null);
const previewText = (app) => app.browser.execute(() => document.querySelector('.preview-pane article')?.textContent ?? '');
const tabState = (app) => inPage(app, (shell) => ({ mode: shell.workspace.active?.mode, dirty: shell.workspace.active?.dirty, source: shell.workspace.active?.source }));

describe('split editing through the real app', () => {
  let app;
  let root;
  let docPath;
  const dataDir = tempDir('norva-editors-data-');

  before(async () => {
    root = tempDir('norva-editors-');
    docPath = path.join(root, 'doc.md');
    writeFileSync(docPath, DOC);
    app = await startApp({ dataDir, keepDirs: true, args: [docPath] });
    await eventually(() => app.browser.execute(() => !!document.querySelector('.content-wrap article.markdown-body h2')));
    // The file must change only when saved.
    await inPage(app, (shell) => shell.prefs.setPref('autoSave', false));
  });
  after(async () => app && (await app.stop()));

  it('enters from the menu at the reading position, types into the preview, saves on Ctrl+S, undoes the burst', async () => {
    const line = 2 + 4 * 6;
    // Read down to "Section 6".
    await app.browser.execute((l) => {
      const area = document.querySelector('.content-wrap');
      const heading = document.querySelector(`.content-wrap h2[data-src-start="${l}"]`);
      area.scrollTop += heading.getBoundingClientRect().top - area.getBoundingClientRect().top;
    }, line);
    await hook(app, 'menu_click', { id: 'edit_split' });
    await eventually(() => app.browser.execute(() => !!document.querySelector('.edit-layout .cm-editor .cm-content')));
    await eventually(() => previewText(app).then((t) => t.includes('Section 13')));
    // The heading's line at the top of the editor, its block at the top of the preview, the cursor at its start.
    const place = await eventually(async () => {
      const p = await inPage(app, (shell, editors, l) => {
        const view = editors.activeMarkdownEditor();
        const top = view.lineBlockAtHeight(view.scrollDOM.scrollTop);
        const pane = document.querySelector('.preview-pane');
        const heading = pane.querySelector(`h2[data-src-start="${l}"]`);
        return {
          editorTop: view.state.doc.lineAt(top.from).number,
          previewOffset: heading.getBoundingClientRect().top - pane.getBoundingClientRect().top,
          cursor: view.state.selection.main.head,
          lineStart: view.state.doc.line(l + 1).from,
        };
      }, line);
      if (p.cursor === p.lineStart && Math.abs(p.editorTop - (line + 1)) <= 1 && Math.abs(p.previewOffset - 16) <= 24) return p;
      throw new Error(JSON.stringify(p));
    });
    assert.ok(place);

    await keys(app, ...'abc 中文');
    await eventually(() => previewText(app).then((t) => t.includes('abc 中文## Section 6')));
    assert.equal(readFileSync(docPath, 'utf8'), DOC);
    const state = await tabState(app);
    assert.equal(state.dirty, true);
    await chord(app, [Key.Ctrl], 's');
    await eventually(() => readFileSync(docPath, 'utf8') !== DOC);
    const saved = readFileSync(docPath, 'utf8');
    assert.equal(saved, DOC.replace('## Section 6', 'abc 中文## Section 6'));
    assert.equal((await tabState(app)).dirty, false);

    // One undo removes the burst, one redo brings it back, also after the save.
    await chord(app, [Key.Ctrl], 'z');
    await eventually(async () => (await editorText(app)) === DOC);
    await chord(app, [Key.Ctrl, Key.Shift], 'z');
    await eventually(async () => (await editorText(app)) === saved);
  });

  it('leaving with unsaved edits: cancel keeps the text and its undo, confirm shows the disk text', async () => {
    const disk = readFileSync(docPath, 'utf8');
    await keys(app, ...'xyz');
    await eventually(async () => (await tabState(app)).dirty === true);
    await keys(app, Key.Escape);
    await eventually(() => app.browser.execute(() => !!document.querySelector('.close-confirm-modal')));
    await app.browser.execute(() => [...document.querySelectorAll('.close-confirm-modal button')].find((b) => b.textContent === '取消').click());
    assert.equal((await tabState(app)).mode, 'edit');
    assert.ok((await editorText(app)).includes('xyz'));
    // The undo history survived the question.
    await inPage(app, (shell, editors) => editors.activeMarkdownEditor().focus());
    await chord(app, [Key.Ctrl], 'z');
    await eventually(async () => !(await editorText(app)).includes('xyz'));
    await chord(app, [Key.Ctrl, Key.Shift], 'z');
    await eventually(async () => (await editorText(app)).includes('xyz'));

    await hook(app, 'menu_click', { id: 'edit_split' });
    await eventually(() => app.browser.execute(() => !!document.querySelector('.close-confirm-modal')));
    await app.browser.execute(() => [...document.querySelectorAll('.close-confirm-modal button')].find((b) => b.textContent === '放弃修改').click());
    await eventually(async () => (await tabState(app)).mode === 'read');
    const state = await tabState(app);
    assert.deepEqual({ dirty: state.dirty, source: state.source }, { dirty: false, source: disk });
    assert.equal(await app.browser.execute(() => document.querySelector('.content-wrap').scrollTop), 0);
  });

  it('Ctrl+F3 in the reading view enters split editing; a toolbar button makes the selection bold and keeps the focus', async () => {
    await app.browser.execute(() => document.activeElement?.blur());
    await chord(app, [Key.Ctrl], Key.F3);
    await eventually(() => app.browser.execute(() => document.activeElement?.classList.contains('cm-content')));
    await inPage(app, (shell, editors) => {
      const view = editors.activeMarkdownEditor();
      view.dispatch({ selection: { anchor: 2, head: 9 } });
    });
    const button = await app.browser.$('.menubar-edit-actions button[data-format="bold"]');
    await button.click();
    await eventually(async () => (await editorText(app)).startsWith('# **Editing** test'));
    assert.equal(await app.browser.execute(() => document.activeElement?.classList.contains('cm-content')), true);
    const sel = await inPage(app, (shell, editors) => {
      const main = editors.activeMarkdownEditor().state.selection.main;
      return [main.from, main.to];
    });
    assert.deepEqual(sel, [4, 11]);
  });

  it('a composition of the input method lands once in the split editor, and one undo removes it', async () => {
    const before = await editorText(app);
    await inPage(app, (shell, editors) => {
      const view = editors.activeMarkdownEditor();
      view.focus();
      view.dispatch({ selection: { anchor: view.state.doc.line(1).to } });
    });
    await hook(app, 'ime_play', { preedit: ['zhong', '中', '中w'], commit: '中文' });
    await eventually(async () => (await editorText(app)).split('\n')[0].endsWith('test中文'));
    await new Promise((r) => setTimeout(r, 400));
    const after = await editorText(app);
    assert.equal(after.split('中文').length - 1, before.split('中文').length, 'exactly one new 中文');
    assert.equal(after.replace('test中文', 'test'), before);
    await eventually(() => previewText(app).then((t) => t.includes('Editing test中文')));
    await chord(app, [Key.Ctrl], 'z');
    await eventually(async () => (await editorText(app)) === before);
  });

  it('the divider stops at 20 % and 80 %, and the ratio survives a restart', async () => {
    const drag = async (x) => {
      const box = await app.browser.execute(() => {
        const r = document.querySelector('.edit-layout .divider').getBoundingClientRect();
        return { x: Math.round(r.left + 2), y: Math.round(r.top + 100), width: window.innerWidth };
      });
      await app.browser
        .action('pointer')
        .move({ x: box.x, y: box.y })
        .down()
        .move({ x: Math.min(x, box.width - 1), y: box.y, duration: 50 })
        .up()
        .perform();
    };
    const width = () => app.browser.execute(() => document.querySelector('.edit-pane').style.width);
    await drag(1);
    await eventually(async () => (await width()) === '20%');
    await drag(1915);
    await eventually(async () => (await width()) === '80%');
    await app.stop();
    app = await startApp({ dataDir, keepDirs: true, args: [docPath] });
    await eventually(() => app.browser.execute(() => !!document.querySelector('.content-wrap article.markdown-body h2')));
    await hook(app, 'menu_click', { id: 'edit_split' });
    await eventually(async () => (await width()) === '80%');
  });
});
