// The shell integration through the real app: the first start's registrations in the
// registry store, the settings switches, the repair at a later start, the install channel,
// and a store that cannot be opened.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, realpathSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { binary, eventually, startApp, tempDir } from './harness.mjs';

const exe = realpathSync(binary);
const openCommand = `"${exe}" "%1"`;
const UNINSTALL = 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall';

// ---- the store's hive files -------------------------------------------------------------

const hiveFile = (dataDir, hive) => path.join(dataDir, 'registry', `${hive}.json`);
const readHive = (dataDir, hive) => JSON.parse(readFileSync(hiveFile(dataDir, hive), 'utf8'));

function writeHive(dataDir, hive, root) {
  const file = hiveFile(dataDir, hive);
  writeFileSync(`${file}.edit`, JSON.stringify(root));
  renameSync(`${file}.edit`, file);
}

const same = (a, b) => a.toLowerCase() === b.toLowerCase();

function findKey(root, keyPath, create = false) {
  let key = root;
  for (const part of keyPath.split('\\')) {
    let next = key.keys.find((k) => same(k.name, part));
    if (!next && create) key.keys.push((next = { name: part, keys: [], values: [] }));
    if (!next) return undefined;
    key = next;
  }
  return key;
}

function valueOf(root, keyPath, name = '') {
  return findKey(root, keyPath)?.values.find((v) => same(v.name, name))?.data;
}

function setText(root, keyPath, name, data) {
  const key = findKey(root, keyPath, true);
  key.values = key.values.filter((v) => !same(v.name, name));
  key.values.push({ name, type: 'REG_SZ', data });
}

const emptyHive = () => ({ name: '', keys: [], values: [] });

// ---- the page -------------------------------------------------------------------------

const switches = (app) =>
  app.browser.execute(() => {
    const s = window.__norvaTest.shell.integration;
    return [s.fileAssociated, s.contextMenuEnabled];
  });

// A click on one of the two settings switches ("association" or "menu"), waiting for its reply.
const click = (app, which) =>
  app.browser.executeAsync((w, done) => {
    const s = window.__norvaTest.shell.integration;
    (w === 'association' ? s.toggleFileAssociation() : s.toggleContextMenu()).then(() => done());
  }, which);

const errorBox = (app) => app.browser.execute(() => document.querySelector('.error-box')?.textContent.trim() ?? '');

describe('shell integration', () => {
  let app;
  let dataDir;
  before(async () => {
    dataDir = tempDir('norva-data-');
    // Another program's value under ".md", there before the first start.
    const user = emptyHive();
    findKey(user, 'Software\\Classes', true);
    setText(user, 'Software\\Classes\\.md', 'Content Type', 'text/markdown');
    setText(user, 'Software\\Classes\\.md', '', 'Other.md');
    mkdirSync(path.join(dataDir, 'registry'));
    writeHive(dataDir, 'HKCU', user);
    app = await startApp({ dataDir, keepDirs: true });
  });
  after(async () => {
    if (app) await app.stop();
    rmSync(dataDir, { recursive: true, force: true });
  });

  it('registers both at the first start, keeps the foreign value, and the switches start on', async () => {
    const user = readHive(dataDir, 'HKCU');
    assert.equal(valueOf(user, 'Software\\Classes\\.md'), 'Norva.md');
    assert.equal(valueOf(user, 'Software\\Classes\\.md', 'Content Type'), 'text/markdown');
    assert.equal(valueOf(user, 'Software\\Classes\\Norva.md\\DefaultIcon'), `"${exe}",0`);
    assert.equal(valueOf(user, 'Software\\Classes\\Norva.md\\shell\\open\\command'), openCommand);
    assert.equal(valueOf(user, 'Software\\RegisteredApplications', 'Norva'), 'Software\\Norva\\Capabilities');
    assert.equal(valueOf(user, 'Software\\Classes\\.md\\shell\\Norva'), '用 Norva 打开');
    assert.equal(valueOf(user, 'Software\\Classes\\.md\\shell\\Norva\\command'), openCommand);
    await eventually(async () => (await switches(app)).join() === 'true,true');
  });

  it('switches the association off, keeping the foreign value, and the stale menu switch still turns off', async () => {
    await click(app, 'association');
    assert.deepEqual(await switches(app), [false, true]);
    const user = readHive(dataDir, 'HKCU');
    assert.equal(valueOf(user, 'Software\\Classes\\.md'), undefined);
    assert.equal(valueOf(user, 'Software\\Classes\\.md', 'Content Type'), 'text/markdown');
    assert.equal(findKey(user, 'Software\\Classes\\Norva.md'), undefined);
    assert.equal(findKey(user, 'Software\\Classes\\.md\\shell\\Norva'), undefined);
    assert.ok(findKey(user, 'Software\\Norva'));
    assert.equal(findKey(user, 'Software\\Norva\\Capabilities'), undefined);
    assert.equal(valueOf(user, 'Software\\RegisteredApplications', 'Norva'), undefined);
    assert.equal(await app.invoke('is_context_menu_enabled'), false);

    await click(app, 'menu');
    assert.deepEqual(await switches(app), [false, false]);
    assert.equal(await errorBox(app), '');

    await click(app, 'association');
    await click(app, 'menu');
    assert.deepEqual(await switches(app), [true, true]);
    assert.equal(valueOf(readHive(dataDir, 'HKCU'), 'Software\\Classes\\.md\\shell\\Norva\\command'), openCommand);
  });

  it('answers "portable", then "installed" once the machine-wide record names the program folder', async () => {
    assert.equal(await app.invoke('get_install_channel'), 'portable');
    const machine = emptyHive();
    findKey(machine, UNINSTALL, true);
    setText(machine, `${UNINSTALL}\\{A}`, 'DisplayName', 'Norva ');
    setText(machine, `${UNINSTALL}\\{A}`, 'InstallLocation', '/elsewhere');
    setText(machine, `${UNINSTALL}\\{B}`, 'DisplayName', 'Norva');
    setText(machine, `${UNINSTALL}\\{B}`, 'InstallLocation', `"${path.dirname(exe)}"`);
    writeHive(dataDir, 'HKLM', machine);
    assert.equal(await app.invoke('get_install_channel'), 'installed');
  });

  it('repairs a stale open command at the next start', async () => {
    await app.stop();
    const user = readHive(dataDir, 'HKCU');
    setText(user, 'Software\\Classes\\Norva.md\\shell\\open\\command', '', '"/gone/norva" "%1"');
    writeHive(dataDir, 'HKCU', user);
    app = await startApp({ dataDir, keepDirs: true });
    await eventually(
      () => valueOf(readHive(dataDir, 'HKCU'), 'Software\\Classes\\Norva.md\\shell\\open\\command') === openCommand,
    );
    await eventually(async () => (await switches(app)).join() === 'true,true');
  });
});

describe('shell integration with a store that cannot be opened', () => {
  let app;
  let dir;
  before(async () => {
    dir = tempDir('norva-registry-');
    const file = path.join(dir, 'not-a-folder');
    writeFileSync(file, 'x');
    app = await startApp({ env: { NORVA_REGISTRY_DIR: file } });
  });
  after(async () => {
    if (app) await app.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it('starts with both switches off and shows the native message when one is clicked', async () => {
    await eventually(async () => (await app.browser.execute(() => !!window.__norvaTest.shell)) === true);
    assert.deepEqual(await switches(app), [false, false]);
    await click(app, 'association');
    assert.equal(await errorBox(app), '打开注册表失败: Not a directory (os error 20)');
    assert.deepEqual(await switches(app), [false, false]);
    await click(app, 'menu');
    assert.equal(await errorBox(app), '打开注册表失败: Not a directory (os error 20)');
    assert.deepEqual(await switches(app), [false, false]);
  });
});
