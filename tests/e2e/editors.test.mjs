// The editors through the real app: split editing with its preview, the read-only code
// viewer, and in-place block editing. Text is typed with WebDriver key actions; the tab's
// source is never set by script.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { chord as chordKeys, eventually, keysHandled, startApp, tempDir, typeText } from './harness.mjs';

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

const type = (app, text) => typeText(app.browser, text);
const chord = (app, modifiers, key) => chordKeys(app.browser, modifiers, key);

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
    await eventually(() => app.browser.execute(() => !!document.querySelector('.content-wrap article.markdown-body h2') && window.__norvaTest.shell.started));
    // The file must change only when saved.
    await inPage(app, (shell) => shell.prefs.setPref('autoSave', false));
  });
  after(async () => app && (await app.stop()));

  it('a click on an outline row while split editing shows its heading at the top of the editor and of the preview', async () => {
    await inPage(app, (shell) => shell.setOutlineShown(true));
    await chord(app, [Key.Ctrl], Key.F3);
    await eventually(() => app.browser.execute(() => !!document.querySelector('.preview-pane h2') && window.__norvaTest.editors.activeMarkdownEditor() !== null));
    // Down the document, then back up.
    for (const section of [9, 2]) {
      const line = 2 + 4 * section;
      const id = await inPage(app, (shell, editors, text) => shell.workspace.active.tocFlat.find((e) => e.text === text).id, `Section ${section}`);
      await app.browser.$(`.toc-row[data-id="${id}"] .toc-item`).click();
      const place = await eventually(async () => {
        const p = await inPage(app, (shell, editors, l) => {
          const view = editors.activeMarkdownEditor();
          const pane = document.querySelector('.preview-pane');
          const heading = pane.querySelector(`h2[data-src-start="${l}"]`);
          return {
            editor: Math.round((view.coordsAtPos(view.state.doc.line(l + 1).from)?.top ?? NaN) - view.scrollDOM.getBoundingClientRect().top),
            preview: heading ? Math.round(heading.getBoundingClientRect().top - pane.getBoundingClientRect().top) : null,
          };
        }, line);
        return p.editor >= 0 && p.editor <= 40 && p.preview !== null && p.preview >= 0 && p.preview <= 40 ? p : null;
      });
      assert.ok(place, `Section ${section} at the top of both panes`);
    }
    // Nothing was typed: Escape leaves at once.
    await keys(app, Key.Escape);
    await eventually(async () => (await tabState(app)).mode === 'read');
  });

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

    await type(app, 'abc 中文');
    await eventually(() => previewText(app).then((t) => t.includes('abc 中文## Section 6')));
    assert.equal(readFileSync(docPath, 'utf8'), DOC);
    const state = await tabState(app);
    assert.equal(state.dirty, true);
    await chord(app, [Key.Ctrl], 's');
    await eventually(() => readFileSync(docPath, 'utf8') !== DOC);
    const saved = readFileSync(docPath, 'utf8');
    assert.equal(saved, DOC.replace('## Section 6', 'abc 中文## Section 6'));
    // The file is in place before the save's answer reaches the page, which then marks it saved.
    await eventually(async () => (await tabState(app)).dirty === false);

    // Undo removes the burst and redo brings it back, also after the save. The editor groups keys
    // typed less than half a second apart as one step; keys sent through the driver on a loaded
    // machine can arrive further apart, so each step may take a part of the burst, always its
    // latest characters: every text on the way is the document with a shorter start of the burst.
    const BURST = 'abc 中文';
    const withBurst = (n) => DOC.replace('## Section 6', `${BURST.slice(0, n)}## Section 6`);
    const steps = async (keys, from, to) => {
      let at = from;
      while (at !== to) {
        const before = await editorText(app);
        await chord(app, ...keys);
        const text = await eventually(async () => {
          const now = await editorText(app);
          return now !== before && now;
        });
        const next = [...Array(BURST.length + 1).keys()].find((n) => text === withBurst(n));
        assert.ok(next !== undefined && (to < from ? next < at : next > at), `step from ${at} gave ${JSON.stringify(text.slice(0, 400))}`);
        at = next;
      }
    };
    await steps([[Key.Ctrl], 'z'], BURST.length, 0);
    assert.equal(await editorText(app), DOC);
    await steps([[Key.Ctrl, Key.Shift], 'z'], 0, BURST.length);
    assert.equal(await editorText(app), saved);
  });

  it("the edit bar's 保存 saves the tab as the save key does", async () => {
    await inPage(app, (shell, editors) => editors.activeMarkdownEditor().focus());
    await type(app, 'Q');
    await eventually(async () => (await tabState(app)).dirty === true);
    await app.browser.$('.edit-save').click();
    await eventually(async () => (await tabState(app)).dirty === false);
    assert.equal(readFileSync(docPath, 'utf8'), await editorText(app));
    assert.ok(readFileSync(docPath, 'utf8').includes('Q'));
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
    // The disk text is shown from its top once the reading view has put it in.
    await eventually(() => app.browser.execute(() => document.querySelector('.content-wrap').scrollTop === 0));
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
    // The input method's events come in ahead of later keys: a second commit would be in by now.
    await keysHandled(app.browser);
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
    await eventually(() => app.browser.execute(() => !!document.querySelector('.content-wrap article.markdown-body h2') && window.__norvaTest.shell.started));
    await hook(app, 'menu_click', { id: 'edit_split' });
    await eventually(async () => (await width()) === '80%');
  });
});

describe('the other tabs while a tab is split-edited', () => {
  let app;
  let aPath;
  let bPath;
  // Tab A: sections long enough to scroll, a code block near the top.
  const A_DOC = ['# Kept tab', '', '```js', 'const kept = 1;', '```', '', DOC.split('\n').slice(2).join('\n')].join('\n');
  const B_DOC = '# Edited tab\n\nFirst paragraph.\n';

  before(async () => {
    const root = tempDir('norva-editors4-');
    aPath = path.join(root, 'a.md');
    bPath = path.join(root, 'b.md');
    writeFileSync(aPath, A_DOC);
    writeFileSync(bPath, B_DOC);
    app = await startApp({ dataDir: tempDir('norva-editors4-data-'), args: [aPath] });
    await eventually(() => app.browser.execute(() => !!document.querySelector('.content-wrap article.markdown-body pre > button.copy-btn') && window.__norvaTest.shell.started));
    await inPage(app, (shell) => shell.prefs.setPref('autoSave', false));
  });
  after(async () => app && (await app.stop()));

  const activeId = () => inPage(app, (shell) => shell.workspace.active?.id);
  const activeMode = () => inPage(app, (shell) => shell.workspace.active?.mode);
  /** Tab A's article as the page shows it now: the same node as the one kept, its steps done. */
  const articleState = (id) =>
    app.browser.execute((tabId) => {
      const article = document.querySelector(`.content-wrap article.markdown-body[data-tab-id="${tabId}"]`);
      return {
        same: !!article && article === window.__keptArticle,
        copyButtons: article ? article.querySelectorAll('pre > button.copy-btn').length : -1,
        blocks: article ? article.querySelectorAll('pre').length : -1,
      };
    }, id);
  /** Clicks an outline row and waits until its heading stands at the top of the content area; its offset. */
  async function outlineJump(section) {
    await app.browser.$(`.toc-row[data-id="heading-${section + 1}"] .toc-item`).click();
    return eventually(() =>
      app.browser.execute((name) => {
        const area = document.querySelector('.content-wrap');
        const h = [...document.querySelectorAll('.content-wrap article.markdown-body:not(.hidden) h2')].find((e) => e.textContent === name);
        const top = h.getBoundingClientRect().top - area.getBoundingClientRect().top;
        return Math.abs(top - 16) < 2 && area.scrollTop > 0 ? area.scrollTop : null;
      }, `Section ${section}`),
    );
  }
  async function showTab(id) {
    await app.browser.$(`.tab[data-tab="${id}"]`).click();
    await eventually(async () => (await activeId()) === id && (await activeMode()) === 'read');
    await eventually(() => app.browser.execute((tabId) => !!document.querySelector(`.content-wrap article[data-tab-id="${tabId}"]:not(.hidden)`), id));
  }

  it('split editing in another tab, then a new untitled tab, keeps tab A\'s article and its outline, copy buttons and place', async () => {
    const a = await activeId();
    await app.browser.execute((tabId) => (window.__keptArticle = document.querySelector(`.content-wrap article[data-tab-id="${tabId}"]`)), a);
    await app.browser.executeAsync((p, done) => void window.__norvaTest.shell.workspace.openDocument(p).then(done), bPath);
    const b = await activeId();
    assert.notEqual(b, a);
    await showTab(a);
    const scrolled = await outlineJump(9);

    // Tab B: split editing, a line typed, saved, back to reading.
    await showTab(b);
    await hook(app, 'menu_click', { id: 'edit_split' });
    await eventually(() => inPage(app, (shell, editors) => editors.activeMarkdownEditor() !== null));
    await inPage(app, (shell, editors) => editors.activeMarkdownEditor().focus());
    await chord(app, [Key.Ctrl], Key.End);
    await type(app, '\nAdded line.');
    await eventually(() => previewText(app).then((t) => t.includes('Added line.')));
    // While B is split-edited, A's article is hidden, not destroyed.
    assert.equal(await app.browser.execute(() => window.__keptArticle.isConnected), true);
    await chord(app, [Key.Ctrl], 's');
    await eventually(() => readFileSync(bPath, 'utf8').includes('Added line.'));
    await app.browser.$('.mode-exit').click();
    await eventually(async () => (await activeMode()) === 'read');
    // B's reading view shows the saved text, its after-render steps run on it.
    await eventually(() =>
      app.browser.execute((tabId) => {
        const article = document.querySelector(`.content-wrap article[data-tab-id="${tabId}"]:not(.hidden)`);
        return !!article && article.textContent.includes('Added line.');
      }, b),
    );

    await showTab(a);
    assert.deepEqual(await articleState(a), { same: true, copyButtons: 1, blocks: 1 });
    // The reading place left comes back.
    await eventually(async () => {
      const now = await app.browser.execute(() => [document.querySelector('.content-wrap').scrollTop, window.__norvaTest.shell.workspace.active.scrollTop]);
      if (Math.abs(now[0] - scrolled) > 1) throw new Error(`scrolled ${scrolled}, now ${JSON.stringify(now)}`);
      return true;
    });
    await outlineJump(3);

    // A new untitled tab opens in split editing; coming back, A is still the same article.
    await chord(app, [Key.Ctrl], 'n');
    await eventually(async () => (await activeId()) !== a && (await activeMode()) === 'edit');
    await eventually(() => app.browser.execute(() => !!document.querySelector('.edit-layout .cm-editor')));
    assert.equal(await app.browser.execute(() => window.__keptArticle.isConnected), true);
    await showTab(a);
    assert.deepEqual(await articleState(a), { same: true, copyButtons: 1, blocks: 1 });
    await outlineJump(12);
  });
});

describe('code viewer and in-place editing through the real app', () => {
  let app;
  let root;
  const files = {};
  // Lines 4-6 hold a paragraph; 8-11 a nested list; 13-15 a pipe table written tightly.
  // A table below a list item's text, and one on an item's marker line.
  const LIST_TABLE_DOC = ['# List tables', '', '- item', '', '  | c | d |', '  | --- | --- |', '  | e | f |', '', '-  | g | h |', '   | --- | --- |', '   | i | j |', ''].join('\n');
  const INLINE_DOC = [
    '# In place',
    '',
    'Intro line.',
    '',
    'para one',
    'para two',
    'para three',
    '',
    '- a',
    '  - b1',
    '    b1 cont',
    '  - b2',
    '',
    'Name|Align',
    '-|:-:',
    'x \\| y|z',
    '',
    'Tail.',
    '',
  ].join('\n');

  before(async () => {
    root = tempDir('norva-editors2-');
    files.log = path.join(root, 'server.log');
    writeFileSync(files.log, 'const greeting = "hello"; // a comment that is long enough to wrap when wrapping is on '.repeat(4) + '\nlet n = 42;\n');
    files.md = path.join(root, 'inline.md');
    writeFileSync(files.md, INLINE_DOC);
    files.crlf = path.join(root, 'crlf.md');
    writeFileSync(files.crlf, 'first\r\n\r\nsecond line\r\n\r\nthird\r\n');
    files.listTable = path.join(root, 'list-table.md');
    writeFileSync(files.listTable, LIST_TABLE_DOC);
    app = await startApp({ dataDir: tempDir('norva-editors2-data-'), args: [files.log] });
    await eventually(() => app.browser.execute(() => !!document.querySelector('.code-viewer .cm-editor .cm-line') && window.__norvaTest.shell.started));
    await inPage(app, (shell) => shell.prefs.setPref('autoSave', false));
  });
  after(async () => app && (await app.stop()));

  const spans = () => app.browser.execute(() => document.querySelectorAll('.code-viewer:not(.hidden) .cm-line span').length);
  const wraps = (selector) => app.browser.execute((s) => document.querySelector(s)?.classList.contains('cm-lineWrapping') ?? null, selector);

  it('shows a .log file plain, highlights it as JavaScript on request, and refuses typing', async () => {
    assert.equal(await spans(), 0);
    const select = await app.browser.$('select.sb-lang');
    assert.equal(await select.getValue(), 'plaintext');
    assert.equal((await select.$$('option'))[0] && (await (await select.$$('option'))[0].getText()), '纯文本');
    await select.selectByVisibleText('JavaScript');
    await eventually(async () => (await spans()) > 3);
    assert.equal(await inPage(app, (shell) => shell.workspace.active.codeLang), 'javascript');
    const source = await inPage(app, (shell) => shell.workspace.active.source);
    await (await app.browser.$('.code-viewer .cm-content')).click();
    await keys(app, ...'zz');
    await keys(app, Key.Backspace);
    await keysHandled(app.browser);
    const after = await inPage(app, (shell) => ({ source: shell.workspace.active.source, dirty: shell.workspace.active.dirty }));
    assert.deepEqual(after, { source, dirty: false });
    assert.equal(await app.browser.execute(() => document.querySelector('.code-viewer .cm-content').textContent.includes('zz')), false);
  });

  it('word wrap switches the code viewer and the split editor at once', async () => {
    assert.equal(await wraps('.code-viewer .cm-content'), true);
    await hook(app, 'menu_click', { id: 'view_wordwrap' });
    await eventually(async () => (await wraps('.code-viewer .cm-content')) === false);
    await inPageAsync(app, (shell, editors, p) => shell.workspace.openDocument(p), files.md);
    await hook(app, 'menu_click', { id: 'edit_split' });
    await eventually(async () => (await wraps('.edit-layout .cm-content')) === false);
    await hook(app, 'menu_click', { id: 'view_wordwrap' });
    await eventually(async () => (await wraps('.edit-layout .cm-content')) === true);
    await hook(app, 'menu_click', { id: 'edit_split' });
    await eventually(async () => (await tabState(app)).mode === 'read');
  });

  const blockEl = (line) => `.content-wrap article.markdown-body:not(.hidden) [data-block-type][data-src-start="${line}"]`;
  const source = () => inPage(app, (shell) => shell.workspace.active.source);

  it('edits a paragraph in place: Mod-Enter commits, Ctrl+Z outside the editor restores', async () => {
    await inPage(app, (shell) => shell.enterInlineMode());
    await (await app.browser.$(blockEl(4))).click();
    await eventually(() => app.browser.execute(() => document.activeElement?.closest('.inline-editing .cm-editor') !== null));
    assert.equal(await editorText(app), 'para one\npara two\npara three');
    await chord(app, [Key.Ctrl], 'a');
    await type(app, 'new one');
    await keys(app, Key.Enter);
    await type(app, 'new two');
    await chord(app, [Key.Ctrl], Key.Enter);
    await eventually(async () => (await source()).includes('new one\nnew two\n\n- a'));
    const lines = (await source()).split('\n');
    assert.deepEqual(lines.slice(3, 7), ['', 'new one', 'new two', '']);
    assert.equal((await tabState(app)).dirty, true);
    assert.equal(await app.browser.execute(() => document.querySelector('.inline-editing')), null);
    await app.browser.execute(() => document.activeElement?.blur());
    await chord(app, [Key.Ctrl], 'z');
    await eventually(async () => (await source()) === INLINE_DOC);
  });

  it('an emptied block changes nothing; an edited nested item leaves every other line as it was', async () => {
    await (await app.browser.$(blockEl(4))).click();
    await eventually(async () => (await editorText(app)) === 'para one\npara two\npara three');
    await chord(app, [Key.Ctrl], 'a');
    await keys(app, Key.Backspace);
    await chord(app, [Key.Ctrl], Key.Enter);
    await eventually(() => app.browser.execute(() => document.querySelector('.inline-editing') === null));
    assert.equal(await source(), INLINE_DOC);
    assert.ok(await app.browser.execute((s) => document.querySelector(s)?.textContent.includes('para two'), blockEl(4)));

    // The item "b2" on line 11.
    await (await app.browser.$(`${blockEl(11)}`)).click();
    // The item's own marker is its text; the outer item's indentation is not.
    await eventually(async () => (await editorText(app)) === '- b2');
    await inPage(app, (shell, editors) => {
      const view = editors.activeMarkdownEditor();
      view.dispatch({ selection: { anchor: view.state.doc.length } });
    });
    await type(app, ' edited');
    await chord(app, [Key.Ctrl], Key.Enter);
    await eventually(async () => (await source()).includes('  - b2 edited'));
    const want = INLINE_DOC.split('\n');
    want[11] = '  - b2 edited';
    assert.equal(await source(), want.join('\n'));
    await app.browser.execute(() => document.activeElement?.blur());
    await chord(app, [Key.Ctrl], 'z');
    await eventually(async () => (await source()) === INLINE_DOC);
  });

  it('a table opens as a grid; "删除行" is refused on a header and one row; committing rewrites the rows', async () => {
    await (await app.browser.$(`${blockEl(13)} td`)).click();
    await eventually(() => app.browser.execute(() => !!document.querySelector('.inline-editing .tbl-grid td.tbl-cell')));
    const grid = () =>
      app.browser.execute(() => [...document.querySelectorAll('.tbl-table tr')].map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(await grid(), [['Name', 'Align'], ['x | y', 'z']]);
    assert.equal(await app.browser.execute(() => document.querySelector('.tbl-cell[data-r="0"][data-c="1"]').style.textAlign), 'center');
    await app.browser.execute(() => document.querySelector('.tbl-btn[data-action="row-del"]').click());
    assert.deepEqual(await grid(), [['Name', 'Align'], ['x | y', 'z']]);
    await chord(app, [Key.Ctrl], Key.Enter);
    await eventually(async () => (await source()) !== INLINE_DOC);
    assert.deepEqual((await source()).split('\n').slice(13, 16), ['| Name | Align |', '| --- | :---: |', '| x \\| y | z |']);
    assert.equal((await tabState(app)).dirty, true);
  });

  it('a block committed in a CR LF document: every line still ends in CR LF', async () => {
    await inPageAsync(app, (shell, editors, p) => shell.workspace.openDocument(p), files.crlf);
    await inPage(app, (shell) => shell.enterInlineMode());
    await (await app.browser.$(blockEl(2))).click();
    await eventually(async () => (await editorText(app)) === 'second line');
    await inPage(app, (shell, editors) => {
      const view = editors.activeMarkdownEditor();
      view.dispatch({ selection: { anchor: view.state.doc.length } });
    });
    await type(app, '!');
    await keys(app, Key.Enter);
    await type(app, 'more');
    await chord(app, [Key.Ctrl], Key.Enter);
    await eventually(async () => (await source()).includes('more'));
    assert.equal(await source(), 'first\r\n\r\nsecond line!\r\nmore\r\n\r\nthird\r\n');
  });

  it('a composition of the input method lands once in the in-place editor, and one undo removes it', async () => {
    await (await app.browser.$(blockEl(0))).click();
    await eventually(async () => (await editorText(app)) === 'first');
    await inPage(app, (shell, editors) => {
      const view = editors.activeMarkdownEditor();
      view.dispatch({ selection: { anchor: view.state.doc.length } });
    });
    await hook(app, 'ime_play', { preedit: ['zhong', '中'], commit: '中文' });
    await eventually(async () => (await editorText(app)) === 'first中文');
    // The input method's events come in ahead of later keys: a second commit would be in by now.
    await keysHandled(app.browser);
    assert.equal(await editorText(app), 'first中文');
    await chord(app, [Key.Ctrl], 'z');
    await eventually(async () => (await editorText(app)) === 'first');
    await keys(app, Key.Escape);
    await eventually(() => app.browser.execute(() => document.querySelector('.inline-editing') === null));
  });

  it('tables in list items: committed unchanged the text and the tab stay as they were; changed, the indentation stays', async () => {
    await inPageAsync(app, (shell, editors, p) => shell.workspace.openDocument(p), files.listTable);
    await inPage(app, (shell) => shell.enterInlineMode());
    const grid = () =>
      app.browser.execute(() => [...document.querySelectorAll('.inline-editing .tbl-table tr')].map((tr) => [...tr.cells].map((c) => c.textContent)));
    await (await app.browser.$(`${blockEl(8)} td`)).click();
    await eventually(async () => JSON.stringify(await grid()) === JSON.stringify([['g', 'h'], ['i', 'j']]));
    await chord(app, [Key.Ctrl], Key.Enter);
    await eventually(() => app.browser.execute(() => document.querySelector('.inline-editing') === null));
    assert.equal(await source(), readFileSync(files.listTable, 'utf8'));
    assert.equal((await tabState(app)).dirty, false);
    assert.equal(await app.browser.execute((s) => document.querySelector(s)?.closest('li') !== null, blockEl(8)), true);

    await (await app.browser.$(`${blockEl(4)} td`)).click();
    await eventually(async () => JSON.stringify(await grid()) === JSON.stringify([['c', 'd'], ['e', 'f']]));
    await app.browser.execute(() => {
      const cell = document.querySelector('.inline-editing .tbl-cell[data-r="1"][data-c="1"]');
      cell.focus();
      getSelection().selectAllChildren(cell);
    });
    await type(app, 'F2');
    await chord(app, [Key.Ctrl], Key.Enter);
    await eventually(async () => (await source()).includes('F2'));
    assert.equal(await source(), LIST_TABLE_DOC.replace('  | e | f |', '  | e | F2 |'));
    assert.equal((await tabState(app)).dirty, true);
    assert.equal(await app.browser.execute((s) => document.querySelector(s)?.closest('li') !== null, blockEl(4)), true);
  });
});

/** A generated Markdown document of about `bytes` bytes: headings, paragraphs, lists, code, quotes, maths. */
function largeDocument(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const block = [
      `## Part ${i}`,
      '',
      `Paragraph ${i} with **bold**, *italic*, \`code\` and a [link](https://example.com/${i}). ` + 'Filler words to make the text longer. '.repeat(8),
      '',
      `- item ${i}.1`,
      `- item ${i}.2 with $x_${i}$`,
      '',
      '```js',
      `const value${i} = ${i} * 2;`,
      '```',
      '',
      `> quote ${i}`,
      '',
    ].join('\n');
    parts.push(block);
    size += block.length + 1;
  }
  return parts.join('\n');
}

describe('split editing of a 1 MB document through the real app', () => {
  let app;
  let doc;

  before(async () => {
    const root = tempDir('norva-editors3-');
    const docPath = path.join(root, 'large.md');
    doc = largeDocument(Number(process.env.NORVA_E2E_LARGE_BYTES) || 256 * 1024);
    writeFileSync(docPath, doc);
    app = await startApp({ dataDir: tempDir('norva-editors3-data-'), args: [docPath] });
    await eventually(() => app.browser.execute(() => !!document.querySelector('.content-wrap article.markdown-body h2') && window.__norvaTest.shell.started), { interval: 500 });
    await inPage(app, (shell) => shell.prefs.setPref('autoSave', false));
  });
  after(async () => app && (await app.stop()));

  it('200 keys typed mid-document during preview refreshes land in order; the final preview equals a one-shot render', async () => {
    await hook(app, 'menu_click', { id: 'edit_split' });
    await eventually(() => previewText(app).then((t) => t.includes('quote 0') && t.length > 100000), { interval: 500 });
    await eventually(() => inPage(app, (shell, editors) => editors.activeMarkdownEditor() !== null));
    const lineCount = doc.split('\n').length;
    const middle = Math.floor(lineCount / 2);
    // The start of a paragraph line in the middle.
    const target = doc.split('\n').findIndex((l, i) => i >= middle && l.startsWith('Paragraph'));
    const at = await inPage(app, (shell, editors, line) => {
      const view = editors.activeMarkdownEditor();
      const pos = view.state.doc.line(line + 1).from;
      view.focus();
      view.dispatch({ selection: { anchor: pos }, scrollIntoView: true });
      return pos;
    }, target);
    const burst = 'typed words in order 0123456789 '.repeat(7).slice(0, 200);
    assert.equal(burst.length, 200);
    // Four bursts, each followed by a preview refresh that shows it, so refreshes run in between.
    for (let k = 0; k < 4; k++) {
      await type(app, burst.slice(k * 50, (k + 1) * 50));
      const typed = burst.slice(0, (k + 1) * 50);
      await eventually(
        () => app.browser.execute((t) => !!document.querySelector('.preview-pane article')?.textContent.includes(t), typed),
        { interval: 100 },
      );
    }
    const expected = doc.slice(0, at) + burst + doc.slice(at);
    try {
      await eventually(async () => (await editorText(app)) === expected);
    } catch (error) {
      const text = await editorText(app);
      console.log('EDITOR', JSON.stringify(text.slice(at - 20, at + 260)), text.length, expected.length);
      throw error;
    }
    // The final preview shows the final text exactly as a one-shot render does.
    const same = await eventually(
      () =>
        app.browser.execute(() => {
          const t = window.__norvaTest;
          const preview = document.querySelector('.preview-pane article').cloneNode(true);
          preview.querySelectorAll('.copy-btn').forEach((b) => b.remove());
          preview.querySelectorAll('pre.code-block').forEach((p) => p.classList.remove('code-block'));
          preview.querySelectorAll('[class=""]').forEach((e) => e.removeAttribute('class'));
          const oneShot = document.createElement('template');
          oneShot.innerHTML = t.renderMarkdown(t.shell.workspace.active.source);
          const holder = document.createElement('div');
          holder.append(oneShot.content);
          // Formulas far from the screen still stand in as text: compare both typeset everywhere.
          t.typesetAll(preview);
          t.typesetAll(holder);
          return t.shell.workspace.active.source.includes('typed words in order 0123456789 typed') && preview.innerHTML === holder.innerHTML;
        }),
      { interval: 1000 },
    );
    assert.equal(same, true);
  });
});
