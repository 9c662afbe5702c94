// Find and replace in the reading view and the folder search panel, through the real app:
// keys as WebDriver key actions, highlights read from the page's highlight registry.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { chord, eventually, startApp, tempDir, typeText } from './harness.mjs';

const inShell = (app, fn, ...args) =>
  app.browser.execute(new Function('...a', `const t = window.__norvaTest; return (${fn})(t, ...a);`), ...args);
const text = (app, selector) => app.browser.execute((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);
const open = (app, p) => inShell(app, (t, q) => t.shell.workspace.openDocument(q), p);
const menu = (app, id) => inShell(app, (t, i) => t.shell.menuCommand(i), id);
const focusPage = (app) => app.browser.execute(() => document.activeElement?.blur());
const highlightSize = (app) => app.browser.execute(() => CSS.highlights.get('find-all')?.size ?? 0);
const setQuery = (app, query) =>
  app.browser.execute((q) => {
    const input = document.querySelector('.find-panel .find-input');
    input.value = q;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.focus();
  }, query);

const DOC = ['# Apples', '', 'apple one, apple two.', '', 'An **app**le split by bold.', '', 'Last apple.', ''].join('\n');

describe('find and replace', () => {
  let app;
  let dir;
  let dataDir;
  let doc;

  before(async () => {
    dir = tempDir('norva-find-');
    dataDir = tempDir('norva-data-');
    doc = path.join(dir, 'doc.md');
    writeFileSync(doc, DOC);
    app = await startApp({ dataDir });
    // A save drops the replace-all's undo: the automatic save would, whenever its tick came.
    await inShell(app, (t) => t.shell.prefs.setPref('autoSave', false));
    await open(app, doc);
    await eventually(() => text(app, 'article.markdown-body:not(.hidden) h1'));
  });
  after(async () => app && (await app.stop()));

  it('Ctrl+F opens find; the count equals the highlights and search_next cycles; a word split by bold is not found', async () => {
    await focusPage(app);
    await chord(app.browser, [Key.Ctrl], 'f');
    await eventually(() => app.browser.execute(() => document.activeElement?.classList.contains('find-input')));
    await typeText(app.browser, 'apple');
    // "Apples" in the heading, two in the first line, "Last apple"; the bold-split one is not.
    await eventually(async () => (await text(app, '.find-count')) === '1 / 4');
    assert.equal(await highlightSize(app), 4);
    await menu(app, 'search_next');
    assert.equal(await text(app, '.find-count'), '2 / 4');
    for (let i = 0; i < 3; i++) await menu(app, 'search_next');
    assert.equal(await text(app, '.find-count'), '1 / 4');
    await menu(app, 'search_prev');
    assert.equal(await text(app, '.find-count'), '4 / 4');
    const current = await app.browser.execute(() => [...CSS.highlights.get('find-current')].map((r) => r.toString()));
    assert.deepEqual(current, ['apple']);

    await setQuery(app, 'apple split');
    await eventually(async () => (await text(app, '.find-count')) === '无结果');
    assert.equal(await highlightSize(app), 0);
    // An unclosed group with the regex option: no match, no error.
    await app.browser.$('.find-panel .find-opt[title="正则表达式"]').click();
    await setQuery(app, 'ap(');
    await eventually(async () => (await text(app, '.find-count')) === '无结果');
    assert.equal(await inShell(app, (t) => t.shell.errorText), '');
    await app.browser.$('.find-panel .find-opt[title="正则表达式"]').click();
    await menu(app, 'search_find');
    await chord(app.browser, [], Key.Escape);
    await eventually(() => app.browser.execute(() => !document.querySelector('.find-panel')));
    assert.equal(await highlightSize(app), 0);
  });

  it('replace-all with a capture group, its undo, the stale undo and Ctrl+S', async () => {
    await menu(app, 'search_replace');
    await eventually(() => app.browser.$('.find-panel .replace-input').isExisting());
    await app.browser.$('.find-panel .find-opt[title="正则表达式"]').click();
    await setQuery(app, '(\\w+)le');
    await app.browser.execute(() => {
      const input = document.querySelector('.find-panel .replace-input');
      input.value = '[$1]';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await app.browser.$('.find-apply').click();
    const replaced = DOC.replace(/(\w+)le/gi, '[$1]');
    await eventually(async () => (await inShell(app, (t) => t.shell.workspace.active.source)) === replaced);
    assert.equal(await inShell(app, (t) => t.shell.workspace.active.dirty), true);
    await app.browser.$('.sb-undo').click();
    await eventually(async () => (await inShell(app, (t) => t.shell.workspace.active.source)) === DOC);
    assert.equal(await inShell(app, (t) => t.shell.workspace.active.dirty), false);
    await eventually(() => app.browser.execute(() => !document.querySelector('.sb-undo')));

    await app.browser.$('.find-apply').click();
    await eventually(async () => (await inShell(app, (t) => t.shell.workspace.active.source)) === replaced);
    await inShell(app, (t) => (t.shell.workspace.active.source += '\nmore'));
    await app.browser.$('.sb-undo').click();
    await eventually(async () => (await inShell(app, (t) => t.shell.errorText)) === '文档已被修改，无法撤销替换');
    await inShell(app, (t) => (t.shell.workspace.active.source = t.shell.workspace.active.source.replace(/\nmore$/, '')));
    await focusPage(app);
    await chord(app.browser, [Key.Ctrl], 's');
    await eventually(() => readFileSync(doc, 'utf8') === replaced);
    await app.browser.$('.find-panel .find-opt[title="正则表达式"]').click();
    await menu(app, 'search_find');
    await chord(app.browser, [], Key.Escape);
  });

  it('keeps a query recorded with Enter across a restart', async () => {
    await menu(app, 'search_find');
    await setQuery(app, 'Remember Me');
    await chord(app.browser, [], Key.Enter);
    await setQuery(app, 'remember me');
    await chord(app.browser, [], Key.Enter);
    assert.deepEqual(await inShell(app, (t) => t.find.history.slice(0, 1)), ['remember me']);
    await app.storedItem('velloran.findHistory');
    await app.stop();
    app = await startApp({ dataDir });
    await open(app, doc);
    await eventually(() => text(app, 'article.markdown-body:not(.hidden) h1'));
    await menu(app, 'search_find');
    await setQuery(app, '');
    await eventually(() => app.browser.execute(() => document.querySelector('.fh-item')?.textContent === 'remember me'));
    await menu(app, 'search_find');
    await chord(app.browser, [], Key.Escape);
  });
});

describe('find as the article changes', () => {
  let app;
  let doc;

  before(async () => {
    const dir = tempDir('norva-find-edit-');
    doc = path.join(dir, 'pears.md');
    writeFileSync(doc, '# Pears\n\npear one\n\nsecond pear\n');
    app = await startApp({ dataDir: tempDir('norva-find-edit-data-') });
    await inShell(app, (t) => t.shell.prefs.setPref('autoSave', false));
    await open(app, doc);
    await eventually(() => text(app, 'article.markdown-body:not(.hidden) h1'));
  });
  after(async () => app && (await app.stop()));

  it('counts the text of an in-place edit and of a change made under the open panel', async () => {
    await menu(app, 'search_find');
    await setQuery(app, 'pear');
    await eventually(async () => (await text(app, '.find-count')) === '1 / 3');
    await inShell(app, (t) => t.shell.enterInlineMode());
    await app.browser.$('.content-wrap article.markdown-body:not(.hidden) [data-src-start="2"]').click();
    await eventually(() => app.browser.execute(() => document.activeElement?.closest('.inline-editing .cm-editor') !== null));
    await chord(app.browser, [Key.Ctrl], 'a');
    await typeText(app.browser, 'pear, pear and pear');
    await chord(app.browser, [Key.Ctrl], Key.Enter);
    await eventually(async () => (await text(app, '.find-count')) === '1 / 5');
    assert.equal(await highlightSize(app), 5);
    await menu(app, 'search_next');
    assert.equal(await text(app, '.find-count'), '2 / 5');

    // A block added to the article while the panel stays open (as a note's mark or a late part
    // of a large document changes it): moving on counts it.
    await app.browser.execute(() => {
      const p = document.createElement('p');
      p.textContent = 'a last pear';
      document.querySelector('.content-wrap article.markdown-body:not(.hidden)').append(p);
    });
    await menu(app, 'search_prev');
    assert.equal(await text(app, '.find-count'), '1 / 6');
    for (let i = 0; i < 5; i++) await menu(app, 'search_next');
    assert.equal(await text(app, '.find-count'), '6 / 6');
    const current = await app.browser.execute(() => [...CSS.highlights.get('find-current')].map((r) => [r.toString(), r.startContainer.parentElement.textContent]));
    assert.deepEqual(current, [['pear', 'a last pear']]);
  });
});

describe('find in a long plain-text tab', () => {
  let app;

  before(async () => {
    const dir = tempDir('norva-find-text-');
    // One paragraph far taller than the window: a match near its end, one near its start.
    const lines = Array.from({ length: 1500 }, (_, i) => `Line ${i} of a long plain text.`);
    lines[100] += ' sentinel one';
    lines[1490] += ' sentinel two';
    const file = path.join(dir, 'long.txt');
    writeFileSync(file, lines.join('\n'));
    app = await startApp({ dataDir: tempDir('norva-find-text-data-') });
    await open(app, file);
    await eventually(() => app.browser.execute(() => (document.querySelector('.content-wrap article.markdown-body:not(.hidden)')?.textContent.length ?? 0) > 40000));
  });
  after(async () => app && (await app.stop()));

  it('shows each match it steps to in the view, not the middle of the paragraph holding it', async () => {
    const shown = () =>
      app.browser.execute(() => {
        const range = [...(CSS.highlights.get('find-current') ?? [])][0];
        const area = document.querySelector('.content-wrap').getBoundingClientRect();
        if (!range) return null;
        const box = range.getBoundingClientRect();
        return { text: range.startContainer.textContent.slice(range.startOffset - 12, range.endOffset + 4), inView: box.top >= area.top && box.bottom <= area.bottom };
      });
    await focusPage(app);
    await chord(app.browser, [Key.Ctrl], 'f');
    await eventually(() => app.browser.execute(() => document.activeElement?.classList.contains('find-input')));
    await typeText(app.browser, 'sentinel');
    await eventually(async () => (await text(app, '.find-count')) === '1 / 2');
    await chord(app.browser, [], Key.Enter);
    await eventually(async () => (await text(app, '.find-count')) === '2 / 2');
    assert.deepEqual(await eventually(shown), { text: 'plain text. sentinel two', inView: true });
    await chord(app.browser, [], Key.Enter);
    await eventually(async () => (await text(app, '.find-count')) === '1 / 2');
    assert.deepEqual(await eventually(shown), { text: 'plain text. sentinel one', inView: true });
  });
});

describe('folder search', () => {
  let app;
  let dir;
  let big;
  let huge;

  before(async () => {
    dir = tempDir('norva-dirsearch-');
    mkdirSync(path.join(dir, 'sub'));
    writeFileSync(path.join(dir, 'first.md'), '# Needle heading\n\ntext\n\nneedle again\n');
    writeFileSync(path.join(dir, 'sub', 'needle-notes.md'), 'no hit inside\n');
    writeFileSync(path.join(dir, 'sub', 'other.md'), 'a needle here\n');
    big = tempDir('norva-dirsearch-big-');
    for (let f = 0; f < 300; f++) {
      writeFileSync(path.join(big, `f${f}.md`), Array.from({ length: 40 }, (_, i) => `line ${i} needle`).join('\n'));
    }
    // Enough text that a search without a hit reads for a while.
    huge = tempDir('norva-dirsearch-huge-');
    const filler = Array.from({ length: 400 }, (_, i) => `filler line ${i} with some words in it`).join('\n');
    for (let f = 0; f < 1500; f++) writeFileSync(path.join(huge, `h${f}.md`), filler);
    app = await startApp();
    await open(app, path.join(dir, 'sub', 'other.md'));
    await eventually(() => text(app, 'article.markdown-body:not(.hidden) p'));
  });
  after(async () => app && (await app.stop()));

  // Starts a search and waits until it has finished.
  const searchIn = async (folder, query) => {
    await inShell(app, (t, f, q) => {
      t.folderSearch.folder = f;
      t.folderSearch.query = q;
      void t.folderSearch.runDirectorySearch();
    }, folder, query);
    await eventually(async () => (await inShell(app, (t) => t.folderSearch.status)) !== 'searching');
  };

  it('Ctrl+Shift+F opens the panel on the current file folder; grouped hits, counts and name hits', async () => {
    await focusPage(app);
    await chord(app.browser, [Key.Ctrl, Key.Shift], 'f');
    await eventually(() => app.browser.$('.search-panel').isExisting());
    assert.equal(await text(app, '.search-panel .sp-folder'), path.join(dir, 'sub'));
    // The field has the focus: what is typed goes into the query.
    await eventually(() => app.browser.execute(() => document.activeElement?.matches('.search-panel .search-input') ?? false));
    await typeText(app.browser, 'nee');
    assert.equal(await inShell(app, (t) => t.folderSearch.query), 'nee');
    await app.browser.$('.search-panel .sp-buttons button').isExisting();
    await searchIn(dir, 'needle');
    await eventually(() => app.browser.$('.search-group-head').isExisting());
    const heads = await app.browser.execute(() => [...document.querySelectorAll('.search-group-head')].map((h) => h.textContent.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(heads, ['▸ first.md first.md 2 处', '▸ other.md sub/other.md 1 处']);
    const names = await app.browser.execute(() => [...document.querySelectorAll('.search-file-item')].map((h) => h.innerHTML.includes('<mark>needle</mark>') && h.title));
    assert.deepEqual(names, [path.join(dir, 'sub', 'needle-notes.md')]);
  });

  it('a hit on line 1 opens its file and flashes the heading', async () => {
    await app.browser.$('.search-group-head').click();
    await app.browser.$('.search-match').click();
    await eventually(async () => (await inShell(app, (t) => t.shell.workspace.active.fileName)) === 'first.md');
    await eventually(() => app.browser.execute(() => document.querySelector('article.markdown-body:not(.hidden) h1')?.classList.contains('search-highlight')));
  });

  it('shows the limit message beyond 500 hits and keeps the newer of two overlapping searches', async () => {
    await searchIn(big, 'needle');
    await eventually(async () => (await text(app, '.search-status-warn')) === '结果过多，已显示前 500 条，请细化关键词');
    assert.ok((await app.browser.execute(() => document.querySelectorAll('.search-group-head').length)) > 0);

    // A search of the huge folder starts first and the small one replaces it. The first one's
    // replies are held until the second has been shown, then handed over: they arrive last.
    await inShell(app, (t, slow, fast) => {
      const search = t.folderSearch;
      const invoke = search.deps.invoke;
      const held = [];
      window.__heldSearch = { released: 0 };
      search.deps.invoke = (cmd, args) => {
        const reply = invoke(cmd, args);
        if (args.dir !== slow) return reply;
        return new Promise((resolve, reject) => held.push(() => reply.then(resolve, reject)));
      };
      window.__heldSearch.release = () => {
        search.deps.invoke = invoke;
        for (const release of held) release();
      };
      search.folder = slow;
      search.query = 'needle';
      window.__heldSearch.slow = search.runDirectorySearch().then(() => (window.__heldSearch.released = 1));
      search.folder = fast;
      void search.runDirectorySearch();
    }, huge, dir);
    await eventually(async () => (await inShell(app, (t) => t.folderSearch.status)) === 'done');
    const shown = ['first.md', 'sub/other.md'];
    assert.deepEqual(await inShell(app, (t) => t.folderSearch.groups.map((g) => g.relPath)), shown);
    // Now the first search's replies arrive; the newer search's results stay.
    await app.browser.executeAsync((done) => {
      window.__heldSearch.release();
      window.__heldSearch.slow.then(() => done(null));
    });
    assert.equal(await app.browser.execute(() => window.__heldSearch.released), 1);
    assert.deepEqual(await inShell(app, (t) => [t.folderSearch.status, t.folderSearch.groups.map((g) => g.relPath)]), ['done', shown]);
  });

  it('a regex the search engine refuses shows its message', async () => {
    await inShell(app, (t) => (t.folderSearch.useRegex = true));
    await searchIn(dir, '(?<=a)b');
    await eventually(async () => ((await text(app, '.search-status-error')) ?? '').startsWith('正则表达式无效'));
    await inShell(app, (t) => (t.folderSearch.useRegex = false));
  });
});
