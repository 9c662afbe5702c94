// Annotations and ink through the real app: passages selected with WebDriver pointer drags,
// the selection toolbar, the menu items, notes and replies in the sidebar, the sidecar beside
// the document (read back from disk), the export through a scripted save dialog, and pencil
// strokes drawn with the pointer (the right click through xdotool: WebDriver's right-button
// release arrives as button 0).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'webdriverio';
import { eventually, shownTexts, startApp, tempDir, watchTexts } from './harness.mjs';

const inShell = (app, fn, ...args) =>
  app.browser.execute(new Function('...a', `const t = window.__norvaTest; return (${fn})(t.shell, t.annot, ...a);`), ...args);
const open = (app, p) => inShell(app, (shell, _a, q) => shell.workspace.openDocument(q), p);
const menu = (app, id) => inShell(app, (shell, _a, i) => shell.menuCommand(i), id);
const xdo = (...args) => execFileSync('xdotool', args.map(String));
const sidecar = (doc) => `${doc}.norva.json`;
const readList = (doc) => (existsSync(sidecar(doc)) ? JSON.parse(readFileSync(sidecar(doc), 'utf8')) : null);
// What the window's toasts showed since watchTexts (each hides itself after a moment).
const toasts = (app) => shownTexts(app, '.update-toast');
const inkToasts = (app) => shownTexts(app, '.ink-toast');
const marks = (app) =>
  app.browser.execute(() =>
    [...document.querySelectorAll('article.markdown-body:not(.hidden) mark.annotation')].map((m) => ({
      id: m.dataset.annotationId,
      type: m.dataset.annType,
      color: m.dataset.color,
      bubble: m.dataset.bubble ?? null,
      text: m.textContent,
    })),
  );

/** Viewport points just inside the first character of `from` and after the last of `to` in the shown article. */
function textPoints(app, from, to) {
  return app.browser.execute(
    (a, b) => {
      const body = document.querySelector('article.markdown-body:not(.hidden)');
      const at = (needle, end) => {
        const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const i = n.data.indexOf(needle);
          if (i < 0) continue;
          const range = document.createRange();
          const offset = end ? i + needle.length - 1 : i;
          range.setStart(n, offset);
          range.setEnd(n, offset + 1);
          const r = range.getBoundingClientRect();
          return { x: Math.round(end ? r.right - 1 : r.left + 1), y: Math.round(r.top + r.height / 2) };
        }
        return null;
      };
      const start = at(a, false);
      const stop = at(b, true);
      return { start, stop };
    },
    from,
    to,
  );
}

/** Selects from the start of `from` to the end of `to` with a pointer drag. */
async function dragSelect(app, from, to = from) {
  const { start, stop } = await textPoints(app, from, to);
  assert.ok(start && stop, `text ${from}…${to} is shown`);
  await drag(app, start, stop);
}

/** A primary-button drag from `start` through the further points (viewport coordinates). */
async function drag(app, start, ...points) {
  let action = app.browser.action('pointer').move({ x: start.x, y: start.y }).down();
  for (const p of points) action = action.move({ x: p.x, y: p.y, duration: 100 });
  await action.up().perform();
}

const shownText = (app, selector) => app.browser.execute((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);

describe('annotations and ink', () => {
  let app;
  let dir;
  let cwd;
  let dataDir;
  const doc = () => path.join(dir, 'doc.md');

  before(async () => {
    dir = tempDir('norva-annot-');
    cwd = tempDir('norva-annot-cwd-');
    dataDir = tempDir('norva-annot-data-');
    writeFileSync(
      doc(),
      '# Title\n\nAlpha paragraph with some words here.\n\nBeta paragraph ends here\n\nGamma starts the next one.\n\nDelta holds a note.\n',
    );
    app = await startApp({ cwd, dataDir });
    await open(app, doc());
    await eventually(() => shownText(app, 'article.markdown-body:not(.hidden) h1'));
  });
  after(async () => app && (await app.stop()));

  it('the toolbar highlights a dragged selection in green; the menu underlines across two paragraphs; no selection gives the toast', async () => {
    await dragSelect(app, 'some words');
    await eventually(() => app.browser.execute(() => !!document.querySelector('.selection-toolbar')));
    await app.browser.$('.selection-toolbar .sel-color[data-color="green"]').click();
    await eventually(async () => (readList(doc()) ?? []).length === 1);
    const stored = readFileSync(sidecar(doc()), 'utf8');
    const [record] = JSON.parse(stored);
    assert.equal(stored, JSON.stringify([record]), 'compact JSON');
    assert.equal(record.type, 'highlight');
    assert.equal(record.color, 'green');
    assert.equal(record.text, 'some words');
    assert.equal(record.note, '');
    assert.match(record.id, /^ann-[0-9a-z]+$/);
    assert.equal(record.createdAt, record.updatedAt);
    assert.deepEqual(
      (await marks(app)).map((m) => [m.color, m.text]),
      [['green', 'some words']],
    );

    await dragSelect(app, 'ends here', 'Gamma starts');
    await menu(app, 'annot_underline');
    await eventually(async () => (readList(doc()) ?? []).length === 2);
    const underline = readList(doc())[1];
    assert.equal(underline.type, 'underline');
    assert.match(underline.text, /^ends here\s+Gamma starts$/);
    const under = (await marks(app)).filter((m) => m.type === 'underline');
    assert.deepEqual(
      under.map((m) => m.text),
      ['ends here', 'Gamma starts'],
    );
    assert.deepEqual([...new Set(under.map((m) => m.id))], [underline.id]);

    await app.browser.execute(() => document.getSelection().removeAllRanges());
    await watchTexts(app, '.update-toast');
    await menu(app, 'annot_strike');
    await eventually(async () => (await toasts(app)).includes('请先选中要标注的文字'));
    assert.equal(readList(doc()).length, 2);
  });

  it('a note with two replies shows the badge 3 only while the sidebar is closed, and the marks return after a restart', async () => {
    await dragSelect(app, 'Delta holds');
    await eventually(() => app.browser.execute(() => !!document.querySelector('.selection-toolbar')));
    await app.browser.$('.selection-toolbar .sel-note').click();
    const field = await app.browser.$('.note-popup textarea');
    await field.waitForDisplayed();
    await field.setValue('  look again  ');
    await app.browser.$('.note-popup .note-save').click();
    await eventually(async () => (readList(doc()) ?? []).some((r) => r.type === 'note'));
    const note = readList(doc()).find((r) => r.type === 'note');
    assert.equal(note.note, 'look again');
    assert.equal(note.color, 'yellow');

    await menu(app, 'annot_sidebar');
    const input = await app.browser.$(`.ann-item[data-annotation-id="${note.id}"] .ann-reply-form input`);
    await input.waitForDisplayed();
    await input.setValue('first reply');
    await app.browser.keys([Key.Enter]);
    await eventually(async () => readList(doc()).find((r) => r.id === note.id).replies?.length === 1);
    await input.setValue('second reply');
    await app.browser.$(`.ann-item[data-annotation-id="${note.id}"] .ann-reply-send`).click();
    await eventually(async () => readList(doc()).find((r) => r.id === note.id).replies?.length === 2);
    const stored = readList(doc()).find((r) => r.id === note.id);
    assert.deepEqual(
      stored.replies.map((r) => r.text),
      ['first reply', 'second reply'],
    );
    assert.ok(stored.updatedAt >= stored.replies[1].createdAt);

    const badge = () =>
      app.browser.execute((id) => {
        const mark = document.querySelector(`mark.annotation[data-annotation-id="${id}"]`);
        return { bubble: mark.dataset.bubble, content: getComputedStyle(mark, '::before').content };
      }, note.id);
    const shown = (content) => content !== 'none' && content !== 'normal' && content !== '';
    await eventually(async () => (await badge()).bubble === '3');
    assert.equal(shown((await badge()).content), false);
    assert.equal((await app.invoke('plugin:test|menu_state', { id: 'annot_sidebar' })).item.checked, true);
    await app.browser.$('.annotation-sidebar .ann-close').click();
    await eventually(async () => shown((await badge()).content));
    assert.equal((await app.invoke('plugin:test|menu_state', { id: 'annot_sidebar' })).item.checked, false);

    // The sidecar brings every mark back in a new run.
    const before = (await marks(app)).map((m) => [m.id, m.type, m.color, m.text]);
    await app.stop();
    app = await startApp({ cwd, dataDir });
    await eventually(() => inShell(app, (shell) => shell.started));
    await open(app, doc());
    await eventually(async () => (await marks(app)).length === before.length);
    assert.deepEqual(
      (await marks(app)).map((m) => [m.id, m.type, m.color, m.text]),
      before,
    );
  });

  it('keeps a record that no longer matches and unknown fields; copies a malformed sidecar aside; an untitled tab writes no sidecar', async () => {
    const kept = path.join(dir, 'kept.md');
    writeFileSync(kept, '# Kept\n\nFresh text to mark.\n');
    const old = { id: 'ann-old1', type: 'highlight', text: 'no longer here', note: '', color: 'blue', createdAt: 1, updatedAt: 1, futureField: { keep: [1, 2] } };
    const alien = { id: 'x-1', type: 'sticker', shape: 'star' };
    writeFileSync(sidecar(kept), JSON.stringify([old, alien, 7]));
    await open(app, kept);
    await eventually(async () => (await shownText(app, 'article.markdown-body:not(.hidden) h1')) === 'Kept');
    await dragSelect(app, 'Fresh text');
    await menu(app, 'annot_highlight');
    await eventually(async () => readList(kept).length === 4);
    const list = readList(kept);
    assert.deepEqual(list.slice(0, 3), [{ ...old, invalid: true }, alien, 7]);
    assert.equal(list[3].text, 'Fresh text');
    await menu(app, 'annot_sidebar');
    await eventually(async () =>
      (await shownText(app, '.ann-item[data-annotation-id="ann-old1"] .ann-invalid')) === '原文已修改，批注失效',
    );
    await menu(app, 'annot_sidebar');

    const broken = path.join(dir, 'broken.md');
    writeFileSync(broken, '# Broken\n\nSome text to mark.\n');
    writeFileSync(sidecar(broken), '{"not": "a list"');
    await open(app, broken);
    await eventually(async () => (await shownText(app, 'article.markdown-body:not(.hidden) h1')) === 'Broken');
    await dragSelect(app, 'Some text');
    await menu(app, 'annot_highlight');
    await eventually(async () => Array.isArray(readList(broken)));
    const backups = readdirSync(dir).filter((n) => /^broken\.md\.norva\.json\.bak-\d+$/.test(n));
    assert.equal(backups.length, 1);
    assert.equal(readFileSync(path.join(dir, backups[0]), 'utf8'), '{"not": "a list"');
    assert.deepEqual(
      readList(broken).map((r) => r.text),
      ['Some text'],
    );

    await inShell(app, (shell) => {
      const tab = shell.workspace.newUntitledTab();
      shell.workspace.setInlineMode(false);
      tab.mode = 'read';
      tab.source = 'Untitled words to mark.\n';
      tab.html = window.__norvaTest.renderMarkdown(tab.source);
    });
    await eventually(async () => (await shownText(app, 'article.markdown-body:not(.hidden) p')) === 'Untitled words to mark.');
    await app.browser.execute(() => {
      const p = document.querySelector('article.markdown-body:not(.hidden) p');
      const range = document.createRange();
      range.selectNodeContents(p);
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(range);
    });
    await menu(app, 'annot_highlight');
    await eventually(async () => (await inShell(app, (shell) => shell.workspace.active.annotations.length)) === 1);
    // The sidecar write runs on the native main thread in the order the page sends its calls: once a
    // later call on that thread has answered, a write the highlight asked for would have been done.
    await app.invoke('get_initial_file');
    const strays = (folder) => readdirSync(folder).filter((n) => n.endsWith('.norva.json'));
    assert.deepEqual(strays(cwd), []);
    assert.deepEqual(strays(dir).sort(), ['broken.md.norva.json', 'doc.md.norva.json', 'kept.md.norva.json']);
    await inShell(app, (shell) => shell.workspace.closeTab(shell.workspace.active.id));
  });

  it('a sidecar holding a field nested 200,000 deep takes a new highlight, the field written back as it was', async () => {
    const deep = path.join(dir, 'deep.md');
    writeFileSync(deep, '# Deep\n\nWords to mark here.\n');
    const depth = 200_000;
    const record = `{"id":"ann-deep1","type":"highlight","text":"Deep","note":"","color":"blue","createdAt":1,"updatedAt":1,"extra":${'['.repeat(depth)}${']'.repeat(depth)}}`;
    writeFileSync(sidecar(deep), `[${record}]`);
    await open(app, deep);
    await eventually(async () => (await shownText(app, 'article.markdown-body:not(.hidden) h1')) === 'Deep');
    await dragSelect(app, 'Words to mark');
    await menu(app, 'annot_highlight');
    await eventually(() => readFileSync(sidecar(deep), 'utf8') !== `[${record}]`);
    const text = readFileSync(sidecar(deep), 'utf8');
    assert.ok(text.includes(`"extra":${'['.repeat(depth)}${']'.repeat(depth)}`));
    const list = JSON.parse(text);
    assert.deepEqual(
      list.map((r) => [r.id.slice(0, 4), r.text]),
      [
        ['ann-', 'Deep'],
        ['ann-', 'Words to mark'],
      ],
    );
    assert.equal(list[0].id, 'ann-deep1');
    let levels = 0;
    for (let v = list[0].extra; Array.isArray(v); v = v[0]) levels++;
    assert.equal(levels, depth);
  });

  it('exports through the save dialog: the golden text and "批注已导出"', async () => {
    const exported = path.join(dir, 'report.md');
    const source = path.join(dir, 'exp.md');
    writeFileSync(source, '# Exp\n\nFirst block.\n\nSecond block.\n');
    const list = [
      { id: 'ink-1', type: 'ink', anchorLine: 4, points: [[0, 0], [0.5, 0.5]], color: 'green', width: 5, createdAt: 1, updatedAt: 1 },
      { id: 'ann-1', type: 'note', text: 'First\nblock', note: 'why', color: 'yellow', createdAt: 2, updatedAt: 2, replies: [{ id: 'rp-1', text: 'because', createdAt: 3 }] },
      { id: 'ann-2', type: 'underline', text: 'vanished', note: '', color: 'yellow', createdAt: 4, updatedAt: 4 },
    ];
    writeFileSync(sidecar(source), JSON.stringify(list));
    await open(app, source);
    await eventually(async () => (await shownText(app, 'article.markdown-body:not(.hidden) h1')) === 'Exp');
    await app.invoke('plugin:test|push_dialog_answer', { answer: exported });
    await watchTexts(app, '.update-toast');
    await menu(app, 'tool_export_annot');
    await eventually(() => existsSync(exported));
    await eventually(async () => (await toasts(app)).includes('批注已导出'));
    const request = (await app.invoke('plugin:test|dialog_requests')).at(-1);
    assert.match(JSON.stringify(request), /exp-批注\.md/);
    const text = readFileSync(exported, 'utf8').replace(/导出于 \d{4}-\d\d-\d\d \d\d:\d\d，/, '导出于 TIME，');
    assert.equal(
      text,
      [
        '# 批注导出 — exp.md',
        '',
        '> 导出于 TIME，共 3 条',
        '',
        '## 1. 批注 · 第 1 行',
        '',
        '> First block',
        '',
        '**笔记**：why',
        '',
        '**回复**：',
        '- because',
        '',
        '---',
        '',
        '## 2. 下划线 · 第 1 行',
        '',
        '> vanished',
        '',
        '> ⚠️ 原文已修改，该批注可能失效',
        '',
        '---',
        '',
        '## 3. 铅笔 · 第 5 行',
        '',
        '手绘笔迹（5px）',
        '',
        '---',
        '',
      ].join('\n'),
    );
  });

  it('ink: a drag stores a stroke at its block; right click sets 5px; the stroke follows a wider column; undo and clear page', async () => {
    const inked = path.join(dir, 'ink.md');
    writeFileSync(inked, '# Ink\n\nA paragraph to draw over, long enough to hold a stroke across it.\n\nAnother block below.\n');
    await open(app, inked);
    await eventually(async () => (await shownText(app, 'article.markdown-body:not(.hidden) h1')) === 'Ink');
    await menu(app, 'tool_annotate');
    await eventually(() => app.browser.execute(() => !!document.querySelector('.ink-toolbar')));
    assert.equal(await inShell(app, (shell) => shell.inkMode), true);
    const block = await app.browser.execute(() => {
      const p = document.querySelector('article.markdown-body:not(.hidden) p');
      const r = p.getBoundingClientRect();
      return { line: Number(p.dataset.srcStart), left: r.left, top: r.top, width: r.width, height: r.height };
    });
    const y = Math.round(block.top + block.height / 2);
    const x0 = Math.round(block.left + 40);
    await drag(app, { x: x0, y }, { x: x0 + 100, y: y + 2 }, { x: x0 + 200, y });
    await eventually(async () => (readList(inked) ?? []).length === 1);
    const [stroke] = readList(inked);
    assert.equal(stroke.type, 'ink');
    assert.equal(stroke.anchorLine, block.line);
    assert.equal(stroke.width, 3);
    assert.equal(stroke.color, 'yellow');
    assert.ok(stroke.points.length >= 2);
    assert.ok(Math.abs(stroke.points[0][0] - 40 / block.width) < 0.01);

    // Right click on the stroke (screen coordinates for xdotool).
    const screen = await app.browser.execute(() => ({ sx: window.screenX, sy: window.screenY }));
    xdo('mousemove', screen.sx + x0 + 150, screen.sy + y + 1);
    xdo('click', 3);
    await eventually(async () => (await shownText(app, '.ink-props-popover .props-title')) === '笔迹属性');
    await app.browser.$('.ink-props-popover .props-width[data-width="5"]').click();
    await eventually(async () => readList(inked)[0].width === 5);
    assert.ok(readList(inked)[0].updatedAt >= stroke.updatedAt);
    await app.browser.$('.ink-props-popover .props-close').click();

    // The stroke's last point on the canvas, and whether ink lies there and at an earlier place.
    const inkAt = (earlier) =>
      app.browser.execute(
        (points, old) => {
          const p = document.querySelector('article.markdown-body:not(.hidden) p');
          const canvas = document.querySelector('canvas.ink-canvas');
          const r = p.getBoundingClientRect();
          const c = canvas.getBoundingClientRect();
          // The backing store follows the canvas box (a stale one would be stretched over it).
          const ratio = window.devicePixelRatio || 1;
          if (canvas.width !== Math.max(1, Math.round(c.width) * ratio)) return { box: 'stale canvas', here: 0, there: null, x: 0, y: 0 };
          const [px, py] = points.at(-1);
          const x = Math.round((r.left - c.left + px * r.width) * ratio);
          const y = Math.round((r.top - c.top + py * r.height) * ratio);
          const alpha = (ax, ay) => {
            const data = canvas.getContext('2d').getImageData(ax - 2, ay - 2, 5, 5).data;
            return Math.max(...data.filter((_, i) => i % 4 === 3));
          };
          return { x, y, here: alpha(x, y), there: old ? alpha(old.x, old.y) : null, box: `${r.left},${r.top},${r.width}` };
        },
        readList(inked)[0].points,
        earlier ?? null,
      );
    /** After a layout change: the stroke lies over its block's new place and no longer at the old one. */
    const followsBlock = async (change) => {
      const old = await inkAt();
      assert.ok(old.here > 0, 'the stroke is drawn over its block');
      await change();
      await eventually(async () => (await inkAt()).box !== old.box);
      const now = await inkAt(old);
      assert.ok(Math.hypot(now.x - old.x, now.y - old.y) > 12, `the block moved far enough (${old.x},${old.y} → ${now.x},${now.y})`);
      await eventually(async () => {
        const seen = await inkAt(old);
        return seen.here > 0 && seen.there === 0;
      });
    };
    // A wider column, then a narrower window (nothing else changes): the stroke follows.
    await followsBlock(() => inShell(app, (shell) => shell.prefs.setPref('contentWidth', 1400)));
    const size = await app.browser.execute(() => ({ w: window.innerWidth, h: window.innerHeight }));
    await followsBlock(() => app.invoke('plugin:window|set_size', { width: size.w - 400, height: size.h }));
    await app.invoke('plugin:window|set_size', { width: size.w, height: size.h });
    // The window takes its size back in its own time: a click aimed before that lands elsewhere.
    await eventually(() => app.browser.execute((s) => window.innerWidth === s.w && window.innerHeight === s.h, size));

    await app.browser.$('.ink-toolbar .ink-undo').click();
    await eventually(async () => readList(inked).length === 0);
    await inShell(app, (shell) => shell.prefs.setPref('contentWidth', 800));
    // The next drag starts where the first one did, once the paragraph is back there.
    await eventually(() =>
      app.browser.execute((b) => {
        const r = document.querySelector('article.markdown-body:not(.hidden) p').getBoundingClientRect();
        return Math.abs(r.left - b.left) < 1 && Math.abs(r.top - b.top) < 1 && Math.abs(r.width - b.width) < 1;
      }, block),
    );

    await drag(app, { x: x0, y }, { x: x0 + 120, y: y + 3 });
    await eventually(async () => readList(inked).length === 1);
    await watchTexts(app, '.ink-toast');
    await app.browser.$('.ink-toolbar .ink-clear').click();
    await eventually(async () => (await inkToasts(app)).includes('已清除本页 1 处笔迹'));
    // The toast comes with the clearing; the sidecar's write follows on the disk thread.
    await eventually(async () => readList(inked).length === 0);

    // Ctrl+Z takes the last stroke back; Escape leaves ink mode.
    await drag(app, { x: x0, y }, { x: x0 + 60, y: y + 3 });
    await eventually(async () => readList(inked).length === 1);
    await app.browser.execute(() => document.activeElement?.blur());
    await app.browser.keys([Key.Ctrl, 'z']);
    await eventually(async () => readList(inked).length === 0);
    await app.browser.keys([Key.Escape]);
    await eventually(async () => (await inShell(app, (shell) => shell.inkMode)) === false);
    assert.equal(await app.browser.execute(() => !!document.querySelector('.ink-toolbar')), false);
  });
});
