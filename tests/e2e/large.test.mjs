import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, framesDrawn, startApp, tempDir } from './harness.mjs';

// A 2x2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==', 'base64');

/** About `chars` characters of Markdown: headings, maths, CJK text, images, tables, code, lists. */
function largeDocument(chars) {
  let text = '# Large document\n\n';
  for (let i = 0; text.length < chars; i++) {
    text +=
      `## Section ${i}\n\nParagraph ${i} with *emphasis*, \`code\`, a [link](https://example.org/${i}), ` +
      `maths $x_{${i % 50}}^2$ and 中文段落。\n\n` +
      (i % 25 === 0 ? `![figure ${i}](img/fig.png)\n\n` : '') +
      `| a | b |\n|---|--:|\n| ${i} | ${i * 2} |\n\n` +
      '```js\n' + `const v${i % 40} = ${i % 40};\n` + '```\n\n' +
      `$$\n\\sum_{k=1}^{${i % 30}} k\n$$\n\n- [ ] task ${i}\n- item\n\n`;
  }
  return text;
}

/** Runs a function in the page with the shell, the reading view and the renderer. */
function inPage(app, fn, ...args) {
  return app.browser.execute(
    new Function('...a', `const t = window.__norvaTest; return (${fn})(t.shell, t, ...a);`),
    ...args,
  );
}

/** What the article of tab `id` holds, against its outline. */
function articleState(app, id) {
  return inPage(app, (shell, t, id) => {
    const tab = shell.workspace.tab(id);
    const article = document.querySelector(`article.markdown-body[data-tab-id="${id}"]`);
    const headings = [...article.querySelectorAll('h1, h2')];
    return {
      headings: headings.length,
      ids: headings.map((h) => h.id),
      outline: tab.tocFlat.length,
      outlineIds: tab.tocFlat.map((e) => e.id),
      lastHeading: headings.pop().textContent,
      pending: article.querySelectorAll('[data-formula]').length,
      formulas: article.querySelectorAll('[data-tex]').length,
      padding: parseFloat(article.style.paddingBottom || '0'),
      height: article.closest('.content-wrap').scrollHeight,
    };
  }, id);
}

/** Types `text` into the open find panel's field. */
function findText(app, text) {
  return app.browser.execute((value) => {
    const input = document.querySelector('.find-panel .find-input');
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
}

/**
 * Watches the page for the next article of a document not shown before that holds a heading,
 * and notes at that moment whether its tab existed and how the window showed it
 * (`window.__earlyArticle`).
 */
function watchNewArticle(app) {
  return inPage(app, (shell) => {
    const ws = shell.workspace;
    const known = new Set([...document.querySelectorAll('article.markdown-body')].map((a) => a.dataset.tabId));
    window.__earlyArticle = null;
    const observer = new MutationObserver(() => {
      const article = [...document.querySelectorAll('article.markdown-body')].find((a) => !known.has(a.dataset.tabId) && a.querySelector('h1'));
      if (!article) return;
      observer.disconnect();
      const id = Number(article.dataset.tabId);
      window.__earlyArticle = {
        id,
        tab: ws.tab(id) !== undefined,
        heading: article.querySelector('h1').textContent,
        shown: article.getBoundingClientRect().height > 0 && !document.querySelector('.welcome'),
        // Articles the page shows besides it (a hidden one may stay laid out, parked out of view).
        others: [...document.querySelectorAll('article.markdown-body')].filter((a) => a !== article && !a.classList.contains('hidden')).length,
        opening: document.querySelector(`.tab.opening.active[data-tab="${id}"]`)?.textContent.trim() ?? null,
        title: document.title,
      };
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
}

describe('large documents through the real app', () => {
  let app;
  let root;

  before(async () => {
    root = tempDir('norva-large-');
    mkdirSync(path.join(root, 'img'));
    writeFileSync(path.join(root, 'img', 'fig.png'), PNG);
    writeFileSync(path.join(root, 'small.md'), '# Small\n\nA short document.\n');
    writeFileSync(path.join(root, 'large.md'), largeDocument(250_000));
    writeFileSync(path.join(root, 'closed.md'), largeDocument(150_000));
    app = await startApp();
    await app.browser.setTimeout({ script: 600_000 });
  });

  after(async () => {
    await app?.stop();
  });

  it('shows the first screen before the rest, survives a tab switch, and ends like the one-shot path', async () => {
    const small = path.join(root, 'small.md');
    const large = path.join(root, 'large.md');
    assert.equal(await inPage(app, (shell, t, p) => shell.workspace.openDocument(p), small), true);
    const smallHtml = await inPage(app, () => document.querySelector('article.markdown-body').innerHTML);

    // Start the open without waiting for it; watch the page while it completes.
    await inPage(app, (shell, t, p) => {
      window.__largeOpen = null;
      shell.workspace.openDocument(p).then((ok) => (window.__largeOpen = ok), (e) => (window.__largeOpen = String(e)));
    }, large);
    const early = await eventually(
      () =>
        inPage(app, (shell) => {
          const tab = shell.workspace.active;
          const article = tab && document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
          const heading = article?.querySelector('h1');
          if (!heading || tab.filePath.endsWith('small.md')) return null;
          return {
            id: tab.id,
            heading: heading.textContent,
            visible: heading.getBoundingClientRect().height > 0,
            complete: tab.html !== '',
            progressShown: document.querySelector('.statusbar .sb-rendering')?.textContent ?? null,
            headings: article.querySelectorAll('h2').length,
          };
        }),
      { interval: 20 },
    );
    assert.equal(early.heading, 'Large document');
    assert.equal(early.visible, true);
    assert.equal(early.complete, false, 'the first heading shows before the article is complete');
    assert.match(early.progressShown ?? '', /^正在显示 \d+%$/);

    // Switch to the small tab and back while the large one completes: the small article is
    // untouched and shown, the large one hidden, and nothing is lost.
    const during = await inPage(app, (shell, t, smallPath, largeId) => {
      const ws = shell.workspace;
      const smallTab = ws.tabs.find((x) => x.filePath === smallPath);
      ws.switchToTab(smallTab.id);
      const active = ws.active;
      return { active: active.filePath, incomplete: ws.tabs.some((x) => x.renderProgress !== null), progress: ws.tab(largeId).renderProgress };
    }, small, early.id);
    assert.equal(during.active, small);
    assert.equal(during.incomplete, true, 'the switch happened while the large tab was completing');
    // More of the large article goes in while it is hidden.
    await eventually(() => inPage(app, (shell, t, id, was) => shell.workspace.tab(id).renderProgress !== was, early.id, during.progress));
    const smallNow = await inPage(app, (shell, t, id) => {
      const articles = [...document.querySelectorAll('article.markdown-body')];
      const smallArticle = articles.find((a) => a.dataset.tabId !== String(id));
      const largeArticle = articles.find((a) => a.dataset.tabId === String(id));
      return { html: smallArticle.innerHTML, smallHidden: smallArticle.classList.contains('hidden'), largeHidden: largeArticle.classList.contains('hidden') };
    }, early.id);
    assert.equal(smallNow.html, smallHtml);
    assert.equal(smallNow.smallHidden, false);
    assert.equal(smallNow.largeHidden, true);
    await inPage(app, (shell, t, id) => shell.workspace.switchToTab(id), early.id);

    // Completing takes a while on a busy machine: poll rather than hold one request open.
    const opened = await eventually(() => app.browser.execute(() => window.__largeOpen), { timeout: 540_000, interval: 500 });
    assert.equal(opened, true);

    // The finished article equals the one-shot path: the whole HTML at once, then the
    // after-render steps, on a fresh article of the same tab's document.
    const compared = await app.browser.executeAsync((id, done) => {
      const t = window.__norvaTest;
      const tab = t.shell.workspace.tab(id);
      const article = document.querySelector(`article.markdown-body[data-tab-id="${id}"]`);
      const reference = document.createElement('article');
      const template = document.createElement('template');
      template.innerHTML = t.renderMarkdown(tab.source);
      reference.append(template.content);
      // The tab's reactive fields live on its prototype: the twin names those the steps read.
      const twin = { ...tab, filePath: tab.filePath, annotations: tab.annotations, headings: [], tocTree: [], tocFlat: [], activeHeading: null };
      t.reading.view.afterRender(twin, reference).then(
        () => {
          // Formulas far from the screen still stand in as text; typeset everywhere, the
          // article is the one-shot article.
          const pending = article.querySelectorAll('[data-formula]').length;
          const typesetNearScreen = article.querySelector('[data-formula]') !== article.querySelector('[data-tex]');
          const whole = article.cloneNode(true);
          t.typesetAll(whole);
          t.typesetAll(reference);
          done({
            pending,
            typesetNearScreen,
            same: whole.innerHTML === reference.innerHTML,
            length: article.innerHTML.length,
            progress: tab.renderProgress,
            statusText: document.querySelector('.statusbar .sb-rendering')?.textContent ?? null,
            outline: tab.tocFlat.length,
            lastHeading: tab.tocFlat.at(-1).id,
            headings: article.querySelectorAll('h1, h2, h3, h4, h5, h6').length,
            outlineEntries: twin.tocFlat.length,
            images: [...article.querySelectorAll('img')].map((img) => img.getAttribute('src')),
          });
        },
        (error) => done({ error: String(error) }),
      );
    }, early.id);
    assert.equal(compared.error, undefined);
    assert.ok(compared.pending > 500, `${compared.pending} formulas still stand in`);
    assert.equal(compared.typesetNearScreen, true, 'the formulas of the first screen are typeset');
    assert.equal(compared.same, true, 'the progressive article equals the one-shot article');
    assert.ok(compared.length > 1_000_000, `article of ${compared.length} characters`);
    assert.equal(compared.progress, null);
    assert.equal(compared.statusText, null);
    assert.ok(compared.headings > 200, `${compared.headings} headings`);
    assert.equal(compared.outline, compared.headings, 'the outline lists every heading');
    // The sidebar builds only the rows of a long outline near its visible part; the list is as
    // tall as every row, and scrolled to its end it shows the last heading. Immersive mode's
    // outline does the same.
    const outlines = {
      sidebar: { panel: '.toc-panel', list: '.toc-list', row: '.toc-list .toc-row' },
      immersive: { panel: '.immersive-toc-body', list: '.immersive-toc-body > div', row: '.immersive-toc-body .toc-item' },
    };
    const outlineRows = (where = outlines.sidebar) =>
      app.browser.execute((where) => {
        const panel = document.querySelector(where.panel);
        const rows = [...document.querySelectorAll(where.row)];
        const height = rows[0].getBoundingClientRect().height;
        const visible = rows.filter((row) => {
          const box = row.getBoundingClientRect();
          const view = panel.getBoundingClientRect();
          return box.bottom > view.top && box.top < view.bottom;
        });
        return {
          built: rows.length,
          listRows: Math.round(document.querySelector(where.list).getBoundingClientRect().height / height),
          visible: visible.map((row) => (row.querySelector('.toc-item') ?? row).textContent.trim()),
          last: rows.at(-1).dataset.id,
        };
      }, where);
    const checkWindowed = async (where) => {
      const atTop = await eventually(async () => {
        const rows = await outlineRows(where);
        return rows.listRows === compared.outline ? rows : null;
      });
      assert.ok(atTop.built < 200, `${atTop.built} rows built`);
      assert.ok(atTop.visible.length > 10, 'the rows in view are built');
      await app.browser.execute((where) => {
        const panel = document.querySelector(where.panel);
        panel.scrollTop = panel.scrollHeight;
      }, where);
      const atEnd = await eventually(async () => {
        const rows = await outlineRows(where);
        return rows.last === compared.lastHeading ? rows : null;
      });
      assert.ok(atEnd.built < 200 && atEnd.visible.length > 10, JSON.stringify(atEnd));
      assert.equal(atEnd.listRows, compared.outline);
    };
    await checkWindowed(outlines.sidebar);
    await inPage(app, (shell) => shell.menuCommand('view_immersive'));
    try {
      await checkWindowed(outlines.immersive);
    } finally {
      await inPage(app, (shell) => shell.menuCommand('view_immersive'));
    }
    await eventually(() => app.browser.execute(() => !document.body.classList.contains('immersive')));
    // A jump to a heading far from the rows built brings its row into view, marked active.
    const middle = Math.floor(compared.outline / 2);
    const title = await inPage(app, (shell, t, i) => {
      const entry = shell.workspace.active.tocFlat[i];
      t.reading.view.jumpToHeading(entry.id);
      return entry.text;
    }, middle);
    await eventually(async () => {
      const rows = await outlineRows();
      const active = await app.browser.execute(() => document.querySelector('.toc-item.active')?.textContent);
      return active === title && rows.visible.includes(title) ? rows : null;
    });
    assert.ok(compared.images.length > 0 && compared.images.every((src) => src.startsWith('asset:')));

    // Left for another tab, the large article gives back its nodes; shown again, it comes
    // back part by part, equal to what it was, at the reading position it had.
    // Scrolled there, the formulas near 3000 px are typeset (two frames later).
    await app.browser.executeAsync((done) => {
      document.querySelector('.content-wrap').scrollTop = 3000;
      requestAnimationFrame(() => requestAnimationFrame(() => done()));
    });
    const left = await inPage(app, (shell, t, id, smallPath) => {
      const area = document.querySelector('.content-wrap');
      const article = document.querySelector(`article.markdown-body[data-tab-id="${id}"]`);
      window.__beforeRelease = article.innerHTML;
      const ws = shell.workspace;
      const top = area.scrollTop;
      ws.switchToTab(ws.tabs.find((x) => x.filePath === smallPath).id);
      return { top, stored: ws.tab(id).scrollTop };
    }, early.id, small);
    // Formulas above typeset on the way keep the block that was at 3000 px on screen; the tab
    // keeps that place as the switch hides it.
    assert.ok(left.top >= 3000, `left at ${left.top}`);
    assert.equal(left.stored, left.top);
    await eventually(
      () => inPage(app, (shell, t, id) => document.querySelector(`article.markdown-body[data-tab-id="${id}"]`).childElementCount === 0 || null, early.id),
      { interval: 100 },
    );
    await inPage(app, (shell, t, id) => shell.workspace.switchToTab(id), early.id);
    const back = await eventually(
      () =>
        inPage(app, (shell, t, id) => {
          const tab = shell.workspace.tab(id);
          const article = document.querySelector(`article.markdown-body[data-tab-id="${id}"]`);
          if (tab.renderProgress !== null || article.childElementCount === 0) return null;
          return {
            same: article.innerHTML === window.__beforeRelease,
            scrollTop: document.querySelector('.content-wrap').scrollTop,
            outline: tab.tocFlat.length,
          };
        }, early.id),
      { timeout: 300_000, interval: 200 },
    );
    assert.equal(back.same, true, 'the rebuilt article equals the article before it was released');
    assert.ok(Math.abs(back.scrollTop - left.top) <= 1, `back at ${back.scrollTop}, left at ${left.top}`);
    assert.equal(back.outline, compared.outline);
  });

  it('opens a 5 MB document: its first screen first, the rest held, a jump far into it, found whole', async () => {
    const big = path.join(root, 'big.md');
    const text = largeDocument(5 * 1024 * 1024);
    writeFileSync(big, text);
    const sections = text.split('\n## Section ').length - 1;
    await watchNewArticle(app);
    await inPage(app, (shell, t, p) => {
      window.__bigOpen = null;
      shell.workspace.openDocument(p).then((ok) => (window.__bigOpen = ok), (e) => (window.__bigOpen = String(e)));
    }, big);
    const early = await eventually(
      () =>
        inPage(app, (shell, t, p) => {
          const tab = shell.workspace.active;
          if (!tab || tab.filePath !== p) return null;
          const heading = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"] h1`);
          return heading ? { id: tab.id, complete: tab.html !== '' } : null;
        }, big),
      { timeout: 300_000, interval: 50 },
    );
    assert.equal(early.complete, false, 'the first screen shows before the document is complete');
    // Its first screen showed before the whole file had arrived, in the article its tab then
    // took over (same id), the tab bar showing it as opening, the window titled with its name.
    const before = await app.browser.execute(() => window.__earlyArticle);
    assert.deepEqual(before, { id: early.id, tab: false, heading: 'Large document', shown: true, others: 0, opening: 'big.md', title: 'big.md — Norva' });
    const opened = await eventually(() => app.browser.execute(() => window.__bigOpen), { timeout: 900_000, interval: 1000 });
    assert.equal(opened, true);
    assert.equal(await app.browser.execute((id) => document.querySelectorAll(`article.markdown-body[data-tab-id="${id}"]`).length, early.id), 1);
    // Complete: the outline lists every heading, while the article holds only the part near the
    // view and stands a padding in for the rest.
    const held = await articleState(app, early.id);
    assert.equal(held.outline, sections + 1, 'the outline lists every heading');
    assert.ok(held.headings < sections / 4, `${held.headings} of ${sections + 1} headings are in`);
    assert.ok(held.padding > held.height / 2, `a padding of ${held.padding} px of ${held.height} stands in for the rest`);
    assert.deepEqual(held.ids, held.outlineIds.slice(0, held.headings), 'the headings in carry the ids the outline gave them');

    // A jump to a heading still held puts the article in up to it and scrolls there.
    const target = Math.floor(sections / 2);
    await inPage(app, (shell, t, i) => t.reading.view.jumpToHeading(shell.workspace.active.tocFlat[i].id), target + 1);
    const jumped = await eventually(
      () =>
        inPage(app, (shell, t, i) => {
          const id = shell.workspace.active.tocFlat[i].id;
          const heading = document.getElementById(id);
          if (!heading) return null;
          const area = document.querySelector('.content-wrap');
          return { text: heading.textContent, offset: heading.getBoundingClientRect().top - area.getBoundingClientRect().top };
        }, target + 1),
      { timeout: 300_000, interval: 200 },
    );
    assert.equal(jumped.text, `Section ${target}`);
    await eventually(
      () => inPage(app, () => {
        const area = document.querySelector('.content-wrap');
        const heading = [...area.querySelectorAll('h2')].find((h) => Math.abs(h.getBoundingClientRect().top - area.getBoundingClientRect().top) < 40);
        return heading ? heading.textContent : null;
      }).then((t) => (t === `Section ${target}` ? t : null)),
      { interval: 200 },
    );

    // Find counts over the whole document, most of it still held.
    await inPage(app, (shell) => shell.menuCommand('search_find'));
    await findText(app, '中文段落');
    await eventually(
      () => app.browser.execute(() => document.querySelector('.find-panel .find-count')?.textContent.trim() ?? null).then((c) => (/\/ \d+$/.test(c ?? '') ? c : null)),
      { interval: 200 },
    ).then((count) => assert.equal(count.split(' / ')[1], String(sections)));
    await inPage(app, (shell) => shell.menuCommand('search_find'));
    await inPage(app, (shell, t, id) => shell.workspace.closeTab(id), early.id);
  });

  it('finds in and copies all of a document that holds back its rest, and puts it all in at its end', async () => {
    const mid = path.join(root, 'mid.md');
    // Just past the size from which an article holds back what lies far below the screen.
    const text = largeDocument(512 * 1024 + 1);
    writeFileSync(mid, text);
    const sections = text.split('\n## Section ').length - 1;
    const open = async () => {
      // Polled rather than one request held open while it completes (long on a busy machine).
      await inPage(app, (shell, t, p) => {
        window.__midOpen = null;
        shell.workspace.openDocument(p).then((ok) => (window.__midOpen = ok), (e) => (window.__midOpen = String(e)));
      }, mid);
      assert.equal(await eventually(() => app.browser.execute(() => window.__midOpen), { timeout: 900_000, interval: 500 }), true);
      return inPage(app, (shell) => {
        const tab = shell.workspace.active;
        const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
        return { id: tab.id, headings: article.querySelectorAll('h2').length, held: article.style.paddingBottom !== '' };
      });
    };
    const first = await open();
    assert.equal(first.held, true);
    assert.ok(first.headings < sections, `${first.headings} of ${sections} sections are in`);

    // Find counts every match without putting the rest in.
    await inPage(app, (shell) => shell.menuCommand('search_find'));
    await findText(app, '中文段落');
    const count = await eventually(
      () => app.browser.execute(() => document.querySelector('.find-panel .find-count')?.textContent.trim() ?? '').then((c) => (c.endsWith(`/ ${sections}`) ? c : null)),
      { timeout: 300_000, interval: 200 },
    );
    assert.equal(count, `1 / ${sections}`);
    const shownOf = (id) =>
      inPage(app, (shell, t, id) => {
        const article = document.querySelector(`article.markdown-body[data-tab-id="${id}"]`);
        return { headings: article.querySelectorAll('h2').length, held: article.style.paddingBottom !== '' };
      }, id);
    const counted = await shownOf(first.id);
    assert.equal(counted.held, true);
    assert.ok(counted.headings < sections, `${counted.headings} of ${sections} sections are in after counting`);
    // Every section has a code block with its copy button, shown or held: the buttons' label is
    // not the document's text (the refresh counts in its own call, held parts included).
    await findText(app, '复制');
    const chrome = await inPage(app, (shell, t, id) => {
      t.find.refreshFind(false);
      const article = document.querySelector(`article.markdown-body[data-tab-id="${id}"]`);
      return { count: t.find.countText, shownButtons: article.querySelectorAll('pre > button.copy-btn').length };
    }, first.id);
    assert.equal(chrome.count, '无结果');
    assert.ok(chrome.shownButtons > 0, 'the shown code blocks have their copy buttons');
    assert.equal((await shownOf(first.id)).headings, counted.headings, 'no held part went in');
    await findText(app, '中文段落');
    await inPage(app, (shell, t) => t.find.refreshFind(false));
    // Backwards from the first match: the last one, in a held part, goes in and is the current one.
    await inPage(app, (shell, t) => t.find.findPrevious());
    const last = await eventually(
      () =>
        app.browser.execute((n) => {
          const count = document.querySelector('.find-panel .find-count')?.textContent.trim();
          const range = [...(CSS.highlights.get('find-current') ?? [])][0];
          const heading = [...document.querySelectorAll('.content-wrap article h2')].find((h) => h.textContent === `Section ${n - 1}`);
          if (count !== `${n} / ${n}` || !range || !heading) return null;
          return { text: range.toString(), afterHeading: !!(heading.compareDocumentPosition(range.startContainer) & Node.DOCUMENT_POSITION_FOLLOWING) };
        }, sections),
      { timeout: 300_000, interval: 200 },
    );
    assert.deepEqual(last, { text: '中文段落', afterHeading: true });
    // And on from the last match to the first one.
    await inPage(app, (shell, t) => t.find.findNext());
    assert.equal(await app.browser.execute(() => document.querySelector('.find-panel .find-count')?.textContent.trim()), `1 / ${sections}`);
    await inPage(app, (shell) => shell.menuCommand('search_find'));

    // The jump to the last match put in only that match's part; the parts above it wait behind
    // spacers until the view comes near. Putting everything in gives every heading the id its
    // outline gave it; the formulas near the view are typeset, the rest still stand in.
    await app.browser.executeAsync((id, done) => {
      window.__norvaTest.wholeArticle(document.querySelector(`article.markdown-body[data-tab-id="${id}"]`)).then(() => done());
    }, first.id);
    await eventually(
      () =>
        inPage(app, (shell, t, id) => {
          const article = document.querySelector(`article.markdown-body[data-tab-id="${id}"]`);
          return article.style.paddingBottom === '' && !article.querySelector(':scope > .held-gap');
        }, first.id),
      { timeout: 600_000, interval: 500 },
    );
    const whole = await articleState(app, first.id);
    assert.equal(whole.headings, sections + 1);
    assert.deepEqual(whole.ids, whole.outlineIds, 'every heading carries the id the outline gave it');
    assert.equal(whole.lastHeading, `Section ${sections - 1}`);
    assert.equal(whole.formulas, 2 * sections);
    await app.browser.executeAsync((done) => {
      const area = document.querySelector('.content-wrap');
      area.scrollTop = area.scrollHeight;
      requestAnimationFrame(() => requestAnimationFrame(() => done()));
    });
    const atEnd = await inPage(app, (shell, t, id) => {
      const article = document.querySelector(`article.markdown-body[data-tab-id="${id}"]`);
      const formulas = [...article.querySelectorAll('[data-tex]')];
      return { lastPending: formulas.at(-1).hasAttribute('data-formula'), pending: article.querySelectorAll('[data-formula]').length };
    }, first.id);
    assert.equal(atEnd.lastPending, false);
    assert.ok(atEnd.pending > whole.formulas - 300, `${atEnd.pending} of ${whole.formulas} formulas stand in`);

    await inPage(app, (shell, t, id) => shell.workspace.closeTab(id), first.id);

    // Select all and copy take the whole document, not only what was in, and put nothing in.
    const second = await open();
    assert.equal(second.held, true);
    await app.browser.execute(() => navigator.clipboard.writeText('before'));
    await inPage(app, (shell) => {
      document.getSelection().removeAllRanges();
      shell.menuCommand('edit_select_all');
      shell.menuCommand('edit_copy');
    });
    const copied = await eventually(
      () => app.browser.executeAsync((done) => navigator.clipboard.readText().then((t) => done(t.startsWith('Large document') ? t : null), () => done(null))),
      { timeout: 300_000, interval: 200 },
    );
    assert.ok(copied.includes(`Section ${sections - 1}`), 'the copy reaches the last section');
    assert.equal((await shownOf(second.id)).held, true, 'the parts far below are still held');
    await inPage(app, (shell, t, id) => shell.workspace.closeTab(id), second.id);
  });

  it('reads a large file as the read command does: the same text, a mark kept, and its error for bytes that are not UTF-8', async () => {
    const marked = path.join(root, 'marked.md');
    const body = largeDocument(300_000).replace('中文段落', '中文段落 😀');
    writeFileSync(marked, '\uFEFF' + body);
    const bad = path.join(root, 'bad.md');
    writeFileSync(bad, Buffer.concat([Buffer.from(body.slice(0, 200_000)), Buffer.from([0xe9]), Buffer.from(body.slice(200_000))]));
    const read = await inPage(app, async (shell, t, p) => {
      const ok = await shell.workspace.openDocument(p);
      const tab = shell.workspace.active;
      const plain = await t.invoke('read_markdown_file', { path: p });
      return { ok, same: tab.source === plain, length: tab.source.length, first: tab.source.charCodeAt(0) };
    }, marked);
    assert.deepEqual(read, { ok: true, same: true, length: body.length + 1, first: 0xfeff });
    await eventually(() =>
      inPage(app, (shell) => document.querySelector(`article[data-tab-id="${shell.workspace.active.id}"] h1`)?.textContent === 'Large document'),
    );
    // A text this long is counted between the page's other work: the status bar ends with the
    // whole text's count.
    const grouped = (n) => n.toLocaleString('en-US');
    const counted = `${grouped(body.match(/[\u4e00-\u9fff]/g).length)} 中文字符 · ${grouped(body.match(/[A-Za-z]+/g).length)} 英文单词`;
    assert.ok(body.length > 256 * 1024);
    const shown = await eventually(() => app.browser.execute(() => document.querySelector('.sb-stats')?.textContent.trim() || null));
    assert.equal(shown, counted);
    const tabs = await inPage(app, (shell, t, p) => {
      window.__badOpen = null;
      shell.workspace.openDocument(p).then((ok) => (window.__badOpen = String(ok)));
      return shell.workspace.tabs.length;
    }, bad);
    assert.equal(await eventually(() => app.browser.execute(() => window.__badOpen)), 'false');
    const failed = await inPage(app, (shell) => ({
      tabs: shell.workspace.tabs.length,
      notice: document.querySelector('.error-box')?.textContent.trim(),
    }));
    assert.deepEqual(failed, { tabs, notice: `无法打开「bad.md」：读取文件失败: ${bad} (stream did not contain valid UTF-8)` });

    // Such bytes far into a long file: its first screen shows while the rest is read, then it
    // goes, and the tab shown before is shown again, with the same message.
    const farBad = path.join(root, 'farbad.md');
    // The start comes with the read command's reply and shows before the rest is read, so the
    // bad byte needs only to lie past that start, in a file read by address (256 KB on).
    writeFileSync(farBad, Buffer.concat([Buffer.from(largeDocument(300_000)), Buffer.from([0xe9]), Buffer.from('\n\n# End\n')]));
    const shownBefore = await inPage(app, (shell) => shell.workspace.activeId);
    await watchNewArticle(app);
    await inPage(app, (shell, t, p) => {
      window.__farOpen = null;
      shell.workspace.openDocument(p).then((ok) => (window.__farOpen = String(ok)));
    }, farBad);
    assert.equal(await eventually(() => app.browser.execute(() => window.__farOpen)), 'false');
    const seen = await app.browser.execute(() => window.__earlyArticle);
    assert.deepEqual([seen?.tab, seen?.heading, seen?.opening], [false, 'Large document', 'farbad.md']);
    const back = await eventually(
      () =>
        inPage(app, (shell, t, id) => {
          const article = document.querySelector(`article.markdown-body[data-tab-id="${shell.workspace.activeId}"]`);
          if (!(article?.getBoundingClientRect().height > 0)) return null;
          return {
            active: shell.workspace.activeId,
            tabs: shell.workspace.tabs.length,
            opening: shell.workspace.opening.length,
            left: document.querySelectorAll(`[data-tab-id="${id}"], .tab[data-tab="${id}"]`).length,
            notice: document.querySelector('.error-box')?.textContent.trim(),
          };
        }, seen.id),
    );
    assert.deepEqual(back, { active: shownBefore, tabs, opening: 0, left: 0, notice: `无法打开「farbad.md」：读取文件失败: ${farBad} (stream did not contain valid UTF-8)` });
  });

  it('shows a large document holding HTML: its own HTML sanitised, the rest as rendered, its anchors kept', async () => {
    const file = path.join(root, 'html.md');
    const body = largeDocument(150_000).replace(/^## Section (\d+)$/gm, '<a name="s$1"></a>\n\n## Section $1');
    const last = body.split('\n## Section ').length - 2;
    // Once in the first screen (the preview), once at the end (a later part).
    const payload = (n) =>
      `<img src="img/none-${n}.png" onerror="window.__ran = 'img ${n}'"> <b onclick="window.__ran = 'b ${n}'">bold ${n}</b>\n\n` +
      `[js ${n}](javascript:window.__ran='md ${n}') <a href="javascript:window.__ran='a ${n}'">a ${n}</a>\n\n` +
      `<details><summary>More ${n}</summary>\n\ninside *${n}*\n\n</details>\n\n`;
    const text =
      payload(0) + '[to the last](#far)\n\n' + body.replace(`\n## Section ${last}\n`, `\n<span id="far"></span>\n\n## Section ${last}\n`) + '\n\n' + payload(1) + `<script>window.__ran = 'script'</script>\n`;
    writeFileSync(file, text);
    assert.equal(await inPage(app, (shell, t, p) => shell.workspace.openDocument(p), file), true);
    // Every image has failed to load and the page has run the tasks its failure queued.
    await eventually(() =>
      inPage(app, (shell) =>
        [...document.querySelectorAll(`article.markdown-body[data-tab-id="${shell.workspace.active.id}"] img`)].every((img) => img.complete),
      ),
    );
    await app.browser.executeAsync((done) => setTimeout(() => setTimeout(done)));
    const seen = await inPage(app, (shell, t) => {
      const tab = shell.workspace.active;
      const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
      return {
        ran: window.__ran ?? null,
        unsafe: article.querySelectorAll('script, [onerror], [onclick], a[href^="javascript"]').length,
        anchors: article.querySelectorAll('a[name^="s"]').length,
        details: [...article.querySelectorAll('details')].map((d) => d.querySelector('p em')?.textContent),
        oneShot: tab.html === t.renderMarkdown(tab.source),
      };
    });
    assert.deepEqual(seen, { ran: null, unsafe: 0, anchors: last + 1, details: ['0', '1'], oneShot: true });
    // A link to an element of the document's own HTML far below reaches it.
    await app.browser.execute(() => document.querySelector('.content-wrap article:not(.hidden) a[href="#far"]').click());
    const reached = await eventually(
      () =>
        app.browser.execute(() => {
          const top = document.querySelector('.content-wrap article:not(.hidden) #far').getBoundingClientRect().top;
          return top >= 0 && top < window.innerHeight / 2 ? top : null;
        }),
      { interval: 100 },
    );
    assert.ok(reached !== null);
    await inPage(app, (shell) => shell.workspace.closeTab(shell.workspace.active.id));
  });

  it('drops the work of a tab closed while it completes; other tabs stay as they are', async () => {
    const closed = path.join(root, 'closed.md');
    const before = await inPage(app, (shell) => shell.workspace.tabs.map((x) => [x.id, x.html.length]));
    await inPage(app, (shell, t, p) => {
      window.__closedOpen = null;
      shell.workspace.openDocument(p).then((ok) => (window.__closedOpen = String(ok)), (e) => (window.__closedOpen = String(e)));
    }, closed);
    const id = await eventually(
      () =>
        inPage(app, (shell, t, p) => {
          const tab = shell.workspace.tabs.find((x) => x.filePath === p);
          return tab && tab.renderProgress !== null && document.querySelector(`article[data-tab-id="${tab.id}"] h1`) ? tab.id : null;
        }, closed),
      { interval: 20 },
    );
    await inPage(app, (shell, t, tabId) => shell.workspace.closeTab(tabId), id);
    const result = await eventually(() => app.browser.execute(() => window.__closedOpen), { interval: 200 });
    assert.equal(result, 'false', 'the open reports the closed tab as not open');
    // Parts go in between frames: a few frames later, work left over from the closed tab would show.
    await framesDrawn(app, 4);
    const after = await inPage(app, (shell, t, tabId) => ({
      tabs: shell.workspace.tabs.map((x) => [x.id, x.html.length]),
      article: document.querySelector(`article[data-tab-id="${tabId}"]`) !== null,
    }), id);
    assert.deepEqual(after.tabs, before);
    assert.equal(after.article, false);
  });
});
