import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeStorage } from './fakeStorage';
import { useStorage } from './storage';
import { DOC_PREFS_LIMIT, loadDocPrefs, normalizeDocKey, putDocEntry } from './docPrefs';
import {
  DEFAULT_TOOLBAR, PreferencesStore, defaultPrefs, effectivePrefs, loadPrefs, normalizeThemeId, withCurrent,
} from './preferences';

let store: FakeStorage;
function storedPrefs(data: unknown, extra: Record<string, unknown> = {}) {
  store = new FakeStorage({ 'velloran.prefs': { _v: 1, data }, ...extra });
  useStorage(store);
}
const saved = () => (store.json('velloran.prefs') as { data: Record<string, unknown> }).data;
beforeEach(() => storedPrefs({}));
afterEach(() => useStorage(undefined));

describe('loading the record', () => {
  it('gives the defaults with lastVersion null when nothing usable is stored', () => {
    for (const text of [null, '"text"', '{bad']) {
      store = new FakeStorage(text === null ? {} : { 'velloran.prefs': text });
      useStorage(store);
      expect(loadPrefs()).toEqual(defaultPrefs());
    }
    expect(defaultPrefs().lastVersion).toBeNull();
  });

  it.each([
    ['fontSize', '18px', 18], ['fontSize', 0, 16], ['fontSize', 40, 32], ['fontSize', 9.9, 10],
    ['fontSize', 'big', 16], ['fontSize', true, 16], ['fontSize', '24', 24],
    ['contentWidth', 300, 480], ['contentWidth', 0, 800], ['contentWidth', 2000.7, 1600],
    ['tocFontSize', 0, 13], ['tocFontSize', 30, 23], ['tocFontSize', '15', 15],
    ['lineHeight', 1.2, 1.25], ['lineHeight', 2.5, 2.3], ['lineHeight', '1.8', 1.6], ['lineHeight', 1.83, 1.83],
    ['splitRatio', 10, 20], ['splitRatio', 90.5, 80], ['splitRatio', 33.3, 33.3], ['splitRatio', '40', 50],
    ['pngScale', '3', 3], ['pngScale', 4, 2], ['pngScale', 1.5, 1],
    ['autoScrollSpeed', 160, 160], ['autoScrollSpeed', 50, 40], ['autoScrollSpeed', '60', 60],
    ['closeToTray', true, true], ['autoSave', false, false], ['autoSave', 'false', true], ['closeToTray', 1, false],
    ['lastVersion', '0.7.1', '0.7.1'], ['lastVersion', 7, null],
    ['sessionTabs', ['/a.md', '', 3, '/b.md'], ['/a.md', '/b.md']], ['sessionTabs', 'x', []],
    ['immersiveExitPos', { x: 5, y: 6 }, { x: 5, y: 6 }], ['immersiveExitPos', { x: 5 }, { x: 20, y: 20 }],
    ['fontFamilyBody', 'georgia', 'georgia'], ['fontFamilyBody', 'jetbrains', 'default'],
    ['fontFamilyMono', 'jetbrains', 'jetbrains'], ['fontFamilyBody', 'sys|Noto Sans', 'sys|Noto Sans'],
    ['fontFamilyMono', 'sys|   ', 'default'], ['fontFamilyBody', '', 'default'],
  ])('%s stored as %j loads as %j', (key, value, expected) => {
    storedPrefs({ [key]: value });
    expect(loadPrefs()[key as keyof ReturnType<typeof loadPrefs>]).toEqual(expected);
  });

  it('repairs each member on its own and drops unknown members', () => {
    storedPrefs({ fontSize: 'huge', closeToTray: true, defaultTheme: 'night', mystery: 1 });
    const p = loadPrefs();
    expect(p).toMatchObject({ fontSize: 16, closeToTray: true, defaultTheme: 'night' });
    expect(Object.keys(p).sort()).toEqual(Object.keys(defaultPrefs()).sort());
  });

  it.each([
    ['eye', 'typewriter'], ['light', 'default'], ['github', 'github'], ['dark', 'dark'],
    ['custom-1', 'custom-1'], ['custom-2', 'default'], ['bogus', 'default'], [null, 'default'],
  ])('theme %j loads as %j', (id, expected) => {
    storedPrefs({ defaultTheme: id }, { 'velloran.customThemes': { _v: 1, data: [{ id: 'custom-1', name: 'Mine', colors: {} }] } });
    expect(loadPrefs().defaultTheme).toBe(expected);
    expect(normalizeThemeId(id)).toBe(expected);
  });

  it.each([
    [['save', 'save', 'unknown'], ['save', 'settings']],
    [[], ['settings']],
    [['settings', 'outline', 7], ['settings', 'outline']],
    ['not a list', DEFAULT_TOOLBAR],
  ])('toolbar %j loads as %j', (visible, expected) => {
    storedPrefs({ toolbar: { visible } });
    expect(loadPrefs().toolbar.visible).toEqual(expected);
  });
});

describe('per-document view values', () => {
  it.each([
    ['C:\\Docs\\a.md', 'c:/Docs/a.md'],
    ['c:/Docs/a.md/', 'c:/Docs/a.md'],
    ['  /home/u/A.md  ', '/home/u/A.md'],
    ['C:\\docs\\a.md', 'c:/docs/a.md'],
    [undefined, ''],
    [42, ''],
  ])('document key of %j is %j', (path, key) => {
    expect(normalizeDocKey(path)).toBe(key);
  });

  it('repairs a stored map: keys normalised, numbers clamped, empty entries skipped, later duplicates last', () => {
    const map = loadDocPrefs({
      'C:\\a.md': { fontSize: 40.4, lineHeight: 1.1 },
      '/b.md': { fontSize: 'big', contentWidth: null },
      '': { fontSize: 12 },
      '/c.md': { contentWidth: 1000.6, tocFontSize: 5 },
      'c:/a.md/': { fontSize: 14 },
      '/d.md': 'no object',
    });
    expect(map).toEqual({ '/c.md': { contentWidth: 1001, tocFontSize: 11 }, 'c:/a.md': { fontSize: 14 } });
    expect(Object.keys(map)).toEqual(['/c.md', 'c:/a.md']);
  });

  it('keeps the newest 200 documents when stored and when set', () => {
    const many = Object.fromEntries(Array.from({ length: 250 }, (_, i) => [`/d${i}.md`, { fontSize: 12 }]));
    const loaded = loadDocPrefs(many);
    expect(Object.keys(loaded)).toHaveLength(DOC_PREFS_LIMIT);
    expect(Object.keys(loaded)[0]).toBe('/d50.md');

    storedPrefs({ perDocPrefsEnabled: true });
    const prefs = new PreferencesStore();
    for (let i = 0; i < 200; i++) prefs.setViewPref('fontSize', 18, `/d${i}.md`);
    prefs.setViewPref('lineHeight', 2, '/d0.md'); // /d0.md becomes the most recent
    prefs.setViewPref('fontSize', 20, '/d200.md'); // the 201st document pushes out /d1.md
    const keys = Object.keys(saved().perDocPrefs as object);
    expect(keys).toHaveLength(200);
    expect(keys).not.toContain('/d1.md');
    expect(keys.slice(-2)).toEqual(['/d0.md', '/d200.md']);
    expect(prefs.prefs.perDocPrefs['/d0.md']).toEqual({ fontSize: 18, lineHeight: 2 });
    expect(saved().fontSize).toBe(16);
  });

  it('sets the global member when the mode is off or the document has no path', () => {
    const prefs = new PreferencesStore();
    prefs.setViewPref('fontSize', 20, '/a.md');
    storedPrefs({ perDocPrefsEnabled: true });
    const perDoc = new PreferencesStore();
    perDoc.setViewPref('contentWidth', 920, '');
    expect(saved()).toMatchObject({ contentWidth: 920, perDocPrefs: {} });
    expect(prefs.prefs.fontSize).toBe(20);
  });

  it('lays the document entry over the record only in per-document mode', () => {
    const base = { ...defaultPrefs(), perDocPrefs: putDocEntry({}, 'c:/a.md', { fontSize: 22, lineHeight: 2 }) };
    expect(effectivePrefs({ ...base, perDocPrefsEnabled: true }, 'C:\\a.md')).toMatchObject({ fontSize: 22, lineHeight: 2, contentWidth: 800 });
    expect(effectivePrefs(base, 'C:\\a.md').fontSize).toBe(16);
    expect(effectivePrefs({ ...base, perDocPrefsEnabled: true }, null).fontSize).toBe(16);
    const withNull = { ...base, perDocPrefsEnabled: true, perDocPrefs: { 'c:/a.md': { fontSize: null as unknown as number } } };
    expect(effectivePrefs(withNull, 'c:/a.md').fontSize).toBe(16);
  });
});

describe('PreferencesStore writers', () => {
  it('a stale second window does not revert members another window wrote', () => {
    const main = new PreferencesStore();
    const other = new PreferencesStore(); // loaded before main's changes
    main.setPref('sessionTabs', ['/a.md', '/b.md']);
    main.setPref('defaultTheme', 'night');
    other.setPref('fontSize', 20);
    storedPrefs({ ...saved(), perDocPrefsEnabled: true });
    other.prefs.perDocPrefsEnabled = true;
    other.setViewPref('lineHeight', 2, '/x.md');
    expect(loadPrefs()).toMatchObject({
      sessionTabs: ['/a.md', '/b.md'], defaultTheme: 'night', fontSize: 20, perDocPrefs: { '/x.md': { lineHeight: 2 } },
    });
    // The page's own record keeps what this page knows.
    expect(other.prefs.sessionTabs).toEqual([]);
  });

  it('falls back to the page record when the stored one is unreadable, and survives a refusing store', () => {
    const prefs = new PreferencesStore();
    prefs.setPref('closeToTray', true);
    store.values.set('velloran.prefs', '{broken');
    prefs.setPref('autoSave', false);
    expect(saved()).toMatchObject({ closeToTray: true, autoSave: false });
    store.failWrites = true;
    expect(() => prefs.setPref('autoWrap', false)).not.toThrow();
    expect(prefs.prefs.autoWrap).toBe(false);
    expect(saved().autoWrap).toBe(true);
  });

  it('tells the usage-event switch about telemetryEnabled only', () => {
    const sw = vi.fn();
    const prefs = new PreferencesStore(undefined, undefined, sw);
    prefs.setPref('autoSave', false);
    prefs.setPref('telemetryEnabled', false);
    expect(sw.mock.calls).toEqual([[false]]);
  });

  it('reset stores the defaults', () => {
    storedPrefs({ fontSize: 20, lastVersion: '1.0.0' });
    const prefs = new PreferencesStore();
    expect(prefs.reset()).toEqual(defaultPrefs());
    expect(saved()).toEqual(defaultPrefs());
  });
});

it.each([
  [[1.4, 1.6, 1.75], 1.6, [1.4, 1.6, 1.75]],
  [[680, 800, 920], 700, [680, 700, 800, 920]],
  [[10, 12], 40, [10, 12, 40]],
])('withCurrent(%j, %j) is %j', (presets, value, expected) => {
  expect(withCurrent(presets, value)).toEqual(expected);
});
