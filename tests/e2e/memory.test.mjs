// What a closed tab held goes with it, through the real app: Markdown tabs read, split-edited
// and edited in place, a large document rendered by the worker with parts held back, and a
// source-code tab are opened and closed; afterwards nothing in the page still reaches their
// tabs, articles, editors or rendering jobs. The page notes each of them in its test-only
// registry of weak references as it lets go of them, and the registry is asked after the app
// had the engine collect garbage in full. Closing them also asks the web process to collect
// what they left, as it does outside automated runs; that collection holds the page for a
// moment, so it waits while the reader types, scrolls or draws (real input through xdotool).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { chord, eventually, pageToScreen, startApp, tempDir, typeText } from './harness.mjs';

/** How long the page must be without input or release before it asks for a collection. */
const QUIET_MS = 1500;

const xdo = (...args) => execFileSync('xdotool', args.map(String));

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
        await t.editors.inline.commitInlineEdit();
        ws.setInlineMode(false);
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

  it('a collection waits while the reader types in split editing, scrolls or draws ink', async () => {
    const long = path.join(dir, 'long.md');
    writeFileSync(long, '# Long\n\n' + Array.from({ length: 80 }, (_, i) => section(i)).join(''));
    const closed = path.join(dir, 'closed.md');
    writeFileSync(closed, '# Closed\n\n' + section(1));
    const body = 'article.markdown-body:not(.hidden)';
    const screen = await pageToScreen(app);
    const paragraphPoint = (selector) =>
      eventually(() =>
        app.browser.execute((s) => {
          const p = document.querySelector(s);
          const r = p?.getBoundingClientRect();
          return r && r.width > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;
        }, selector),
      );

    let typedFrom = 0;
    // Each mode: how it is entered in the long document, one step of its input, and how it ends.
    const modes = [
      {
        name: 'typing in split editing',
        enter: async () => {
          await inPage(app, (t) => t.editors.enterSplitEdit());
          await eventually(() => inPage(app, (t) => t.editors.activeMarkdownEditor() !== null));
          await inPage(app, (t) => t.editors.activeMarkdownEditor().focus());
          typedFrom = await inPage(app, (t) => t.shell.workspace.active.source.length);
        },
        step: () => xdo('type', '--delay', 20, 'ab '),
        // Once every key typed is in the text, it is saved, so that leaving asks nothing.
        end: async (steps) => {
          // Keys sent to a starved page may take long to arrive; how many did is said on failure.
          let typed = 0;
          await eventually(
            async () => (typed = (await inPage(app, (t) => t.shell.workspace.active.source.length)) - typedFrom) === 3 * steps,
            { timeout: 120_000 },
          ).catch((error) => assert.fail(`${error.message}: ${typed} of ${3 * steps} characters typed are in the text`));
          assert.equal(await inPage(app, (t) => t.shell.workspace.saveActiveTab(true)), true);
          await inPage(app, (t) => t.editors.leaveSplitEdit());
          await eventually(() => inPage(app, (t) => t.shell.workspace.active.mode === 'read'));
        },
      },
      {
        name: 'scrolling with the wheel',
        enter: async () => xdo('mousemove', ...screen(...(await paragraphPoint(`${body} p`)))),
        // Down and up again, so that the article never reaches its end.
        step: (i) => xdo('click', i % 40 < 20 ? 5 : 4),
        end: async () => {},
      },
      {
        name: 'drawing a stroke of ink',
        enter: async () => {
          await inPage(app, (t) => t.shell.menuCommand('tool_annotate'));
          await eventually(() => inPage(app, (t) => t.shell.inkMode && !!document.querySelector('.ink-toolbar')));
          const [x, y] = screen(...(await paragraphPoint(`${body} p`)));
          xdo('mousemove', x, y);
          xdo('mousedown', 1);
        },
        // The button stays held: a back-and-forth drag.
        step: (i) => xdo('mousemove_relative', '--', i % 20 < 10 ? 3 : -3, i % 2 ? 1 : -1),
        end: async () => {
          xdo('mouseup', 1);
          await inPage(app, (t) => t.shell.menuCommand('tool_annotate'));
          await eventually(() => inPage(app, (t) => !t.shell.inkMode));
        },
      },
    ];
    const shown = (file) =>
      eventually(() =>
        inPage(app, (t, f) => t.shell.workspace.active?.filePath === f && !!document.querySelector('.content-wrap article.markdown-body:not(.hidden) h2'), file),
      );
    // When the page saw the reader's input, by the same rule the app waits on. On a starved
    // machine keys and moves sent as one stream can reach the page with gaps longer than the
    // quiet time between them; the app is then right to collect in such a gap.
    await app.browser.execute((events) => {
      window.__inputSeen = [];
      const seen = (event) => {
        if (event.type !== 'pointermove' || event.buttons !== 0) window.__inputSeen.push(Date.now());
      };
      for (const type of events) window.addEventListener(type, seen, { capture: true, passive: true });
    }, ['keydown', 'pointerdown', 'pointermove', 'wheel', 'scroll']);
    await inPage(app, async (t, file) => void (await t.shell.workspace.openDocument(file)), long);
    await shown(long);

    /**
     * One round of a mode: a tab opened behind the long document is closed once the mode is
     * entered (its release asks for a collection), then input goes on until the due collection
     * found the page busy twice. Answers whether the round held: false when a collection came
     * in a gap of the input the page saw that was at least the quiet time (a starved machine,
     * not a fault; the round is run again). A collection asked for sooner after input fails.
     */
    const roundOf = async (mode) => {
      await inPage(app, async (t, file) => void (await t.shell.workspace.openDocument(file)), closed);
      await shown(closed);
      await inPage(app, (t, file) => t.shell.workspace.switchToTab(t.shell.workspace.tabs.find((tab) => tab.filePath === file).id), long);
      await shown(long);
      await eventually(() => inPage(app, (t) => !t.memory.waiting));
      await mode.enter();
      const closedAt = await inPage(
        app,
        (t, file) => {
          t.shell.workspace.closeTab(t.shell.workspace.tabs.find((tab) => tab.filePath === file).id);
          return { asked: t.memory.asked, at: Date.now() };
        },
        closed,
      );
      const before = await inPage(app, (t) => ({ asked: t.memory.asked, putOff: t.memory.putOff, waiting: t.memory.waiting, askedAt: t.memory.askedAt }));
      if (!before.waiting) {
        // Already asked for before the input began: right only if the page was quiet that long.
        assert.ok(before.asked > closedAt.asked, `${mode.name}: closing the tab asked for no collection`);
        const quietFor = before.askedAt - closedAt.at;
        assert.ok(quietFor >= QUIET_MS - 50, `${mode.name}: a collection was asked for ${quietFor} ms after the tab closed`);
        await mode.end(0);
        return false;
      }
      let now = before;
      let steps = 0;
      let held = true;
      while (now.putOff < before.putOff + 2) {
        assert.ok(steps < 5000, `${mode.name}: the collection was never put off`);
        mode.step(steps);
        steps++;
        now = await inPage(app, (t) => ({
          asked: t.memory.asked,
          putOff: t.memory.putOff,
          // The last input the page saw before the collection was asked for.
          inputBefore: window.__inputSeen.reduce((last, time) => (time <= t.memory.askedAt && time > last ? time : last), 0),
          askedAt: t.memory.askedAt,
        }));
        if (now.asked !== before.asked) {
          const quietFor = now.askedAt - now.inputBefore;
          // The app's own listener may note the same event a moment before this one does.
          assert.ok(quietFor >= QUIET_MS - 50, `${mode.name}: a collection was asked for ${quietFor} ms after input the page saw`);
          held = false;
          break;
        }
      }
      await mode.end(steps);
      // Once the reader stops, it is asked for.
      if (held) await eventually(() => inPage(app, (t, n) => t.memory.asked > n, before.asked));
      return held;
    };
    for (const mode of modes) {
      let rounds = 1;
      while (!(await roundOf(mode))) {
        rounds++;
        assert.ok(rounds <= 10, `${mode.name}: the page was starved of input in every round`);
      }
    }
  });
});
