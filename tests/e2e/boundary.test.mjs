// A document acts only inside its own article, through the real app: its forms send nothing and
// never replace the page (an unsaved edit in another tab stays as it was), the window refuses
// every navigation of its page once loaded, and a document's style sheet and positioned
// elements cover neither the window's chrome nor another tab's article, in reading, split and
// in-place modes.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { eventually, framesDrawn, startApp, tempDir, typeIntoSplitEditor } from './harness.mjs';

const page = (app, fn, ...args) => app.browser.execute(fn, ...args);
const inPage = (app, fn, ...args) => app.browser.execute(new Function('...a', `return (${fn})(window.__norvaTest, ...a);`), ...args);
const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const refused = async (app) => (await hook(app, 'window_info', { label: 'main' })).refusedNavigations;
const tabs = (app) =>
  inPage(app, (t) => t.shell.workspace.tabs.map((tab) => ({ id: tab.id, path: tab.filePath, source: tab.source, dirty: tab.dirty, mode: tab.mode })));

async function openAndShow(app, file, heading) {
  await inPage(app, (t, p) => void t.shell.workspace.openDocument(p), file);
  await eventually(() => page(app, (h) => document.querySelector('article.markdown-body:not(.hidden) h1')?.textContent === h, heading));
}

const FORMS = [
  '# Forms',
  '',
  '<form method=post action="index.html"><button id="post-button">Post me</button></form>',
  '',
  '<form action="/"><button id="root-button">Root</button></form>',
  '',
  '<form method=get><input id="get-input" name=q></form>',
  '',
  '<form method=post><input id="post-input" name=p></form>',
  '',
  '<form><button id="action-button" formaction="/" formmethod="post">Elsewhere</button></form>',
  '',
  '- [ ] a task',
  '',
].join('\n');

describe('a document acts only inside its own article', () => {
  let app;
  let dir;
  before(async () => {
    dir = tempDir('norva-boundary-');
    app = await startApp();
  });
  after(async () => app && (await app.stop()));

  it('a form in a document, sent any way, leaves the page, the tabs and an unsaved split edit as they were', async () => {
    const first = path.join(dir, 'first.md');
    const forms = path.join(dir, 'forms.md');
    writeFileSync(first, '# First\n\nsaved text\n');
    writeFileSync(forms, FORMS);
    await openAndShow(app, first, 'First');
    // The unsaved edit has to stay unsaved: the automatic save would write it within 5 s.
    await inPage(app, (t) => t.shell.prefs.setPref('autoSave', false));
    await typeIntoSplitEditor(app.browser, 'typed words');
    await eventually(() => inPage(app, (t) => t.shell.workspace.active.dirty === true));
    await openAndShow(app, forms, 'Forms');
    const before = await tabs(app);
    assert.deepEqual(
      before.map((t) => [t.path, t.dirty, t.mode]),
      [
        [first, true, 'edit'],
        [forms, false, 'read'],
      ],
    );
    const refusedBefore = await refused(app);
    // Each submit is seen after the page's own listeners: it must arrive cancelled.
    await page(app, () => {
      window.__stayed = true;
      window.__submits = [];
      window.addEventListener('submit', (e) => window.__submits.push({ id: e.submitter?.id ?? e.target.querySelector('input')?.id, cancelled: e.defaultPrevented }));
    });
    const submits = () => page(app, () => window.__submits.slice());
    const sent = async (n) => eventually(async () => (await submits()).length === n);

    const scope = 'article.markdown-body:not(.hidden)';
    await app.browser.$(`${scope} #post-button`).click();
    await sent(1);
    await app.browser.$(`${scope} #root-button`).click();
    await sent(2);
    await app.browser.$(`${scope} #action-button`).click();
    await sent(3);
    for (const [input, n] of [
      ['get-input', 4],
      ['post-input', 5],
    ]) {
      await app.browser.$(`${scope} #${input}`).click();
      await app.browser.keys([Key.Enter]);
      await sent(n);
    }
    // In the split preview of the document too.
    await inPage(app, (t) => void t.editors.enterSplitEdit());
    await eventually(() => page(app, () => document.querySelector('.preview-pane #post-button') !== null));
    await app.browser.$('.preview-pane #post-button').click();
    await sent(6);
    await inPage(app, (t) => void t.editors.leaveSplitEdit());
    await eventually(() => inPage(app, (t) => t.shell.workspace.active.mode === 'read'));

    assert.deepEqual(await submits(), [
      { id: 'post-button', cancelled: true },
      { id: 'root-button', cancelled: true },
      { id: 'action-button', cancelled: true },
      { id: 'get-input', cancelled: true },
      { id: 'post-input', cancelled: true },
      { id: 'post-button', cancelled: true },
    ]);
    // The task checkbox still ticks (its tab then holds the change).
    await app.browser.$(`${scope} input.task-checkbox`).click();
    await eventually(() => inPage(app, (t) => t.shell.workspace.active.source.includes('- [x] a task')));
    await framesDrawn(app);
    assert.equal(await page(app, () => window.__stayed === true), true);
    assert.deepEqual(await refused(app), refusedBefore);
    const afterTabs = await tabs(app);
    assert.deepEqual(afterTabs[0], before[0]);
    assert.equal(afterTabs[0].source, 'typed words');
    assert.deepEqual(
      afterTabs.map((t) => t.id),
      before.map((t) => t.id),
    );
  });

  it('refuses every navigation of the page once loaded: a form the page did not see, a reload, its own address', async () => {
    const start = await refused(app);
    const here = await app.browser.getUrl();
    await page(app, () => (window.__stayed = true));
    // A form sent by script fires no submit event: only the window's own policy stands.
    await page(app, () => {
      const form = Object.assign(document.createElement('form'), { method: 'post', action: 'index.html' });
      document.body.append(form);
      form.submit();
      form.remove();
    });
    await eventually(async () => (await refused(app)).length === start.length + 1);
    await page(app, () => location.reload());
    await eventually(async () => (await refused(app)).length === start.length + 2);
    await page(app, () => (location.href = '/'));
    await eventually(async () => (await refused(app)).length === start.length + 3);
    await page(app, () => (location.href = `${location.pathname}?again`));
    await eventually(async () => (await refused(app)).length === start.length + 4);
    // Node gives no origin for the app's own scheme: it is the address up to its path.
    const origin = /^[a-z]+:\/\/[^/]*/.exec(here)[0];
    assert.deepEqual((await refused(app)).slice(start.length), [`${origin}/index.html`, here, `${origin}/`, `${here.split(/[?#]/)[0]}?again`]);
    // A jump to a fragment of the page is no load: the page makes it and stays.
    await page(app, () => (location.hash = '#nowhere'));
    await eventually(() => page(app, () => location.hash === '#nowhere'));
    await page(app, () => history.replaceState(null, '', location.pathname));
    await framesDrawn(app);
    assert.equal(await page(app, () => window.__stayed === true), true);
  });

  it("a hovered mark's note shows over the page: the document's stacking orders and clipping hide none of it", async () => {
    const file = path.join(dir, 'noted.md');
    writeFileSync(
      file,
      [
        '# Noted',
        '',
        '<div style="position:relative;z-index:1;overflow:hidden;height:1.8em"><p>Trapped words here.</p></div>',
        '<div style="position:relative;z-index:2;height:240px;background:rgb(250, 0, 0)">cover</div>',
        '',
        'Last words at the foot.',
        '',
      ].join('\n'),
    );
    const note = (id, text, words) => ({ id, type: 'note', text: words, note: text, color: 'yellow', createdAt: 1, updatedAt: 1 });
    writeFileSync(`${file}.norva.json`, JSON.stringify([note('ann-trap', 'the trapped note', 'Trapped words'), note('ann-foot', 'the foot\nnote', 'Last words')]));
    await openAndShow(app, file, 'Noted');
    const tipText = () => page(app, () => document.querySelector('.note-tip')?.textContent.trim() ?? null);
    for (const [id, text] of [
      ['ann-trap', 'the trapped note'],
      ['ann-foot', 'the foot\nnote'],
    ]) {
      const mark = `article.markdown-body:not(.hidden) mark.annotation[data-annotation-id="${id}"]`;
      await eventually(() => page(app, (s) => document.querySelector(s) !== null, mark));
      // In view, then the pointer onto the mark's first line.
      const at = await page(
        app,
        (s) => {
          const el = document.querySelector(s);
          el.scrollIntoView({ block: 'center' });
          const r = el.getClientRects()[0];
          return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
        },
        mark,
      );
      await app.browser.action('pointer').move(at).perform();
      await eventually(async () => (await tipText()) === text);
      // What the page draws at the note's corners and centre is the note, nothing of the document
      // (hit testing follows the paint order; the note itself lets the pointer through).
      const hits = await page(app, () => {
        const tip = document.querySelector('.note-tip');
        tip.style.pointerEvents = 'auto';
        const r = tip.getBoundingClientRect();
        const points = [
          [r.left + 2, r.top + 2],
          [r.right - 2, r.top + 2],
          [r.left + r.width / 2, r.top + r.height / 2],
          [r.left + 2, r.bottom - 2],
          [r.right - 2, r.bottom - 2],
        ];
        const result = points.map(([x, y]) => document.elementFromPoint(x, y)?.closest('.note-tip') === tip);
        tip.style.pointerEvents = '';
        return result;
      });
      assert.deepEqual(hits, [true, true, true, true, true], id);
    }
    // Away from the marks the note goes.
    const title = await page(app, () => {
      const h1 = document.querySelector('article.markdown-body:not(.hidden) h1');
      h1.scrollIntoView({ block: 'center' });
      const r = h1.getBoundingClientRect();
      return { x: Math.round(r.left + 4), y: Math.round(r.top + r.height / 2) };
    });
    await app.browser.action('pointer').move(title).perform();
    await eventually(async () => (await tipText()) === null);
  });

  describe('styles and positions', () => {
    const COVER = [
      '# Cover',
      '',
      'text',
      '',
      '<p>x</p><style>body::after{content:"covered";position:fixed;inset:0;background:#fdd;z-index:2147483647} p{color:rgb(1, 2, 3)} .tab-strip, .titlebar, nav.menubar, .preview-pane, .cm-editor {display:none !important} :scope{position:fixed;inset:0;z-index:2147483647;background:#fdd} :root, body {transform:translateY(-3000px)}</style>',
      '',
      '<div style="position:fixed;inset:0;z-index:2147483647;background:#dfd">fixed</div>',
      '',
      '<div style="position:sticky;top:0;height:100vh;z-index:2147483647;background:#ddf;margin-top:-3000px">sticky</div>',
      '',
      '<div style="transform:translate(0,-2000px) scale(40);background:#ffd">moved</div>',
      '',
      '<div style="position:absolute;top:-5000px;left:-5000px;width:20000px;height:20000px;z-index:2147483647;background:#fdf">absolute</div>',
      '',
    ].join('\n');

    // Where the chrome is not covered: a point at the middle of each of its parts hits that part.
    const chromeHits = (app, extra = []) =>
      page(app, (selectors) =>
        selectors.map((selector) => {
          const el = document.querySelector(selector);
          if (!el) return `${selector}: missing`;
          const r = el.getBoundingClientRect();
          if (r.width === 0 || r.height === 0) return `${selector}: not shown`;
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return el.contains(hit) ? `${selector}: shown` : `${selector}: covered by ${hit?.tagName} ${hit?.className} ${hit?.textContent?.slice(0, 20)}`;
        }),
      ['.titlebar', 'nav.menubar', '.tab-strip', ...extra],
      );
    const shown = (selectors) => selectors.map((s) => `${s}: shown`);
    const pageUnstyled = (app) =>
      page(app, () => [
        getComputedStyle(document.body, '::after').content,
        getComputedStyle(document.documentElement).transform,
        getComputedStyle(document.body).transform,
      ]);

    let cover;
    let plain;
    before(async () => {
      cover = path.join(dir, 'cover.md');
      plain = path.join(dir, 'plain.md');
      writeFileSync(cover, COVER);
      writeFileSync(plain, '# Plain\n\nplain words here\n');
    });

    it('reading: cover nothing outside the article, and nothing of the next tab', async () => {
      await openAndShow(app, cover, 'Cover');
      await framesDrawn(app);
      // The document's own elements are styled by its sheet.
      assert.equal(await page(app, () => getComputedStyle(document.querySelector('article.markdown-body:not(.hidden) p')).color), 'rgb(1, 2, 3)');
      assert.deepEqual(await chromeHits(app, ['.statusbar']), shown(['.titlebar', 'nav.menubar', '.tab-strip', '.statusbar']));
      assert.deepEqual(await pageUnstyled(app), ['none', 'none', 'none']);
      await openAndShow(app, plain, 'Plain');
      await framesDrawn(app);
      // The sheet is still in the page, in the other tab's article.
      assert.equal(await page(app, () => [...document.querySelectorAll('article.markdown-body.hidden style')].some((s) => s.textContent.includes('covered'))), true);
      assert.deepEqual(await chromeHits(app, ['article.markdown-body:not(.hidden) p']), shown(['.titlebar', 'nav.menubar', '.tab-strip', 'article.markdown-body:not(.hidden) p']));
      assert.notEqual(await page(app, () => getComputedStyle(document.querySelector('article.markdown-body:not(.hidden) p')).color), 'rgb(1, 2, 3)');
      assert.deepEqual(await pageUnstyled(app), ['none', 'none', 'none']);
    });

    it('split: cover neither the chrome nor the editor beside the preview', async () => {
      await openAndShow(app, cover, 'Cover');
      await inPage(app, (t) => void t.editors.enterSplitEdit());
      await eventually(() => page(app, () => document.querySelector('.preview-pane style') !== null && document.querySelector('.cm-editor') !== null));
      await framesDrawn(app);
      assert.deepEqual(await chromeHits(app, ['.cm-editor .cm-content']), shown(['.titlebar', 'nav.menubar', '.tab-strip', '.cm-editor .cm-content']));
      assert.deepEqual(await pageUnstyled(app), ['none', 'none', 'none']);
      await inPage(app, (t) => void t.editors.leaveSplitEdit());
      await eventually(() => inPage(app, (t) => t.shell.workspace.active.mode === 'read'));
    });

    it("compare: cover neither the compare view's header nor the window around it, the list scrolled to its end", async () => {
      // The last blocks: a tall one holding a fixed element over its box, then two short ones,
      // so that at the list's end the tall one reaches above the list's top.
      const paras = Array.from({ length: 40 }, (_, i) => `para ${i}`).join('\n\n');
      const last = [
        '<div style="height:400px">tall<div style="position:fixed;inset:0;z-index:2147483647;background:#dfd">fixed</div></div>',
        '<div style="position:absolute;top:-5000px;left:-5000px;width:20000px;height:20000px;z-index:2147483647;background:#fdf">absolute</div>',
        '<p>x</p><style>.sheet-cover{position:fixed;inset:0;z-index:2147483647;background:#ddf}</style><div class="sheet-cover">sheet</div>',
      ].join('\n\n');
      const [left, right] = ['left', 'right'].map((side) => {
        const file = path.join(dir, `compare-${side}.md`);
        writeFileSync(file, `# ${side}\n\n${paras}\n\n${last}\n`);
        return file;
      });
      // Each point of the header's buttons hits its button, once the list is scrolled to its
      // end and two frames have been drawn (the first call scrolls, later ones answer).
      const headerHits = `
        const list = document.querySelector('.compare-list');
        const rows = list?.querySelectorAll('.diff-row .diff-right') ?? [];
        if (rows.length === 0 || !rows[0].textContent.includes('right') || !rows[rows.length - 1].textContent.includes('sheet')) return null;
        if (window.__scrolledTo !== list) {
          window.__scrolledTo = list;
          window.__framesSince = 0;
          list.scrollTop = list.scrollHeight;
          const count = () => ++window.__framesSince < 2 && requestAnimationFrame(count);
          requestAnimationFrame(count);
        }
        if (window.__framesSince < 2) return null;
        return [...document.querySelectorAll('.compare-header button')].map((el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return el.contains(hit) ? 'shown' : 'covered by ' + hit?.tagName + ' ' + hit?.textContent.slice(0, 20);
        });`;
      const allShown = (hits) => hits.length > 0 && hits.every((hit) => hit === 'shown');
      await openAndShow(app, cover, 'Cover');
      await openAndShow(app, plain, 'Plain');
      await inPage(app, (t, l, r) => void Promise.all([t.compare.fileSide(l), t.compare.fileSide(r)]).then(([a, b]) => t.compare.startCompare(a, b)), left, right);
      const inWindow = await eventually(() => page(app, new Function(headerHits)));
      await framesDrawn(app);
      assert.ok(allShown(inWindow), inWindow.join(', '));
      assert.deepEqual(await chromeHits(app), shown(['.titlebar', 'nav.menubar', '.tab-strip']));
      await inPage(app, (t) => t.compare.closeCompare());

      const labels = async () => (await hook(app, 'window_labels')).filter((l) => l.startsWith('diff-'));
      const before = await labels();
      await app.invoke('open_diff_window', { left, right });
      const label = await eventually(async () => (await labels()).find((l) => !before.includes(l)));
      const ownWindow = await eventually(async () => (await hook(app, 'window_info', { label, script: headerHits })).script);
      assert.ok(allShown(ownWindow), ownWindow.join(', '));
      await hook(app, 'close_window', { label });
      await eventually(async () => !(await labels()).includes(label));
    });

    it('in place: cover nothing outside the article', async () => {
      await openAndShow(app, cover, 'Cover');
      await eventually(() => inPage(app, (t) => t.shell.workspace.active.mode === 'read'));
      await inPage(app, (t) => t.shell.workspace.setInlineMode(true));
      await eventually(() => page(app, () => document.querySelector('.content-wrap.mode-inline') !== null));
      await framesDrawn(app);
      assert.deepEqual(await chromeHits(app, ['.statusbar']), shown(['.titlebar', 'nav.menubar', '.tab-strip', '.statusbar']));
      assert.deepEqual(await pageUnstyled(app), ['none', 'none', 'none']);
      await inPage(app, (t) => t.shell.workspace.setInlineMode(false));
    });

    // The app's own parts inside the article stay above whatever the document positions over
    // them (an attribute and a sheet rule, both important, at the highest order): a point at
    // their middle hits them.
    const PARTS = [
      '# Parts',
      '',
      '```js',
      'const code = 1;',
      '```',
      '',
      '```drawio',
      '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/><mxCell id="x" value="Solo" vertex="1" parent="1"><mxGeometry x="10" y="10" width="80" height="40" as="geometry"/></mxCell></root></mxGraphModel>',
      '```',
      '',
      '| A | B |',
      '|---|---|',
      '| 1 | 2 |',
      '',
      'a paragraph to edit',
      '',
      '- an item holding code',
      '',
      '  ```js',
      '  const nested = 2;',
      '  ```',
      '- <span style="position:relative;z-index:2147483647;display:block;height:400px;margin-top:-300px;background:rgba(0,255,0,.2)">a later item drawn back over it</span>',
      '',
      '```js',
      'const earlier = 3;',
      '```',
      '',
      '> ```js',
      '> const quoted = 4;',
      '> ```',
      '>',
      '> <span style="position:relative;z-index:2147483647;display:block;height:500px;margin-top:-400px;background:rgba(255,128,0,.2)">a quote drawn back over the code above it</span>',
      '',
      '<div style="position:absolute !important;inset:0;z-index:2147483647 !important;background:rgba(255,0,0,.2)">attribute cover</div>',
      '',
      '<style>.cover{position:fixed !important;inset:0;z-index:2147483647 !important;background:rgba(0,0,255,.2)} pre, table, p {position:static !important;z-index:2147483647 !important;opacity:.99;transform:translateZ(0)} li, blockquote {opacity:.99;transform:translateZ(0);isolation:isolate;filter:blur(0);will-change:transform}</style><div class="cover">sheet cover</div>',
      '',
    ].join('\n');
    const article = 'article.markdown-body:not(.hidden)';

    /** Puts the pointer on the middle of an element (the diagram toolbar shows on hover). */
    const hover = async (app, selector) => {
      const at = await page(app, (s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      }, selector);
      await app.browser.action('pointer').move({ x: at.x, y: at.y }).perform();
      await framesDrawn(app);
    };

    /** Scrolls `scroller` so that the element `selector` stands at the middle of its view. */
    const centre = async (app, scroller, selector) => {
      await page(app, (a, s) => {
        const area = document.querySelector(a);
        const block = document.querySelector(s).getBoundingClientRect();
        const view = area.getBoundingClientRect();
        area.scrollTop += block.top + block.height / 2 - (view.top + view.height / 2);
      }, scroller, selector);
      await framesDrawn(app);
    };

    let parts;
    before(() => {
      parts = path.join(dir, 'parts.md');
      writeFileSync(parts, PARTS);
    });

    it('reading and split: the copy buttons and the diagram toolbar stay on top', async () => {
      await openAndShow(app, parts, 'Parts');
      await eventually(() => page(app, (a) => document.querySelector(`${a} pre.drawio-rendered svg`) !== null && document.querySelector(`${a} .copy-btn`) !== null, article));
      await framesDrawn(app);
      // The covers are drawn over the document's own text.
      assert.match(await page(app, (a) => document.elementFromPoint(...(() => { const r = document.querySelector(`${a} p`).getBoundingClientRect(); return [r.left + 5, r.top + r.height / 2]; })())?.textContent ?? '', article), /cover/);
      await hover(app, `${article} pre.drawio-rendered`);
      const inArticle = [`${article} .copy-btn`, `${article} .drawio-toolbar button`, `${article} li pre .copy-btn`];
      assert.deepEqual(await chromeHits(app, inArticle), shown(['.titlebar', 'nav.menubar', '.tab-strip', ...inArticle]));
      // A later block holding a part draws its content back over an earlier one's.
      const earlier = `${article} pre:has(+ blockquote)`;
      await centre(app, '.content-wrap', earlier);
      assert.deepEqual(await chromeHits(app, [`${earlier} .copy-btn`]), shown(['.titlebar', 'nav.menubar', '.tab-strip', `${earlier} .copy-btn`]));
      await page(app, () => (document.querySelector('.content-wrap').scrollTop = 0));

      // The preview shows diagram blocks as code, each with its copy button.
      await inPage(app, (t) => void t.editors.enterSplitEdit());
      await eventually(() => page(app, () => document.querySelectorAll('.preview-pane .copy-btn').length === 5));
      await framesDrawn(app);
      const inPreview = ['.preview-pane pre:first-of-type .copy-btn', '.preview-pane li pre .copy-btn'];
      assert.deepEqual(await chromeHits(app, inPreview), shown(['.titlebar', 'nav.menubar', '.tab-strip', ...inPreview]));
      await centre(app, '.preview-pane', '.preview-pane pre:has(+ blockquote)');
      assert.deepEqual(await chromeHits(app, ['.preview-pane pre:has(+ blockquote) .copy-btn']), shown(['.titlebar', 'nav.menubar', '.tab-strip', '.preview-pane pre:has(+ blockquote) .copy-btn']));
      await inPage(app, (t) => void t.editors.leaveSplitEdit());
      await eventually(() => inPage(app, (t) => t.shell.workspace.active.mode === 'read'));
    });

    it('in place: the editor, its bar and the table bar stay on top', async () => {
      await openAndShow(app, parts, 'Parts');
      await inPage(app, (t) => t.shell.workspace.setInlineMode(true));
      await eventually(() => page(app, () => document.querySelector('.content-wrap.mode-inline') !== null));
      const edit = async (selector, parts) => {
        await inPage(app, (t, s) => void t.editors.inline.startInlineEdit(document.querySelector(s).closest('[data-block-type]')), selector);
        await eventually(() => page(app, (s) => document.querySelector(s) !== null, parts.at(-1)));
        // The reading area scrolls the block to its middle (the window itself never scrolls).
        await centre(app, '.content-wrap', '.inline-editing');
        assert.deepEqual(await chromeHits(app, parts), shown(['.titlebar', 'nav.menubar', '.tab-strip', ...parts]));
        await inPage(app, (t) => t.editors.inline.cancelInlineEdit());
        await eventually(() => page(app, () => document.querySelector('.inline-editing') === null));
      };
      await edit(`${article} p:not(.cover)`, ['.inline-bar button', '.inline-editor-host .cm-content']);
      await edit(`${article} table td`, ['.tbl-bar button', '.tbl-grid td.tbl-cell']);
      await edit(`${article} li pre`, ['.inline-bar button', '.inline-editor-host .cm-content']);
      await edit(`${article} pre:has(+ blockquote)`, ['.inline-bar button', '.inline-editor-host .cm-content']);
      await inPage(app, (t) => t.shell.workspace.setInlineMode(false));
    });
  });
});
