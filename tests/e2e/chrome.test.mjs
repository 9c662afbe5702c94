// The native chrome through the real app with the fake tray and notifier: menu and tray
// clicks, hiding to the tray, further windows, file drops, the first run and the undecorated
// window's resize border.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, startApp, tempDir } from './harness.mjs';

const xdotool = (...args) => execFileSync('xdotool', args.map(String));

const EVENTS = ['menu_event', 'tray-open-file', 'tray-open-recent', 'window-hidden', 'open-file-in-tab'];

// Records every app event, in arrival order, as [name, payload] in the page of `label`.
async function recordIn(app, label) {
  if (label === 'main') {
    await app.browser.executeAsync((names, done) => {
      window.__log = [];
      Promise.all(names.map((n) => window.__norvaTest.listen(n, (e) => window.__log.push([n, e.payload])))).then(() =>
        done(),
      );
    }, EVENTS);
    return;
  }
  await eventually(async () => (await windowScript(app, label, "return typeof window.__norvaTest === 'object';")) === true);
  await app.invoke('plugin:test|window_info', {
    label,
    script: `window.__log = []; Promise.all(${JSON.stringify(EVENTS)}.map((n) => window.__norvaTest.listen(n, (e) => window.__log.push([n, e.payload])))).then(() => { window.__ready = true; }); return true;`,
  });
  await eventually(async () => (await windowScript(app, label, 'return window.__ready === true;')) === true);
}

async function logOf(app, label) {
  if (label === 'main') return app.browser.execute(() => window.__log.slice());
  return windowScript(app, label, 'return window.__log.slice();');
}

async function clearLogs(app, labels) {
  for (const label of labels) {
    if (label === 'main') await app.browser.execute(() => (window.__log.length = 0));
    else await windowScript(app, label, 'window.__log.length = 0; return true;');
  }
}

async function windowScript(app, label, script) {
  const info = await app.invoke('plugin:test|window_info', { label, script });
  return info && info.script;
}

// An event sent after the ones under test, through the same broadcast: events reach a page in
// the order they were sent, so once the barrier is in a window's log, every earlier event is.
async function logsUpToBarrier(app, labels) {
  const barrier = `barrier-${Date.now()}`;
  await app.invoke('plugin:event|emit', { event: 'menu_event', payload: barrier });
  const logs = {};
  for (const label of labels) {
    const log = await eventually(async () => {
      const now = await logOf(app, label);
      return now.some(([n, p]) => n === 'menu_event' && p === barrier) && now;
    });
    logs[label] = log.filter(([n, p]) => !(n === 'menu_event' && String(p).startsWith('barrier-')));
  }
  return logs;
}

const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);

// The further windows open from the third test on; every window records the app's events.
const FURTHER = ['main-2', 'main-3'];
const ALL = ['main', ...FURTHER];

describe('native chrome', () => {
  let app;
  let dataDir;
  before(async () => {
    dataDir = tempDir('norva-data-');
    // The program runs from the build output: it counts as installed, so that it registers.
    app = await startApp({ dataDir, keepDirs: true, env: { NORVA_AS_INSTALLED: '1' } });
    await recordIn(app, 'main');
  });
  after(async () => app && (await app.stop()));

  it('runs the first-run registration once and writes the marker', async () => {
    assert.ok(existsSync(path.join(dataDir, '.first_run_done')));
    assert.deepEqual(await hook(app, 'registration_calls'), [
      'register_file_association:true',
      'register_context_menu:true',
    ]);
  });

  it('keeps the native menu bar hidden and mirrors item states without clicks', async () => {
    const state = await hook(app, 'menu_state', { id: 'tool_annotate' });
    assert.deepEqual(state.windows, [{ label: 'main', hasBar: true, barVisible: false }]);
    // The page has pushed its own state over the table's (no tab: enabled, pencil mode off).
    assert.deepEqual(state.item, { enabled: true, checked: false });

    await app.invoke('set_menu_item_enabled', { id: 'tool_annotate', enabled: false });
    assert.equal((await hook(app, 'menu_state', { id: 'tool_annotate' })).item.enabled, false);
    await app.invoke('set_menu_item_checked', { id: 'theme_dark', checked: true });
    assert.deepEqual((await hook(app, 'menu_state', { id: 'theme_dark' })).item, { enabled: true, checked: true });
    assert.equal((await hook(app, 'menu_state', { id: 'theme_default' })).item.checked, true);
    assert.equal(await app.invoke('set_menu_item_enabled', { id: 'no_such_item', enabled: true }), null);
    await app.invoke('toggle_immersive_menu', { show: true });
    assert.equal((await hook(app, 'menu_state')).windows[0].barVisible, false);

    await app.invoke('update_recent_menu', { items: [['/d/a_b.md', 'a_b.md'], ['/d/c.md', 'c.md']] });
    assert.deepEqual((await hook(app, 'menu_state', { id: 'recent_%2Fd%2Fc.md' })).item, { enabled: true });
    assert.deepEqual((await hook(app, 'menu_state', { id: 'recent_%2Fd%2Fa%5Fb.md' })).item, { enabled: true });
    const bad = await app.call('update_recent_menu', { items: [['/d/a.md']] });
    assert.equal(bad.ok, false);
    assert.match(bad.message, /^invalid args `items` for command `update_recent_menu`/);

    assert.deepEqual(await logsUpToBarrier(app, ['main']), { main: [] });  // setting states clicked nothing
  });

  it('opens further windows with free labels, each carrying the hidden bar', async () => {
    assert.equal(await app.invoke('open_new_window'), null);
    assert.equal(await app.invoke('open_new_window'), null);
    assert.deepEqual(await hook(app, 'window_labels'), ['main', 'main-1', 'main-2']);
    const info = await hook(app, 'window_info', { label: 'main-1' });
    assert.equal(info.title, 'Norva');
    assert.deepEqual([info.width, info.height], [1000, 720]);
    assert.match(info.uri, /^app:\/\/localhost\/index\.html$/);
    // After a middle window closes the counted label is taken; the next free one is used.
    await hook(app, 'close_window', { label: 'main-1' });
    await eventually(async () => !(await hook(app, 'window_labels')).includes('main-1'));
    assert.equal(await app.invoke('open_new_window'), null);
    assert.deepEqual(await hook(app, 'window_labels'), ['main', 'main-2', 'main-3']);
    const bars = (await hook(app, 'menu_state')).windows;
    assert.ok(bars.every((w) => w.hasBar && !w.barVisible), JSON.stringify(bars));
    for (const label of FURTHER) await recordIn(app, label);
  });

  it('sends menu and tray clicks to every window, the tray event first', async () => {
    assert.equal(await hook(app, 'menu_click', { id: 'file_open' }), true);
    assert.equal(await hook(app, 'tray_click', { id: 'tray-show' }), true);
    assert.equal(await hook(app, 'tray_click', { id: 'tray-open' }), true);
    const expected = [
      ['menu_event', 'file_open'],
      ['menu_event', 'tray-show'],
      ['tray-open-file', null],
      ['menu_event', 'tray-open'],
    ];
    const logs = await logsUpToBarrier(app, ALL);
    for (const label of ALL) assert.deepEqual(logs[label], expected, label);
    // A click on a check item flips its mark.
    await hook(app, 'menu_click', { id: 'view_outline' });
    assert.equal((await hook(app, 'menu_state', { id: 'view_outline' })).item.checked, false);
  });

  it('hides main to the tray and brings it back from the tray', async () => {
    await clearLogs(app, ALL);
    assert.equal(await app.invoke('hide_to_tray'), null);
    assert.equal((await hook(app, 'window_info', { label: 'main' })).visible, false);
    const logs = await logsUpToBarrier(app, ALL);
    for (const label of ALL) assert.deepEqual(logs[label], [['window-hidden', null]], label);
    await clearLogs(app, ['main']);

    await hook(app, 'tray_click', { id: 'tray-open' });
    assert.equal((await hook(app, 'window_info', { label: 'main' })).visible, true);
    assert.deepEqual((await logsUpToBarrier(app, ['main'])).main, [['tray-open-file', null], ['menu_event', 'tray-open']]);

    await app.invoke('hide_to_tray');
    await hook(app, 'tray_icon_click', { button: 'right' });
    assert.equal((await hook(app, 'window_info', { label: 'main' })).visible, false);
    await hook(app, 'tray_icon_click', { button: 'left' });
    assert.equal((await hook(app, 'window_info', { label: 'main' })).visible, true);
  });

  it('keeps five recent files in the tray and opens them by index', async () => {
    await clearLogs(app, ['main']);
    const paths = [0, 1, 2, 3, 4, 5, 6].map((i) => `/docs/f${i}.md`);
    assert.equal(await app.invoke('sync_recent_files', { paths }), null);
    const recent = (await hook(app, 'tray_state')).menu.find((e) => e.id === 'tray-recent').children;
    assert.deepEqual(
      recent.map((e) => [e.id, e.label]),
      [0, 1, 2, 3, 4].map((i) => [`tray-recent-${i}`, `f${i}.md`]),
    );
    await hook(app, 'tray_click', { id: 'tray-recent-3' });
    await eventually(async () => (await logOf(app, 'main')).length === 2);
    assert.deepEqual(await logOf(app, 'main'), [
      ['tray-open-recent', '/docs/f3.md'],
      ['menu_event', 'tray-recent-3'],
    ]);
    await app.invoke('sync_recent_files', { paths: [] });
    const empty = (await hook(app, 'tray_state')).menu.find((e) => e.id === 'tray-recent').children;
    assert.deepEqual(empty, [{ kind: 'item', id: 'tray-recent-empty', label: '(无最近文件)', enabled: false }]);
  });

  it('switches the tray icon with the theme and shows notifications', async () => {
    assert.equal((await hook(app, 'tray_state')).icon, 'light');
    assert.equal(await app.invoke('set_theme_icon', { dark: true }), null);
    assert.equal((await hook(app, 'tray_state')).icon, 'dark');
    assert.equal(await app.invoke('show_tray_notification', { title: 'Norva', body: '已最小化到托盘' }), null);
    // The page itself announces its first hide to the tray; ours comes last.
    assert.deepEqual((await hook(app, 'notifications')).at(-1), { title: 'Norva', body: '已最小化到托盘' });
    await hook(app, 'notifications', { failWith: 'no daemon' });
    assert.deepEqual(await app.call('show_tray_notification', { title: 'a', body: 'b' }), {
      ok: false,
      message: '显示通知失败: no daemon',
    });
  });

  it('opens a compare window whose page reads both paths from its address', async () => {
    const left = '/tmp/my docs/左 a&b.md';
    const right = '/tmp/x=1?#+%.md';
    assert.equal(await app.invoke('open_diff_window', { left, right }), null);
    const label = (await hook(app, 'window_labels')).find((l) => l.startsWith('diff-'));
    assert.match(label, /^diff-\d{13,}$/);
    await eventually(async () => {
      const info = await hook(app, 'window_info', { label, script: 'return document.readyState;' });
      return info.script === 'complete';
    });
    const read = () =>
      hook(app, 'window_info', { label, script: 'return Object.fromEntries(new URLSearchParams(location.search));' });
    // Without a window manager the position settles once the window is mapped.
    await eventually(async () => {
      const now = await read();
      return now.x === 120 && now.y === 80 && now.script && now.script.left === left;
    }).catch(() => {});
    const info = await read();
    assert.equal(info.title, 'Norva · 文件对比');
    assert.deepEqual([info.width, info.height, info.x, info.y], [1100, 720, 120, 80]);
    assert.deepEqual(info.script, { diffWindow: '1', left, right });
    assert.ok(info.uri.includes('left=/tmp/my%20docs/%E5%B7%A6%20a%26b.md&right=/tmp/x%3D1%3F%23%2B%25.md'), info.uri);
  });

  it('opens a dropped file list on main as tabs, in drop order', async () => {
    await clearLogs(app, ALL);
    const dir = tempDir('norva-drop-');
    const files = ['A.MD', 'c.png', 'b.txt'].map((name) => path.join(dir, name));
    for (const file of files) writeFileSync(file, 'x');
    // The drop's path list goes to the handler the view's drop signal calls.
    await hook(app, 'drop_paths', { paths: files });
    const expected = [
      ['open-file-in-tab', files[0]],
      ['open-file-in-tab', files[2]],
    ];
    const logs = await logsUpToBarrier(app, ALL);
    for (const label of ALL) assert.deepEqual(logs[label], expected, label);
  });

  it('never lets a view leave the app: a dropped file, a link or a link to a new window is refused', async () => {
    const dir = tempDir('norva-drop-');
    const file = path.join(dir, 'dropped.md');
    writeFileSync(file, '# dropped');
    const refused = async () => (await hook(app, 'window_info', { label: 'main' })).refusedNavigations;
    await app.browser.execute(() => (window.__stayed = true));
    // What the engine does with a drop nobody handled: it loads the file in the view.
    const target = `file://${file}`;
    await hook(app, 'load_uri', { label: 'main', uri: target });
    await eventually(async () => (await refused()).includes(target));
    // A link away from the app, and a page opening a window.
    await app.browser.execute(() => (location.href = 'https://example.invalid/away'));
    await eventually(async () => (await refused()).includes('https://example.invalid/away'));
    const labels = await hook(app, 'window_labels');
    await app.browser.execute(() => {
      const link = Object.assign(document.createElement('a'), { id: 'popup-link', target: '_blank', textContent: 'popup' });
      link.href = 'https://example.invalid/popup';
      link.style.cssText = 'position:fixed;left:10px;top:60px;z-index:99999';
      document.body.append(link);
    });
    await app.browser.$('#popup-link').click();
    await eventually(async () => (await refused()).includes('https://example.invalid/popup'));
    assert.equal(await app.browser.execute(() => window.__stayed === true), true);
    assert.match(await app.browser.getUrl(), /^app:\/\/localhost\//);
    assert.deepEqual(await hook(app, 'window_labels'), labels);
  });

  it('calls neither registration routine on the next start', async () => {
    await app.stop();
    app = await startApp({ dataDir, env: { NORVA_AS_INSTALLED: '1' } });
    assert.deepEqual(await hook(app, 'registration_calls'), []);
    assert.ok(existsSync(path.join(dataDir, '.first_run_done')));
  });

  it('the undecorated window is resized by a drag from its corner (real pointer input)', async () => {
    const size = () => app.browser.execute(() => ({ x: window.screenX, y: window.screenY, w: window.outerWidth, h: window.outerHeight }));
    const start = await size();
    // Two pixels inside the bottom-right corner: the resize border's strips, over the page.
    const [x, y] = [start.x + start.w - 2, start.y + start.h - 2];
    xdotool('mousemove', x, y);
    xdotool('mousedown', 1);
    xdotool('mousemove', x + 60, y + 40);
    xdotool('mousemove', x + 120, y + 80);
    xdotool('mouseup', 1);
    await eventually(async () => {
      const now = await size();
      return now.w === start.w + 120 && now.h === start.h + 80;
    });
  });
});

