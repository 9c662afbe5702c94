import { describe, expect, it } from 'vitest';
import { FindState, NOTHING_TO_REPLACE, UNDO_STALE, type FindTab } from './find.svelte';
import { FolderSearch, NO_FOLDER_TEXT } from './folderSearch.svelte';
import { TOO_MANY_TEXT } from './folderSearch';
import { installFakeStorage } from '$lib/prefs/fakeStorage';
import { fakeInvoke } from '$lib/native/fakeInvoke';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function findWith(tab: FindTab) {
  installFakeStorage();
  const errors: string[] = [];
  const renders: string[] = [];
  const tabs = new Map([[tab.id, tab]]);
  const find = new FindState({
    activeTab: () => tab,
    tabById: (id) => tabs.get(id),
    articleOf: () => null,
    showError: (text) => errors.push(text),
    readText: (t) => t.source,
    writeText: async (t, text, dirty) => {
      t.source = text;
      t.dirty = dirty;
      renders.push(text);
    },
  });
  return { find, errors, renders, tabs };
}

describe('replace-all and its undo', () => {
  it('replaces with capture groups, undoes to the exact source and dirty flag', async () => {
    const tab = { id: 1, kind: 'md', source: 'a1 b22', dirty: false, html: '' };
    const { find, renders } = findWith(tab);
    find.useRegex = true;
    find.query = '([a-z])(\\d+)';
    find.replacement = '$2$1';
    await find.replaceAll();
    expect([tab.source, tab.dirty, find.hasUndo(1)]).toEqual(['1a 22b', true, true]);
    await find.undoReplaceAll();
    expect([tab.source, tab.dirty, find.hasUndo(1)]).toEqual(['a1 b22', false, false]);
    expect(renders).toEqual(['1a 22b', 'a1 b22']);
  });

  it('reports a stale undo, nothing to replace, and drops the record when the tab is saved', async () => {
    const tab = { id: 2, kind: 'md', source: 'x x', dirty: true, html: '' };
    const { find, errors } = findWith(tab);
    find.query = 'x';
    find.replacement = 'y';
    await find.replaceAll();
    tab.source += '!';
    await find.undoReplaceAll();
    expect(tab.source).toBe('y y!');
    expect(errors).toEqual([UNDO_STALE]);
    find.query = 'zzz';
    await find.replaceAll();
    expect(errors).toEqual([UNDO_STALE, NOTHING_TO_REPLACE]);
    find.query = 'y';
    await find.replaceAll();
    find.saved(2);
    expect(find.hasUndo(2)).toBe(false);
  });

  it('does not replace in plain-text tabs or with an invalid pattern', async () => {
    const tab = { id: 3, kind: 'txt', source: 'x', dirty: false, html: '' };
    const { find, errors } = findWith(tab);
    find.query = 'x';
    await find.replaceAll();
    tab.kind = 'md';
    find.useRegex = true;
    find.query = '(';
    await find.replaceAll();
    expect([tab.source, errors]).toEqual(['x', []]);
  });

  it('counts and history: Enter records, closing records, "无结果"', () => {
    const { find } = findWith({ id: 4, kind: 'md', source: '', dirty: false, html: '' });
    expect(find.countText).toBe('');
    find.query = 'Hello';
    find.refreshFind();
    expect(find.countText).toBe('无结果');
    find.recordQuery();
    find.query = 'hello ';
    find.closeFind();
    expect(find.history).toEqual(['hello']);
  });
});

describe('folder search runs', () => {
  function searchWith(path: string | null) {
    const calls: { cmd: string; args: Record<string, unknown>; reply: ReturnType<typeof deferred<unknown>> }[] = [];
    const search = new FolderSearch({
      invoke: fakeInvoke((cmd, args) => {
        const reply = deferred<unknown>();
        calls.push({ cmd, args, reply });
        return reply.promise;
      }),
      openDirectoryDialog: async () => null,
      currentPath: () => path,
      showError: () => {},
      showFile: async () => true,
      pushNavEntry: () => {},
      revealLine: () => {},
    });
    return { search, calls };
  }

  it('keeps the newer results when an older, slower search finishes later', async () => {
    const { search, calls } = searchWith('/home/u/notes/a.md');
    search.toggleDirectorySearch();
    expect(search.folder).toBe('/home/u/notes');
    search.query = 'old';
    const first = search.runDirectorySearch();
    search.query = 'new';
    const second = search.runDirectorySearch();
    expect(calls.map((c) => [c.cmd, c.args.keyword, c.args.dir])).toEqual([
      ['search_directory', 'old', '/home/u/notes'],
      ['search_files_by_name', 'old', '/home/u/notes'],
      ['search_directory', 'new', '/home/u/notes'],
      ['search_files_by_name', 'new', '/home/u/notes'],
    ]);
    calls[2].reply.resolve({ matches: [{ file: '/home/u/notes/n.md', line: 1, text: 'new' }], truncated: false });
    calls[3].reply.resolve({ files: [], truncated: true });
    await second;
    calls[0].reply.resolve({ matches: [{ file: '/home/u/notes/o.md', line: 1, text: 'old' }], truncated: false });
    calls[1].reply.reject('late failure');
    await first;
    expect(search.groups.map((g) => g.relPath)).toEqual(['n.md']);
    expect([search.status, search.message]).toEqual(['too-many', TOO_MANY_TEXT]);
  });

  it('needs a folder; a failure shows its text; closing drops the results', async () => {
    const { search, calls } = searchWith(null);
    search.toggleDirectorySearch();
    search.query = 'x';
    await search.runDirectorySearch();
    expect([search.status, search.message]).toEqual(['error', NO_FOLDER_TEXT]);
    search.folder = '/d';
    const run = search.runDirectorySearch();
    expect(search.status).toBe('searching');
    calls[0].reply.reject(new Error('正则表达式无效: missing )'));
    calls[1].reply.resolve({ files: [], truncated: false });
    await run;
    expect([search.status, search.message]).toEqual(['error', '正则表达式无效: missing )']);
    search.toggleDirectorySearch();
    expect([search.open, search.status, search.message, search.folder, search.query]).toEqual([false, 'idle', '', '/d', 'x']);
  });
});
