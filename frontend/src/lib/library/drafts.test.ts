import { describe, expect, it, vi } from 'vitest';
import { DRAFT_MAX_AGE_MS, DRAFTS_KEY, DraftStore, pruneDrafts, type Draft } from './drafts';
import { autoSaveTick, recoverDrafts, type AutoSaveTab } from './autosave';
import { installFakeStorage } from '$lib/prefs/fakeStorage';

const NOW = 1_800_000_000_000;
const DAY = 24 * 60 * 60 * 1000;

describe('draft pruning', () => {
  it.each([
    { raw: 'not a list', kept: [] },
    { raw: [{ path: '/a', source: 's', ts: NOW - DAY }], kept: ['/a'] },
    { raw: [{ path: '/old', source: 's', ts: NOW - 8 * DAY }], kept: [] },
    { raw: [{ path: '/edge', source: 's', ts: NOW - DRAFT_MAX_AGE_MS }], kept: [] },
    { raw: [{ path: '/edge', source: 's', ts: NOW - DRAFT_MAX_AGE_MS + 1 }], kept: ['/edge'] },
    {
      raw: [{ path: '', source: 's', ts: NOW }, { path: '/n', source: 1, ts: NOW }, { path: '/t', source: '', ts: '1' }, null, '/s'],
      kept: [],
    },
  ])('$raw', ({ raw, kept }) => {
    expect(pruneDrafts(raw, NOW).map((d) => d.path)).toEqual(kept);
  });
});

describe('DraftStore', () => {
  it('writes the newest 20 first and reads unreadable text as no drafts', () => {
    const storage = installFakeStorage();
    const store = new DraftStore(undefined, () => NOW);
    const list: Draft[] = Array.from({ length: 25 }, (_, i) => ({ path: `/d${i}`, source: `${i}`, ts: NOW - i * 1000 }));
    store.writeDrafts([...list].reverse());
    const stored = JSON.parse(storage.values.get(DRAFTS_KEY)!);
    expect(stored.map((d: Draft) => d.path)).toEqual(list.slice(0, 20).map((d) => d.path));
    store.writeDrafts([]);
    expect(storage.values.get(DRAFTS_KEY)).toBe('[]');
    storage.values.set(DRAFTS_KEY, '{oops');
    expect(store.readDrafts()).toEqual([]);
  });

  it('keeps one draft per path and drops it again; storage failures are silent', () => {
    let now = NOW;
    const storage = installFakeStorage();
    const store = new DraftStore(undefined, () => now);
    store.keep('/a', 'one');
    now += 5;
    store.keep('/a', 'two');
    store.keep('/b', 'b');
    expect(store.readDrafts()).toEqual([
      { path: '/a', source: 'two', ts: NOW + 5 },
      { path: '/b', source: 'b', ts: NOW + 5 },
    ]);
    store.drop('/a');
    expect(store.readDrafts().map((d) => d.path)).toEqual(['/b']);
    storage.failWrites = true;
    expect(() => store.keep('/c', 'c')).not.toThrow();
    expect(store.readDrafts().map((d) => d.path)).toEqual(['/b']);
  });
});

describe('autoSaveTick', () => {
  const tab = (over: Partial<AutoSaveTab> = {}): AutoSaveTab => ({
    filePath: '/doc.md',
    dirty: true,
    source: 'text',
    externalChange: false,
    pendingMtime: null,
    reloading: false,
    mtime: null,
    ...over,
  });

  it.each([
    { why: 'auto-save off', t: tab(), on: false },
    { why: 'no tab', t: null, on: true },
    { why: 'untitled', t: tab({ filePath: '' }), on: true },
    { why: 'clean', t: tab({ dirty: false }), on: true },
  ])('does nothing: $why', async ({ t, on }) => {
    installFakeStorage();
    const store = new DraftStore(undefined, () => NOW);
    const save = vi.fn();
    expect(await autoSaveTick(t, on, store, save)).toBe(false);
    expect(save).not.toHaveBeenCalled();
    expect(store.readDrafts()).toEqual([]);
  });

  it.each([
    { why: 'changed outside', t: tab({ externalChange: true }) },
    { why: 'change pending', t: tab({ pendingMtime: 5 }) },
    { why: 'reloading', t: tab({ reloading: true }) },
  ])('keeps the draft but writes nothing: $why', async ({ t }) => {
    installFakeStorage();
    const store = new DraftStore(undefined, () => NOW);
    const save = vi.fn();
    expect(await autoSaveTick(t, true, store, save)).toBe(false);
    expect(save).not.toHaveBeenCalled();
    expect(store.readDrafts()).toEqual([{ path: '/doc.md', source: 'text', ts: NOW }]);
  });

  it('keeps with the draft the version of the file its text was edited from (held back by a change on disk)', async () => {
    installFakeStorage();
    const store = new DraftStore(undefined, () => NOW);
    await autoSaveTick(tab({ mtime: NOW - 9000, externalChange: true, pendingMtime: NOW - 100 }), true, store, vi.fn());
    expect(store.readDrafts()).toEqual([{ path: '/doc.md', source: 'text', ts: NOW, base: NOW - 9000 }]);
  });

  it('keeps the draft before it saves', async () => {
    installFakeStorage();
    const store = new DraftStore(undefined, () => NOW);
    const save = vi.fn(async () => {
      expect(store.readDrafts()).toEqual([{ path: '/doc.md', source: 'text', ts: NOW }]);
      return false;
    });
    expect(await autoSaveTick(tab(), true, store, save)).toBe(true);
    expect(save).toHaveBeenCalledOnce();
    expect(store.readDrafts()).toHaveLength(1);
  });
});

describe('recoverDrafts', () => {
  interface Tab {
    filePath: string;
    source: string;
    mtime: number | null;
    dirty?: boolean;
  }

  function setup(drafts: Draft[], tabs: Tab[], opens: Record<string, Tab> = {}, sessionRestore = true) {
    const storage = installFakeStorage();
    const store = new DraftStore(undefined, () => NOW);
    storage.values.set(DRAFTS_KEY, JSON.stringify(drafts));
    const openSilently = vi.fn(async (path: string) => {
      if (opens[path]) tabs.push(opens[path]);
    });
    const run = () =>
      recoverDrafts<Tab>({
        drafts: store,
        sessionRestore,
        findTab: (p) => tabs.find((t) => t.filePath === p),
        openSilently,
        apply: (t, source) => {
          t.source = source;
          t.dirty = true;
        },
      });
    return { store, tabs, openSilently, run };
  }

  it('applies a draft newer than the file and drops one older than the file or equal to it', async () => {
    const fresh = { path: '/fresh.md', source: 'draft text', ts: NOW - 1000 };
    const stale = { path: '/stale.md', source: 'old draft', ts: NOW - 5000 };
    const same = { path: '/same.md', source: 'same', ts: NOW - 1000 };
    const { store, tabs, run } = setup(
      [fresh, stale, same],
      [
        { filePath: '/fresh.md', source: 'disk', mtime: NOW - 2000 },
        { filePath: '/stale.md', source: 'disk', mtime: NOW - 4000 },
        { filePath: '/same.md', source: 'same', mtime: null },
      ],
    );
    expect(await run()).toBe(1);
    expect(tabs[0]).toMatchObject({ source: 'draft text', dirty: true });
    expect(tabs[1]).toMatchObject({ source: 'disk' });
    expect(store.readDrafts()).toEqual([fresh]);
  });

  it('opens the document of a draft when session restore is on, and keeps drafts it cannot place', async () => {
    const a = { path: '/a.md', source: 'A2', ts: NOW - 100 };
    const b = { path: '/gone.md', source: 'B2', ts: NOW - 200 };
    const on = setup([a, b], [], { '/a.md': { filePath: '/a.md', source: 'A', mtime: NOW - 1000 } });
    expect(await on.run()).toBe(1);
    expect(on.openSilently.mock.calls.map((c) => c[0])).toEqual(['/a.md', '/gone.md']);
    expect(on.store.readDrafts()).toEqual([a, b]);

    const off = setup([a], [], { '/a.md': { filePath: '/a.md', source: 'A', mtime: null } }, false);
    expect(await off.run()).toBe(0);
    expect(off.openSilently).not.toHaveBeenCalled();
    expect(off.store.readDrafts()).toEqual([a]);
  });

  it.each<[string, number | undefined, number | null, number | null]>([
    ['the file changed on disk after the version the draft was edited from: that version is the tab\'s again', NOW - 9000, NOW - 2000, NOW - 9000],
    ['the file is the version the draft was edited from', NOW - 2000, NOW - 2000, NOW - 2000],
    ['a draft that names no version (an older draft)', undefined, NOW - 2000, NOW - 2000],
    ['a tab without a file time', NOW - 9000, null, null],
  ])('applies a draft over the file on disk: %s', async (_case, base, diskTime, tabTime) => {
    const draft: Draft = { path: '/a.md', source: 'alpha mine', ts: NOW - 1000, ...(base === undefined ? {} : { base }) };
    const { run, tabs, store } = setup([draft], [{ filePath: '/a.md', source: 'theirs', mtime: diskTime }]);
    expect(await run()).toBe(1);
    // With an older version, the external-change check now sees the change as it would live.
    expect(tabs[0]).toMatchObject({ source: 'alpha mine', dirty: true, mtime: tabTime });
    expect(store.readDrafts()).toEqual([draft]);
  });

  it('keeps the version through storage, and drops a draft whose version is not a number', async () => {
    const storage = installFakeStorage();
    const store = new DraftStore(undefined, () => NOW);
    store.keep('/a.md', 'text', NOW - 50);
    store.keep('/b.md', 'text', null);
    expect(store.readDrafts()).toEqual([
      { path: '/a.md', source: 'text', ts: NOW, base: NOW - 50 },
      { path: '/b.md', source: 'text', ts: NOW },
    ]);
    storage.values.set(DRAFTS_KEY, JSON.stringify([{ path: '/c.md', source: 'x', ts: NOW, base: 'yesterday' }]));
    expect(store.readDrafts()).toEqual([]);
  });

  it('ignores a draft taken 8 days ago', async () => {
    const { run, tabs, store } = setup([{ path: '/a.md', source: 'new', ts: NOW - 8 * DAY }], [{ filePath: '/a.md', source: 'disk', mtime: null }]);
    expect(await run()).toBe(0);
    expect(tabs[0].source).toBe('disk');
    expect(store.readDrafts()).toEqual([]);
  });
});
