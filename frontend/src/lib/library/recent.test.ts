import { describe, expect, it, vi } from 'vitest';
import { groupRecentByFolder, normalizeRecent, RECENT_KEY, RecentFilesStore, syncRecentToTray } from './recent';
import { installFakeStorage } from '$lib/prefs/fakeStorage';
import { FAVORITES_KEY, isFavorite, loadFavorites, toggleFavorite } from './favorites';

describe('recent list normalisation', () => {
  it.each([
    { raw: null, list: [], upgraded: false },
    { raw: { path: '/a' }, list: [], upgraded: false },
    { raw: ['/a', { path: '/b', lastOpened: 5 }], list: [{ path: '/a', lastOpened: 0 }, { path: '/b', lastOpened: 5 }], upgraded: true },
    {
      raw: [{ path: '' }, { path: 3 }, { lastOpened: 1 }, null, 7, { path: '/c', lastOpened: '9' }],
      list: [{ path: '/c', lastOpened: 0 }],
      upgraded: false,
    },
  ])('$raw', ({ raw, list, upgraded }) => {
    expect(normalizeRecent(raw)).toEqual({ list, upgraded });
  });

  it('cuts a long stored list to 20', () => {
    const raw = Array.from({ length: 25 }, (_, i) => ({ path: `/f${i}`, lastOpened: i }));
    expect(normalizeRecent(raw).list.map((e) => e.path)).toEqual(raw.slice(0, 20).map((e) => e.path));
  });
});

describe('RecentFilesStore', () => {
  it('rewrites a list of bare paths in the object form at its first read', () => {
    const storage = installFakeStorage();
    // The list as an older version stored it: bare paths, no envelope.
    storage.values.set(RECENT_KEY, JSON.stringify(['/x/a.md', '/y/b.md']));
    const store = new RecentFilesStore(undefined, () => 1);
    expect(store.loadRecent()).toEqual([
      { path: '/x/a.md', lastOpened: 0 },
      { path: '/y/b.md', lastOpened: 0 },
    ]);
    expect(JSON.parse(storage.values.get(RECENT_KEY)!)).toEqual({ _v: 1, data: [
      { path: '/x/a.md', lastOpened: 0 },
      { path: '/y/b.md', lastOpened: 0 },
    ] });
    const writes = storage.writes;
    store.loadRecent();
    expect(storage.writes).toBe(writes);
  });

  it('keeps the newest 20; reopening moves a path to the top with a new time', () => {
    let now = 1000;
    const storage = installFakeStorage();
    const store = new RecentFilesStore(undefined, () => now++);
    for (let i = 0; i < 21; i++) store.pushRecent(`/d/${i}.md`);
    let list = store.loadRecent();
    expect(list).toHaveLength(20);
    expect(list[0]).toEqual({ path: '/d/20.md', lastOpened: 1020 });
    expect(list.some((e) => e.path === '/d/0.md')).toBe(false);
    list = store.pushRecent('/d/5.md');
    expect(list[0]).toEqual({ path: '/d/5.md', lastOpened: 1021 });
    expect(list.filter((e) => e.path === '/d/5.md')).toHaveLength(1);
    // Paths are compared exactly.
    expect(store.pushRecent('/D/5.md').filter((e) => e.path.toLowerCase() === '/d/5.md')).toHaveLength(2);
  });

  it('removes and clears in storage', () => {
    const storage = installFakeStorage();
    const store = new RecentFilesStore(undefined, () => 1);
    store.pushRecent('/a');
    store.pushRecent('/b');
    expect(store.removeRecent('/a').map((e) => e.path)).toEqual(['/b']);
    expect(new RecentFilesStore().loadRecent().map((e) => e.path)).toEqual(['/b']);
    expect(store.clearRecent()).toEqual([]);
    expect(storage.data(RECENT_KEY)).toEqual([]);
  });
});

describe('groupRecentByFolder', () => {
  it('groups by folder, newest group first, entries without a time last as 更早', () => {
    const groups = groupRecentByFolder([
      { path: '/old/a.md', lastOpened: 0 },
      { path: '/p/x.md', lastOpened: 10 },
      { path: 'C:\\q\\y.md', lastOpened: 30 },
      { path: '/p/z.md', lastOpened: 20 },
      { path: '/root.md', lastOpened: 5 },
      { path: 'bare.md', lastOpened: 1 },
    ]);
    expect(groups.map((g) => [g.name, g.entries.map((e) => e.path)])).toEqual([
      ['C:\\q', ['C:\\q\\y.md']],
      ['/p', ['/p/z.md', '/p/x.md']],
      ['/root.md', ['/root.md']],
      ['bare.md', ['bare.md']],
      ['更早', ['/old/a.md']],
    ]);
    expect(groups.at(-1)!.older).toBe(true);
  });
});

describe('tray and favourites', () => {
  it('sends every recent path to the tray and ignores a failure', async () => {
    const invoke = vi.fn().mockRejectedValue('tray gone');
    await expect(syncRecentToTray([{ path: '/a', lastOpened: 1 }, { path: '/b', lastOpened: 0 }], invoke)).resolves.toBeUndefined();
    expect(invoke).toHaveBeenCalledWith('sync_recent_files', { paths: ['/a', '/b'] });
  });

  it('toggles favourites in order and reads only texts', () => {
    const storage = installFakeStorage();
    storage.putData(FAVORITES_KEY, ['/a', 3, null, '/b']);
    let list = loadFavorites();
    expect(list).toEqual(['/a', '/b']);
    list = toggleFavorite(list, '/c');
    list = toggleFavorite(list, '/a');
    expect(list).toEqual(['/b', '/c']);
    expect(storage.data(FAVORITES_KEY)).toEqual(['/b', '/c']);
    const writes = storage.writes;
    expect(toggleFavorite(list, '')).toEqual(['/b', '/c']);
    expect(storage.writes).toBe(writes);
    expect([isFavorite(list, '/c'), isFavorite(list, '/a'), isFavorite(list, '')]).toEqual([true, false, false]);
    storage.putData(FAVORITES_KEY, { not: 'a list' });
    expect(loadFavorites()).toEqual([]);
  });
});
