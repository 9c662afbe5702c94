// The reader's main road through the real app: opening documents of every kind (command
// line, second launch, the open dialog), their titles, save-as, closing a dirty tab, restoring
// the tabs at the next start, and the page's title bar on a frameless window.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appEnded, binary, eventually, repoRoot, startApp, tempDir, typeIntoSplitEditor, WAIT_LIMIT_MS } from './harness.mjs';

const screenshots = path.join(repoRoot, 'out', 'screenshots');

const DOCUMENT = `# 渲染检查

Inline maths $e^{i\\pi} + 1 = 0$ and a display formula:

$$
\\int_0^1 x^2\\,dx = \\frac{1}{3}
$$

\`\`\`js
function add(a, b) {
  return a + b;
}
\`\`\`

| 名称 | 数量 |
| --- | ---: |
| 苹果 | 3 |
| 梨 | 12 |
`;

/** The page's shell object, reached through the automation bridge. */
const page = (app, fn, ...args) => app.browser.execute(fn, ...args);

async function windowTitle(app) {
  return app.invoke('plugin:window|title');
}

async function tabNames(app) {
  return page(app, () => window.__norvaTest.shell.workspace.tabs.map((t) => t.fileName));
}

/** Clicks the tab of a file (its title is the file's path). */
async function clickTab(app, fileName) {
  for (const tab of await app.browser.$$('.tab')) {
    if ((await tab.getAttribute('title')).endsWith(`/${fileName}`)) return tab.click();
  }
  throw new Error(`no tab for ${fileName}`);
}

async function clickButton(app, selector, text) {
  const buttons = await app.browser.$$(selector);
  for (const button of buttons) {
    if ((await button.getText()) === text) return button.click();
  }
  throw new Error(`no ${selector} reading ${text}`);
}

describe('documents in tabs', () => {
  let app;
  let dir;
  let dataDir;
  before(async () => {
    dir = tempDir('norva-shell-');
    dataDir = tempDir('norva-data-');
    writeFileSync(path.join(dir, 'doc.md'), DOCUMENT);
    writeFileSync(path.join(dir, 'second.md'), '# Second\n');
    writeFileSync(path.join(dir, 'plain.txt'), 'first paragraph\n\nsecond paragraph\n');
    writeFileSync(path.join(dir, 'tool.js'), 'export const x = 1;\n');
    writeFileSync(path.join(dir, 'keep.md'), 'keep me\n');
    // The page loads its formula and code libraries by itself, as for a user.
    app = await startApp({ args: [path.join(dir, 'doc.md')], dataDir, keepDirs: true, lazyRenderer: true });
  });
  after(async () => app && (await app.stop()));

  it('shows the file of the command line rendered in a tab titled after it', async () => {
    await eventually(async () => (await windowTitle(app)) === 'doc.md — Norva');
    assert.equal(await page(app, () => document.title), 'doc.md — Norva');
    const rendered = await page(app, () => {
      const article = document.querySelector('article.markdown-body:not(.hidden)');
      return {
        maths: article.querySelectorAll('.katex').length,
        code: article.querySelector('pre code')?.textContent ?? '',
        highlighted: article.querySelectorAll('pre code [class^="hljs-"]').length,
        cells: [...article.querySelectorAll('td')].map((td) => td.textContent),
      };
    });
    assert.ok(rendered.maths >= 2, 'inline and display maths are typeset');
    assert.match(rendered.code, /return a \+ b;/);
    assert.ok(rendered.highlighted > 0, 'the code is highlighted');
    assert.deepEqual(rendered.cells, ['苹果', '3', '梨', '12']);
    assert.equal(await page(app, () => document.querySelector('.titlebar-title')?.textContent), 'doc.md');
    mkdirSync(screenshots, { recursive: true });
    // Written under a name of this process's own and then moved into place, so that a run of
    // the suite beside another in the same tree never reads the other's half-written picture.
    const file = path.join(screenshots, `rendered-document.${process.pid}.png`);
    await app.invoke('plugin:test|snapshot_window', { label: 'main', path: file });
    assert.ok(readFileSync(file).subarray(1, 4).toString() === 'PNG');
    renameSync(file, path.join(screenshots, 'rendered-document.png'));
  });

  it('adds the file of a second launch as a tab of window main', async () => {
    const second = spawnSync(binary, [path.join(dir, 'second.md')], {
      env: { ...process.env, XDG_RUNTIME_DIR: app.runtimeDir, NORVA_DATA_DIR: dataDir },
      timeout: WAIT_LIMIT_MS,
    });
    assert.equal(second.status, 0);
    await eventually(async () => (await tabNames(app)).includes('second.md'));
    assert.deepEqual(await tabNames(app), ['doc.md', 'second.md']);
    assert.equal(await windowTitle(app), 'second.md — Norva');
  });

  it('opens text and source files read-only through the open dialog with its three filters', async () => {
    await app.invoke('plugin:test|push_dialog_answer', {
      answer: [path.join(dir, 'plain.txt'), path.join(dir, 'tool.js'), path.join(dir, 'missing.md')],
    });
    await app.browser.$('.tab-new').click();
    await eventually(async () => (await tabNames(app)).length === 4);
    const request = (await app.invoke('plugin:test|dialog_requests')).at(-1);
    // It starts in the folder of the document in front (second.md).
    assert.equal(request.defaultPath, dir);
    assert.deepEqual(
      request.filters.map((f) => [f.name, f.extensions.length]),
      [
        ['Markdown', 3],
        ['纯文本', 1],
        ['代码文件', 48],
      ],
    );
    // One failure among several keeps its own message.
    await eventually(async () =>
      /^无法打开「missing\.md」：/.test(await page(app, () => document.querySelector('.error-box')?.textContent.trim())),
    );
    assert.equal(await windowTitle(app), '[只读查看] tool.js — Norva');
    await clickTab(app, 'plain.txt');
    await eventually(async () => (await windowTitle(app)) === '[只读] plain.txt — Norva');
    const kinds = await page(app, () => window.__norvaTest.shell.workspace.tabs.map((t) => [t.kind, t.encoding]));
    assert.deepEqual(kinds.slice(2), [
      ['txt', 'UTF-8'],
      ['code', 'UTF-8'],
    ]);
    // The edit segment is disabled for read-only tabs.
    assert.equal(await app.browser.$('.mode-switch button:nth-child(2)').isEnabled(), false);
  });

  it("starts Open Folder in the active document's folder; opened files are the desktop's recently used files", async () => {
    const asked = (await app.invoke('plugin:test|dialog_requests')).length;
    await page(app, () => void window.__norvaTest.shell.menuCommand('file_open_folder'));
    const requests = await eventually(async () => {
      const all = await app.invoke('plugin:test|dialog_requests');
      return all.length > asked && all;
    });
    assert.equal(requests.at(-1).defaultPath, dir);
    // GTK's recently used list of this start's own data folder names what was opened.
    const recent = path.join(app.env.XDG_DATA_HOME, 'recently-used.xbel');
    const uri = (name) => `href="file://${encodeURI(path.join(dir, name))}"`;
    await eventually(() => existsSync(recent) && ['doc.md', 'second.md', 'plain.txt'].every((n) => readFileSync(recent, 'utf8').includes(uri(n))));
  });

  it('saves a source file as a new Markdown file', async () => {
    await clickTab(app, 'tool.js');
    const target = path.join(dir, 'tool-notes.md');
    await app.invoke('plugin:test|push_dialog_answer', { answer: target });
    const saved = await app.browser.executeAsync((done) =>
      window.__norvaTest.shell.workspace.saveActiveTabAs().then(done),
    );
    assert.equal(saved, true);
    assert.equal(readFileSync(target, 'utf8'), 'export const x = 1;\n');
    assert.equal(readFileSync(path.join(dir, 'tool.js'), 'utf8'), 'export const x = 1;\n');
    assert.equal(await windowTitle(app), 'tool-notes.md — Norva');
  });

  it('asks before closing a dirty tab: cancel keeps it, do not save drops the edit, save writes it', async () => {
    // The automatic save would write the edits before the dialog is answered.
    await page(app, () => window.__norvaTest.shell.prefs.setPref('autoSave', false));
    await app.invoke('plugin:test|push_dialog_answer', { answer: path.join(dir, 'keep.md') });
    await app.browser.$('.tab-new').click();
    await eventually(async () => (await windowTitle(app)) === 'keep.md — Norva');
    const edit = (text) => typeIntoSplitEditor(app.browser, text);
    const closeActive = () => app.browser.$('.tab.active .tab-close').click();
    const modalText = () => page(app, () => document.querySelector('.close-confirm-modal')?.textContent ?? null);

    await edit('dropped edit\n');
    await eventually(async () => (await windowTitle(app)) === '● [分屏编辑] keep.md — Norva');
    await closeActive();
    await eventually(async () => /keep\.md 有未保存的修改/.test(await modalText()));
    await clickButton(app, '.close-confirm-modal button', '取消');
    await eventually(async () => (await modalText()) === null);
    assert.ok((await tabNames(app)).includes('keep.md'));

    await closeActive();
    await eventually(async () => (await modalText()) !== null);
    await clickButton(app, '.close-confirm-modal button', '不保存');
    await eventually(async () => !(await tabNames(app)).includes('keep.md'));
    assert.equal(readFileSync(path.join(dir, 'keep.md'), 'utf8'), 'keep me\n');

    await clickTab(app, 'second.md');
    await edit('# Second, saved\n');
    await closeActive();
    await eventually(async () => (await modalText()) !== null);
    await clickButton(app, '.close-confirm-modal button', '保存');
    await eventually(async () => !(await tabNames(app)).includes('second.md'));
    assert.equal(readFileSync(path.join(dir, 'second.md'), 'utf8'), '# Second, saved\n');
  });

  it('restores the open tabs at the next start', async () => {
    const open = await tabNames(app);
    assert.deepEqual(open, ['doc.md', 'plain.txt', 'tool-notes.md']);
    // Local storage reaches the disk shortly after a write: wait for the stored tab list.
    const stored = await page(app, () => JSON.stringify(JSON.parse(localStorage.getItem('velloran.prefs')).data.sessionTabs));
    await app.stored(stored);
    await app.stop();
    app = await startApp({ dataDir, keepDirs: true });
    await eventually(async () => (await tabNames(app)).length === 3);
    assert.deepEqual(await tabNames(app), open);
  });
});

describe('a start with a named file', () => {
  it('shows the start page once the file named on the command line cannot be opened', async () => {
    const dir = tempDir('norva-shell-');
    const app = await startApp({ args: [path.join(dir, 'absent.md')] });
    try {
      await eventually(async () => (await page(app, () => window.__norvaTest.shell.started)) === true);
      assert.deepEqual(
        await page(app, () => ({
          tabs: window.__norvaTest.shell.workspace.tabs.length,
          opening: window.__norvaTest.shell.openingNamedFiles,
          welcome: document.querySelectorAll('.welcome').length,
        })),
        { tabs: 0, opening: false, welcome: 1 },
      );
    } finally {
      await app.stop();
    }
  });
});

describe('closing to the tray', () => {
  it('hides window main instead of quitting and tells about it once', async () => {
    const dir = tempDir('norva-shell-');
    writeFileSync(path.join(dir, 'a.md'), 'a\n');
    const app = await startApp({ args: [path.join(dir, 'a.md')] });
    try {
      await eventually(async () => (await windowTitle(app)) === 'a.md — Norva');
      await page(app, () => window.__norvaTest.shell.prefs.setPref('closeToTray', true));
      await page(app, () => document.querySelector('.win-close').click());
      await eventually(async () => (await app.invoke('plugin:window|is_visible')) === false);
      await eventually(async () => (await page(app, () => localStorage.getItem('velloran.trayNotified'))) === '1');
      assert.equal(await page(app, () => window.__norvaTest.shell.workspace.tabs.length), 1);
      // What a launcher or a menu entry runs brings it back.
      const plain = spawnSync(binary, [], { env: { ...process.env, XDG_RUNTIME_DIR: app.runtimeDir }, timeout: WAIT_LIMIT_MS });
      assert.equal(plain.status, 0);
      await eventually(async () => (await app.invoke('plugin:window|is_visible')) === true);
    } finally {
      await app.stop();
    }
  });

  it('without a tray host (no icon shown), closes as without the setting: the app quits', async () => {
    // The desktop's own tray; no session bus, and no tray manager on this file's X server.
    const app = await startApp({ env: { NORVA_DESKTOP_TRAY: '1', DBUS_SESSION_BUS_ADDRESS: undefined } });
    try {
      await eventually(() => page(app, () => window.__norvaTest.shell.started));
      assert.equal(await app.invoke('is_tray_shown'), false);
      assert.deepEqual(await app.call('hide_to_tray'), { ok: false, message: '托盘图标未显示，窗口未隐藏' });
      assert.equal(await app.invoke('plugin:window|is_visible'), true);
      assert.ok(app.pid() !== null);
      await page(app, () => window.__norvaTest.shell.prefs.setPref('closeToTray', true));
      await page(app, () => document.querySelector('.win-close').click());
      await eventually(() => app.pid() === null);
    } finally {
      await app.stop();
    }
  });
});

describe('further windows', () => {
  let app;
  let dir;
  let dataDir;
  before(async () => {
    dir = tempDir('norva-shell-');
    dataDir = tempDir('norva-data-');
    for (const name of ['a.md', 'b.md', 'c.md']) writeFileSync(path.join(dir, name), `# ${name}\n`);
    app = await startApp({ args: [path.join(dir, 'a.md')], dataDir, keepDirs: true });
    await eventually(async () => (await windowTitle(app)) === 'a.md — Norva');
  });
  after(async () => app && (await app.stop()));

  /** Opens a path in a new window and switches the driver to it. */
  async function openInNewWindow(file) {
    const mainHandle = await app.browser.getWindowHandle();
    const known = await app.browser.getWindowHandles();
    await app.invoke('open_file_in_new_window', { path: path.join(dir, file) });
    const handle = await eventually(async () => (await app.browser.getWindowHandles()).find((h) => !known.includes(h)));
    await app.browser.switchToWindow(handle);
    await eventually(async () => (await tabNames(app).catch(() => [])).includes(file));
    // The window knows its role once its start has run; its own file opens before that ends.
    await eventually(() => page(app, () => window.__norvaTest.shell.started));
    return mainHandle;
  }

  it('merges a tab back into window main and closes the emptied window', async () => {
    const mainHandle = await openInNewWindow('c.md');
    assert.equal(await page(app, () => window.__norvaTest.shell.secondary), true);
    await page(app, () => {
      const shell = window.__norvaTest.shell;
      void shell.mergeTabIntoMain(shell.workspace.active.id);
    });
    await eventually(async () => (await app.browser.getWindowHandles()).length === 1);
    await app.browser.switchToWindow(mainHandle);
    await eventually(async () => (await tabNames(app)).includes('c.md'));
  });

  it('counts the unsaved tab of another window when quitting; "不保存退出" keeps the file and brings back no draft of it', async () => {
    const mainHandle = await openInNewWindow('b.md');
    // The automatic save would write the edit before the question is answered.
    await page(app, () => window.__norvaTest.shell.prefs.setPref('autoSave', false));
    await typeIntoSplitEditor(app.browser, '# b.md, edited in another window\n');
    await app.browser.switchToWindow(mainHandle);
    await app.browser.$('.win-close').click();
    await eventually(async () =>
      /有 1 个标签有未保存的修改，是否保存后退出？/.test(
        await page(app, () => document.querySelector('.close-confirm-modal')?.textContent ?? ''),
      ),
    );
    await clickButton(app, '.close-confirm-modal button', '不保存退出').catch(() => {});
    await appEnded(app);
    await app.stop();
    assert.equal(readFileSync(path.join(dir, 'b.md'), 'utf8'), '# b.md\n');

    app = await startApp({ dataDir, keepDirs: true });
    // The start has restored the session and the drafts once it says it has started.
    await eventually(() => page(app, () => window.__norvaTest.shell.started));
    const unsaved = await page(app, () => window.__norvaTest.shell.workspace.tabs.filter((t) => t.dirty).map((t) => t.fileName));
    assert.deepEqual(unsaved, []);
    const drafts = await page(app, () => localStorage.getItem('velloran.drafts') ?? '');
    assert.equal(drafts.includes('edited in another window'), false, drafts);
  });
});

describe('title bar of the frameless window', () => {
  let app;
  let wm;
  before(async () => {
    // Maximising and minimising are carried out by a window manager.
    // The window manager runs once it announces its desktops on the root window. On a loaded
    // machine it has been seen to end at once, with status 1 and no message: it is started again.
    let said = '';
    const startWm = () => {
      wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'pipe'] });
      wm.stderr.on('data', (chunk) => (said += chunk));
    };
    startWm();
    let starts = 1;
    await eventually(
      () => {
        if (wm.exitCode !== null) {
          if (starts === 3) throw new Error(`openbox ended three times (${wm.exitCode}): ${said}`);
          starts++;
          startWm();
          return false;
        }
        return spawnSync('xdotool', ['get_num_desktops']).status === 0;
      },
    );
    const dir = tempDir('norva-shell-');
    writeFileSync(path.join(dir, 'a.md'), 'a\n');
    app = await startApp({ args: [path.join(dir, 'a.md')] });
    await eventually(async () => (await windowTitle(app)) === 'a.md — Norva');
  });
  after(async () => {
    if (app) await app.stop();
    wm?.kill();
  });

  it('maximises and restores with the remembered size, by its button and by a double click', async () => {
    const before = await app.invoke('plugin:window|outer_size');
    await app.browser.$('.win-max').click();
    await eventually(() => app.invoke('plugin:window|is_maximized'));
    // The page learns the window's state from the window's own event, a moment later.
    const maxTitle = () => app.browser.$('.win-max').getAttribute('title');
    await eventually(async () => (await maxTitle()) === '还原');
    await app.browser.$('.win-max').click();
    await eventually(async () => (await app.invoke('plugin:window|is_maximized')) === false);
    await eventually(async () => {
      const size = await app.invoke('plugin:window|outer_size');
      return size.width === before.width && size.height === before.height;
    });
    await eventually(async () => (await maxTitle()) === '最大化');
    // A double click on the title bar toggles too.
    const doubleClick = () =>
      app.browser.action('pointer').move({ x: 400, y: 17 }).down().up().pause(20).down().up().perform();
    await doubleClick();
    await eventually(() => app.invoke('plugin:window|is_maximized'));
    await doubleClick();
    await eventually(async () => (await app.invoke('plugin:window|is_maximized')) === false);
  });

  it('minimises', async () => {
    // A driver click waits for the page to paint again, which a minimised window never does.
    await page(app, () => document.querySelector('.win-min').click());
    await eventually(() => app.invoke('plugin:window|is_minimized'));
  });

  it('asks before quitting with an unsaved tab and quits when told not to save', async () => {
    await app.stop();
    const dir = tempDir('norva-shell-');
    writeFileSync(path.join(dir, 'a.md'), 'a\n');
    app = await startApp({ args: [path.join(dir, 'a.md')] });
    await eventually(async () => (await windowTitle(app)) === 'a.md — Norva');
    await page(app, () => window.__norvaTest.shell.prefs.setPref('autoSave', false));
    await typeIntoSplitEditor(app.browser, 'changed');
    await app.browser.$('.win-close').click();
    await eventually(async () =>
      /有 1 个标签有未保存的修改，是否保存后退出？/.test(
        await page(app, () => document.querySelector('.close-confirm-modal')?.textContent ?? ''),
      ),
    );
    await clickButton(app, '.close-confirm-modal button', '取消');
    assert.equal(await windowTitle(app), '● [分屏编辑] a.md — Norva');
    await app.browser.$('.win-close').click();
    await eventually(async () => (await page(app, () => document.querySelector('.close-confirm-modal') !== null)));
    await clickButton(app, '.close-confirm-modal button', '不保存退出').catch(() => {});
    await appEnded(app);
    assert.equal(readFileSync(path.join(dir, 'a.md'), 'utf8'), 'a\n');
  });
});

assert.ok(existsSync(binary), 'the app is built');
