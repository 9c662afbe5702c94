// The desktop integration through the real app: the first start's registrations in the
// registry store, the settings switches, the repair at a later start, the install channel,
// and a store that cannot be opened.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { binary, eventually, startApp as startGuest, tempDir } from './harness.mjs';

// The program the tests run lies in the project's build output, which is never registered with
// the desktop; these tests check the registration of an installed copy, which it then counts as.
const startApp = (options = {}) => startGuest({ ...options, env: { NORVA_AS_INSTALLED: '1', ...options.env } });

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

// Puts a switch in the state a test starts from, whatever an earlier test left it in.
async function setSwitch(app, which, on) {
  const [association, menu] = await switches(app);
  if ((which === 'association' ? association : menu) !== on) await click(app, which);
}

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

  it('switches the association off, keeping the foreign value; the context-menu entry goes with it and both switches show it', async () => {
    await click(app, 'association');
    assert.deepEqual(await switches(app), [false, false]);
    const user = readHive(dataDir, 'HKCU');
    assert.equal(valueOf(user, 'Software\\Classes\\.md'), undefined);
    assert.equal(valueOf(user, 'Software\\Classes\\.md', 'Content Type'), 'text/markdown');
    assert.equal(findKey(user, 'Software\\Classes\\Norva.md'), undefined);
    assert.equal(findKey(user, 'Software\\Classes\\.md\\shell\\Norva'), undefined);
    assert.ok(findKey(user, 'Software\\Norva'));
    assert.equal(findKey(user, 'Software\\Norva\\Capabilities'), undefined);
    assert.equal(valueOf(user, 'Software\\RegisteredApplications', 'Norva'), undefined);
    assert.equal(await app.invoke('is_context_menu_enabled'), false);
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

// The desktop's own tools, reading only the isolated folders of one start.
function desktopTools(data, config) {
  const tool = (...args) => {
    const empty = tempDir('norva-xdg-empty-');
    return execFileSync(args[0], args.slice(1), {
      encoding: 'utf8',
      env: { ...process.env, XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, XDG_DATA_DIRS: empty, XDG_CONFIG_DIRS: empty, XDG_CURRENT_DESKTOP: '' },
    }).trim();
  };
  // The programs the desktop database (mimeinfo.cache) lists for Markdown files. The app
  // rewrites it in the background after each change of its entry. xdg-mime answers from it
  // (it cannot follow the quoted program of the Exec line that mimeapps.list names, and takes
  // a listed program without looking for its entry), so it is asked once the database lists
  // Norva exactly while its entry exists.
  const cache = path.join(data, 'applications', 'mimeinfo.cache');
  const cached = () => {
    const text = existsSync(cache) ? readFileSync(cache, 'utf8') : '';
    return (/^text\/markdown=(.*)$/m.exec(text)?.[1] ?? '').split(';').filter(Boolean);
  };
  const settled = () => eventually(() => cached().includes(ours) === existsSync(path.join(data, 'applications', ours)));
  return {
    tool,
    settled,
    queryDefault: async () => {
      await settled();
      return tool('xdg-mime', 'query', 'default', 'text/markdown');
    },
    gioMime: () => tool('gio', 'mime', 'text/markdown'),
  };
}

const ours = 'com.norva.app.desktop';
const escaped = (text) => text.replace(/\./g, '\\.');
const gioDefault = (id) => new RegExp(`^Default application for .text/markdown.: ${escaped(id)}$`, 'm');
const gioRegistered = (id) => new RegExp(`^Registered applications:\\n(\\t.*\\n)*\\t${escaped(id)}$`, 'm');

describe('the desktop sees the switches (isolated XDG folders)', () => {
  let app;
  let data;
  let config;
  const entry = () => path.join(data, 'applications', ours);
  const mimeapps = () => path.join(config, 'mimeapps.list');
  let queryDefault;
  let gioMime;
  let settled;
  let tool;
  const before_ = '# kept\n[Default Applications]\ntext/markdown=other.desktop\ntext/html=other.desktop\n';

  before(async () => {
    data = tempDir('norva-xdg-data-');
    config = tempDir('norva-xdg-config-');
    ({ tool, queryDefault, gioMime, settled } = desktopTools(data, config));
    // Another program that opens Markdown, the user's default before the first start.
    mkdirSync(path.join(data, 'applications'));
    writeFileSync(
      path.join(data, 'applications', 'other.desktop'),
      '[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %F\nMimeType=text/markdown;\n',
    );
    writeFileSync(mimeapps(), before_);
    app = await startApp({ env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config } });
    await eventually(async () => (await switches(app))[1] === true);
  });
  after(async () => app && (await app.stop()));

  it('the first start lists Norva for Markdown files and leaves the default the user had', async () => {
    assert.deepEqual(await switches(app), [false, true]);
    assert.equal(await queryDefault(), 'other.desktop');
    // GIO reads the cache that the database run, started in the background, writes.
    await eventually(() => gioRegistered(ours).test(gioMime()));
    assert.match(gioMime(), gioDefault('other.desktop'));
    assert.equal(readFileSync(mimeapps(), 'utf8'), before_);
    const text = readFileSync(entry(), 'utf8');
    assert.match(text, /^MimeType=text\/markdown;$/m);
    assert.ok(text.includes(`\nExec="${exe}" %F\n`), text);
  });

  it('on takes the default and off gives it back; a default the user chose since stays', async () => {
    await click(app, 'association');
    assert.deepEqual(await switches(app), [true, true]);
    assert.equal(await queryDefault(), ours);
    assert.match(gioMime(), gioDefault(ours));
    assert.equal(readFileSync(mimeapps(), 'utf8'), `# kept\n[Default Applications]\ntext/markdown=${ours}\ntext/html=other.desktop\n`);

    // Off takes the entry away, and the context-menu switch shows it gone too.
    await click(app, 'association');
    assert.deepEqual(await switches(app), [false, false]);
    assert.equal(await queryDefault(), 'other.desktop');
    await eventually(() => !gioMime().includes(ours));
    assert.equal(readFileSync(mimeapps(), 'utf8'), before_);

    await click(app, 'association');
    assert.equal(await queryDefault(), ours);
    writeFileSync(path.join(data, 'applications', 'third.desktop'), readFileSync(path.join(data, 'applications', 'other.desktop'), 'utf8'));
    tool('xdg-mime', 'default', 'third.desktop', 'text/markdown');
    assert.equal(await app.invoke('is_file_associated'), false);
    await click(app, 'association');
    assert.equal(await queryDefault(), 'third.desktop');
    await eventually(() => !gioMime().includes(ours));
    assert.match(readFileSync(mimeapps(), 'utf8'), /^text\/markdown=third\.desktop$/m);
  });

  it('a later start repairs an entry whose program moved', async () => {
    await setSwitch(app, 'association', false);
    await settled();
    tool('xdg-mime', 'default', 'other.desktop', 'text/markdown');
    await click(app, 'association');
    assert.equal(await queryDefault(), ours);
    writeFileSync(entry(), readFileSync(entry(), 'utf8').replace(`Exec="${exe}" %F`, 'Exec="/gone/norva" %F'));
    await app.reload();
    await eventually(() => readFileSync(entry(), 'utf8').includes(`\nExec="${exe}" %F\n`));
    assert.equal(await queryDefault(), ours);
  });

  it('with only the context-menu switch on, the entry is kept current and, without a default of the user, opens Markdown files', async () => {
    await setSwitch(app, 'association', false);
    await settled();
    writeFileSync(mimeapps(), '[Default Applications]\ntext/html=other.desktop\n');
    for (const other of ['other.desktop', 'third.desktop']) rmSync(path.join(data, 'applications', other), { force: true });
    await app.reload();
    await eventually(async () => (await switches(app)).join() === 'false,false');
    await click(app, 'menu');
    assert.deepEqual(await switches(app), [false, true]);
    writeFileSync(entry(), readFileSync(entry(), 'utf8').replace(`Exec="${exe}" %F`, 'Exec="/gone/norva" %F'));
    await app.reload();
    await eventually(() => readFileSync(entry(), 'utf8').includes(`\nExec="${exe}" %F\n`));
    await eventually(async () => (await switches(app)).join() === 'false,true');
    // No default is written, yet the desktop takes the one program listed for the type.
    assert.equal(readFileSync(mimeapps(), 'utf8'), '[Default Applications]\ntext/html=other.desktop\n');
    await eventually(() => gioDefault(ours).test(gioMime()));
    assert.equal(await queryDefault(), ours);
    // Off takes the entry away and with it Norva from the desktop.
    await click(app, 'menu');
    assert.equal(existsSync(entry()), false);
    await eventually(() => !gioMime().includes(ours));
    assert.equal(await queryDefault(), '');
  });
});

describe('the first start without a default of the user (isolated XDG folders)', () => {
  let app;
  let data;
  let config;
  let tools;
  before(async () => {
    data = tempDir('norva-xdg-data-');
    config = tempDir('norva-xdg-config-');
    tools = desktopTools(data, config);
    writeFileSync(path.join(config, 'mimeapps.list'), '[Default Applications]\ntext/html=web.desktop\n');
    app = await startApp({ env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config } });
    await eventually(async () => (await switches(app)).join() === 'true,true');
  });
  after(async () => app && (await app.stop()));

  it('makes Norva the default, and off leaves no default behind', async () => {
    assert.equal(await tools.queryDefault(), ours);
    await eventually(() => gioDefault(ours).test(tools.gioMime()));
    const file = path.join(config, 'mimeapps.list');
    assert.equal(readFileSync(file, 'utf8'), `[Default Applications]\ntext/html=web.desktop\ntext/markdown=${ours}\n`);
    await click(app, 'association');
    assert.equal(readFileSync(file, 'utf8'), '[Default Applications]\ntext/html=web.desktop\n');
    assert.equal(await tools.queryDefault(), '');
  });
});

describe('a program in the build output (isolated XDG folders)', () => {
  let app;
  let data;
  let config;
  let dataDir;
  before(async () => {
    data = tempDir('norva-xdg-data-');
    config = tempDir('norva-xdg-config-');
    dataDir = tempDir('norva-data-');
    app = await startGuest({ dataDir, keepDirs: true, env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config } });
    await eventually(() => app.browser.execute(() => window.__norvaTest.shell.started === true));
  });
  after(async () => app && (await app.stop()));

  it('is never registered: no entry, no default, no first run spent, and the switches say why', async () => {
    // The window's start has asked both states and repaired what it would: nothing was written.
    assert.deepEqual(await switches(app), [false, false]);
    assert.equal(existsSync(path.join(data, 'applications', ours)), false);
    assert.equal(existsSync(path.join(config, 'mimeapps.list')), false);
    // An installed copy started later still makes the first start's registration.
    assert.equal(existsSync(path.join(dataDir, '.first_run_done')), false);
    const refusal = `从构建输出运行的程序不注册到桌面: ${exe}`;
    for (const cmd of ['set_file_association', 'set_context_menu'])
      assert.deepEqual(await app.call(cmd, { enabled: true }), { ok: false, message: refusal }, cmd);
    await click(app, 'association');
    assert.equal(await errorBox(app), refusal);
    assert.deepEqual(await switches(app), [false, false]);
    assert.equal(existsSync(path.join(data, 'applications', ours)), false);
    assert.equal(existsSync(path.join(config, 'mimeapps.list')), false);
  });
});
