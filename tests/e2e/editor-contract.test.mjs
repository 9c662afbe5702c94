// Every editor keeps one contract with the tab's text, tried through the real app with real
// keys: entering and leaving an editor changes nothing on disk (CR LF files included), typed
// text survives a close and a middle click, a cancel after an automatic save brings back on
// disk what the user sees, a key typed while a save is in flight is never taken for saved, the
// program's own save raises no external-change banner, and an open diagram editor keeps the keys.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import {
  appEnded, chord, eventually, framesDrawn, freshFiles, keysHandled, openInTab, pageToScreen, savesEnded, startApp, startSavingByHand, tempDir, typeText, windowsFound,
} from './harness.mjs';
import { solidPng } from './png.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String));
/** Runs a function of the page (shell, editors, the whole test bridge) and returns its JSON result. */
const inPage = (app, fn, ...args) =>
  app.browser.execute(new Function('...a', `const t = window.__norvaTest; return (${fn})(t.shell, t.editors, t, ...a);`), ...args);
const active = (app) =>
  inPage(app, (s) => ({ source: s.workspace.active?.source, dirty: s.workspace.active?.dirty, name: s.workspace.active?.fileName, tabs: s.workspace.tabs.length }));
const READING = '.content-wrap article.markdown-body:not(.hidden)';

const MODEL =
  '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/><mxCell id="a" value="Alpha" vertex="1" parent="1"><mxGeometry x="20" y="20" width="120" height="60" as="geometry"/></mxCell></root></mxGraphModel>';
const LINES = ['# Title', '', 'alpha beta', '', '```drawio', MODEL, '```', '', 'last line', ''];
const DOC = { lf: LINES.join('\n'), crlf: LINES.join('\r\n') };
/** The CR LF document after the editor moved the shape: it writes its model one element a line. */
const withShapeAt = (x, y) =>
  DOC.crlf.replace(
    MODEL,
    ['<mxGraphModel>', '  <root>', '    <mxCell id="0"/>', '    <mxCell id="1" parent="0"/>', '    <mxCell id="a" value="Alpha" vertex="1" parent="1">',
      `      <mxGeometry x="${x}" y="${y}" width="120" height="60" as="geometry"/>`, '    </mxCell>', '  </root>', '</mxGraphModel>'].join('\r\n'),
  );
const CODE = { lf: 'const a = 1;\nconst b = 2;\n', crlf: 'const a = 1;\r\nconst b = 2;\r\n' };

/** Whether the element is shown and nothing covers it. */
const onTop = (app, selector) =>
  app.browser.execute((sel) => {
    const el = [...document.querySelectorAll(sel)].find((e) => e.getClientRects().length > 0);
    if (!el) return false;
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && el.contains(hit);
  }, selector);

/** Closes every surface, every tab without saving, and leaves every mode (the next case starts clean). */
function resetPage(app) {
  return inPage(app, (s, e, t) => {
    t.drawio.current()?.close();
    t.drawio.current()?.close();
    t.lightbox?.closeLightbox?.();
    t.settings.closeSettings();
    t.settings.closeShortcuts();
    t.about.about.close();
    t.about.feedback.open = false;
    t.themes.closeThemeDialog();
    t.compare.picker.close();
    for (const flag of Object.keys(s.busy)) s.busy[flag] = false;
    s.contextMenus.close();
    t.find?.closeFind?.();
    e.inline.cancelInlineEdit();
    s.workspace.setInlineMode(false);
    for (const tab of s.workspace.tabs) if (tab.mode === 'edit') e.split.dropSplitEdit();
    for (const tab of [...s.workspace.tabs]) s.workspace.closeTab(tab.id);
    s.workspace.closePrompt = null;
    s.errorText = '';
  });
}

/** Opens, from a new `folder`, a document showing a picture, and waits until the picture has loaded. */
async function openPictures(app, folder) {
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'pic.png'), solidPng(200, 120));
  const file = path.join(folder, 'pictures.md');
  writeFileSync(file, '# Pictures\n\n![pic](pic.png)\n\nlast line\n');
  await openInTab(app, file);
  await eventually(() => app.browser.execute((s) => document.querySelector(s)?.complete === true, `${READING} img`));
  return file;
}

async function clickButton(app, selector, text) {
  for (const button of await app.browser.$$(selector)) if ((await button.getText()).trim() === text) return button.click();
  throw new Error(`no ${selector} reading ${text}`);
}

/** Enters a mode of `app` the way a user does; `leave` leaves it the same way, without a key typed. */
function modesOf(app) {
  return {
    split: {
      enter: async () => {
        await chord(app.browser, [Key.Ctrl], Key.F3);
        await eventually(() => inPage(app, (s, e) => e.activeMarkdownEditor() !== null && s.workspace.active.mode === 'edit'));
      },
      leave: async () => {
        await chord(app.browser, [Key.Ctrl], Key.F3);
        await eventually(() => inPage(app, (s) => s.workspace.active.mode === 'read'));
      },
      type: async (text) => {
        await inPage(app, (_s, e) => {
          const view = e.activeMarkdownEditor();
          view.focus();
          view.dispatch({ selection: { anchor: view.state.doc.line(3).to } });
        });
        await typeText(app.browser, text);
      },
    },
    inline: {
      enter: async () => {
        await chord(app.browser, [], Key.F2);
        await eventually(() => inPage(app, (s) => s.workspace.inlineMode));
        await (await app.browser.$(`${READING} [data-block-type][data-src-start="2"]`)).click();
        await eventually(() => app.browser.execute(() => document.activeElement?.closest('.inline-editing .cm-editor') !== null));
      },
      leave: async () => {
        await app.browser.keys([Key.Escape]);
        await eventually(() => inPage(app, (s) => !s.blockEditing));
        await chord(app.browser, [], Key.F2);
        await eventually(() => inPage(app, (s) => !s.workspace.inlineMode));
      },
      type: async (text) => {
        await app.browser.keys([Key.End]);
        await typeText(app.browser, text);
      },
    },
    diagram: {
      enter: async () => {
        await eventually(() => app.browser.execute((s) => !!document.querySelector(s), `${READING} pre.drawio-rendered`));
        await app.browser.execute((s) => document.querySelector(s).dispatchEvent(new CustomEvent('drawio-edit', { bubbles: true })), `${READING} pre.drawio-rendered`);
        await eventually(() => app.browser.execute(() => !!document.querySelector('.drawio-edit-overlay svg')));
      },
      leave: async () => {
        await app.browser.keys([Key.Escape]);
        await eventually(() => app.browser.execute(() => !document.querySelector('.drawio-edit-overlay')));
      },
      /** The diagram's edit: the shape selected and moved one step right with the arrow key. */
      type: async () => {
        await app.browser.execute(() => {
          const graph = window.__norvaTest.drawio.current().graph;
          graph.setSelectionCells([graph.getDataModel().getCell('a')]);
        });
        await app.browser.keys([Key.ArrowRight]);
        await eventually(() => app.browser.execute(() => window.__norvaTest.drawio.current().graph.getDataModel().getCell('a').getGeometry().x === 21));
      },
    },
    code: {
      enter: async () => {
        await (await app.browser.$('.code-viewer .cm-content')).click();
        await eventually(() => app.browser.execute(() => document.activeElement?.closest('.code-viewer') !== null));
      },
      leave: async () => {
        await app.browser.keys([Key.End]);
      },
    },
  };
}

describe('one contract for every editor', () => {
  let app;
  let dir;

  before(async () => {
    dir = tempDir('norva-contract-');
    // The automatic save is turned on where a case needs it.
    app = await startSavingByHand();
  });
  after(async () => app && (await app.stop()));

  const fresh = freshFiles(() => app, () => dir);
  /** Opens a new file with `content` in a tab of its own and waits until it shows. */
  async function openFresh(content, ext = 'md') {
    const file = await fresh.open(content, (n) => `doc${n}.${ext}`);
    if (ext === 'md') await eventually(async () => (await app.browser.execute((s) => document.querySelector(s)?.textContent ?? '', READING)).includes('last line'));
    else await eventually(() => inPage(app, (_s, e) => e.code.view !== null && e.code.tabId === _s.workspace.activeId));
    return file;
  }

  const reset = () => resetPage(app);

  /** Ctrl+S, then waits until the save ran. */
  async function save() {
    const ended = await savesEnded(app.browser);
    await chord(app.browser, [Key.Ctrl], 's');
    await eventually(async () => (await savesEnded(app.browser)) > ended);
  }

  // The modes of the app the current case runs (`app` is started in `before`).
  const MODES = modesOf({ get browser() { return app.browser; } });

  for (const eol of ['lf', 'crlf']) {
    for (const mode of Object.keys(MODES)) {
      it(`${mode}, ${eol}: entering and leaving without a key changes nothing, and a save writes the same bytes`, async () => {
        await reset();
        const content = mode === 'code' ? CODE[eol] : DOC[eol];
        const file = await openFresh(content, mode === 'code' ? 'js' : 'md');
        await MODES[mode].enter();
        if (mode === 'split') assert.equal(await inPage(app, (_s, e) => e.editorStatus().undo), 0);
        assert.deepEqual(await active(app).then((a) => [a.source, a.dirty]), [content, false]);
        await MODES[mode].leave();
        assert.deepEqual(await active(app).then((a) => [a.source, a.dirty]), [content, false]);
        if (mode !== 'code') {
          await save();
          assert.equal(readFileSync(file, 'utf8'), content);
        }
        assert.equal(readFileSync(file, 'utf8'), content);
      });
    }
  }

  for (const mode of ['split', 'inline']) {
    it(`${mode}, crlf: typed on a clean tab, Ctrl+W asks first; "保存" writes it with the file's CR LF`, async () => {
      await reset();
      const file = await openFresh(DOC.crlf);
      await MODES[mode].enter();
      await MODES[mode].type(' gamma');
      await eventually(async () => (await inPage(app, (_s, e) => (e.activeMarkdownEditor() ?? e.inline.view)?.state.sliceDoc() ?? '')).includes('beta gamma'));
      await chord(app.browser, [Key.Ctrl], 'w');
      await eventually(() => inPage(app, (s) => s.workspace.closePrompt !== null));
      assert.ok(await onTop(app, '.close-confirm-modal'));
      assert.equal((await active(app)).tabs, 1);
      await clickButton(app, '.close-confirm-modal button', '保存');
      await eventually(async () => (await active(app)).tabs === 0);
      assert.equal(readFileSync(file, 'utf8'), DOC.crlf.replace('alpha beta', 'alpha beta gamma'));
    });
  }

  it('inline: a middle click on the tab of a block typed into asks first', async () => {
    await reset();
    await openFresh(DOC.lf);
    const file = await openFresh(DOC.lf);
    await MODES.inline.enter();
    await MODES.inline.type(' delta');
    // Screen coordinates of the active tab for the real middle button.
    const screen = await pageToScreen(app);
    const { x, y } = await app.browser.execute(() => {
      const r = document.querySelector('.tab.active').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    xdo('mousemove', ...screen(x, y));
    await eventually(() => app.browser.execute(() => window.__lastMove && document.elementFromPoint(...window.__lastMove)?.closest('.tab.active') !== null));
    xdo('click', 2);
    await eventually(() => onTop(app, '.close-confirm-modal'));
    await clickButton(app, '.close-confirm-modal button', '取消');
    // Cancelled: the tab stays with the typed text (the click on the question committed the block).
    assert.deepEqual(await active(app).then((a) => [a.tabs, a.dirty, a.source]), [2, true, DOC.lf.replace('alpha beta', 'alpha beta delta')]);
    await save();
    assert.equal(readFileSync(file, 'utf8'), DOC.lf.replace('alpha beta', 'alpha beta delta'));
  });

  it('inline, crlf: a cancel after an automatic save writes back what the user sees', async () => {
    await reset();
    await inPage(app, (s) => s.prefs.setPref('autoSave', true));
    const file = await openFresh(DOC.crlf);
    await MODES.inline.enter();
    await MODES.inline.type(' cancelled');
    // The automatic save wrote the block's text while it was open.
    await eventually(() => readFileSync(file, 'utf8').includes('cancelled'));
    await app.browser.keys([Key.Escape]);
    await eventually(() => inPage(app, (s) => !s.blockEditing));
    assert.equal(await app.browser.execute((s) => document.querySelector(s).textContent.includes('cancelled'), READING), false);
    assert.equal((await active(app)).dirty, true);
    await eventually(() => readFileSync(file, 'utf8') === DOC.crlf);
    // The tab is marked saved once the write's answer reaches the page, just after the file changed.
    await eventually(async () => (await active(app)).dirty === false);
  });

  for (const mode of ['split', 'inline']) {
    it(`${mode}: keys typed while a save is in flight are never taken for saved`, async () => {
      await reset();
      await inPage(app, (s) => s.prefs.setPref('autoSave', false));
      const file = await openFresh(DOC.lf);
      await MODES[mode].enter();
      await MODES[mode].type(' one');
      // Ctrl+S and the next keys in one sequence: they arrive while the write is under way.
      await app.browser.action('key').down(Key.Ctrl).down('s').up('s').up(Key.Ctrl).down('x').up('x').down('y').up('y').perform();
      await eventually(async () => (await inPage(app, (_s, e) => e.activeMarkdownEditor().state.sliceDoc())).includes(' onexy'));
      await eventually(() => readFileSync(file, 'utf8').includes(' one'));
      // Whatever the write took, the tab is unsaved exactly when its text (the editor's keys in it)
      // differs from the file.
      const shown = await inPage(app, (s) => (s.workspace.unsavedTabs(), s.workspace.text.read(s.workspace.active)));
      assert.equal((await active(app)).dirty, shown !== readFileSync(file, 'utf8'));
      await chord(app.browser, [Key.Ctrl], 'w');
      await eventually(() => onTop(app, '.close-confirm-modal'));
      await clickButton(app, '.close-confirm-modal button', '保存');
      await eventually(async () => (await active(app)).tabs === 0);
      assert.equal(readFileSync(file, 'utf8'), DOC.lf.replace('alpha beta', 'alpha beta onexy'));
    });
  }

  it('split: the first saves after opening raise no external-change banner, with the file looked at all along', async () => {
    await reset();
    await openFresh(DOC.lf);
    await MODES.split.enter();
    // The poller looks at the file back to back while the saves run.
    await inPage(app, (_s, _e, t) => {
      window.__polling = true;
      const loop = () => void t.external.pollExternalChange().finally(() => window.__polling && setTimeout(loop, 0));
      loop();
    });
    for (const word of [' first', ' second', ' third']) {
      await MODES.split.type(word);
      await save();
      assert.equal(await inPage(app, (s) => s.workspace.active.externalChange), false);
    }
    await inPage(app, () => (window.__polling = false));
    await inPage(app, (_s, _e, t) => t.external.pollExternalChange());
    assert.deepEqual(await inPage(app, (s) => [s.workspace.active.externalChange, s.workspace.active.dirty]), [false, false]);
    assert.equal(await inPage(app, (s) => s.workspace.active.pendingMtime), null);
  });

  it('diagram: the open editor keeps every key; a close right after a change asks, and the change is on disk after "保存"', async () => {
    await reset();
    await openFresh(DOC.lf);
    const file = await openFresh(DOC.crlf);
    await MODES.diagram.enter();
    await app.browser.execute(() => {
      const graph = window.__norvaTest.drawio.current().graph;
      graph.setSelectionCells([graph.getDataModel().getCell('a')]);
    });
    const before = await inPage(app, (s) => [s.workspace.activeId, s.workspace.tabs.length, s.workspace.inlineMode]);
    // Keys of the page behind: switching tabs, split editing, in-place editing, closing.
    await chord(app.browser, [Key.Ctrl], Key.Tab);
    await chord(app.browser, [Key.Ctrl], Key.F3);
    await chord(app.browser, [], Key.F2);
    await chord(app.browser, [Key.Ctrl], 'w');
    // A key the editor takes moves the shape: every key before it was handled.
    await app.browser.keys([Key.ArrowRight]);
    await eventually(() => app.browser.execute(() => window.__norvaTest.drawio.current().graph.getDataModel().getCell('a').getGeometry().x === 21));
    assert.deepEqual(await inPage(app, (s) => [s.workspace.activeId, s.workspace.tabs.length, s.workspace.inlineMode]), before);
    assert.equal(await inPage(app, (s) => s.workspace.active.mode), 'read');
    assert.equal(await inPage(app, (s) => s.workspace.closePrompt), null);
    // Whatever decides on the tab's text reads it first: the change still waiting for its
    // write-back delay counts (closing asks).
    await inPage(app, (s) => s.workspace.requestCloseTab(s.workspace.activeId));
    assert.equal(await inPage(app, (s) => s.workspace.closePrompt?.fileName ?? null), path.basename(file));
    assert.match(await inPage(app, (s) => s.workspace.active.source), /x="21"/);
    await inPage(app, (s) => s.workspace.answerClosePrompt('cancel'));
    await MODES.diagram.leave();
    await chord(app.browser, [Key.Ctrl], 'w');
    await eventually(() => onTop(app, '.close-confirm-modal'));
    await clickButton(app, '.close-confirm-modal button', '保存');
    await eventually(async () => (await active(app)).tabs === 1);
    const written = readFileSync(file, 'utf8');
    assert.match(written, /x="21"/);
    // Every line the write-back added ends as the file's lines do.
    assert.equal(/[^\r]\n/.test(written), false);
  });

  /** Focus, Tab, Shift+Tab, Enter and Escape on the open question, as a keyboard user works it. */
  const focused = () => app.browser.execute(() => (document.activeElement?.closest('[role="dialog"]') ? document.activeElement.textContent.trim() : null));

  it('the close question over the image viewer is on top and works from the keyboard; Escape cancels only the question', async () => {
    await reset();
    const file = await openPictures(app, fresh.folder());
    // An unsaved edit (a find panel open behind everything), then the viewer.
    await inPage(app, (s) => s.workspace.text.edit(s.workspace.active, (t) => t.replace('last line', 'last line edited')));
    await chord(app.browser, [Key.Ctrl], 'f');
    await eventually(() => app.browser.execute(() => !!document.querySelector('.find-panel')));
    await (await app.browser.$(`${READING} img`)).click();
    await eventually(() => app.browser.$('.lightbox-img').isExisting());
    // The page's keys defer to the viewer (Ctrl+W closes nothing behind it): the native menu closes the tab.
    await nativeMenu('file_close');
    await eventually(() => onTop(app, '.close-confirm-modal'));
    for (const label of ['保存', '不保存', '取消']) assert.ok(await onTop(app, `.close-confirm-modal button:nth-child(${['保存', '不保存', '取消'].indexOf(label) + 1})`), label);
    // The safe answer has the focus; Tab and Shift+Tab go round the buttons.
    assert.equal(await focused(), '取消');
    await app.browser.keys([Key.Tab]);
    assert.equal(await focused(), '保存');
    await app.browser.keys([Key.Tab]);
    assert.equal(await focused(), '不保存');
    await chord(app.browser, [Key.Shift], Key.Tab);
    await chord(app.browser, [Key.Shift], Key.Tab);
    assert.equal(await focused(), '取消');
    // Escape cancels the question and nothing behind it.
    await app.browser.keys([Key.Escape]);
    await eventually(() => app.browser.execute(() => !document.querySelector('.close-confirm-modal')));
    assert.deepEqual(
      await app.browser.execute(() => [!!document.querySelector('.lightbox-img'), !!document.querySelector('.find-panel')]),
      [true, true],
    );
    assert.deepEqual(await active(app).then((a) => [a.tabs, a.dirty]), [1, true]);
    // Asked again: Tab to "保存", Enter saves and closes.
    await nativeMenu('file_close');
    await eventually(() => onTop(app, '.close-confirm-modal'));
    await app.browser.keys([Key.Tab]);
    await app.browser.keys([Key.Enter]);
    await eventually(async () => (await active(app)).tabs === 0);
    assert.equal(readFileSync(file, 'utf8'), '# Pictures\n\n![pic](pic.png)\n\nlast line edited\n');
  });

  for (const mode of ['split', 'inline']) {
    it(`${mode}: Alt+Up moves the line and leaves the menu bar alone; Ctrl+H opens the editor's own replace`, async () => {
      await reset();
      await openFresh(DOC.lf);
      await MODES[mode].enter();
      if (mode === 'split') await MODES.split.type('');
      await chord(app.browser, [Key.Alt], Key.ArrowUp);
      // Typed right after: the letter lands in the editor, no menu opens.
      await typeText(app.browser, 'q');
      const text = () =>
        inPage(app, (_s, e) => (e.activeMarkdownEditor() ?? e.inline.view)?.state.sliceDoc() ?? null);
      await eventually(async () => (await text())?.includes('q'));
      assert.equal(await app.browser.execute(() => !!document.querySelector('.menubar-dropdown')), false);
      if (mode === 'split') assert.match(await text(), /^# Title\nalpha betaq\n\n/);
      await chord(app.browser, [Key.Ctrl], 'h');
      await eventually(() => app.browser.execute(() => document.activeElement?.matches('.cm-search input[name=replace]') === true));
      assert.equal(await app.browser.execute(() => !!document.querySelector('.find-panel')), false);
    });
  }

  /** The native menu's item `id` clicked (the tray and the hidden menu send the same event). */
  const nativeMenu = (id) => app.invoke('plugin:event|emit', { event: 'menu_event', payload: id });

  for (const answer of ['保存', '不保存']) {
    it(`diagram: its tab closed from the native menu with a change waiting; "${answer}" from the keyboard closes the editor with the tab`, async () => {
      await reset();
      await openFresh(DOC.lf);
      const file = await openFresh(DOC.crlf);
      await MODES.diagram.enter();
      await MODES.diagram.type();
      await nativeMenu('file_close');
      // The question shows above the editor and takes the keys: Shift+Tab from "取消" reaches "不保存".
      await eventually(() => onTop(app, '.close-confirm-modal'));
      assert.equal(await focused(), '取消');
      if (answer === '保存') {
        await app.browser.keys([Key.Tab]);
      } else {
        await chord(app.browser, [Key.Shift], Key.Tab);
      }
      assert.equal(await focused(), answer);
      await app.browser.keys([Key.Enter]);
      await eventually(async () => (await active(app)).tabs === 1);
      await eventually(() => app.browser.execute(() => !document.querySelector('.drawio-edit-overlay')));
      // The other tab shows, untouched, and no write-back was tried into it.
      assert.deepEqual(await inPage(app, (s, _e, t) => [s.errorText, t.drawio.current(), s.workspace.active.source, s.workspace.active.dirty]), ['', null, DOC.lf, false]);
      assert.equal(readFileSync(file, 'utf8'), answer === '保存' ? withShapeAt(21, 20) : DOC.crlf);
    });
  }

  for (const mode of ['split', 'inline']) {
    it(`${mode}: after a question is cancelled from the keyboard the keys go on into the editor`, async () => {
      await reset();
      const file = await openFresh(DOC.crlf);
      await MODES[mode].enter();
      await MODES[mode].type(' one');
      await chord(app.browser, [Key.Ctrl], 'w');
      await eventually(() => onTop(app, '.close-confirm-modal'));
      await app.browser.keys([Key.Escape]);
      await eventually(() => app.browser.execute(() => !document.querySelector('.close-confirm-modal')));
      await typeText(app.browser, ' two');
      const editorText = () => inPage(app, (_s, e) => (e.activeMarkdownEditor() ?? (e.inline.isOpen ? e.inline.view : null))?.state.sliceDoc() ?? null);
      await eventually(async () => (await editorText())?.includes('beta one two'));
      await save();
      assert.equal(readFileSync(file, 'utf8'), DOC.crlf.replace('alpha beta', 'alpha beta one two'));
    });
  }

  for (const mode of ['split', 'inline']) {
    it(`${mode}: the overwrite question answered from the keyboard gives the keys back to the editor`, async () => {
      await reset();
      const file = await openFresh(DOC.crlf);
      await MODES[mode].enter();
      await MODES[mode].type(' mine');
      // Another program writes the file meanwhile.
      writeFileSync(file, 'theirs\r\n');
      utimesSync(file, new Date(), new Date(Date.now() + 60000));
      await chord(app.browser, [Key.Ctrl], 's');
      await eventually(() => onTop(app, '.reload-question'));
      assert.equal(await focused(), '否');
      await chord(app.browser, [Key.Shift], Key.Tab);
      assert.equal(await focused(), '是');
      await app.browser.keys([Key.Enter]);
      await eventually(() => readFileSync(file, 'utf8') !== 'theirs\r\n');
      await typeText(app.browser, ' more');
      await save();
      assert.equal(readFileSync(file, 'utf8'), DOC.crlf.replace('alpha beta', 'alpha beta mine more'));
    });
  }

  it('split, crlf: a pasted image is stored and its link saved with the file\'s line ends', async () => {
    await reset();
    const file = await openFresh(DOC.crlf);
    await MODES.split.enter();
    await MODES.split.type('');
    await app.browser.executeAsync((b64, done) => {
      const blob = new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/png' });
      void navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]).then(() => done());
    }, solidPng(8, 8).toString('base64'));
    await chord(app.browser, [Key.Ctrl], 'v');
    const link = await eventually(async () => /!\[图片\]\(assets\/image-\d{8}-\d{6}\.png\)/.exec((await active(app)).source)?.[0]);
    assert.equal((await active(app)).dirty, true);
    await save();
    assert.equal(readFileSync(file, 'utf8'), DOC.crlf.replace('alpha beta', `alpha beta${link}`));
    assert.equal(readFileSync(path.join(path.dirname(file), link.slice('![图片]('.length, -1))).subarray(1, 4).toString(), 'PNG');
    assert.equal((await active(app)).dirty, false);
  });

  for (const mode of ['split', 'inline', 'diagram']) {
    it(`${mode}, crlf: the first save after opening writes exactly what the editor shows`, async () => {
      await reset();
      const file = await openFresh(DOC.crlf);
      await MODES[mode].enter();
      let expected;
      if (mode === 'diagram') {
        await MODES.diagram.type();
        await MODES.diagram.leave();
        expected = withShapeAt(21, 20);
      } else {
        await MODES[mode].type(' saved');
        expected = DOC.crlf.replace('alpha beta', 'alpha beta saved');
      }
      await save();
      assert.equal(readFileSync(file, 'utf8'), expected);
      assert.equal((await active(app)).dirty, false);
    });
  }
});

describe('"不保存退出" with an unsaved tab in another window', () => {
  it('the next start brings back no draft of it, and the file stays as it was', async () => {
    const dir = tempDir('norva-discard-');
    const dataDir = tempDir('norva-discard-data-');
    const a = path.join(dir, 'a.md');
    const b = path.join(dir, 'b.md');
    writeFileSync(a, '# Title a\n');
    writeFileSync(b, '# Title b\n\n- [ ] one\n');
    let app = await startApp({ args: [a], dataDir });
    try {
      await eventually(() => inPage(app, (s) => s.started && s.workspace.tabs.length === 1));
      // The other window's edit stays unsaved until the question.
      await inPage(app, (s) => s.prefs.setPref('autoSave', false));
      const mainHandle = await app.browser.getWindowHandle();
      const known = await app.browser.getWindowHandles();
      await app.invoke('open_file_in_new_window', { path: b });
      const handle = await eventually(async () => (await app.browser.getWindowHandles()).find((h) => !known.includes(h)));
      await app.browser.switchToWindow(handle);
      await eventually(() => inPage(app, (s) => s.started && s.workspace.active?.fileName === 'b.md'));
      await eventually(async () => !!(await app.browser.$(`${READING} input.task-checkbox`).isExisting()));
      await (await app.browser.$(`${READING} input.task-checkbox`)).click();
      await eventually(() => inPage(app, (s) => s.workspace.active.dirty));
      await app.browser.switchToWindow(mainHandle);
      await app.browser.$('.win-close').click();
      await eventually(() => onTop(app, '.close-confirm-modal'));
      assert.match(await app.browser.execute(() => document.querySelector('.close-confirm-modal').textContent), /有 1 个标签有未保存的修改/);
      await clickButton(app, '.close-confirm-modal button', '不保存退出').catch(() => {});
      await appEnded(app);
    } finally {
      await app.stop();
    }
    app = await startApp({ args: [b], dataDir });
    try {
      await eventually(() => inPage(app, (s) => s.started && s.workspace.tabs.some((t) => t.fileName === 'b.md')));
      // The preference written before the quit is there: the stored data was read.
      assert.equal(await inPage(app, (s) => s.prefs.prefs.autoSave), false);
      const drafts = await app.browser.execute(() => localStorage.getItem('velloran.drafts'));
      assert.equal((drafts ?? '').includes('[x] one'), false, drafts);
      const tab = await inPage(app, (s) => {
        const t = s.workspace.tabs.find((x) => x.fileName === 'b.md');
        return [t.source, t.dirty];
      });
      assert.deepEqual(tab, ['# Title b\n\n- [ ] one\n', false]);
      assert.equal(readFileSync(b, 'utf8'), '# Title b\n\n- [ ] one\n');
    } finally {
      await app.stop();
    }
  });
});

describe('quitting with text typed into an editor', () => {
  for (const mode of ['split', 'inline', 'diagram']) {
    it(`${mode}, crlf: the quit question counts the typed text; "保存并退出" from the keyboard writes it with the file's line ends`, async () => {
      const file = path.join(tempDir('norva-quit-typed-'), 'typed.md');
      writeFileSync(file, DOC.crlf);
      const app = await startApp({ args: [file] });
      try {
        await eventually(() => inPage(app, (s) => s.started && s.workspace.active?.fileName === 'typed.md'));
        await eventually(async () => (await app.browser.execute((s) => document.querySelector(s)?.textContent ?? '', READING)).includes('last line'));
        await inPage(app, (s) => s.prefs.setPref('autoSave', false));
        const modes = modesOf(app);
        await modes[mode].enter();
        await modes[mode].type(' quit');
        // The diagram editor covers the window's own close button: the native menu quits.
        if (mode === 'diagram') await app.invoke('plugin:event|emit', { event: 'menu_event', payload: 'file_quit' });
        else await app.browser.$('.win-close').click();
        await eventually(() => onTop(app, '.close-confirm-modal'));
        assert.match(await app.browser.execute(() => document.querySelector('.close-confirm-modal').textContent), /有 1 个标签有未保存的修改/);
        // Round the buttons from the focused one to "保存并退出", then Enter.
        for (let i = 0; i < 4 && (await app.browser.execute(() => document.activeElement?.textContent.trim())) !== '保存并退出'; i++) await app.browser.keys([Key.Tab]);
        await app.browser.keys([Key.Enter]).catch(() => {});
        await appEnded(app);
        assert.equal(readFileSync(file, 'utf8'), mode === 'diagram' ? withShapeAt(21, 20) : DOC.crlf.replace('alpha beta', 'alpha beta quit'));
      } finally {
        await app.stop();
      }
    });
  }
});

describe('every surface over the page owns the keys and clicks; every reader of the text takes what was typed', () => {
  let app;
  let dir;
  let screen;
  /** Presses keys on the app's window as the keyboard does. */
  const key = (...keys) => xdo('key', '--delay', 40, ...keys);

  before(async () => {
    dir = tempDir('norva-surfaces-');
    app = await startSavingByHand({ autoOpenAfterExport: false });
    // The pointer rests over the window: the window has the keyboard.
    screen = await pageToScreen(app);
  });
  after(async () => app && (await app.stop()));

  const fresh = freshFiles(() => app, () => dir);
  /** Opens a new file with `content` in a tab of its own and waits until it shows. */
  async function openFresh(content, name = 'doc.md') {
    const file = await fresh.open(content, () => name);
    await eventually(async () => (await app.browser.execute((s) => document.querySelector(s)?.textContent ?? '', READING)).includes('last line'));
    return file;
  }

  const reset = () => resetPage(app);

  /** What the keys behind a surface could have changed. */
  const pageState = () =>
    inPage(app, (s, e) => ({
      active: s.workspace.activeId,
      tabs: s.workspace.tabs.length,
      source: s.workspace.active?.source,
      dirty: s.workspace.active?.dirty,
      mode: s.workspace.active?.mode,
      inline: s.workspace.inlineMode,
      block: s.blockEditing,
      editor: (e.activeMarkdownEditor() ?? null)?.state.sliceDoc() ?? null,
      ink: s.inkMode,
      find: !!document.querySelector('.find-panel'),
      menu: !!document.querySelector('.context-menu'),
      prompt: s.workspace.closePrompt !== null,
    }));

  /** Clicks with a real button at a point of the page. */
  const clickAt = async (px, py, button) => {
    // The pointer moves in whole pixels.
    const [x, y] = [Math.round(px), Math.round(py)];
    xdo('mousemove', ...screen(x, y));
    await eventually(() => app.browser.execute((cx, cy) => window.__lastMove?.[0] === cx && window.__lastMove?.[1] === cy, x, y));
    xdo('click', button);
  };

  /** A right-click at a point, and the page has handled it. */
  const rightClickAt = async (x, y) => {
    const seen = await app.browser.execute(() => {
      if (window.__menuClicks === undefined) {
        window.__menuClicks = 0;
        window.addEventListener('contextmenu', () => window.__menuClicks++, true);
      }
      return window.__menuClicks;
    });
    await clickAt(x, y, 3);
    await eventually(() => app.browser.execute((n) => window.__menuClicks > n, seen));
    await framesDrawn(app);
  };

  // Each surface: how a user opens it, its dimmed backdrop (null: it covers the window itself).
  const menu = (id) => () => inPage(app, (s, _e, _t, name) => void s.menuCommand(name), id);
  const SURFACES = {
    settings: { open: () => key('ctrl+comma'), shown: '.settings-modal', backdrop: '.settings-overlay' },
    about: { open: menu('help_about'), shown: '.about-modal', backdrop: '.about-overlay' },
    feedback: { open: menu('help_feedback'), shown: '.feedback-modal', backdrop: '.feedback-overlay' },
    shortcuts: { open: menu('help_shortcuts'), shown: '.shortcuts-modal', backdrop: '.shortcuts-overlay' },
    themes: { open: () => inPage(app, (_s, _e, t) => t.themes.openThemeDialog()), shown: '.theme-dialog', backdrop: '.theme-dialog-overlay' },
    comparePicker: { open: menu('view_diff'), shown: '.compare-picker', backdrop: '.picker-overlay' },
    busy: { open: () => inPage(app, (s) => (s.busy.pdf = true)), shown: '.pdf-export-overlay', backdrop: '.pdf-export-overlay' },
  };
  const MODES_HERE = {
    reading: async () => {},
    split: async () => {
      await chord(app.browser, [Key.Ctrl], Key.F3);
      await eventually(() => inPage(app, (_s, e) => e.activeMarkdownEditor() !== null));
      const { x, y } = await app.browser.execute(() => {
        const line = [...document.querySelectorAll('#editor-host .cm-line')].find((l) => l.textContent === 'alpha beta');
        const r = line.getBoundingClientRect();
        return { x: r.left + 40, y: r.top + r.height / 2 };
      });
      await clickAt(x, y, 1);
      await eventually(() => app.browser.execute(() => document.activeElement?.closest('#editor-host .cm-editor') !== null));
    },
    inline: async () => {
      await chord(app.browser, [], Key.F2);
      await eventually(() => inPage(app, (s) => s.workspace.inlineMode));
      await (await app.browser.$(`${READING} [data-block-type][data-src-start="2"]`)).click();
      await eventually(() => app.browser.execute(() => document.activeElement?.closest('.inline-editing .cm-editor') !== null));
    },
  };

  for (const [name, surface] of Object.entries(SURFACES)) {
    for (const [mode, enter] of Object.entries(MODES_HERE)) {
      it(`${name} over ${mode}: editing, tab and mode keys, a letter and a right-click on its backdrop change nothing behind it`, async () => {
        await reset();
        await openFresh(DOC.lf, 'other.md');
        const file = await openFresh(DOC.lf);
        await enter();
        const before = await pageState();
        await surface.open();
        await eventually(() => onTop(app, surface.shown));
        key('BackSpace', 'BackSpace', 'BackSpace', 'Return', 'alt+Up', 'ctrl+Tab', 'F2', 'ctrl+w', 'x');
        await keysHandled(app.browser);
        // A right-click on the backdrop, away from the box.
        const { x, y } = await app.browser.execute((sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return { x: r.left + 6, y: r.bottom - 6 };
        }, surface.backdrop);
        await rightClickAt(x, y);
        assert.equal(await onTop(app, surface.shown), true);
        assert.deepEqual(await pageState(), before);
        await reset();
        assert.equal(readFileSync(file, 'utf8'), DOC.lf);
      });
    }
  }

  /** Opens a document with a picture and the image viewer on it. */
  async function viewerOpen() {
    await reset();
    await openFresh(DOC.lf, 'other.md');
    await openPictures(app, fresh.folder());
    await (await app.browser.$(`${READING} img`)).click();
    await eventually(() => app.browser.$('.lightbox-img').isExisting());
  }

  it('the image viewer: Ctrl+Tab, F2, D, Ctrl+F3 and Ctrl+F do nothing behind it', async () => {
    await viewerOpen();
    const before = await pageState();
    key('ctrl+Tab', 'F2', 'd', 'ctrl+F3', 'ctrl+f');
    await keysHandled(app.browser);
    assert.deepEqual(await pageState(), before);
    assert.equal(await onTop(app, '.lightbox-img'), true);
  });

  it('the image viewer: Escape with its menu open closes the menu only, the next one the viewer', async () => {
    await viewerOpen();
    const { x, y } = await app.browser.execute(() => {
      const r = document.querySelector('.lightbox-img').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await rightClickAt(x, y);
    await eventually(() => onTop(app, '.image-lightbox .context-menu'));
    key('Escape');
    await keysHandled(app.browser);
    assert.deepEqual(await app.browser.execute(() => [!!document.querySelector('.image-lightbox .context-menu'), !!document.querySelector('.lightbox-img')]), [false, true]);
    key('Escape');
    await eventually(() => app.browser.execute(() => !document.querySelector('.lightbox-img')));
  });

  it('a page context menu closes before Ctrl+Tab switches the tab', async () => {
    await reset();
    await openFresh(DOC.lf, 'other.md');
    await openFresh(DOC.lf);
    const before = await pageState();
    const { x, y } = await app.browser.execute((s) => {
      const r = document.querySelector(`${s} [data-src-start="2"]`).getBoundingClientRect();
      return { x: r.left + 20, y: r.top + r.height / 2 };
    }, READING);
    await rightClickAt(x, y);
    await eventually(() => onTop(app, '.body-context-menu'));
    key('ctrl+Tab');
    await eventually(async () => (await pageState()).active !== before.active);
    await framesDrawn(app);
    assert.equal(await app.browser.execute(() => !!document.querySelector('.context-menu')), false);
  });

  // Exports and print right after typing (print last: its preview opens windows of its own).
  /** Types a word in `mode`, then asks at once for the PDF or the print preview: the word is in it. */
  async function afterTyping(mode, kind, command) {
    await reset();
    const file = await openFresh(DOC.lf);
    await MODES_HERE[mode]();
    key('End');
    xdo('type', '--delay', 20, ' typedword');
    // The editor has the word; the command comes at once (the preview still waits for a pause).
    await eventually(async () => (await inPage(app, (_s, e) => e.activeMarkdownEditor()?.state.sliceDoc() ?? '')).includes('typedword'));
    if (kind === 'PDF') {
      const target = path.join(path.dirname(file), 'out.pdf');
      await app.invoke('plugin:test|push_dialog_answer', { answer: target });
      await app.invoke('plugin:event|emit', { event: 'menu_event', payload: command });
      await eventually(async () => existsSync(target) && (await inPage(app, (s) => !s.busy.pdf)));
      assert.equal(await inPage(app, (s) => s.errorText), '');
      assert.match(execFileSync('pdftotext', [target, '-'], { encoding: 'utf8' }), /alpha beta typedword/);
    } else {
      await app.invoke('plugin:event|emit', { event: 'menu_event', payload: command });
      const shown = await eventually(async () => (await app.invoke('plugin:test|print_preview', { script: 'return document.body.innerText' }).catch(() => null))?.script);
      assert.match(shown, /alpha beta typedword/);
      // The preview and its print dialog close, as with the preview's close control: the preview
      // window holds the keyboard while it is up. There is no window manager to give the keyboard
      // back to the document's window when the preview goes, so the test gives it back as one would.
      await app.invoke('plugin:test|print_preview', { close: true });
      await eventually(async () => (await app.invoke('plugin:test|print_preview', {})) === null);
      // The document window ends up the only one shown.
      const windows = await windowsFound(['--onlyvisible', '--pid', String(app.pid())], (ids) => ids.length === 1);
      xdo('windowfocus', windows[0]);
      await eventually(() => app.browser.execute(() => document.hasFocus()));
    }
    // The document behind is as typed, and nothing was written.
    assert.equal(readFileSync(file, 'utf8'), DOC.lf);
  }
  for (const mode of ['split', 'inline']) {
    it(`${mode}: PDF right after a typed word carries the word`, () => afterTyping(mode, 'PDF', 'export_pdf'));
  }

  it('inline: Ctrl+S then Escape keeps the saved text, on disk after the next automatic save too', async () => {
    await reset();
    const file = await openFresh(DOC.lf);
    await MODES_HERE.inline();
    key('End');
    xdo('type', '--delay', 20, ' saved');
    await eventually(async () => (await inPage(app, (_s, e) => e.inline.view?.state.sliceDoc() ?? '')).includes('saved'));
    const ended = await savesEnded(app.browser);
    key('ctrl+s');
    await eventually(async () => (await savesEnded(app.browser)) > ended);
    const saved = DOC.lf.replace('alpha beta', 'alpha beta saved');
    assert.equal(readFileSync(file, 'utf8'), saved);
    key('Escape');
    await eventually(() => inPage(app, (s) => !s.blockEditing));
    await eventually(async () => (await app.browser.execute((s) => document.querySelector(s).textContent, READING)).includes('alpha beta saved'));
    assert.deepEqual(await pageState().then((p) => [p.source, p.dirty]), [saved, false]);
    // The automatic save's write (a silent save of the tab) keeps the file as saved.
    await inPage(app, (s) => s.workspace.saveActiveTab(true));
    assert.equal(readFileSync(file, 'utf8'), saved);
  });

  it('the Edit menu follows the open block: undo and insert date, in the page menu and the native menu', async () => {
    await reset();
    await openFresh(DOC.lf);
    await MODES_HERE.inline();
    key('End');
    xdo('type', '--delay', 20, ' undoable');
    await eventually(async () => (await inPage(app, (_s, e) => e.inline.status.undo)) > 0);
    const native = async (id) => (await app.invoke('plugin:test|menu_state', { id })).item.enabled;
    await eventually(async () => (await native('edit_undo')) && (await native('edit_insert_date')));
    // The in-window menu opened from the keyboard: the block stays open.
    key('alt+e');
    await eventually(() => app.browser.execute(() => !!document.querySelector('.menubar-dropdown')));
    const rows = await app.browser.execute(() =>
      Object.fromEntries([...document.querySelectorAll('.menubar-dropdown .menubar-row')].map((r) => [r.querySelector('.menubar-label').textContent, r.classList.contains('disabled')])),
    );
    assert.deepEqual([rows['撤销'], rows['插入当前日期']], [false, false]);
    assert.equal(await inPage(app, (s) => s.blockEditing), true);
    key('Escape');
  });
  for (const mode of ['split', 'inline']) {
    it(`${mode}: print right after a typed word carries the word`, () => afterTyping(mode, 'print', 'file_print'));
  }

});

describe('a draft recovered over a file another program changed', () => {
  it('shows the change banner and writes nothing until the user chooses', async () => {
    const file = path.join(tempDir('norva-draft-over-'), 'doc.md');
    const dataDir = tempDir('norva-draft-over-data-');
    writeFileSync(file, DOC.lf);
    let app = await startApp({ args: [file], dataDir });
    try {
      await eventually(() => inPage(app, (s) => s.started && s.workspace.active?.fileName === 'doc.md'));
      await eventually(async () => (await app.browser.execute((s) => document.querySelector(s)?.textContent ?? '', READING)).includes('last line'));
      await inPage(app, (s) => s.prefs.setPref('autoSave', true));
      const modes = modesOf(app);
      await modes.split.enter();
      await modes.split.type(' mine');
      // The automatic save wrote the typed text; then another program rewrites the file.
      await eventually(() => readFileSync(file, 'utf8').includes('mine'));
      await modes.split.type(' more');
      writeFileSync(file, 'theirs\n');
      // A time of its own, older than any draft kept from now on (a draft older than its file is stale).
      utimesSync(file, new Date(Date.now() - 60000), new Date(Date.now() - 60000));
      // The automatic save holds back, shows the banner and keeps a draft; the draft reaches disk.
      await eventually(() => inPage(app, (s) => s.workspace.active.externalChange));
      await app.stored('alpha beta mine more');
      process.kill(app.pid(), 'SIGKILL');
    } finally {
      await app.stop();
    }
    app = await startApp({ args: [file], dataDir });
    try {
      await eventually(() => inPage(app, (s) => s.started && s.workspace.active?.source.includes('alpha beta mine more')));
      assert.equal(await inPage(app, (s) => s.workspace.active.dirty), true);
      // The automatic save's next tick (or the check for changes) finds the change: the banner.
      await eventually(() => inPage(app, (s) => s.workspace.active.externalChange));
      await eventually(() => onTop(app, '.external-banner'));
      // Two more ticks of the automatic save (each keeps the draft first): the file is still theirs.
      await inPage(app, (s) => {
        window.__keeps = 0;
        const keep = s.drafts.keep.bind(s.drafts);
        s.drafts.keep = (...args) => (window.__keeps++, keep(...args));
      });
      await eventually(() => app.browser.execute(() => window.__keeps >= 2));
      assert.equal(readFileSync(file, 'utf8'), 'theirs\n');
    } finally {
      await app.stop();
    }
  });
});

describe('the active tab under the open diagram editor', () => {
  let app;
  let dir;
  before(async () => {
    dir = tempDir('norva-diagram-switch-');
    app = await startSavingByHand();
  });
  after(async () => app && (await app.stop()));

  for (const [route, event] of [['a second launch with a file', 'open-file-in-tab'], ['the tray\'s recent file', 'tray-open-recent']]) {
    it(`${route}: the editor closes with its change written back, then the new tab is active`, async () => {
      await inPage(app, (s) => {
        window.__norvaTest.drawio.current()?.discard();
        for (const tab of [...s.workspace.tabs]) s.workspace.closeTab(tab.id);
      });
      const folder = tempDir('norva-diagram-switch-case-');
      const file = path.join(folder, 'diagram.md');
      const other = path.join(folder, 'other.md');
      writeFileSync(file, DOC.crlf);
      writeFileSync(other, '# Other\n');
      await openInTab(app, file);
      const modes = modesOf(app);
      await modes.diagram.enter();
      await modes.diagram.type();
      // The file comes from outside the page, as the native side forwards it.
      await app.invoke('plugin:event|emit', { event, payload: other });
      await eventually(() => inPage(app, (s) => s.workspace.active?.fileName === 'other.md'));
      await eventually(() => app.browser.execute(() => !document.querySelector('.drawio-edit-overlay')));
      assert.equal(await inPage(app, (_s, _e, t) => t.drawio.current()), null);
      const tabs = await inPage(app, (s) => s.workspace.tabs.map((t) => [t.fileName, t.source, t.dirty]));
      assert.deepEqual(tabs, [['diagram.md', withShapeAt(21, 20), true], ['other.md', '# Other\n', false]]);
      assert.equal(readFileSync(other, 'utf8'), '# Other\n');
      assert.equal(readFileSync(file, 'utf8'), DOC.crlf);
    });
  }
});

describe('the tray\'s "退出" with typed text', () => {
  for (const autoSave of [true, false]) {
    it(`automatic save ${autoSave ? 'on' : 'off'}: the typed text comes back at the next start, the file untouched`, async () => {
      const file = path.join(tempDir('norva-tray-quit-'), 'doc.md');
      const dataDir = tempDir('norva-tray-quit-data-');
      writeFileSync(file, DOC.lf);
      let app = await startApp({ args: [file], dataDir });
      try {
        await eventually(() => inPage(app, (s) => s.started && s.workspace.active?.fileName === 'doc.md'));
        await eventually(async () => (await app.browser.execute((s) => document.querySelector(s)?.textContent ?? '', READING)).includes('last line'));
        // Written before the typing, so the automatic save (when on) has nothing of it yet.
        await inPage(app, (s, _e, _t, on) => s.prefs.setPref('autoSave', on), autoSave);
        const modes = modesOf(app);
        await modes.split.enter();
        await modes.split.type(' trayquit');
        await eventually(async () => (await inPage(app, (_s, e) => e.activeMarkdownEditor().state.sliceDoc())).includes('trayquit'));
        await app.invoke('plugin:test|tray_click', { id: 'tray-quit' }).catch(() => {});
        await appEnded(app);
      } finally {
        await app.stop();
      }
      const typed = DOC.lf.replace('alpha beta', 'alpha beta trayquit');
      // The quit wrote nothing itself (an automatic save may have come first).
      assert.ok([DOC.lf, ...(autoSave ? [typed] : [])].includes(readFileSync(file, 'utf8')));
      const onDisk = readFileSync(file, 'utf8');
      app = await startApp({ args: [file], dataDir });
      try {
        await eventually(() => inPage(app, (s) => s.started && s.workspace.active?.source.includes('alpha beta trayquit')));
        assert.deepEqual(await inPage(app, (s) => [s.workspace.active.source, s.workspace.active.dirty]), [typed, onDisk !== typed]);
      } finally {
        await app.stop();
      }
    });
  }
});
