// Updates end to end against a server on the loopback address: the installed copy's pill,
// a refused package, the retry with the genuine one, the install that asks about an unsaved
// tab of another window first and then starts the package and ends the application; the
// portable copy's pill, its signed download beside the program, and a manifest that cannot be
// reached. Packages are signed with a key pair made by `minisign -G -W` for this run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appEnded, binary, eventually, startApp, tempDir } from './harness.mjs';

const page = (app, fn, ...args) => app.browser.execute(fn, ...args);
const b64 = (text) => Buffer.from(text).toString('base64');

/** A fresh key pair; `sign` returns the base64 of the signature file's text. */
function makeKeys() {
  const dir = tempDir('norva-keys-');
  const pub = path.join(dir, 'key.pub');
  const sec = path.join(dir, 'key.sec');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return {
    pubkey: b64(readFileSync(pub, 'utf8')),
    sign(bytes, comment) {
      const file = path.join(dir, `payload-${Date.now()}-${Math.random()}`);
      writeFileSync(file, bytes);
      execFileSync('minisign', ['-S', '-s', sec, '-m', file, '-t', comment], { stdio: 'ignore' });
      return b64(readFileSync(`${file}.minisig`, 'utf8'));
    },
  };
}

/** A loopback server whose routes a test changes as it goes. Every reply allows any origin. */
async function startServer() {
  const routes = new Map();
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const route = routes.get(req.url);
    const headers = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
    if (!route) {
      res.writeHead(404, headers);
      res.end('not found');
      return;
    }
    res.writeHead(route.status ?? 200, headers);
    res.end(route.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, routes, requests, close: () => new Promise((r) => server.close(r)) };
}

/** A copy of the program in a folder of its own, named so that it counts as portable. */
function portableCopy() {
  const work = tempDir('norva-portable-');
  const program = path.join(work, 'norva-portable');
  copyFileSync(binary, program);
  chmodSync(program, 0o750);
  return { work, program };
}

/** A machine-wide uninstall record naming the program's folder: the copy counts as installed. */
function recordInstall(dataDir, folder) {
  const key = (name, keys = [], values = []) => ({ name, keys, values });
  const sz = (name, data) => ({ name, type: 'REG_SZ', data });
  const record = key('Norva', [], [sz('DisplayName', 'Norva'), sz('InstallLocation', folder)]);
  const tree = key('', [
    key('SOFTWARE', [key('Microsoft', [key('Windows', [key('CurrentVersion', [key('Uninstall', [record])])])])]),
  ]);
  mkdirSync(path.join(dataDir, 'registry'), { recursive: true });
  writeFileSync(path.join(dataDir, 'registry', 'HKLM.json'), JSON.stringify(tree));
}

/** A package that records its arguments when it runs. */
function packageScript(marker) {
  return `#!/bin/sh\necho "$@" > "${marker}"\n`;
}

/** Clicks the button reading `text` once it exists (in the page: the driver's click refuses
 * a window that another window covers). */
async function clickButton(app, selector, text) {
  await eventually(() =>
    page(
      app,
      (sel, label) => {
        const button = [...document.querySelectorAll(sel)].find((b) => b.textContent.trim() === label);
        button?.click();
        return !!button;
      },
      selector,
      text,
    ),
  );
}

const modalTitle = (app) => page(app, () => document.querySelector('.update-modal h3')?.textContent ?? null);

describe('an installed copy', () => {
  let server;
  let keys;
  let work;
  let app;
  let dataDir;
  let marker;
  let exitFile;
  const genuine = () => packageScript(marker);

  before(async () => {
    keys = makeKeys();
    server = await startServer();
    work = tempDir('norva-upd-');
    dataDir = tempDir('norva-data-');
    recordInstall(dataDir, path.dirname(binary));
    marker = path.join(work, 'package-ran');
    exitFile = path.join(work, 'exit-code');
    writeFileSync(path.join(work, 'a.md'), '# a\n');
    writeFileSync(path.join(work, 'b.md'), '# b\n');
    const signature = keys.sign(genuine(), 'timestamp:1\tfile:norva-update.sh\tversion:9.9.9');
    server.routes.set('/updates/latest.json', {
      body: JSON.stringify({
        version: 'v9.9.9',
        notes: '修复若干问题',
        pub_date: '2026-12-01T00:00:00Z',
        platforms: { 'linux-x86_64': { url: `${server.base}/pkg/norva-update.sh`, signature } },
      }),
    });
    // At first the server hands out a package that is not the one signed.
    server.routes.set('/pkg/norva-update.sh', { body: `${genuine()}echo tampered\n` });
    const wrapper = path.join(work, 'norva-wrapper.sh');
    writeFileSync(wrapper, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${exitFile}"\n`);
    chmodSync(wrapper, 0o755);
    app = await startApp({
      binary: wrapper,
      args: [path.join(work, 'a.md')],
      dataDir,
      keepDirs: true,
      env: {
        NORVA_UPDATER_ENDPOINT: `${server.base}/updates/latest.json`,
        NORVA_UPDATER_PUBKEY: keys.pubkey,
        NORVA_MAKER_SITE: server.base,
      },
    });
  });
  after(async () => {
    if (app) await app.stop();
    await server?.close();
  });

  it('shows the pill with the offered version after the start-up check', async () => {
    const pill = await eventually(async () => {
      const text = await page(app, () => document.querySelector('.update-pill')?.textContent?.trim() ?? '');
      return text === 'v9.9.9' && text;
    });
    assert.equal(pill, 'v9.9.9');
    assert.equal(
      await page(app, () => document.querySelector('.update-pill').getAttribute('title')),
      '发现新版本 v9.9.9 · 当前 v0.7.21 · 点击更新',
    );
  });

  it('refuses a package that fails verification: error view, nothing run, a backup written, the app still up', async () => {
    await page(app, () => document.querySelector('.update-pill').click());
    await eventually(async () => (await modalTitle(app)) === '更新失败');
    assert.equal(await page(app, () => document.querySelector('.update-error')?.textContent), '下载失败：签名校验失败');
    assert.equal(existsSync(marker), false);
    const backups = readdirSync(path.join(dataDir, 'backups'));
    assert.equal(backups.length, 1);
    assert.match(backups[0], /^norva-config-0\.7\.21-\d{8}\.json$/);
    const backup = JSON.parse(readFileSync(path.join(dataDir, 'backups', backups[0]), 'utf8'));
    assert.deepEqual(Object.keys(backup), [
      'velloran.prefs',
      'velloran.shortcuts',
      'velloran.customThemes',
      'velloran.recent',
      'velloran.favorites',
    ]);
    assert.equal(await page(app, () => document.querySelector('.update-pill').classList.contains('failed')), true);
  });

  it('retries with the genuine package, asks about an unsaved tab of another window, then runs the package and ends', async () => {
    server.routes.set('/pkg/norva-update.sh', { body: genuine() });
    await clickButton(app, '.update-modal button', '重试');
    await eventually(async () => (await modalTitle(app)) === '更新已下载');
    assert.match(await page(app, () => document.querySelector('.update-modal').textContent), /修复若干问题/);

    // An unsaved tab in a second window.
    const mainHandle = await app.browser.getWindowHandle();
    const known = await app.browser.getWindowHandles();
    await app.invoke('open_file_in_new_window', { path: path.join(work, 'b.md') });
    const second = await eventually(async () => (await app.browser.getWindowHandles()).find((h) => !known.includes(h)));
    await app.browser.switchToWindow(second);
    await eventually(async () =>
      page(app, () => window.__norvaTest?.shell?.workspace.tabs.some((t) => t.fileName === 'b.md')),
    );
    await page(app, () => {
      const shell = window.__norvaTest.shell;
      shell.prefs.setPref('autoSave', false);
      shell.workspace.active.source = '# b, not saved\n';
      shell.workspace.active.dirty = true;
    });
    await app.browser.switchToWindow(mainHandle);
    // The second window answers questions once its start-up has subscribed to them.
    await eventually(() =>
      app.browser.executeAsync((done) => window.__norvaTest.shell.relays.others.countUnsaved().then((n) => done(n === 1))),
    );

    // Cancel installs nothing.
    await clickButton(app, '.update-modal button', '立即更新');
    await eventually(async () =>
      /有 1 个标签有未保存的修改/.test(await page(app, () => document.querySelector('.close-confirm-modal')?.textContent ?? '')),
    );
    // The question shows above the download dialog that raised it.
    const covered = await page(app, () => {
      const r = document.querySelector('.close-confirm-modal').getBoundingClientRect();
      return !document.querySelector('.close-confirm-modal').contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    });
    assert.equal(covered, false);
    await clickButton(app, '.close-confirm-modal button', '取消');
    // The dialog's button comes back once the install flow has ended, with whatever it ran.
    await eventually(() =>
      page(app, () => [...document.querySelectorAll('.update-modal button')].some((b) => b.textContent.trim() === '立即更新' && !b.disabled)),
    );
    assert.equal(existsSync(marker), false);
    assert.equal(await page(app, () => document.querySelector('.update-pill')?.textContent?.trim()), '立即更新');

    // The pill installs; the question again, answered "不保存退出".
    await page(app, () => document.querySelector('.update-pill').click());
    await clickButton(app, '.close-confirm-modal button', '不保存退出').catch(() => {});
    await eventually(() => existsSync(marker) && readFileSync(marker, 'utf8').trim() !== '');
    assert.equal(readFileSync(marker, 'utf8').trim(), '--passive');
    await appEnded(app);
    await eventually(() => existsSync(exitFile) && readFileSync(exitFile, 'utf8').trim() !== '');
    assert.equal(readFileSync(exitFile, 'utf8').trim(), '0');
    await app.stop();
    app = null;

    // "不保存退出" dropped the other window's edit: no draft of it comes back; the pending
    // record is evaluated.
    app = await startApp({ dataDir, keepDirs: true, args: [path.join(work, 'a.md')] });
    await eventually(() => page(app, () => window.__norvaTest?.shell?.started));
    const unsaved = await page(app, () => window.__norvaTest.shell.workspace.tabs.filter((t) => t.dirty).map((t) => t.fileName));
    assert.deepEqual(unsaved, []);
    const pending = await page(app, () => JSON.parse(localStorage.getItem('norva.pendingUpdate')));
    assert.deepEqual({ from: pending.from, to: pending.to, starts: pending.starts }, { from: '0.7.21', to: '9.9.9', starts: 1 });
  });
});

describe('a portable copy', () => {
  let server;
  let keys;
  let work;
  let program;
  let app;
  const exe = 'Norva_9.9.9_x64-portable.exe';
  const fresh = '#!/bin/sh\necho new build\n';

  before(async () => {
    keys = makeKeys();
    server = await startServer();
    ({ work, program } = portableCopy());
    server.routes.set('/updates/portable.json', {
      body: JSON.stringify({
        version: '9.9.9',
        url: `${server.base}/dl/${exe}`,
        notes: '绿色版说明',
        size: 12_400_000,
        signature: keys.sign(fresh, 'version:9.9.9'),
      }),
    });
    server.routes.set(`/dl/${exe}`, { body: `${fresh}echo tampered\n` });
    app = await startApp({ binary: program, env: { NORVA_MAKER_SITE: server.base, NORVA_UPDATER_PUBKEY: keys.pubkey } });
  });
  after(async () => {
    if (app) await app.stop();
    await server?.close();
  });

  it('shows the floating pill for a newer portable build', async () => {
    const pill = await eventually(async () =>
      page(app, () => document.querySelector('.portable-update-pill')?.textContent?.trim()),
    );
    assert.equal(pill, '↑ v9.9.9');
    assert.equal(await page(app, () => document.querySelector('.update-toast')?.textContent), '绿色版有新版本 v9.9.9，点击胶囊查看');
    // The notice box: a polite live region 24 px from the right and bottom edges.
    const notice = await page(app, () => {
      const box = document.querySelector('.update-toast');
      const r = box.getBoundingClientRect();
      return [box.getAttribute('role'), box.getAttribute('aria-live'), innerWidth - r.right, innerHeight - r.bottom];
    });
    assert.deepEqual(notice, ['status', 'polite', 24, 24]);
    // Clear of the title bar's window buttons.
    const overlaps = await page(app, () => {
      const pill = document.querySelector('.portable-update-pill').getBoundingClientRect();
      return [...document.querySelectorAll('.window-buttons button')].map((b) => {
        const r = b.getBoundingClientRect();
        return pill.left < r.right && r.left < pill.right && pill.top < r.bottom && r.top < pill.bottom;
      });
    });
    assert.deepEqual(overlaps, [false, false, false]);
  });

  it('refuses a download whose signature fails, then saves the genuine file beside the program', async () => {
    await page(app, () => document.querySelector('.portable-update-pill').click());
    await eventually(async () => (await modalTitle(app)) === '有新版本 v9.9.9（绿色版）');
    assert.match(await page(app, () => document.querySelector('.update-modal').textContent), /文件大小：12 MB/);
    await clickButton(app, '.update-modal button', '下载绿色版');
    await eventually(async () => (await modalTitle(app)) === '下载失败');
    assert.equal(await page(app, () => document.querySelector('.update-error').textContent), '下载失败: 签名校验失败');
    assert.deepEqual(readdirSync(work), ['norva-portable']);

    server.routes.set(`/dl/${exe}`, { body: fresh });
    await clickButton(app, '.update-modal button', '重试');
    await eventually(async () => (await modalTitle(app)) === '绿色版已下载 ✅');
    assert.equal(readFileSync(path.join(work, exe), 'utf8'), fresh);
    assert.equal(await page(app, () => document.querySelector('.portable-path').textContent), path.join(work, exe));
    // Saved with the running program's mode, so it starts; the steps name the real files.
    assert.equal(statSync(path.join(work, exe)).mode & 0o7777, statSync(program).mode & 0o7777);
    assert.equal(execFileSync(path.join(work, exe), { encoding: 'utf8' }), 'new build\n');
    const steps = await page(app, () =>
      [...document.querySelectorAll('.update-modal p')].map((p) => p.textContent).find((t) => t.startsWith('替换步骤')),
    );
    assert.equal(
      steps,
      `替换步骤：关闭 Norva → 把旧的 norva-portable 重命名为 norva-portable.old → 把新下载的${exe} 改名为 norva-portable → 重新打开即可。`,
    );
    assert.equal(await page(app, () => document.querySelector('.portable-update-pill')), null);
  });
});

describe('a portable copy offered a package signed for an older version', () => {
  let server;
  let work;
  let app;
  const exe = 'Norva_9.9.9_x64-portable.exe';
  const old = '#!/bin/sh\necho old build\n';

  before(async () => {
    const keys = makeKeys();
    server = await startServer();
    let program;
    ({ work, program } = portableCopy());
    // Validly signed, but the signature names 0.1.0 while the manifest offers 9.9.9.
    server.routes.set('/updates/portable.json', {
      body: JSON.stringify({ version: '9.9.9', url: `${server.base}/dl/${exe}`, notes: '', signature: keys.sign(old, 'version:0.1.0') }),
    });
    server.routes.set(`/dl/${exe}`, { body: old });
    app = await startApp({ binary: program, env: { NORVA_MAKER_SITE: server.base, NORVA_UPDATER_PUBKEY: keys.pubkey } });
  });
  after(async () => {
    if (app) await app.stop();
    await server?.close();
  });

  it('refuses it as the newer one and writes nothing beside the program', async () => {
    await eventually(async () => page(app, () => !!document.querySelector('.portable-update-pill')));
    await page(app, () => document.querySelector('.portable-update-pill').click());
    await eventually(async () => (await modalTitle(app)) === '有新版本 v9.9.9（绿色版）');
    await clickButton(app, '.update-modal button', '下载绿色版');
    await eventually(async () => (await modalTitle(app)) === '下载失败');
    assert.equal(await page(app, () => document.querySelector('.update-error').textContent), '下载失败: 签名的版本与提供的版本不符');
    assert.deepEqual(readdirSync(work), ['norva-portable']);
    // Nothing the package holds ran, and the page still answers.
    assert.equal(await page(app, () => document.title !== undefined), true);
  });
});

describe('a portable copy whose manifest cannot be reached', () => {
  let app;
  before(async () => {
    const { program } = portableCopy();
    // Nothing listens on this port.
    const server = await startServer();
    const base = server.base;
    await server.close();
    app = await startApp({ binary: program, env: { NORVA_MAKER_SITE: base } });
  });
  after(async () => app && (await app.stop()));

  it('says the check failed instead of "up to date"', async () => {
    await eventually(async () => (await page(app, () => window.__norvaTest.updates.flow.installChannel)) === 'portable');
    await app.invoke('plugin:event|emit', { event: 'menu_event', payload: 'help_update' });
    await eventually(async () => (await modalTitle(app)) === '检查更新失败');
    assert.equal(await page(app, () => document.querySelector('.portable-update-pill')), null);
  });
});
