// Mouse and keys as a user gives them, through xdotool on the test display (the engine's own
// events: right-clicks, Shift+Tab, Alt held across a click, side buttons, wheels with held
// modifiers): one context menu per right-click region acting on what was clicked, Space on
// focused controls, keys behind a modal, the code tab's own search, wide tables, the page box,
// and the menu bar in narrow windows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, inShell, menuCommand, screenshot, startApp, tempDir } from './harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String));
const exec = (app, fn, ...args) => app.browser.execute(fn, ...args);
const count = (app, selector) => exec(app, (s) => document.querySelectorAll(s).length, selector);
const texts = (app, selector) => exec(app, (s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);
const scrollTop = (app) => exec(app, () => document.querySelector('.content-wrap')?.scrollTop ?? -1);
const OPEN_MENUS = '.tab-context-menu, .toolbar-context-menu, .toc-context-menu, .body-context-menu';

const long = ['# Top', '', ...Array.from({ length: 30 }, (_, i) => `## Part ${i + 1}\n\n### Detail ${i + 1}\n\n${'Line of text. '.repeat(80)}\n`)].join('\n');
// Large enough (64 KiB and more) that the preview shows its formulas as stand-ins, typeset near the screen.
const formulas = [
  '# Formulas',
  '',
  ...Array.from({ length: 140 }, (_, i) => `## Step ${i}\n\nThe value $x_{${i}} = \\frac{a^2 + ${i}}{\\sqrt{b}}$ grows. ${'Words of the step. '.repeat(20)}\n\n$$\n\\sum_{k=1}^{${i}} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$\n`),
].join('\n');
const mxfile =
  '<mxfile host="test"><diagram id="p1" name="Page-1"><mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/><mxCell id="x" value="Solo" vertex="1" parent="1"><mxGeometry x="10" y="10" width="160" height="80" as="geometry"/></mxCell></root></mxGraphModel></diagram></mxfile>';
const row = (cells) => `| ${cells.join(' | ')} |`;
const wide = [
  '# Wide',
  '',
  row(Array.from({ length: 40 }, (_, i) => `Column${i}`)),
  row(Array.from({ length: 40 }, () => '---')),
  row(Array.from({ length: 40 }, (_, i) => `value${i}`)),
  '',
  '```drawio',
  mxfile,
  '```',
  '',
].join('\n');

/** Screen point of a page point: the page's client coordinates plus the view's screen offset. */
async function calibrate(app) {
  await exec(app, () => {
    window.__lastMove = null;
    window.addEventListener('mousemove', (e) => (window.__lastMove = [e.clientX, e.clientY]), true);
    // Every key the page has seen released, in order.
    window.__released = [];
    window.addEventListener('keyup', (e) => window.__released.push(e.key), true);
  });
  const { sx, sy } = await exec(app, () => ({ sx: window.screenX, sy: window.screenY }));
  xdo('mousemove', sx + 300, sy + 300);
  const [cx, cy] = await eventually(() => exec(app, () => window.__lastMove));
  return { dx: sx + 300 - cx, dy: sy + 300 - cy };
}

describe('mouse and keys through the real input', () => {
  let app;
  let dir;
  let offset;
  const docs = {};

  /** The screen point of an element's centre (or of a point inside it, by fractions of its box). */
  const point = async (selector, fx = 0.5, fy = 0.5) => {
    const r = await eventually(() =>
      exec(app, (s) => {
        const el = document.querySelector(s);
        if (!el) return null;
        el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        const b = el.getBoundingClientRect();
        return b.width > 0 ? { x: b.left, y: b.top, w: b.width, h: b.height } : null;
      }, selector),
    );
    return [Math.round(r.x + r.w * fx + offset.dx), Math.round(r.y + r.h * fy + offset.dy)];
  };
  /** Moves the pointer to a screen point and waits until the page has seen it there. */
  const moveTo = async (x, y) => {
    xdo('mousemove', x, y);
    await eventually(() => exec(app, (cx, cy) => window.__lastMove?.[0] === cx && window.__lastMove?.[1] === cy, x - offset.dx, y - offset.dy));
  };
  const clickAt = async (selector, button = 1, fx, fy) => {
    const [x, y] = await point(selector, fx, fy);
    await moveTo(x, y);
    xdo('click', button);
  };
  /** Waits until the page has seen `key` released (a DOM key name) since `mark` keys were, then for a frame. */
  const released = async (mark, key) => {
    await eventually(() => exec(app, (from, k) => window.__released.slice(from).includes(k), mark, key));
    await app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  };
  const releasedSoFar = () => exec(app, () => window.__released.length);
  const rightClick = (selector, fx, fy) => clickAt(selector, 3, fx, fy);
  /** Presses keys on the focused window as the keyboard does. */
  const key = (...keys) => xdo('key', '--delay', 60, ...keys);
  const openMenus = () => exec(app, (s) => [...document.querySelectorAll(s)].map((m) => m.className.split(' ').find((c) => c.endsWith('-context-menu'))), OPEN_MENUS);
  /** Clicks the menu's row whose text begins with the label. */
  const chooseRow = async (menu, label) => {
    await eventually(() =>
      exec(app, (m, l) => {
        document.querySelector('[data-pick]')?.removeAttribute('data-pick');
        const row = [...document.querySelectorAll(`${m} button`)].find((b) => b.textContent.trim().startsWith(l));
        row?.setAttribute('data-pick', '');
        return !!row;
      }, menu, label),
    );
    await clickAt('[data-pick]');
  };
  const open = (p) => inShell(app, (shell, q) => shell.workspace.openDocument(q), p);
  const activeName = () => inShell(app, (shell) => shell.workspace.active?.fileName ?? null);
  const closeMenus = async () => {
    await exec(app, () => window.__norvaTest.shell.contextMenus.close());
    await eventually(async () => (await count(app, OPEN_MENUS)) === 0);
  };

  before(async () => {
    dir = tempDir('norva-input-');
    for (const [name, text] of [
      ['a.md', long],
      ['b.md', long],
      ['wide.md', wide],
      ['short.md', '# Short\n\nOne line.\n'],
      ['formulas.md', formulas],
      ['code.js', Array.from({ length: 80 }, (_, i) => `const value${i} = ${i}; // needle ${i}`).join('\n')],
    ]) {
      docs[name] = path.join(dir, name);
      writeFileSync(docs[name], text);
    }
    mkdirSync(path.join(dir, 'tree'));
    writeFileSync(path.join(dir, 'tree', 'one.md'), 'x\n');
    app = await startApp();
    await app.browser.setWindowSize(1280, 860);
    await open(docs['a.md']);
    await open(docs['b.md']);
    await eventually(() => exec(app, () => !!document.querySelector('article.markdown-body:not(.hidden) h1')));
    offset = await calibrate(app);
  });
  after(async () => app && (await app.stop()));

  it('a right-click on a tab opens only the tab menu, and its items act on that tab', async () => {
    assert.equal(await activeName(), 'b.md');
    await rightClick('.tab-strip .tab:nth-of-type(1)');
    await eventually(async () => (await openMenus()).length > 0);
    assert.deepEqual(await openMenus(), ['tab-context-menu']);
    await chooseRow('.tab-context-menu', '复制文件路径');
    assert.equal(await exec(app, () => navigator.clipboard.readText()), docs['a.md']);

    await rightClick('.tab-strip .tab:nth-of-type(1)');
    await chooseRow('.tab-context-menu', '关闭当前标签');
    await eventually(async () => (await inShell(app, (shell) => shell.workspace.tabs.map((t) => t.fileName).join())) === 'b.md');
    await open(docs['a.md']);
    await eventually(async () => (await count(app, '.tab-strip .tab')) === 2);
  });

  it('a right-click on the toolbar opens only its menu; its first row is reachable and closes the active tab', async () => {
    await rightClick('[data-tb="theme"]');
    await eventually(async () => (await openMenus()).length > 0);
    assert.deepEqual(await openMenus(), ['toolbar-context-menu']);
    const [x, y] = await point('.toolbar-context-menu button:nth-of-type(1)');
    const top = await exec((app), (px, py) => document.elementFromPoint(px, py)?.closest('.toolbar-context-menu, .context-menu')?.className ?? '', x - offset.dx, y - offset.dy);
    assert.match(top, /toolbar-context-menu/);
    const before = await activeName();
    await chooseRow('.toolbar-context-menu', '关闭当前文件');
    await eventually(async () => (await activeName()) !== before);
    await open(docs['b.md']);
  });

  it('the sidebar opens the outline menu on every panel; its items act on the row that was clicked', async () => {
    await open(docs['a.md']);
    await eventually(async () => (await count(app, '.toc-list .toc-row')) > 10);
    // "Part 2" has a child; the menu folds that section, and copies its link.
    await rightClick('.toc-row[data-id="heading-3"] .toc-item');
    await eventually(async () => (await openMenus()).length > 0);
    assert.deepEqual(await openMenus(), ['toc-context-menu']);
    await chooseRow('.toc-context-menu', '折叠当前章节');
    await eventually(() => inShell(app, (shell) => shell.workspace.active.collapsed.has('heading-3')));
    await rightClick('.toc-row[data-id="heading-3"] .toc-item');
    await chooseRow('.toc-context-menu', '复制标题链接');
    await eventually(async () => (await exec(app, () => navigator.clipboard.readText())) === '[Part 2](#heading-3)');
    // "显示层级" shows its rows while the pointer is over it, and takes the keyboard: → into them, ← back.
    const levelThree = () => count(app, '.toc-list .toc-item.level-3');
    await rightClick('.toc-row[data-id="heading-3"] .toc-item');
    const sub = '.toc-context-menu .context-menu-sub';
    assert.equal(await exec(app, (s) => getComputedStyle(document.querySelector(s)).display, sub), 'none');
    await moveTo(...(await point('.toc-context-menu .context-menu-parent', 0.3)));
    await chooseRow(sub, '1-2 级');
    await eventually(async () => (await levelThree()) === 0 && (await count(app, OPEN_MENUS)) === 0);
    await rightClick('.toc-row[data-id="heading-3"] .toc-item');
    await eventually(() => exec(app, () => !!document.querySelector('.toc-context-menu .context-menu-parent')));
    await exec(app, () => document.querySelector('.toc-context-menu .context-menu-parent').focus());
    const focused = () => exec(app, () => document.activeElement?.textContent.trim() ?? '');
    key('Right');
    await eventually(async () => (await focused()) === '全部');
    key('Left');
    await eventually(async () => (await focused()).startsWith('显示层级'));
    key('Right', 'Return');
    await eventually(async () => (await levelThree()) > 0 && (await count(app, OPEN_MENUS)) === 0);
    await inShell(app, (shell) => (shell.workspace.active.collapsed = new Set()));

    await app.invoke('plugin:test|push_dialog_answer', { answer: path.join(dir, 'tree') });
    await menuCommand(app, 'file_open_folder');
    await inShell(app, (shell) => shell.favorites.includes(shell.workspace.active.filePath) || shell.toggleFavorite(shell.workspace.active.filePath));
    for (const [panel, target] of [
      ['收藏', '.favorite-row'],
      ['历史', '.history-row'],
      ['文件夹', '.folder-row'],
    ]) {
      await exec(app, (label) => [...document.querySelectorAll('.toc-tab')].find((b) => b.textContent.trim() === label).click(), panel);
      await rightClick(target);
      await eventually(async () => (await openMenus()).length > 0);
      assert.deepEqual(await openMenus(), ['toc-context-menu'], panel);
      await closeMenus();
    }
    await exec(app, () => document.querySelector('.toc-tab').click());
    await rightClick('.toc-list .toc-row');
    await chooseRow('.toc-context-menu', '隐藏大纲');
    await eventually(async () => (await count(app, 'aside.toc-sidebar')) === 0);
    await inShell(app, (shell) => shell.setOutlineShown(true));
  });

  it('the body and a diagram open only the body menu; 编辑框图 opens the diagram editor', async () => {
    await rightClick('article.markdown-body:not(.hidden) p', 0.3, 0.5);
    await eventually(async () => (await openMenus()).length > 0);
    assert.deepEqual(await openMenus(), ['body-context-menu']);
    assert.equal((await texts(app, '.body-context-menu .cm-label'))[0], '铅笔标注');
    await closeMenus();

    await open(docs['wide.md']);
    await eventually(async () => (await count(app, 'article:not(.hidden) pre.drawio-rendered svg')) === 1);
    await rightClick('article:not(.hidden) pre.drawio-rendered', 0.2, 0.5);
    await eventually(async () => (await openMenus()).length > 0);
    assert.deepEqual(await openMenus(), ['body-context-menu']);
    assert.equal((await texts(app, '.body-context-menu .cm-label'))[0], '编辑框图');
    await chooseRow('.body-context-menu', '编辑框图');
    await eventually(async () => (await count(app, '.drawio-edit-overlay')) === 1);
    await exec(app, () => document.querySelector('.drawio-done').click());
    await eventually(async () => (await count(app, '.drawio-edit-overlay')) === 0);
  });

  it('a wide table scrolls sideways in its own box with Shift and the wheel; the page does not', async () => {
    await open(docs['wide.md']);
    const box = () =>
      exec(app, () => {
        const wrap = document.querySelector('article:not(.hidden) .table-wrap');
        const area = document.querySelector('.content-wrap');
        return { left: wrap.scrollLeft, wider: wrap.scrollWidth > wrap.clientWidth + 1, page: area.scrollWidth - area.clientWidth, pageLeft: area.scrollLeft };
      });
    const start = await box();
    assert.ok(start.wider);
    assert.ok(start.page <= 1, `the page is ${start.page} px wider than its view`);
    const [x, y] = await point('article:not(.hidden) .table-wrap', 0.3, 0.5);
    xdo('mousemove', x, y);
    xdo('keydown', 'shift');
    xdo('click', 5);
    xdo('click', 5);
    xdo('keyup', 'shift');
    await eventually(async () => (await box()).left > 0);
    assert.equal((await box()).pageLeft, 0);
  });

  it('Alt with the wheel steps headings without opening the menu bar at the release', async () => {
    await open(docs['a.md']);
    const heading = () => inShell(app, (shell) => shell.workspace.active.activeHeading);
    const before = await heading();
    const [x, y] = await point('article.markdown-body:not(.hidden) p', 0.3, 0.5);
    xdo('mousemove', x, y);
    const mark = await releasedSoFar();
    xdo('keydown', 'alt');
    xdo('click', 5);
    xdo('keyup', 'alt');
    await eventually(async () => (await heading()) !== before);
    await released(mark, 'Alt');
    assert.equal(await count(app, '.menubar-dropdown'), 0);
  });

  it('the side buttons step to the next and the previous heading', async () => {
    const heading = () => inShell(app, (shell) => shell.workspace.active.activeHeading);
    const [x, y] = await point('article.markdown-body:not(.hidden) p', 0.3, 0.5);
    xdo('mousemove', x, y);
    const start = await heading();
    xdo('click', 9);
    await eventually(async () => (await heading()) !== start);
    const next = await heading();
    xdo('click', 8);
    await eventually(async () => (await heading()) !== next);
  });

  it('Ctrl+Shift+Tab goes to the previous tab; a recorded Shift+Tab is stored as Shift+Tab', async () => {
    await exec(app, () => document.activeElement?.blur());
    const names = await inShell(app, (shell) => shell.workspace.tabs.map((t) => t.fileName));
    const at = names.indexOf(await activeName());
    await clickAt('.statusbar .sb-path');
    key('ctrl+shift+Tab');
    await eventually(async () => (await activeName()) === names[(at - 1 + names.length) % names.length]);

    await menuCommand(app, 'help_shortcuts');
    await clickAt('.shortcut-row[data-action="outline"] .keycap');
    await eventually(() => inShell(app, (shell) => window.__norvaTest.settings.recording === 'outline'));
    key('shift+Tab');
    await eventually(async () => (await inShell(app, (shell) => shell.shortcuts.outline)) === 'Shift+Tab');
    await clickAt('.shortcut-row[data-action="outline"] .shortcut-reset');
    await eventually(async () => (await inShell(app, (shell) => shell.shortcuts.outline)) === 'Ctrl+Shift+O');
    key('Escape');
    await eventually(async () => (await count(app, '.shortcuts-modal')) === 0);
  });

  it('Space on a focused menu row and on a settings switch activates it; the page does not move', async () => {
    await open(docs['a.md']);
    await clickAt('article.markdown-body:not(.hidden) p', 1, 0.3, 0.5);
    const tabs = await count(app, '.tab-strip .tab');
    const top = await scrollTop(app);
    key('alt');
    await eventually(() => exec(app, () => document.activeElement?.textContent?.includes('新建标签')));
    key('space');
    await eventually(async () => (await count(app, '.tab-strip .tab')) === tabs + 1);
    assert.equal(await count(app, '.menubar-dropdown'), 0);
    // A new tab turns the in-place editing mode on; the later steps read.
    await inShell(app, (shell) => {
      shell.workspace.closeTab(shell.workspace.activeId);
      shell.workspace.setInlineMode(false);
    });
    await open(docs['a.md']);
    // The tab's place comes back on the frame that shows its article.
    await eventually(async () => (await scrollTop(app)) === top);

    await menuCommand(app, 'tool_settings');
    const wordCount = () => inShell(app, (shell) => shell.prefs.prefs.showWordCount);
    const was = await wordCount();
    // The dialog's code loads at its first use.
    await eventually(() => exec(app, () => !!document.querySelector('.settings-modal .switch[aria-label="显示字数统计"]')));
    await exec(app, () => document.querySelector('.settings-modal .switch[aria-label="显示字数统计"]').focus());
    key('space');
    await eventually(async () => (await wordCount()) === !was);
    assert.equal(await scrollTop(app), top);
    key('space');
    await eventually(async () => (await wordCount()) === was);
  });

  it('an open modal owns the keys: D, Space and Ctrl+Up do nothing behind it; Escape closes it', async () => {
    assert.equal(await count(app, '.settings-modal'), 1);
    await clickAt('.settings-modal header strong');
    const top = await scrollTop(app);
    const size = await inShell(app, (shell) => shell.prefs.prefs.fontSize);
    const mark = await releasedSoFar();
    key('d', 'space', 'ctrl+Up', 'Next');
    await released(mark, 'PageDown');
    assert.equal(await inShell(app, (shell) => shell.inkMode), false);
    assert.equal(await scrollTop(app), top);
    assert.equal(await inShell(app, (shell) => shell.prefs.prefs.fontSize), size);
    key('Escape');
    await eventually(async () => (await count(app, '.settings-modal')) === 0);
  });

  it('F3 in the split editor leaves split editing; Alt+click there, then typing, goes to the editor', async () => {
    await open(docs['short.md']);
    const enter = async () => {
      await inShell(app, () => void window.__norvaTest.editors.enterSplitEdit());
      await eventually(async () => (await count(app, '#editor-host .cm-content')) === 1);
    };
    await enter();
    await clickAt('#editor-host .cm-line:nth-of-type(1)', 1, 0.5, 0.5);
    key('F3');
    await eventually(async () => (await inShell(app, (shell) => shell.workspace.active.mode)) === 'read');
    assert.equal(await count(app, '.cm-search'), 0);

    await enter();
    const [x, y] = await point('#editor-host .cm-line:nth-of-type(3)', 0.02, 0.5);
    await moveTo(x, y);
    const mark = await releasedSoFar();
    xdo('keydown', 'alt');
    xdo('click', 1);
    xdo('keyup', 'alt');
    await released(mark, 'Alt');
    xdo('type', '--delay', 60, 'zq');
    await eventually(async () => (await inShell(app, (shell) => shell.workspace.active.source)).includes('zq'));
    assert.equal(await count(app, '.menubar-dropdown'), 0);
    await inShell(app, (shell) => {
      shell.workspace.active.dirty = false;
      return window.__norvaTest.editors.leaveSplitEdit();
    });
    await eventually(async () => (await inShell(app, (shell) => shell.workspace.active.mode)) === 'read');
  });

  it('a click in a code tab gives it the focus; Ctrl+F opens its own search', async () => {
    await open(docs['code.js']);
    await eventually(async () => (await count(app, '.code-viewer:not(.hidden) .cm-content')) === 1);
    await clickAt('.code-viewer:not(.hidden) .cm-line:nth-of-type(4)', 1, 0.3, 0.5);
    await eventually(() => exec(app, () => !!document.activeElement?.closest('.code-viewer')));
    key('ctrl+f');
    await eventually(async () => (await count(app, '.code-viewer:not(.hidden) .cm-search')) === 1);
    assert.equal(await count(app, '.find-panel'), 0);
  });

  it('the page box selects its number on a click; typing 3 and Enter goes to page 3', async () => {
    await open(docs['a.md']);
    await eventually(async () => (await count(app, '.sb-page-input')) === 1);
    assert.equal(await exec(app, () => document.querySelector('.sb-zoom')?.title), '缩放：字号 + 栏宽联动');
    // The page count follows the layout: page 3 is there to go to once the document is laid out.
    await eventually(async () => (await inShell(app, () => window.__norvaTest.reading.view.progress.total)) >= 3);
    await clickAt('.sb-page-input');
    xdo('type', '3');
    key('Return');
    await eventually(async () => (await inShell(app, () => window.__norvaTest.reading.view.progress.current)) === 3);

    await open(docs['short.md']);
    await eventually(async () => (await count(app, '.sb-page-input')) === 0);
    assert.equal(await count(app, '.sb-zoom'), 0);
  });

  it('the menu bar keeps every label on one line at 900 and 640 pixels, reading and editing', async () => {
    await open(docs['a.md']);
    /**
     * Labels drawn on more than one line, or cut; formatting items may lie in their scrolled row,
     * but undo, redo and save stay inside the bar.
     */
    const broken = () =>
      exec(app, () => {
        const labels = document.querySelectorAll(
          '.menubar .menubar-title, .menubar .tb-btn, .menubar .mode-switch button, .menubar .mode-exit, .menubar .edit-btn',
        );
        const bar = document.querySelector('.menubar').getBoundingClientRect();
        // The tops of the label's text runs: a label broken over lines has runs on several lines.
        const lineCount = (el) => {
          const tops = new Set();
          const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!node.textContent.trim()) continue;
            const range = document.createRange();
            range.selectNodeContents(node);
            for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top / 4));
          }
          return tops.size;
        };
        return [...labels]
          .filter((el) => el.getClientRects().length > 0)
          .filter((el) => {
            const outside = !el.closest('.edit-format') && el.getBoundingClientRect().right > bar.right + 0.5;
            return lineCount(el) > 1 || el.scrollWidth > el.clientWidth + 1 || outside;
          })
          .map((el) => el.textContent.trim() || el.title);
      });
    for (const width of [900, 640]) {
      await app.browser.setWindowSize(width, 700);
      await eventually(async () => (await exec(app, () => window.innerWidth)) <= width);
      for (const mode of ['read', 'inline']) {
        await inShell(app, (shell, on) => shell.workspace.setInlineMode(on), mode === 'inline');
        await eventually(async () => (await count(app, mode === 'inline' ? '.menubar .mode-exit' : '.menubar .mode-switch')) === 1);
        // The bar lays itself out again over a frame or two after the switch.
        await eventually(async () => (await broken()).length === 0).catch(() => {});
        assert.deepEqual(await broken(), [], `${mode} at ${width} px`);
        // The zoom group narrows with the window: no percentage at 900, no range at 640.
        const zoom = await exec(app, () => ['.sb-zoom-pct', '.sb-zoom-range'].map((s) => document.querySelector(s)?.getClientRects().length > 0));
        assert.deepEqual(zoom, [false, width > 760], `zoom group at ${width} px`);
        if (process.env.NORVA_E2E_SHOTS) {
          mkdirSync(process.env.NORVA_E2E_SHOTS, { recursive: true });
          const shot = path.join(process.env.NORVA_E2E_SHOTS, `menubar-${mode}-${width}.png`);
          writeFileSync(shot, await screenshot(app));
        }
      }
    }
    await inShell(app, (shell) => shell.workspace.setInlineMode(false));
  });

  it('split editing: the wheel on either pane moves the other to the same place, and the panes then rest', async () => {
    await open(docs['formulas.md']);
    await eventually(() => exec(app, () => document.querySelectorAll('.content-wrap article h2').length > 100));
    await exec(app, () => void window.__norvaTest.editors.enterSplitEdit());
    await eventually(() => exec(app, () => !!window.__norvaTest.editors.activeMarkdownEditor() && document.querySelectorAll('.preview-pane [data-src-start]').length > 100));
    /** The editor's top line (0-based) and the first preview block not scrolled past, with both offsets. */
    const places = () =>
      exec(app, () => {
        const view = window.__norvaTest.editors.activeMarkdownEditor();
        const pane = document.querySelector('.preview-pane');
        const edge = pane.getBoundingClientRect().top + 8;
        const block = [...pane.querySelectorAll('article > [data-src-start]')].find((b) => b.getBoundingClientRect().bottom > edge);
        return {
          editor: view.state.doc.lineAt(view.lineBlockAtHeight(view.scrollDOM.scrollTop).from).number - 1,
          start: Number(block.dataset.srcStart),
          end: Number(block.dataset.srcEnd),
          offsets: [Math.round(view.scrollDOM.scrollTop), Math.round(pane.scrollTop)],
        };
      });
    const lined = (p) => p.editor >= p.start - 1 && p.editor <= p.end + 1;
    // What the page has seen: wheel events with the sum of their vertical steps (the engine
    // merges wheel events that queue up, adding their steps), and scroll events on any element.
    await exec(app, () => {
      window.__seen = { wheels: 0, dy: 0, scrolls: 0 };
      window.addEventListener('wheel', (e) => ((window.__seen.wheels += 1), (window.__seen.dy += e.deltaY)), { capture: true, passive: true });
      window.addEventListener('scroll', () => (window.__seen.scrolls += 1), { capture: true, passive: true });
    });
    /**
     * Turns the wheel down `clicks` times over the centre of `selector`, then waits until the
     * page has seen every step and no pane has moved through three frames in a row: the wheel's
     * own easing has ended and neither pane drives the other.
     */
    const wheelThenRest = async (selector, clicks) => {
      const [x, y] = await point(selector, 0.5, 0.5);
      xdo('mousemove', x, y);
      const before = await exec(app, () => ({ ...window.__seen }));
      xdo('click', 5);
      const step = await eventually(() => exec(app, (n) => (window.__seen.wheels > n ? window.__seen.dy : 0), before.wheels));
      const unit = step - before.dy;
      assert.ok(unit > 0, `one wheel step moved down by ${unit}`);
      xdo('click', '--repeat', clicks - 1, '--delay', 30, 5);
      await eventually(() => exec(app, (goal) => window.__seen.dy >= goal - 0.5, before.dy + clicks * unit));
      await eventually(() =>
        app.browser.executeAsync((done) => {
          const start = window.__seen.scrolls;
          const frames = (left) => (left === 0 ? done(window.__seen.scrolls === start) : requestAnimationFrame(() => frames(left - 1)));
          frames(3);
        }),
      );
      return places();
    };

    const afterPreview = await wheelThenRest('.preview-pane', 25);
    assert.ok(afterPreview.offsets[1] > 500, `preview at ${afterPreview.offsets[1]}`);
    assert.ok(lined(afterPreview), `editor at line ${afterPreview.editor}, preview block ${afterPreview.start}-${afterPreview.end}`);

    const afterEditor = await wheelThenRest('.cm-scroller', 25);
    assert.ok(afterEditor.editor > afterPreview.editor + 2, `editor from line ${afterPreview.editor} to ${afterEditor.editor}`);
    assert.ok(lined(afterEditor), `editor at line ${afterEditor.editor}, preview block ${afterEditor.start}-${afterEditor.end}`);
    await exec(app, () => window.__norvaTest.editors.leaveSplitEdit());
  });
});
