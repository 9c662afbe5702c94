// Changes made to open files by other programs, through the real app: the automatic reload
// with its change bar and the reading position kept, a file that keeps changing, the banner
// with the automatic reload switched off, and unsaved edits that a change on disk never loses.
import assert from 'node:assert/strict';
import { readFileSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, shownTexts, startApp, tempDir, watchTexts } from './harness.mjs';

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
/** Runs a function of the page's shell and returns its JSON result. */
const inShell = (app, fn, ...args) =>
  app.browser.execute(new Function('...a', `const shell = window.__norvaTest.shell; return (${fn})(shell, ...a);`), ...args);
const activeTab = (app) =>
  inShell(app, (s) => {
    const t = s.workspace.active;
    return t && { path: t.filePath, source: t.source, dirty: t.dirty, banner: t.externalChange, pending: t.pendingMtime };
  });
const text = (app, selector) => app.browser.execute((sel) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? null, selector);
/**
 * Counts the page's finished looks at the active tab's file (`window.__polls`): the poll runs
 * from a timer that calls the external-change flow's method by name, so a wrapper sees each one.
 * The wrapper also holds a gate (`window.__pollGate`), open unless a test closes it: a closed
 * gate lets a poll go only on a permit the test hands out, so a test decides which look comes
 * before and which after its write, however late the page's timer or the test's requests run.
 */
const countPolls = (app) =>
  app.browser.execute(() => {
    const changes = window.__norvaTest.external;
    if (window.__polls !== undefined) return;
    window.__polls = 0;
    const gate = (window.__pollGate = { permits: Infinity, waiters: [], running: 0, released: 0 });
    const poll = changes.pollExternalChange;
    changes.pollExternalChange = async function () {
      while (gate.permits <= 0) await new Promise((resolve) => gate.waiters.push(resolve));
      const permitted = gate.permits !== Infinity;
      gate.permits--;
      gate.running++;
      try {
        return await poll.call(this);
      } finally {
        gate.running--;
        window.__polls++;
        if (permitted) gate.released++;
      }
    };
  });
/** Waits until `n` more polls have finished than when it was called (the first may have begun before). */
async function polls(app, n) {
  const start = await app.browser.execute(() => window.__polls);
  await eventually(() => app.browser.execute((end) => window.__polls >= end, start + n));
}
/** Closes the poll gate and waits until no poll that began before is still running. */
async function holdPolls(app) {
  await app.browser.execute(() => (window.__pollGate.permits = 0));
  await eventually(() => app.browser.execute(() => window.__pollGate.running === 0));
}
/** Lets exactly one held poll run and waits until it has finished. */
async function onePoll(app) {
  const done = await app.browser.execute(() => {
    const gate = window.__pollGate;
    gate.permits = 1;
    for (const wake of gate.waiters.splice(0)) wake();
    return gate.released + 1;
  });
  await eventually(() => app.browser.execute((n) => window.__pollGate.released >= n, done));
}
/** Opens the poll gate again: the timer's polls run as they come. */
const releasePolls = (app) =>
  app.browser.execute(() => {
    const gate = window.__pollGate;
    gate.permits = Infinity;
    for (const wake of gate.waiters.splice(0)) wake();
  });
/** Counts the automatic save's ticks on the file `file` (each keeps a draft of a dirty tab first). */
const countSaveTicks = (app, file) =>
  app.browser.execute((file) => {
    const drafts = window.__norvaTest.shell.drafts;
    window.__saveTicks = 0;
    const keep = drafts.__keep ?? drafts.keep;
    drafts.__keep = keep;
    drafts.keep = function (path, source) {
      if (path === file) window.__saveTicks++;
      return keep.call(this, path, source);
    };
  }, file);

let stamp = Math.floor(Date.now() / 1000) + 10;
/** Writes a file with a modification time distinct from every earlier write of the test. */
function rewrite(file, content) {
  writeFileSync(file, content);
  stamp += 3;
  utimesSync(file, stamp, stamp);
}

// One line per paragraph, so each block keeps its source line when an earlier one grows.
const paragraphs = (grown) =>
  Array.from({ length: 60 }, (_, i) => (i === 2 && grown ? 'Grown paragraph. '.repeat(80) : `Paragraph ${i} text.`)).join('\n\n');

describe('external changes through the real app', () => {
  let app;
  let dir;
  let longDoc;
  let taskDoc;

  before(async () => {
    dir = tempDir('norva-external-');
    longDoc = path.join(dir, 'long.md');
    taskDoc = path.join(dir, 'tasks.md');
    writeFileSync(longDoc, paragraphs(false));
    writeFileSync(taskDoc, '# Tasks\n\n- [ ] alpha\n- [ ] beta\n');
    app = await startApp();
    await inShell(app, (s) => s.prefs.setPref('autoSave', false));
    await inShell(app, (s, p) => s.workspace.openDocument(p), longDoc);
    await eventually(() => text(app, 'article.markdown-body:not(.hidden) p'));
    await countPolls(app);
  });
  after(async () => app && (await app.stop()));

  it('reloads a file rewritten once at the second poll, with the change bar and the reading position kept', async () => {
    // Scroll paragraph 30 near the top of the content area.
    const place = () =>
      app.browser.execute(() => {
        const area = document.querySelector('.content-wrap');
        const p = [...document.querySelectorAll('article.markdown-body:not(.hidden) p')].find((e) => e.textContent === 'Paragraph 30 text.');
        return p.getBoundingClientRect().top - area.getBoundingClientRect().top;
      });
    await app.browser.execute(() => {
      const area = document.querySelector('.content-wrap');
      const p = [...document.querySelectorAll('article.markdown-body:not(.hidden) p')].find((e) => e.textContent === 'Paragraph 30 text.');
      area.scrollTop += p.getBoundingClientRect().top - area.getBoundingClientRect().top - 20;
    });
    const offset = await place();
    assert.ok(Math.abs(offset - 20) <= 2, `offset ${offset}`);

    await watchTexts(app, '.reload-toast');
    await holdPolls(app);
    try {
      rewrite(longDoc, paragraphs(true));
      // The first poll only notes the change; the second sees the same time and reloads.
      await onePoll(app);
      const seen = await activeTab(app);
      assert.deepEqual([seen.pending, seen.source], [stamp * 1000, paragraphs(false)]);
      await onePoll(app);
      const reloaded = await activeTab(app);
      assert.deepEqual([reloaded.pending, reloaded.source], [null, paragraphs(true)]);
    } finally {
      await releasePolls(app);
    }
    await eventually(async () => (await shownTexts(app, '.reload-toast')).includes('已自动更新'));
    assert.equal(await text(app, '.change-bar .change-text'), '文件已被修改 · +1 \u22121 \u00b7 1 处差异');
    const after = await place();
    assert.ok(Math.abs(after - offset) <= 4, `offset ${offset} became ${after}`);

    await app.browser.$('.change-bar .change-view').click();
    await eventually(() => app.browser.execute(() => document.querySelectorAll('.compare-view .diff-row').length === 60));
    const mod = await app.browser.execute(() => [...document.querySelectorAll('.compare-view .diff-row.diff-mod')].map((r) => r.dataset.diffRow));
    assert.deepEqual(mod, ['2']);
    assert.equal(await text(app, '.compare-view .diff-side'), '左 · 改动前 标签');
    await app.browser.keys(['Escape']);
    await eventually(() => app.browser.execute(() => document.querySelector('.compare-view') === null));
    await app.browser.$('.change-bar .change-ignore').click();
    await eventually(async () => (await text(app, '.change-bar')) === null);
  });

  it('never reloads a file that changes between every two polls', async () => {
    const before = (await activeTab(app)).source;
    await holdPolls(app);
    try {
      for (let i = 0; i < 5; i++) {
        rewrite(longDoc, `# Busy ${i}\n`);
        // A poll sees this write and notes it; the next write comes before the following poll.
        await onePoll(app);
        const tab = await activeTab(app);
        assert.deepEqual([tab.pending, tab.source], [stamp * 1000, before], `after write ${i}`);
      }
      // Once still, it reloads at the next poll.
      await onePoll(app);
      assert.equal((await activeTab(app)).source, '# Busy 4\n');
    } finally {
      await releasePolls(app);
    }
  });

  it('with the automatic reload off: the banner, and after "保留本地" no banner again', async () => {
    await hook(app, 'menu_click', { id: 'tool_autoreload' });
    await eventually(() => inShell(app, (s) => s.prefs.prefs.autoReloadExternal === false));
    assert.equal((await hook(app, 'menu_state', { id: 'tool_autoreload' })).item.checked, false);
    rewrite(longDoc, '# Changed while off\n');
    await eventually(async () => (await text(app, '.external-banner .external-text')) === '文件已在外部被修改');
    assert.equal((await activeTab(app)).source, '# Busy 4\n');
    await app.browser.$('.external-banner .external-keep').click();
    await eventually(async () => (await text(app, '.external-banner')) === null);
    // Two whole polls after the choice see the same file and leave it be.
    await polls(app, 3);
    assert.equal(await text(app, '.external-banner'), null);
    assert.equal((await activeTab(app)).source, '# Busy 4\n');
    await hook(app, 'menu_click', { id: 'tool_autoreload' });
    await eventually(() => inShell(app, (s) => s.prefs.prefs.autoReloadExternal === true));
  });

  it('keeps a ticked task: the banner, "重新加载" asks and "否" keeps the edit; the automatic save never overwrites', async () => {
    await inShell(app, (s, p) => s.workspace.openDocument(p), taskDoc);
    await eventually(() => app.browser.execute(() => !!document.querySelector('article.markdown-body:not(.hidden) input.task-checkbox')));
    await app.browser.$('article.markdown-body:not(.hidden) input.task-checkbox').click();
    await eventually(async () => (await activeTab(app)).dirty);
    const edited = (await activeTab(app)).source;
    assert.match(edited, /- \[x\] alpha/);

    rewrite(taskDoc, '# Tasks\n\n- [ ] alpha\n- [ ] beta\n- [ ] gamma\n');
    await eventually(async () => (await text(app, '.external-banner .external-text')) === '文件已在外部被修改');
    // Two whole polls after the banner see the file stand still and leave the edit alone.
    await polls(app, 3);
    assert.equal((await activeTab(app)).source, edited);

    await app.browser.$('.external-banner .external-reload').click();
    await eventually(async () => (await text(app, '.reload-question p')) === '有未保存的修改，重新加载将丢弃这些修改。是否继续？');
    await app.browser.$('.reload-question .answer-no').click();
    await eventually(async () => (await text(app, '.reload-question')) === null);
    const kept = await activeTab(app);
    assert.deepEqual([kept.source, kept.dirty, kept.banner], [edited, true, true]);

    // Keep the local text, turn the automatic save on, and change the file between two ticks.
    await app.browser.$('.external-banner .external-keep').click();
    const outside = '# Written elsewhere\n';
    rewrite(taskDoc, outside);
    await countSaveTicks(app, taskDoc);
    await inShell(app, (s) => s.prefs.setPref('autoSave', true));
    // Two ticks of the automatic save: the first one's save, had it gone ahead, has ended by the second.
    await eventually(() => app.browser.execute(() => window.__saveTicks >= 2));
    assert.equal(readFileSync(taskDoc, 'utf8'), outside);
    const tab = await activeTab(app);
    assert.deepEqual([tab.source, tab.dirty, tab.banner], [edited, true, true]);
    await inShell(app, (s) => s.prefs.setPref('autoSave', false));
  });
});
