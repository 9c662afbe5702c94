// The clean-up of an older installation through the real app: seeded variables, shortcut
// files, folders and store records, and a stand-in "powershell" on PATH that carries out the
// script it is handed, reading its single-quoted literals as PowerShell does.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appEnded, eventually, startApp, tempDir } from './harness.mjs';

// ---- the stand-in powershell ----------------------------------------------------------

const fakePowershell = String.raw`#!/usr/bin/env node
// Plays the launcher and the elevated clean-up script in one: finds the script path in the
// launcher, runs the script's three lists and writes the verdict.
const fs = require('fs');
const path = require('path');
const QUOTES = "'\u2018\u2019\u201A\u201B";

// Single-quoted literals from the start of text: any of the five quote characters opens and
// closes one, and a quote character followed by another stands for the second.
function literals(text) {
  const out = [];
  let i = 0;
  while (i < text.length) {
    if (!QUOTES.includes(text[i])) { i++; continue; }
    let value = '';
    i++;
    for (;;) {
      if (i >= text.length) throw new Error('unterminated literal');
      const c = text[i];
      if (QUOTES.includes(c)) {
        if (QUOTES.includes(text[i + 1] ?? '')) { value += text[i + 1]; i += 2; continue; }
        i++;
        break;
      }
      value += c;
      i++;
    }
    out.push(value);
  }
  return out;
}

const launcher = process.argv[5];
fs.appendFileSync(process.env.FAKE_PS_LOG, JSON.stringify(process.argv.slice(2)) + '\n');
const scriptPath = literals(launcher.split('\n')[1])[0];
let script = fs.readFileSync(scriptPath, 'utf8');
if (script.charCodeAt(0) !== 0xfeff) throw new Error('no byte-order mark');
script = script.slice(1);
const lists = [...script.matchAll(/^foreach \(\$\w in (@\(\)|@\(\n[\s\S]*?\n\))\) \{$/gm)].map((m) => literals(m[1]));
const verdictPath = literals(script.match(/^\[System\.IO\.File\]::WriteAllText\((.*)$/m)[1])[0];

const hiveFile = path.join(process.env.NORVA_DATA_DIR, 'registry', 'HKLM.json');
function removeKey(drivePath) {
  const parts = drivePath.replace(/^HKLM:\\/, '').split('\\');
  const root = JSON.parse(fs.readFileSync(hiveFile, 'utf8'));
  let key = root;
  for (const part of parts.slice(0, -1)) {
    key = key.keys.find((k) => k.name.toLowerCase() === part.toLowerCase());
    if (!key) return;
  }
  const last = parts.at(-1).toLowerCase();
  key.keys = key.keys.filter((k) => k.name.toLowerCase() !== last);
  fs.writeFileSync(hiveFile + '.edit', JSON.stringify(root));
  fs.renameSync(hiveFile + '.edit', hiveFile);
}

const failures = [];
for (const file of lists[0]) if (fs.existsSync(file)) fs.rmSync(file);
for (const dir of lists[1]) if (fs.existsSync(dir)) fs.rmSync(dir, { recursive: true });
for (const key of lists[2]) removeKey(key);
fs.writeFileSync(verdictPath, failures.length ? 'NORVA_MIGRATE_FAIL:' + failures.join('|') : 'NORVA_MIGRATE_OK');
`;

// ---- the store's hive files -------------------------------------------------------------

const hiveFile = (dataDir, hive) => path.join(dataDir, 'registry', `${hive}.json`);
const readHive = (dataDir, hive) => JSON.parse(readFileSync(hiveFile(dataDir, hive), 'utf8'));
function writeHive(dataDir, hive, root) {
  mkdirSync(path.dirname(hiveFile(dataDir, hive)), { recursive: true });
  writeFileSync(`${hiveFile(dataDir, hive)}.edit`, JSON.stringify(root));
  renameSync(`${hiveFile(dataDir, hive)}.edit`, hiveFile(dataDir, hive));
}
function findKey(root, keyPath, create = false) {
  let key = root;
  for (const part of keyPath.split('\\')) {
    let next = key.keys.find((k) => k.name.toLowerCase() === part.toLowerCase());
    if (!next && create) key.keys.push((next = { name: part, keys: [], values: [] }));
    if (!next) return undefined;
    key = next;
  }
  return key;
}
const emptyHive = () => ({ name: '', keys: [], values: [] });
const UNINSTALL = 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall';

// ---- the page -------------------------------------------------------------------------

const dialog = (app) =>
  app.browser.execute(() => {
    const box = document.querySelector('.update-modal');
    return box ? { title: box.querySelector('h3').textContent, body: box.querySelector('.update-modal-body').textContent.trim() } : null;
  });
const clickButton = (app, label) =>
  app.browser.execute((text) => {
    const button = [...document.querySelectorAll('.update-modal button')].find((b) => b.textContent.trim() === text);
    button.click();
    return true;
  }, label);
const legacyState = (app) =>
  app.browser.execute(() => {
    const { shell, legacy } = window.__norvaTest;
    return { started: shell.started, state: legacy.state, detection: legacy.detection, entries: legacy.entriesShown };
  });

describe('clean-up of an older installation', () => {
  const root = tempDir('norva-legacy-');
  const dataDir = tempDir('norva-data-');
  const dirs = {
    LOCALAPPDATA: path.join(root, 'Local'),
    APPDATA: path.join(root, 'Roaming'),
    USERPROFILE: path.join(root, 'home'),
    ProgramFiles: path.join(root, 'Program Files (O’Neil)'),
    ProgramData: path.join(root, 'ProgramData'),
    PUBLIC: path.join(root, 'Public'),
  };
  const machineDir = path.join(dirs.ProgramFiles, 'Norva');
  const leftovers = [
    path.join(machineDir, 'Norva.exe'),
    path.join(dirs.ProgramData, 'Microsoft/Windows/Start Menu/Programs/Norva.lnk'),
    path.join(dirs.PUBLIC, 'Desktop/Norva.lnk'),
    path.join(dirs.LOCALAPPDATA, 'Norva/Norva.exe'),
    path.join(dirs.APPDATA, 'Microsoft/Windows/Start Menu/Programs/Norva.lnk'),
    path.join(dirs.USERPROFILE, 'Desktop/Norva.lnk'),
  ];
  const bin = path.join(root, 'bin');
  const psLog = path.join(root, 'powershell.log');
  const env = { ...dirs, PATH: `${bin}:${process.env.PATH}`, FAKE_PS_LOG: psLog };
  let app;

  before(async () => {
    for (const file of leftovers) {
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, 'x');
    }
    writeFileSync(path.join(dirs.LOCALAPPDATA, 'Norva/settings.json'), '{}');
    mkdirSync(bin);
    writeFileSync(path.join(bin, 'powershell'), fakePowershell);
    chmodSync(path.join(bin, 'powershell'), 0o755);

    const machine = emptyHive();
    const record = findKey(machine, `${UNINSTALL}\\Norva`, true);
    record.values.push({ name: 'DisplayName', type: 'REG_SZ', data: 'Norva' });
    record.values.push({ name: 'InstallLocation', type: 'REG_SZ', data: machineDir });
    findKey(machine, 'SOFTWARE\\Norva\\Settings', true);
    writeHive(dataDir, 'HKLM', machine);
    const user = emptyHive();
    findKey(user, 'Software\\Classes', true);
    findKey(user, 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norva', true);
    writeHive(dataDir, 'HKCU', user);

    app = await startApp({ dataDir, keepDirs: true, env });
  });
  after(async () => {
    if (app) await app.stop();
  });

  it('prompts with the six labels at the start of window "main"', async () => {
    const shown = await eventually(() => dialog(app));
    assert.equal(shown.title, '检测到旧版本残留');
    assert.equal(
      shown.body,
      '残留内容：旧安装目录、开始菜单快捷方式、桌面快捷方式、卸载注册项、旧用户安装目录、用户快捷方式。为避免重启后启动旧版本，需要清理这些残留（仅此一次需要管理员授权）。',
    );
  });

  it('"立即清理" removes every leftover and ends in "清理完成"', async () => {
    await clickButton(app, '立即清理');
    const done = await eventually(async () => {
      const shown = await dialog(app);
      return shown?.title === '清理完成' ? shown : null;
    });
    assert.equal(done.body, '旧版本残留已清理，重启后将正常启动新版本。');
    for (const file of leftovers) assert.equal(existsSync(file), false, file);
    assert.equal(existsSync(machineDir), false);
    assert.equal(existsSync(path.join(dirs.LOCALAPPDATA, 'Norva')), false);
    // The variables' own folders stay.
    for (const dir of Object.values(dirs)) assert.ok(existsSync(dir), dir);

    const machine = readHive(dataDir, 'HKLM');
    assert.equal(findKey(machine, `${UNINSTALL}\\Norva`), undefined);
    assert.ok(findKey(machine, UNINSTALL));
    assert.equal(findKey(machine, 'SOFTWARE\\Norva'), undefined);
    const user = readHive(dataDir, 'HKCU');
    assert.equal(findKey(user, 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norva'), undefined);
    assert.equal(findKey(user, 'Software\\Norva'), undefined);

    // One launcher run with the four arguments.
    const runs = readFileSync(psLog, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    assert.equal(runs.length, 1);
    assert.deepEqual(runs[0].slice(0, 3), ['-NoProfile', '-NonInteractive', '-Command']);

    await clickButton(app, '确定');
    assert.equal(await dialog(app), null);
    assert.equal((await legacyState(app)).entries, false);
  });

  it('saves legacyMigrated, and the next start does not prompt although leftovers are back', async () => {
    assert.equal(
      await app.browser.execute(() => JSON.parse(localStorage.getItem('velloran.prefs')).data.legacyMigrated),
      true,
    );
    await app.stored('"legacyMigrated":true');
    await app.stop();
    writeFileSync(leftovers[5], 'x');

    app = await startApp({ dataDir, keepDirs: true, env });
    const state = await eventually(async () => {
      const s = await legacyState(app);
      return s.started ? s : null;
    });
    assert.equal(state.detection.user_lnk, true);
    assert.equal(state.state, 'idle');
    assert.equal(state.entries, false);
    assert.equal(await dialog(app), null);
  });
});

describe('a machine-wide clean-up without powershell on PATH', () => {
  const root = tempDir('norva-legacy-');
  const tmp = tempDir('norva-tmp-');
  let app;
  before(async () => {
    // An all-users shortcut: the clean-up needs the elevated run.
    const link = path.join(root, 'Public', 'Desktop', 'Norva.lnk');
    mkdirSync(path.dirname(link), { recursive: true });
    writeFileSync(link, 'x');
    const PATH = process.env.PATH.split(':').filter((dir) => !existsSync(path.join(dir, 'powershell'))).join(':');
    app = await startApp({ env: { PUBLIC: path.join(root, 'Public'), PATH, TMPDIR: tmp } });
  });
  after(async () => app && (await app.stop()));

  it('answers at once with the failure text and its log, and the private folder goes when the app ends', async () => {
    const answer = await app.call('migrate_legacy_install');
    assert.equal(answer.ok, false);
    const match = answer.message.match(/^清理未完成：清理脚本未能运行（可能被安全软件拦截或提权失败），可稍后重试（诊断日志：(.*)）$/);
    assert.ok(match, answer.message);
    const log = match[1];
    assert.equal(path.dirname(path.dirname(log)), tmp);
    assert.match(path.basename(path.dirname(log)), /^norva-\d+-/);
    assert.match(readFileSync(log, 'utf8'), /父进程启动 powershell 失败: No such file or directory/);

    await app.browser.execute(() => void window.__norvaTest.invoke('quit_app').catch(() => {})).catch(() => {});
    await appEnded(app);
    await eventually(() => app.pid() === null);
    assert.deepEqual(readdirSync(tmp).filter((name) => /^norva-\d+-/.test(name)), []);
  });
});
