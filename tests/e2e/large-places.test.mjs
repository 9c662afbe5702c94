import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { chord, eventually, startApp, tempDir } from './harness.mjs';

// What a reader does in a document large enough for its article to hold back what lies far
// below the view (512 KB of Markdown and more): jumps by the progress strip, returns to a tab
// whose article was released, and keys pressed while the file is still opening.

/** About `chars` characters of Markdown in numbered sections with maths and code. */
function sectionedDocument(chars) {
  let text = '# Places\n\n';
  let sections = 0;
  for (; text.length < chars; sections++) {
    const i = sections;
    text +=
      `## Section ${i}\n\nParagraph ${i} with *emphasis*, \`code\` and maths $x_{${i % 50}}^2$, 中文段落。\n\n` +
      '```js\n' + `const v${i % 40} = ${i % 40};\n` + '```\n\n' + `$$\n\\sum_{k=1}^{${i % 30}} k\n$$\n\n`;
  }
  return { text, sections };
}

function inPage(app, fn, ...args) {
  return app.browser.execute(new Function('...a', `const t = window.__norvaTest; return (${fn})(t.shell, t, ...a);`), ...args);
}

/**
 * Where the active tab's view stands: the section heading at (or last above) its top, the
 * block at its top and that block's distance from it, the heading the outline marks active,
 * and whether the article holds parts back (a padding stands in for them).
 */
function viewState(app) {
  return inPage(app, (shell) => {
    const tab = shell.workspace.active;
    const area = document.querySelector('.content-wrap');
    const article = tab && document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
    if (!article || !area) return null;
    const top = area.getBoundingClientRect().top;
    let heading = null;
    for (const h of article.querySelectorAll('h2')) {
      if (h.getBoundingClientRect().top > top + 40) break;
      heading = h.textContent;
    }
    // Spacers stand in for held parts between others: the block is named by its source line.
    const blocks = [...article.children].filter((el) => !el.classList.contains('held-gap'));
    let block = 0;
    while (block < blocks.length - 1 && blocks[block].getBoundingClientRect().bottom <= top) block++;
    return {
      heading,
      block: blocks.length ? `${blocks[block].closest('[data-src-start]')?.getAttribute('data-src-start') ?? blocks[block].querySelector('[data-src-start]')?.getAttribute('data-src-start')}:${blocks[block].textContent.slice(0, 40)}` : null,
      blockTop: blocks.length ? blocks[block].getBoundingClientRect().top - top : null,
      blocks: blocks.length,
      active: tab.tocFlat.find((e) => e.id === tab.activeHeading)?.text ?? null,
      activeRow: document.querySelector('.toc-item.active')?.textContent.trim() ?? null,
      held: article.style.paddingBottom !== '',
      rendering: tab.renderProgress !== null,
      scrollTop: area.scrollTop,
    };
  });
}

const sectionOf = (heading) => Number(/^Section (\d+)$/.exec(heading ?? '')?.[1] ?? NaN);

describe('places and keys in a large document', () => {
  let app;
  let root;
  const doc = sectionedDocument(600 * 1024);

  before(async () => {
    root = tempDir('norva-places-');
    writeFileSync(path.join(root, 'big.md'), doc.text);
    writeFileSync(path.join(root, 'small.md'), '# Small\n\nA short document.\n');
    app = await startApp();
    await app.browser.setTimeout({ script: 300_000 });
    // The outline is shown, so that its marked row can be read.
    await inPage(app, (shell) => shell.setOutlineShown(true));
  });

  after(async () => {
    await app?.stop();
  });

  /** Opens a document and waits for its opening (render and the steps after it) to finish. */
  const open = async (name) => {
    await inPage(app, (shell, t, p) => {
      window.__opened = null;
      shell.workspace.openDocument(p).then((ok) => (window.__opened = ok));
    }, path.join(root, name));
    assert.equal(await eventually(() => app.browser.execute(() => window.__opened), { timeout: 600_000, interval: 200 }), true);
  };

  /** Scrolls the outline to its end, as a reader would (it lists a window of rows), and clicks its last row. */
  const clickLastOutlineRow = async (text) => {
    const id = await inPage(app, (shell) => shell.workspace.active.tocFlat.at(-1)?.id ?? null);
    assert.equal(await inPage(app, (shell) => shell.workspace.active.tocFlat.at(-1).text), text);
    await app.browser.execute(() => {
      const panel = document.querySelector('.toc-panel');
      panel.scrollTop = panel.scrollHeight;
    });
    const row = await app.browser.$(`.toc-row[data-id="${id}"] .toc-item`);
    await row.waitForExist();
    await row.click();
  };

  /** Whether the active tab's heading `text` stands in the view. */
  const inView = (text) =>
    inPage(app, (shell, t, heading) => {
      const area = document.querySelector('.content-wrap');
      const article = document.querySelector(`article.markdown-body[data-tab-id="${shell.workspace.active.id}"]`);
      const element = [...article.querySelectorAll('h2')].find((h) => h.textContent === heading);
      const top = element ? element.getBoundingClientRect().top - area.getBoundingClientRect().top : -1;
      return top >= 0 && top < area.clientHeight;
    }, text);

  it('a press on the progress strip at 80 % shows the content 80 % into the document, and the outline marks its heading', async () => {
    await open('big.md');
    const held = await eventually(() => viewState(app).then((s) => (s && !s.rendering ? s : null)));
    assert.equal(held.held, true, 'the article holds back what lies far below');

    const strip = await app.browser.$('.read-progress');
    const box = await app.browser.execute((el) => el.getBoundingClientRect().toJSON(), strip);
    await app.browser
      .action('pointer')
      .move({ x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height * 0.8), origin: 'viewport' })
      .down()
      .up()
      .perform();
    const shown = await eventually(
      () => viewState(app).then((s) => (s && s.heading !== null && sectionOf(s.heading) > 0 && s.active === s.heading ? s : null)),
      { timeout: 300_000, interval: 100 },
    );
    const fraction = sectionOf(shown.heading) / doc.sections;
    assert.ok(Math.abs(fraction - 0.8) <= 0.02, `the view shows ${shown.heading} of ${doc.sections} (${(fraction * 100).toFixed(1)} %)`);
    assert.equal(shown.activeRow, shown.heading, 'the outline marks the heading shown');
  });

  it('narrowing the window keeps the block at the top of the view there, and the outline marks its heading', async () => {
    // Up from the jump's place, so that blocks that are in lie above the view (they reflow).
    await app.browser.execute(() => (document.querySelector('.content-wrap').scrollTop -= 2500));
    const twoFrames = () => app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    const steady = async () => {
      const first = await viewState(app);
      await twoFrames();
      const second = await viewState(app);
      const above = await app.browser.execute(() => {
        const area = document.querySelector('.content-wrap');
        const article = document.querySelector(`article.markdown-body[data-tab-id="${window.__norvaTest.shell.workspace.active.id}"]`);
        const top = area.getBoundingClientRect().top;
        return [...article.children].some((el) => !el.classList.contains('held-gap') && el.getBoundingClientRect().bottom < top - 500);
      });
      return above && JSON.stringify(first) === JSON.stringify(second) && second.heading !== null && second.active === second.heading ? second : null;
    };
    const before = await eventually(steady);
    const { width, height } = await app.browser.getWindowSize();
    const inner = await app.browser.execute(() => window.innerWidth);
    try {
      await app.browser.setWindowSize(560, height);
      // The text reflowed (the window is narrower) and two frames were drawn since.
      await eventually(() => app.browser.execute((w) => window.innerWidth < w || null, inner));
      await twoFrames();
      const after = await viewState(app);
      assert.equal(after.block, before.block, 'the same block at the top');
      assert.ok(Math.abs(after.blockTop - before.blockTop) <= 1, `its top ${after.blockTop} px from the view's top, ${before.blockTop} px before`);
      assert.equal(after.active, after.heading, 'the outline marks the heading shown');
    } finally {
      await app.browser.setWindowSize(width, height);
    }
  });

  it("the outline's last row shows its heading at once, the parts far above staying held, and scrolling up shows the sections in order", async () => {
    const last = `Section ${doc.sections - 1}`;
    await clickLastOutlineRow(last);
    // The document ends below it: the view stands at the end, the heading in it, and the
    // outline marks the heading the view shows at its top.
    const shown = await eventually(
      async () => {
        const s = await viewState(app);
        return s && s.heading !== null && s.activeRow === s.heading && (await inView(last)) ? s : null;
      },
      { interval: 50 },
    );
    assert.ok(sectionOf(shown.heading) >= sectionOf(last) - 5, `the view shows ${shown.heading} at its top`);
    assert.equal(shown.active, shown.heading);
    const place = () =>
      inPage(app, (shell) => {
        const area = document.querySelector('.content-wrap');
        const article = document.querySelector(`article.markdown-body[data-tab-id="${shell.workspace.active.id}"]`);
        const top = area.getBoundingClientRect().top;
        const gaps = [...article.querySelectorAll(':scope > .held-gap')].map((gap) => gap.getBoundingClientRect());
        return {
          held: gaps.reduce((sum, box) => sum + box.height, 0),
          viewInGap: gaps.some((box) => box.top <= top && box.bottom > top),
          headings: [...article.querySelectorAll('h2')].map((h) => h.textContent),
          // Blocks a jump left waiting above its target (not displayed until the view comes near
          // them) always lie above the block at the view's top.
          waitingBelow: (() => {
            const shown = [...article.children].find((el) => el.style.display !== 'none' && !el.classList.contains('held-gap') && el.getBoundingClientRect().bottom > top);
            return [...article.children].some((el) => el.style.display === 'none' && !!shown && (shown.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0);
          })(),
        };
      });
    const at = await place();
    assert.ok(at.held > 0, 'parts far above the heading are still held behind a spacer');
    // The parts just above went in after it: the sections before it are there.
    assert.ok(at.headings.includes(`Section ${doc.sections - 3}`), 'the sections just above are in');

    // Wheel turns up until held parts come in: the view moves through the sections in order,
    // never onto a spacer.
    let section = sectionOf(shown.heading);
    for (let turn = 0; turn < 40 && (await place()).held === at.held; turn++) {
      const before = (await viewState(app)).scrollTop;
      await app.browser.action('wheel').scroll({ x: 600, y: 400, deltaY: -1000 }).perform();
      const now = await eventually(
        async () => {
          const first = await viewState(app);
          await app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
          const second = await viewState(app);
          return first.scrollTop !== before && first.scrollTop === second.scrollTop ? second : null;
        },
        { interval: 50 },
      );
      const next = sectionOf(now.heading);
      assert.ok(next <= section && next >= section - 10, `turn ${turn}: ${now.heading} after Section ${section}`);
      const seen = await place();
      assert.equal(seen.viewInGap, false, `turn ${turn}: the view shows content`);
      assert.equal(seen.waitingBelow, false, `turn ${turn}: no block waits below the view's top`);
      section = next;
    }
    assert.ok((await place()).held < at.held, 'held parts above went in as the view came near them');
  });

  it('a tab whose article was released comes back with the block that was at the top of its view, in its first frame, and the outline marks its heading', async () => {
    // Somewhere in the middle, by the strip, as a reader would get there.
    const strip = await app.browser.$('.read-progress');
    const box = await app.browser.execute((el) => el.getBoundingClientRect().toJSON(), strip);
    await app.browser
      .action('pointer')
      .move({ x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height * 0.45), origin: 'viewport' })
      .down()
      .up()
      .perform();
    // A wheel turn leaves the view inside a block rather than at its top (one more notch when
    // it stopped between two blocks, in the margin above the next).
    await app.browser.action('wheel').scroll({ x: 600, y: 500, deltaY: 230 }).perform();
    const left = await eventually(
      async () => {
        const s = await viewState(app);
        if (s && s.active === s.heading && s.blockTop < -1) return s;
        if (s && s.blockTop > 0) await app.browser.action('wheel').scroll({ x: 600, y: 500, deltaY: 40 }).perform();
        return null;
      },
      { interval: 100 },
    );

    await open('small.md');
    const bigId = await inPage(app, (shell, t, p) => shell.workspace.tabs.find((x) => x.filePath === p).id, path.join(root, 'big.md'));
    // Released: its article gives back its nodes.
    await eventually(
      () => app.browser.execute((id) => document.querySelector(`article.markdown-body[data-tab-id="${id}"]`)?.childElementCount === 0, bigId),
      { interval: 100 },
    );
    // The block at the top of the view in the first frame that paints the article's content
    // (an animation-frame callback sees what its frame paints).
    await app.browser.execute((id) => {
      window.__firstShown = null;
      const look = () => {
        const article = document.querySelector(`article.markdown-body[data-tab-id="${id}"]`);
        const area = document.querySelector('.content-wrap');
        const painted = article && !article.classList.contains('hidden') && getComputedStyle(article).visibility !== 'hidden';
        const blocks = painted ? [...article.children].filter((el) => !el.classList.contains('held-gap')) : [];
        if (blocks.length === 0) return requestAnimationFrame(look);
        const top = area.getBoundingClientRect().top;
        let block = 0;
        while (block < blocks.length - 1 && blocks[block].getBoundingClientRect().bottom <= top) block++;
        const el = blocks[block];
        window.__firstShown = `${el.closest('[data-src-start]')?.getAttribute('data-src-start') ?? el.querySelector('[data-src-start]')?.getAttribute('data-src-start')}:${el.textContent.slice(0, 40)}`;
      };
      requestAnimationFrame(look);
    }, bigId);
    await chord(app.browser, [Key.Ctrl], Key.Tab);
    const back = await eventually(
      () => viewState(app).then((s) => (s && !s.rendering && s.blocks > 0 && s.heading !== null ? s : null)),
      { timeout: 300_000, interval: 100 },
    );
    assert.equal(await app.browser.execute(() => window.__firstShown), left.block, 'the first frame that shows the article shows its place');
    assert.equal(back.block, left.block, 'the same block is at the top');
    assert.ok(Math.abs(back.blockTop - left.blockTop) <= 10, `the block sits ${back.blockTop} px from the top, was ${left.blockTop}`);
    assert.equal(back.heading, left.heading);
    assert.equal(back.active, left.heading, 'the outline marks the heading shown, not the first');
    assert.equal(back.activeRow, left.heading);
  });

  it('keys for the document pressed while it is still opening act on it once it is open', async () => {
    const big = path.join(root, 'big.md');
    const closeBig = () =>
      inPage(app, (shell, t, p) => {
        const tab = shell.workspace.tabs.find((x) => x.filePath === p);
        if (tab) shell.workspace.closeTab(tab.id);
      }, big);
    await open('small.md');
    await closeBig();
    // The file's body is held back in the page until the test lets it through, so that the
    // first screen shows with no tab for a while.
    const holdBody = () =>
      app.browser.execute(() => {
        if (!window.__realFetch) window.__realFetch = window.fetch;
        let release;
        const held = new Promise((resolve) => (release = resolve));
        window.__releaseBody = () => release();
        window.fetch = (input, init) => {
          const url = String(input?.url ?? input);
          return url.includes('big.md') ? held.then(() => window.__realFetch(input, init)) : window.__realFetch(input, init);
        };
      });
    const startOpen = async () => {
      await holdBody();
      await inPage(app, (shell, t, p) => {
        window.__errors = [];
        if (!shell.__errorsWatched) {
          const show = shell.showError.bind(shell);
          shell.showError = (text) => (window.__errors.push(text), show(text));
          shell.__errorsWatched = true;
        }
        window.__opened = null;
        void shell.workspace.openDocument(p).then((ok) => (window.__opened = ok));
      }, big);
      await eventually(() => inPage(app, (shell) => (shell.workspace.shownOpening && !shell.workspace.active ? true : null)));
    };
    const state = () =>
      inPage(app, (shell, t, p) => ({
        bigOpen: shell.workspace.tabs.some((x) => x.filePath === p),
        active: shell.workspace.active?.fileName ?? null,
        find: document.querySelector('.find-panel') !== null,
        errors: window.__errors,
      }), big);

    // Find: the panel opens over the document once it has opened.
    await startOpen();
    await chord(app.browser, [Key.Ctrl], 'f');
    assert.deepEqual(await state(), { bigOpen: false, active: null, find: false, errors: [] });
    await app.browser.execute(() => window.__releaseBody());
    const found = await eventually(() => state().then((s) => (s.find ? s : null)), { timeout: 300_000, interval: 100 });
    assert.deepEqual(found, { bigOpen: true, active: 'big.md', find: true, errors: [] });
    await app.browser.keys(Key.Escape);
    await eventually(() => state().then((s) => (!s.find ? s : null)));

    // Close: the document's tab goes as soon as it is there; the tab shown before is again.
    await closeBig();
    await startOpen();
    await chord(app.browser, [Key.Ctrl], 'w');
    assert.equal((await state()).active, null);
    await app.browser.execute(() => window.__releaseBody());
    const closed = await eventually(
      () => inPage(app, (shell) => (shell.workspace.opening.length === 0 && shell.workspace.active ? true : null)).then(() => state()).then((s) => (!s.bigOpen && s.active ? s : null)),
      { timeout: 300_000, interval: 100 },
    );
    assert.deepEqual(closed, { bigOpen: false, active: 'small.md', find: false, errors: [] });

    // Save: the document is written once its tab is there (its file's time moves), with no
    // message that no file is open.
    const long = Date.now() / 1000 - 3600;
    utimesSync(big, long, long);
    const written = statSync(big).mtimeMs;
    await startOpen();
    await chord(app.browser, [Key.Ctrl], 's');
    assert.deepEqual(await state(), { bigOpen: false, active: null, find: false, errors: [] });
    assert.equal(statSync(big).mtimeMs, written);
    await app.browser.execute(() => window.__releaseBody());
    await eventually(() => statSync(big).mtimeMs !== written || null, { timeout: 300_000, interval: 100 });
    assert.equal(readFileSync(big, 'utf8'), doc.text);
    assert.deepEqual(await state(), { bigOpen: true, active: 'big.md', find: false, errors: [] });
    // The save came as the tab took over; its opening goes on to its end before the next one.
    assert.equal(await eventually(() => app.browser.execute(() => window.__opened), { timeout: 300_000, interval: 100 }), true);

    // Split editing: entered on the document once it has opened.
    await closeBig();
    await startOpen();
    await chord(app.browser, [Key.Ctrl], Key.F3);
    assert.equal(await inPage(app, (shell, t) => t.editors.activeMarkdownEditor() === null && !shell.workspace.active), true);
    await app.browser.execute(() => window.__releaseBody());
    const split = await eventually(
      () =>
        inPage(app, (shell, t, p) => {
          const tab = shell.workspace.active;
          return tab?.filePath === p && tab.mode === 'edit' && t.editors.activeMarkdownEditor() !== null ? tab.fileName : null;
        }, big),
      { timeout: 300_000, interval: 100 },
    );
    assert.equal(split, 'big.md');
    assert.deepEqual((await state()).errors, []);
    // Back to reading, once its article has gone in again.
    await chord(app.browser, [Key.Ctrl], Key.F3);
    await eventually(
      () => inPage(app, (shell) => (shell.workspace.active?.mode === 'read' && shell.workspace.active.renderProgress === null && shell.workspace.active.html !== '') || null),
      { timeout: 300_000, interval: 100 },
    );
    await app.browser.execute(() => (window.fetch = window.__realFetch));
  });

  it('a change on disk reloads the document part by part, holding back its rest, and the change bar counts it', async () => {
    const big = path.join(root, 'big.md');
    await inPage(app, (shell) => shell.prefs.setPref('autoSave', false));
    await open('big.md');
    writeFileSync(big, doc.text + '\n## Appended heading\n\nAppended paragraph.\n');
    const later = Date.now() / 1000 + 10;
    utimesSync(big, later, later);
    const reloaded = await eventually(
      () =>
        inPage(app, (shell) => {
          const tab = shell.workspace.active;
          const bar = document.querySelector('.change-bar .change-text')?.textContent.trim() ?? null;
          if (!tab?.source.includes('Appended heading') || !bar) return null;
          const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
          return { bar, held: article.style.paddingBottom !== '', appendedIn: article.textContent.includes('Appended paragraph') };
        }),
      { timeout: 300_000, interval: 100 },
    );
    assert.deepEqual(reloaded, { bar: '文件已被修改 · +2 \u22120 \u00b7 1 处差异', held: true, appendedIn: false });
  });

  it('a highlight at the end is marked and stored while the parts far above stay held', async () => {
    const big = path.join(root, 'big.md');
    await eventually(() => inPage(app, (shell) => shell.workspace.active?.renderProgress === null || null), { timeout: 300_000 });
    const last = 'Appended heading';
    await clickLastOutlineRow(last);
    await eventually(() => inView(last).then((yes) => yes || null), { interval: 50 });
    // A drag across the heading's text, then the toolbar's yellow.
    const box = await inPage(app, (shell, t, text) => {
      const heading = [...document.querySelectorAll('.content-wrap article.markdown-body:not(.hidden) h2')].find((h) => h.textContent === text);
      const range = document.createRange();
      range.selectNodeContents(heading);
      return range.getBoundingClientRect().toJSON();
    }, last);
    await app.browser
      .action('pointer')
      .move({ x: Math.round(box.left + 1), y: Math.round(box.top + box.height / 2) })
      .down()
      .move({ x: Math.round(box.right - 1), y: Math.round(box.top + box.height / 2), duration: 100 })
      .up()
      .perform();
    await eventually(() => app.browser.execute(() => !!document.querySelector('.selection-toolbar')));
    await app.browser.$('.selection-toolbar .sel-color[data-color="yellow"]').click();
    const sidecar = `${big}.norva.json`;
    const stored = await eventually(() => (existsSync(sidecar) ? JSON.parse(readFileSync(sidecar, 'utf8')) : null));
    assert.deepEqual(stored.map((r) => [r.type, r.text]), [['highlight', last]]);
    await app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const after = await inPage(app, (shell) => {
      const article = document.querySelector(`article.markdown-body[data-tab-id="${shell.workspace.active.id}"]`);
      return {
        marks: [...article.querySelectorAll('mark.annotation')].map((m) => m.textContent),
        held: article.style.paddingBottom !== '' || article.querySelector(':scope > .held-gap') !== null,
      };
    });
    assert.deepEqual(after, { marks: [last], held: true });
  });

  it('a tab with notes opens holding its rest: a note above is marked at once, one in a held part as that part goes in', async () => {
    const big = path.join(root, 'big.md');
    const sidecar = `${big}.norva.json`;
    // The highlight at the end stays; one on the first section joins it.
    const stored = JSON.parse(readFileSync(sidecar, 'utf8'));
    const top = { ...stored[0], id: 'ann-top', text: 'Paragraph 0 with emphasis' };
    writeFileSync(sidecar, JSON.stringify([stored[0], top]));
    await inPage(app, (shell) => {
      const ws = shell.workspace;
      for (const tab of [...ws.tabs]) ws.closeTab(tab.id);
    });
    await open('big.md');
    const state = () =>
      inPage(app, (shell) => {
        const tab = shell.workspace.active;
        const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
        return {
          marks: [...article.querySelectorAll('mark.annotation')].map((m) => [m.dataset.annotationId, m.textContent]),
          invalid: tab.annotations.filter((r) => r.invalid).map((r) => r.id),
          held: article.style.paddingBottom !== '' || article.querySelector(':scope > .held-gap') !== null,
          rendering: tab.renderProgress !== null,
        };
      });
    const opened = await eventually(() => state().then((s) => (!s.rendering && s.marks.length > 0 ? s : null)), { timeout: 300_000, interval: 100 });
    assert.deepEqual(opened, { marks: [['ann-top', 'Paragraph 0 with '], ['ann-top', 'emphasis']], invalid: [], held: true, rendering: false });
    // The end goes in by the outline's last row: its highlight is placed there, the rest above still held.
    await clickLastOutlineRow('Appended heading');
    await eventually(() => inView('Appended heading').then((yes) => yes || null), { interval: 50 });
    const atEnd = await state();
    assert.deepEqual(atEnd.marks.map(([id, text]) => [id === 'ann-top' ? 'top' : 'end', text]), [
      ['top', 'Paragraph 0 with '],
      ['top', 'emphasis'],
      ['end', 'Appended heading'],
    ]);
    assert.deepEqual([atEnd.invalid, atEnd.held], [[], true]);
  });

  it('split editing opens with a preview built near the view, the rest held, and the preview follows the editor to the end', async () => {
    if (!(await inPage(app, (shell) => shell.workspace.active?.filePath.endsWith('big.md') ?? false))) await open('big.md');
    await eventually(() => inPage(app, (shell) => (shell.workspace.active?.mode === 'read' && shell.workspace.active.renderProgress === null) || null), { timeout: 300_000 });
    const last = await inPage(app, (shell) => shell.workspace.active.tocFlat.at(-1).text);
    // The preview's headings, those standing in its visible area, and its spacers.
    const preview = () =>
      app.browser.execute(() => {
        const pane = document.querySelector('.preview-pane');
        const article = pane?.querySelector('article.markdown-body');
        if (!window.__norvaTest.editors.activeMarkdownEditor() || !article?.querySelector('h2')) return null;
        const view = pane.getBoundingClientRect();
        const headings = [...article.querySelectorAll('h2')];
        return {
          headings: headings.length,
          visible: headings.filter((h) => h.getBoundingClientRect().top >= view.top && h.getBoundingClientRect().bottom <= view.bottom).map((h) => h.textContent),
          spacers: article.querySelectorAll(':scope > .held-gap').length,
        };
      });
    await chord(app.browser, [Key.Ctrl], Key.F3);
    const entered = await eventually(preview, { timeout: 300_000, interval: 100 });
    assert.ok(entered.spacers >= 1, 'blocks far from the view wait behind a spacer');
    assert.ok(entered.headings < doc.sections / 4, `the preview shows ${entered.headings} of ${doc.sections} sections`);
    // A click on an outline row far below shows its heading at the top of both panes: the
    // preview puts in the blocks held there.
    const target = `Section ${Math.floor(doc.sections * 0.6)}`;
    const id = await inPage(app, (shell, t, text) => shell.workspace.active.tocFlat.find((e) => e.text === text).id, target);
    await app.browser.execute((rowId) => {
      const panel = document.querySelector('.toc-panel');
      const index = window.__norvaTest.shell.workspace.active.tocFlat.findIndex((e) => e.id === rowId);
      panel.scrollTop = (index / window.__norvaTest.shell.workspace.active.tocFlat.length) * panel.scrollHeight;
    }, id);
    const row = await app.browser.$(`.toc-row[data-id="${id}"] .toc-item`);
    await row.waitForExist();
    await row.click();
    const shown = await eventually(
      () =>
        app.browser.execute((text) => {
          const view = window.__norvaTest.editors.activeMarkdownEditor();
          const pane = document.querySelector('.preview-pane');
          const heading = [...pane.querySelectorAll('h2')].find((h) => h.textContent === text);
          const line = heading ? Number(heading.getAttribute('data-src-start')) : null;
          const editor = line === null ? null : view.coordsAtPos(view.state.doc.line(line + 1).from)?.top - view.scrollDOM.getBoundingClientRect().top;
          const preview = heading ? heading.getBoundingClientRect().top - pane.getBoundingClientRect().top : null;
          return editor !== null && editor >= 0 && editor <= 40 && preview >= 0 && preview <= 40 ? { editor, preview } : null;
        }, target),
      { timeout: 300_000, interval: 100 },
    );
    assert.ok(shown, `${target} at the top of the editor and of the preview`);
    // The editor's end, by its own key: the preview puts in what lies there and shows it.
    await chord(app.browser, [Key.Ctrl], Key.End);
    const atEnd = await eventually(() => preview().then((p) => (p?.visible.includes(last) ? p : null)), { timeout: 300_000, interval: 100 });
    assert.ok(atEnd.headings < doc.sections / 2, `the preview shows ${atEnd.headings} of ${doc.sections} sections`);
    // Back to reading: the article goes in as the opening did, its rest held back. Every frame
    // drawn meanwhile in reading with the view at the top marks the top's heading in the outline.
    await app.browser.execute(() => {
      const frames = (window.__leaveFrames = []);
      let rendering = false;
      const sample = () => {
        const tab = window.__norvaTest.shell.workspace.active;
        const area = document.querySelector('.content-wrap');
        if (tab.mode === 'read' && area) frames.push({ top: area.scrollTop, row: document.querySelector('.toc-item.active')?.textContent.trim() ?? null });
        rendering ||= tab.renderProgress !== null;
        // Until the article has gone in again (its rendering started and ended).
        if (!rendering || tab.renderProgress !== null) requestAnimationFrame(sample);
      };
      requestAnimationFrame(sample);
    });
    await chord(app.browser, [Key.Ctrl], Key.F3);
    const back = await eventually(
      () =>
        inPage(app, (shell) => {
          const tab = shell.workspace.active;
          const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
          if (tab.mode !== 'read' || tab.renderProgress !== null || !article?.querySelector('h2')) return null;
          return { held: article.style.paddingBottom !== '' || article.querySelector(':scope > .held-gap') !== null, top: article.querySelector('h1')?.textContent };
        }),
      { timeout: 300_000, interval: 100 },
    );
    assert.deepEqual(back, { held: true, top: 'Places' });
    const frames = await app.browser.execute(() => window.__leaveFrames);
    assert.ok(frames.length >= 2, 'frames were drawn while the article went in');
    assert.deepEqual(frames.filter((f) => f.top === 0 && f.row !== 'Places'), [], 'the outline marks the heading at the top');
  });

  it('End and Home, with Ctrl too, show the end and the top of a document that holds back its rest', async () => {
    await open('big.md');
    const start = await eventually(() => viewState(app).then((s) => (s && !s.rendering ? s : null)));
    assert.equal(start.held, true, 'the article holds back what lies far below');
    // A click on a paragraph gives the keys to the document, as a reader's would.
    const id = await inPage(app, (shell) => shell.workspace.active.id);
    await app.browser.$(`article.markdown-body[data-tab-id="${id}"] > p`).click();
    const edge = () =>
      inPage(app, () => {
        const area = document.querySelector('.content-wrap');
        return { top: area.scrollTop, end: area.scrollHeight - area.clientHeight, screen: area.clientHeight };
      });
    // The last part's height replaces its estimate once it is in: the view keeps its block.
    const last = `Section ${doc.sections - 1}`;
    const atEnd = () => Promise.all([edge(), inView(last)]).then(([e, shown]) => shown && e.top >= e.end - e.screen);
    const atTop = () => Promise.all([edge(), inView('Section 0')]).then(([e, shown]) => shown && e.top === 0);
    for (const [name, press, reached] of [
      ['End', () => app.browser.keys([Key.End]), atEnd],
      ['Home', () => app.browser.keys([Key.Home]), atTop],
      ['Ctrl+End', () => chord(app.browser, [Key.Ctrl], Key.End), atEnd],
      ['Ctrl+Home', () => chord(app.browser, [Key.Ctrl], Key.Home), atTop],
    ]) {
      await press();
      assert.equal(await eventually(reached, { timeout: 60_000, interval: 100 }).catch(() => false), true, `${name} reaches its edge`);
    }
  });

  it('a block edited in place after a jump is written back and the view stays on it while the text goes in again', async () => {
    if (!(await inPage(app, (shell) => shell.workspace.active?.filePath.endsWith('big.md') ?? false))) await open('big.md');
    await eventually(() => inPage(app, (shell) => (shell.workspace.active?.mode === 'read' && shell.workspace.active.renderProgress === null) || null), { timeout: 300_000 });
    const n = Math.floor(doc.sections * 0.7);
    const target = `Section ${n}`;
    const id = await inPage(app, (shell, t, text) => shell.workspace.active.tocFlat.find((e) => e.text === text).id, target);
    await app.browser.execute((rowId) => {
      const panel = document.querySelector('.toc-panel');
      const flat = window.__norvaTest.shell.workspace.active.tocFlat;
      panel.scrollTop = (flat.findIndex((e) => e.id === rowId) / flat.length) * panel.scrollHeight;
    }, id);
    const row = await app.browser.$(`.toc-row[data-id="${id}"] .toc-item`);
    await row.waitForExist();
    await row.click();
    await eventually(() => viewState(app).then((s) => s?.heading === target || null), { interval: 50 });
    await inPage(app, (shell) => shell.enterInlineMode());
    const line = await app.browser.execute(
      (text) => [...document.querySelectorAll('.content-wrap article.markdown-body:not(.hidden) p')].find((p) => p.textContent.startsWith(text)).getAttribute('data-src-start'),
      `Paragraph ${n} with`,
    );
    await app.browser.$(`.content-wrap article.markdown-body:not(.hidden) p[data-src-start="${line}"]`).click();
    await eventually(() => app.browser.execute(() => document.activeElement?.closest('.inline-editing .cm-editor') !== null));
    await chord(app.browser, [Key.Ctrl], Key.Home);
    await app.browser.keys([...'XYZ ']);
    await chord(app.browser, [Key.Ctrl], Key.Enter);
    // The new text went in again part by part, and the view shows the edited block where it was.
    const after = await eventually(
      () =>
        inPage(app, (shell, t, text) => {
          const tab = shell.workspace.active;
          const edited = [...document.querySelectorAll('.content-wrap article.markdown-body:not(.hidden) p')].some((p) => p.textContent.startsWith(text));
          return tab.source.includes(`\n${text}`) && edited && tab.renderProgress === null ? true : null;
        }, `XYZ Paragraph ${n} with`),
      { timeout: 300_000, interval: 100 },
    );
    assert.ok(after);
    const shown = await eventually(() => viewState(app).then((s) => (s && !s.rendering ? s : null)));
    assert.equal(shown.heading, target, 'the view stays on the edited section');
    assert.equal(shown.active, target, 'the outline marks it');
    await inPage(app, (shell) => shell.workspace.setInlineMode(false));
  });
});

describe('select all, copy and closing in a large document', () => {
  let app;
  let root;
  const doc = sectionedDocument(1024 * 1024);

  before(async () => {
    root = tempDir('norva-copy-');
    writeFileSync(path.join(root, 'mb.md'), doc.text);
    app = await startApp();
    await app.browser.setTimeout({ script: 300_000 });
  });

  after(async () => {
    await app?.stop();
  });

  /** The words of a text: runs of letters and digits, and of CJK characters. */
  const words = (text) => text.match(/[A-Za-z0-9]+|[\u4e00-\u9fff]+/g) ?? [];

  it("select all and copy give the source's words, no copy button's, the page drawing frames throughout", async () => {
    await inPage(app, (shell, t, p) => {
      window.__opened = null;
      shell.workspace.openDocument(p).then((ok) => (window.__opened = ok));
    }, path.join(root, 'mb.md'));
    assert.equal(await eventually(() => app.browser.execute(() => window.__opened), { timeout: 600_000, interval: 200 }), true);
    const held = await inPage(app, (shell) => document.querySelector(`article.markdown-body[data-tab-id="${shell.workspace.active.id}"]`).style.paddingBottom !== '');
    assert.equal(held, true, 'the article holds back what lies far below');

    // Frames drawn from the keys until the clipboard holds the copy.
    await app.browser.execute(() => {
      window.__frames = [];
      window.__probe = true;
      const tick = (now) => {
        window.__frames.push(now);
        if (window.__probe) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return navigator.clipboard.writeText('before');
    });
    await app.browser.execute(() => document.activeElement?.blur());
    await chord(app.browser, [Key.Ctrl], 'a');
    await chord(app.browser, [Key.Ctrl], 'c');
    const copied = await eventually(
      () => app.browser.executeAsync((done) => navigator.clipboard.readText().then((text) => done(text === 'before' ? null : text), () => done(null))),
      { timeout: 600_000, interval: 100 },
    );
    const frames = await app.browser.execute(() => {
      window.__probe = false;
      return window.__frames;
    });
    assert.ok(!copied.includes('复制'), 'no copy button is copied');
    const source = doc.text.split('\n').filter((line) => !line.startsWith('```')).join('\n');
    assert.deepEqual(words(copied), words(source));
    // The page kept drawing: no single gap between frames took half of the whole.
    const gaps = frames.slice(1).map((t, i) => t - frames[i]);
    const total = frames.at(-1) - frames[0];
    assert.ok(frames.length >= 3 && Math.max(...gaps) < total / 2, `${frames.length} frames, the longest gap ${Math.max(...gaps)} ms of ${total} ms`);
    // The parts far below are still held; what is in shows selected.
    const after = await inPage(app, (shell) => {
      const article = document.querySelector(`article.markdown-body[data-tab-id="${shell.workspace.active.id}"]`);
      const range = document.getSelection().getRangeAt(0);
      return { held: article.style.paddingBottom !== '', selected: range.intersectsNode(article.firstElementChild) && range.intersectsNode(article.lastElementChild) };
    });
    assert.deepEqual(after, { held: true, selected: true });
  });

  // After the select all above: a range of that selection left ending after the article's last
  // block had the engine count the blocks again at each one taken out (a frame per block).
  it('closing the tab once its article is whole leaves the page answering while the article goes', async () => {
    await app.browser.executeAsync((done) => {
      const t = window.__norvaTest;
      t.wholeArticle(document.querySelector(`article.markdown-body[data-tab-id="${t.shell.workspace.active.id}"]`)).then(() => done());
    });
    const whole = await inPage(app, (shell) => {
      const article = document.querySelector(`article.markdown-body[data-tab-id="${shell.workspace.active.id}"]`);
      return { held: article.style.paddingBottom !== '' || article.querySelector(':scope > .held-gap') !== null, blocks: article.childElementCount };
    });
    assert.equal(whole.held, false);
    // Frames drawn from the close until the article has left the page; on the first, what
    // the close parked out of the window: the article's box, the article staying in flow in
    // it at its width (its own layout kept).
    await inPage(app, (shell) => {
      const id = shell.workspace.active.id;
      const article = document.querySelector(`article.markdown-body[data-tab-id="${id}"]`);
      const width = article.getBoundingClientRect().width;
      window.__frames = [];
      window.__gone = null;
      window.__parked = null;
      const tick = (now) => {
        window.__parked ??= {
          box: getComputedStyle(article.parentElement).position,
          article: getComputedStyle(article).position,
          width: article.getBoundingClientRect().width - width,
          inBox: article.parentElement !== document.querySelector('.content-wrap'),
        };
        window.__frames.push(now);
        if (!document.querySelector(`article.markdown-body[data-tab-id="${id}"]`)) window.__gone = window.__frames.length;
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      shell.workspace.closeTab(id);
    });
    const frames = await eventually(() => app.browser.execute(() => (window.__gone ? window.__frames : null)), { timeout: 600_000, interval: 100 });
    const gaps = frames.slice(1).map((t, i) => t - frames[i]);
    const total = frames.at(-1) - frames[0];
    assert.ok(frames.length >= 3 && Math.max(...gaps) < total / 2, `${frames.length} frames, the longest gap ${Math.max(...gaps)} ms of ${total} ms`);
    // The blocks go many to a frame (hundreds here), not one or a few.
    assert.ok(frames.length < whole.blocks / 10, `${whole.blocks} blocks went in ${frames.length} frames`);
    assert.equal(await inPage(app, (shell) => shell.workspace.tabs.length), 0);
    assert.deepEqual(await app.browser.execute(() => window.__parked), { box: 'fixed', article: 'static', width: 0, inBox: true });
  });
});
