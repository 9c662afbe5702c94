import { afterEach, describe, expect, it } from 'vitest';
import { FakeStorage } from '$lib/prefs/fakeStorage';
import { useStorage } from '$lib/prefs';
import { asPortableManifest, backupContent, backupFileName, compareVersions, folderOf, manifestSizeMb, replacementSteps } from './versions';

describe('compareVersions', () => {
  it.each([
    ['0.8', '0.8.0', 0],
    ['0.7.21', '0.7.3', 1],
    ['V0.8.0', '0.7.21', 1],
    ['v0.8.0', 'v0.8.1', -1],
    ['1.0.0-beta', '1.0.0', 0],
    ['0.8.x', '0.8.0', 0],
    ['0.8.x', '0.8.1', -1],
    [' 1.2', '1.1', 1],
    ['', '0', 0],
    [undefined, '0.0.1', -1],
  ])('%s against %s', (candidate, reference, sign) => {
    expect(Math.sign(compareVersions(candidate, reference))).toBe(sign);
  });
});

describe('portable manifest', () => {
  it.each([
    [{ version: '0.8.0', url: 'u' }, true],
    [{ version: '' }, false],
    [{ version: 8 }, false],
    [{ url: 'u' }, false],
    [null, false],
    [['0.8.0'], false],
    ['0.8.0', false],
  ])('%j is a manifest: %s', (value, ok) => {
    expect(asPortableManifest(value) !== null).toBe(ok);
  });

  it('rounds the size to whole megabytes and leaves out 0', () => {
    expect([12_400_000, 12_600_000, 0, undefined, '5'].map((size) => manifestSizeMb({ version: '1', size }))).toEqual([
      12,
      13,
      null,
      null,
      null,
    ]);
  });

  it.each([
    ['C:\\Apps\\Norva\\Norva_0.8.0_x64-portable.exe', 'C:/Apps/Norva'],
    ['/opt/norva/new.bin', '/opt/norva'],
    ['/opt/norva/', '/opt/norva/'],
    ['file', 'file'],
  ])('the folder of %s is %s', (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});

describe('configuration backup', () => {
  afterEach(() => useStorage(undefined));

  it('names the last version, or "unknown", and the UTC day', () => {
    // 23:30 on 31 December in UTC is already 1 January in UTC+8.
    const late = new Date(Date.UTC(2026, 11, 31, 23, 30));
    expect(backupFileName('0.7.21', late)).toBe('norva-config-0.7.21-20261231.json');
    expect(backupFileName(null, late)).toBe('norva-config-unknown-20261231.json');
    expect(backupFileName('', new Date(Date.UTC(2027, 0, 2)))).toBe('norva-config-unknown-20270102.json');
  });

  it('holds the five keys in order, null where absent or not JSON', () => {
    useStorage(
      new FakeStorage({
        'velloran.favorites': { _v: 1, data: ['/a.md'] },
        'velloran.prefs': { _v: 1, data: { fontSize: 17 } },
        'velloran.recent': '{broken',
      }),
    );
    const text = backupContent();
    expect(Object.keys(JSON.parse(text))).toEqual([
      'velloran.prefs',
      'velloran.shortcuts',
      'velloran.customThemes',
      'velloran.recent',
      'velloran.favorites',
    ]);
    expect(JSON.parse(text)).toMatchObject({
      'velloran.prefs': { _v: 1, data: { fontSize: 17 } },
      'velloran.shortcuts': null,
      'velloran.recent': null,
      'velloran.favorites': { _v: 1, data: ['/a.md'] },
    });
    expect(text).toContain('\n  "velloran.prefs": {');
  });
});

describe('replacementSteps', () => {
  it.each([
    ['norva', '/opt/norva/Norva_0.8.0_x64-portable', 'Norva_0.8.0_x64-portable'],
    ['norva-0.7', '/home/u/Downloads/norva-0.8.0', 'norva-0.8.0'],
    ['norva', 'C:\\apps\\Norva_0.8.0_x64-portable.exe', 'Norva_0.8.0_x64-portable.exe'],
  ])('names %s and the file of %s', (program, path, downloaded) => {
    expect(replacementSteps(program, path)).toEqual([
      `关闭 Norva → 把旧的 ${program} 重命名为 ${program}.old → 把新下载的`,
      `${downloaded} 改名为 ${program} → 重新打开即可。`,
    ]);
  });
});
