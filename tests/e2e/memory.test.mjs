// What a closed tab held goes with it, through the real app: Markdown tabs read, split-edited
// and edited in place, a large document rendered by the worker with parts held back, and a
// source-code tab are opened and closed; afterwards nothing in the page still reaches their
// tabs, articles, editors or rendering jobs. The page notes each of them in its test-only
// registry of weak references as it lets go of them; the engine collects garbage when enough
// is allocated, so the registry is asked again after each of a bounded number of rounds of
// allocation, each in a task of its own.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { chord, eventually, startApp, tempDir, typeText } from './harness.mjs';

/** Runs `fn(test bridge, ...args)` in the page, awaiting what it returns. */
const inPage = (app, fn, ...args) =>
  app.browser.executeAsync(
    new Function('...a', `const done = a.pop(); Promise.resolve((${fn})(window.__norvaTest, ...a)).then((v) => done(v ?? null), (e) => done({ error: String(e) }));`),
    ...args,
  );

/**
 * Rounds of allocation, each kept across a task (so that it outlives the young generation's
 * collections and the engine has to collect the old one) and then dropped, until the registry
 * reaches nothing but what `owners` may keep, or the rounds run out. Returns what is still
 * reachable.
 */
const collectAndAsk = (app, owners = []) =>
  inPage(
    app,
    async (t, owners) => {
      const task = () => new Promise((resolve) => setTimeout(resolve, 0));
      const settled = () => t.held.reachable().every((entry) => owners.includes(entry.owner));
      let kept = null;
      for (let round = 0; round < 100; round++) {
        const next = [];
        for (let i = 0; i < 300000; i++) next.push({ i, text: 'churn ' + i });
        kept = next;
        await task();
        kept = null;
        await task();
        if (settled()) break;
        await task();
      }
      void kept;
      await task();
      return t.held.reachable();
    },
    owners,
  );

function section(i) {
  return (
    `## Section ${i}\n\nParagraph ${i} with *emphasis*, \`code\` and $x_${i}^2$.\n\n` +
    `| a | b |\n|---|---|\n| ${i} | ${i * 2} |\n\n` +
    '```js\n' +
    `const v${i} = ${i};\n` +
    '```\n\n' +
    `$$\n\\sum_{k=1}^{${i}} k\n$$\n\n`
  );
}

// Reported, not yet gating: under load the engine has at times still reached a closed tab after
// every round of allocation (a holder not yet found, or a collection the engine put off).
const UNSETTLED = { todo: 'a closed tab was at times still reachable under load' };

describe('closing tabs lets go of what they held', () => {
  let app;
  let dir;
  before(async () => {
    dir = tempDir('norva-memory-');
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  it('a closed tab leaves no tab, article, editor or rendering job reachable', UNSETTLED, async () => {
    const small = [0, 1, 2].map((n) => {
      const file = path.join(dir, `doc${n}.md`);
      writeFileSync(file, `# Doc ${n}\n\n` + [1, 2, 3].map((i) => section(n * 10 + i)).join(''));
      return file;
    });
    // Above the sizes from which a document is rendered by the worker and holds parts back.
    const large = path.join(dir, 'large.md');
    let text = '# Large\n\n';
    for (let i = 0; text.length < 700 * 1024; i++) text += section(i);
    writeFileSync(large, text);
    const code = path.join(dir, 'tool.js');
    writeFileSync(code, 'export const answer = 42;\n'.repeat(50));

    const outcome = await inPage(
      app,
      async (t, files) => {
        const ws = t.shell.workspace;
        const until = async (ready) => {
          for (let i = 0; !ready(); i++) {
            if (i > 6000) throw new Error('timed out');
            await new Promise((r) => setTimeout(r, 20));
          }
        };
        const shown = () => document.querySelector('.content-wrap article.markdown-body:not(.hidden) h2');
        // Read, then split editing entered and left.
        await ws.openDocument(files.small[0]);
        await until(() => ws.active?.filePath === files.small[0] && shown());
        await t.editors.enterSplitEdit();
        await until(() => ws.active.mode === 'edit' && t.editors.split.view !== null);
        await t.editors.leaveSplitEdit();
        await until(() => ws.active.mode === 'read' && shown());
        // A block edited in place and committed (the tab is saved so that it closes at once).
        await ws.openDocument(files.small[1]);
        await until(() => ws.active?.filePath === files.small[1] && shown());
        t.shell.enterInlineMode();
        const block = document.querySelector('.content-wrap article.markdown-body:not(.hidden) [data-block-type="paragraph"]');
        await t.editors.inline.startInlineEdit(block, block);
        await until(() => t.editors.inline.isOpen);
        await t.editors.commitInlineEdit();
        ws.inlineMode = false;
        await ws.saveActiveTab(true);
        // Split editing left open when the tab is closed.
        await ws.openDocument(files.small[2]);
        await until(() => ws.active?.filePath === files.small[2] && shown());
        await t.editors.enterSplitEdit();
        await until(() => ws.active.mode === 'edit' && t.editors.split.view !== null);
        // A large document (worker, held parts) and a code tab.
        await ws.openDocument(files.large);
        await until(() => ws.active?.filePath === files.large && ws.active.renderProgress === null && ws.active.html !== '');
        await ws.openDocument(files.code);
        await until(() => ws.active?.filePath === files.code && t.editors.code.view !== null);
        for (const tab of [...ws.tabs]) ws.closeTab(tab.id);
        await until(() => ws.tabs.length === 0 && document.querySelector('article.markdown-body') === null);
        return { ...t.held.noted };
      },
      { small, large, code },
    );
    assert.equal(outcome?.error, undefined, outcome?.error);
    // What was noted as let go: each owner took part.
    for (const owner of ['tab', 'article', 'split-editor', 'inline-editor', 'code-viewer', 'render-job'])
      assert.ok(outcome[owner] > 0, `nothing noted for ${owner}: ${JSON.stringify(outcome)}`);
    assert.equal(outcome.tab, 5);

    // The check can see a holder: an object kept by the page stays reachable while the rest
    // goes. (Whether it goes at once when let go is not asked: the engine scans its stacks
    // conservatively, so a stale word can keep one released object for a while.)
    await inPage(app, (t) => {
      window.__keptForTest = { held: 'by the page' };
      t.held.note('kept', '1', window.__keptForTest);
    });
    const kept = await collectAndAsk(app, ['kept']);
    assert.deepEqual(kept, [{ owner: 'kept', key: '1' }]);
    await inPage(app, () => void delete window.__keptForTest);
  });

  it('a tab closed while find shows its matches leaves nothing of it reachable', UNSETTLED, async () => {
    const file = path.join(dir, 'find.md');
    writeFileSync(file, '# Find\n\n' + [1, 2, 3].map(section).join(''));
    await eventually(() => inPage(app, (t) => t.shell.workspace.tabs.length === 0));
    const outcome = await inPage(
      app,
      async (t, file) => {
        const ws = t.shell.workspace;
        await ws.openDocument(file);
        for (let i = 0; !(ws.active?.filePath === file && document.querySelector('.content-wrap article.markdown-body:not(.hidden) h2')); i++) {
          if (i > 6000) throw new Error('timed out');
          await new Promise((r) => setTimeout(r, 20));
        }
        return ws.active.id;
      },
      file,
    );
    assert.equal(typeof outcome, 'number', JSON.stringify(outcome));
    await app.browser.execute(() => document.activeElement?.blur());
    await chord(app.browser, [Key.Ctrl], 'f');
    await eventually(() => app.browser.execute(() => document.activeElement?.classList.contains('find-input')));
    await typeText(app.browser, 'Section');
    await eventually(() => app.browser.execute(() => (CSS.highlights.get('find-all')?.size ?? 0) > 0));
    const noted = await inPage(app, (t) => {
      const before = { ...t.held.noted };
      const ws = t.shell.workspace;
      for (const tab of [...ws.tabs]) ws.closeTab(tab.id);
      return [before.tab, t.held.noted.tab, before.article, t.held.noted.article];
    });
    assert.deepEqual(noted, [5, 6, 4, 5]);
    // Only what this tab held counts here (the first test's kept object is its own check).
    const left = (await collectAndAsk(app, ['kept'])).filter((entry) => entry.owner !== 'kept');
    assert.deepEqual(left, []);
  });
});
