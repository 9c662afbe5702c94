// What a closed tab held goes with it, through the real app: Markdown tabs read, split-edited
// and edited in place, a large document rendered by the worker with parts held back, and a
// source-code tab are opened and closed; afterwards nothing in the page still reaches their
// tabs, articles, editors or rendering jobs. The page notes each of them in its test-only
// registry of weak references as it lets go of them, and the registry is asked after the app
// had the engine collect garbage in full. Closing them also asks the web process to collect
// what they left, as it does outside automated runs.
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
 * What the registry still reaches after a full garbage collection of the page's engine, asked for
 * through the app's test hook and awaited until it has run. An entry of an owner outside `owners`
 * is asked about again after another collection, a bounded number of times: the engine also scans
 * its stacks conservatively, so a stale word there may keep one released object through a
 * collection. Each look at the registry is a page task of its own, since looking keeps what it
 * finds alive until the task ends.
 */
async function collectAndAsk(app, owners = []) {
  let left = [];
  for (let round = 0; round < 5; round++) {
    await app.invoke('plugin:test|collect_garbage');
    left = await inPage(app, (t) => t.held.reachable());
    if (left.every((entry) => owners.includes(entry.owner))) break;
  }
  return left;
}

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

  it('a closed tab leaves no tab, article, editor or rendering job reachable', async () => {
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
    // Closing them asked, through the native half, the page's web process to have what they
    // left collected, and it took the request.
    await eventually(() => inPage(app, (t) => t.memory.taken > 0));

    // The check sees a holder, and the collection takes what nothing holds: of two objects
    // noted, the one the page keeps stays reachable and the other goes with the closed tabs.
    await inPage(app, (t) => {
      window.__keptForTest = { held: 'by the page' };
      t.held.note('kept', '1', window.__keptForTest);
      t.held.note('dropped', '1', { held: 'by nothing' });
    });
    const kept = await collectAndAsk(app, ['kept']);
    assert.deepEqual(kept, [{ owner: 'kept', key: '1' }]);
    await inPage(app, () => void delete window.__keptForTest);
  });

  it('a tab closed while find shows its matches leaves nothing of it reachable', async () => {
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
