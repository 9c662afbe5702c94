import { describe, expect, it, vi } from 'vitest';
import { SidecarStore } from './sidecar';
import { readSidecar, SLICED_SIDECAR_CHARS, type SidecarReading } from './records';

/** A fake native side: answers in the order called, after a delay per call, and records writes. */
function fakeNative(files: Record<string, string | Error> = {}) {
  const writes: [string, string, string][] = [];
  const errors: string[] = [];
  let failSaveFile = false;
  let failSaveAnnotations = false;
  const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    await new Promise((r) => setTimeout(r, Math.random() * 5));
    // A backup is recorded under the name the native side gives it.
    const path = cmd === 'save_annotations_backup' ? `${args.path}.norva.json.bak-${args.stamp}` : (args.path as string);
    if (cmd === 'load_annotations') {
      const found = files[`${path}.norva.json`];
      if (found instanceof Error) throw found;
      return (found ?? '[]') as T;
    }
    if (cmd === 'save_annotations_backup' && failSaveFile) throw new Error('保存失败: no room');
    if (cmd === 'save_annotations' && failSaveAnnotations) throw new Error(`保存批注失败: ${path}.norva.json (Not a directory (os error 20))`);
    writes.push([cmd, path, args.content as string]);
    return null as T;
  };
  return {
    writes,
    errors,
    failSaveFile: (on: boolean) => (failSaveFile = on),
    failSaveAnnotations: (on: boolean) => (failSaveAnnotations = on),
    store: new SidecarStore({ invoke, showError: (t) => errors.push(t), now: () => 1700000000000 }),
  };
}

describe('sidecar store', () => {
  it('a burst of unawaited saves ends with the last list in the file', async () => {
    const native = fakeNative();
    const tab = { filePath: '/d/a.md', annotations: [] as unknown[] };
    let last: Promise<void> = Promise.resolve();
    for (let i = 1; i <= 20; i++) {
      tab.annotations = [...tab.annotations, { id: `ann-${i}` }];
      last = native.store.save(tab);
    }
    await last;
    expect(native.writes).toHaveLength(20);
    expect(native.writes.at(-1)![2]).toBe(JSON.stringify(tab.annotations));
    expect(native.writes.map((w) => JSON.parse(w[2]).length)).toEqual([...Array(20).keys()].map((i) => i + 1));
  });

  it('copies a malformed sidecar aside once, before the first save, then saves as usual', async () => {
    const native = fakeNative({ '/d/a.md.norva.json': '{"broken": ' });
    const tab = { filePath: '/d/a.md', annotations: [] as unknown[] };
    await native.store.load(tab);
    expect(tab.annotations).toEqual([]);
    native.failSaveFile(true);
    tab.annotations = [{ id: 'ann-1' }];
    await native.store.save(tab);
    // Without the copy nothing is overwritten.
    expect(native.writes).toEqual([]);
    expect(native.errors).toEqual(['保存失败: no room']);
    native.failSaveFile(false);
    await native.store.save(tab);
    await native.store.save(tab);
    expect(native.writes).toEqual([
      ['save_annotations_backup', '/d/a.md.norva.json.bak-1700000000000', '{"broken": '],
      ['save_annotations', '/d/a.md', '[{"id":"ann-1"}]'],
      ['save_annotations', '/d/a.md', '[{"id":"ann-1"}]'],
    ]);
  });

  it('never writes a sidecar it could not read, but writes beside a new path after save-as', async () => {
    const native = fakeNative({ '/d/a.md.norva.json': new Error('读取批注失败: /d/a.md.norva.json (Is a directory (os error 21))') });
    const tab = { filePath: '/d/a.md', annotations: [] as unknown[] };
    await native.store.load(tab);
    expect(native.errors).toEqual(['读取批注失败: /d/a.md.norva.json (Is a directory (os error 21))']);
    tab.annotations = [{ id: 'ann-1' }];
    await native.store.save(tab);
    expect(native.writes).toEqual([]);
    // Each refused write says so when it is refused.
    expect(native.errors).toEqual(['读取批注失败: /d/a.md.norva.json (Is a directory (os error 21))', '批注未保存：读取批注失败: /d/a.md.norva.json (Is a directory (os error 21))']);
    tab.filePath = '/d/b.md';
    await native.store.save(tab);
    expect(native.writes).toEqual([['save_annotations', '/d/b.md', '[{"id":"ann-1"}]']]);
  });

  it('a write the native side fails says so, and the next one writes again', async () => {
    const native = fakeNative();
    native.failSaveAnnotations(true);
    const tab = { filePath: '/d/a.md', annotations: [{ id: 'ann-1' }] as unknown[] };
    await native.store.save(tab);
    expect(native.errors).toEqual(['保存批注失败: /d/a.md.norva.json (Not a directory (os error 20))']);
    native.failSaveAnnotations(false);
    await native.store.save(tab);
    expect(native.writes).toEqual([['save_annotations', '/d/a.md', '[{"id":"ann-1"}]']]);
  });

  it('a list nested deeper than the engine\'s own writer goes is written whole', async () => {
    const native = fakeNative();
    let deep: unknown = 'leaf';
    for (let i = 0; i < 200000; i++) deep = [deep];
    const tab = { filePath: '/d/a.md', annotations: [{ id: 'ann-1', extra: deep }] as unknown[] };
    await native.store.save(tab);
    expect(native.errors).toEqual([]);
    const expected = `[{"id":"ann-1","extra":${'['.repeat(200000)}"leaf"${']'.repeat(200000)}}]`;
    expect(native.writes).toEqual([['save_annotations', '/d/a.md', expected]]);
    expect(readSidecar(native.writes[0][2]).list).toHaveLength(1);
  });

  it('a list that cannot be written as JSON says so, writes nothing, and keeps the list', async () => {
    const native = fakeNative();
    const cyclic: Record<string, unknown> = { id: 'ann-1' };
    cyclic.self = cyclic;
    const tab = { filePath: '/d/a.md', annotations: [cyclic] as unknown[] };
    await native.store.save(tab);
    expect(native.writes).toEqual([]);
    expect(native.errors).toHaveLength(1);
    expect(native.errors[0]).toMatch(/^批注未保存：/);
    expect(tab.annotations).toHaveLength(1);
    tab.annotations = [{ id: 'ann-1' }];
    await native.store.save(tab);
    expect(native.writes).toEqual([['save_annotations', '/d/a.md', '[{"id":"ann-1"}]']]);
  });

  it('an untitled tab keeps its list in memory until it has a path', async () => {
    const native = fakeNative();
    const tab = { filePath: '', annotations: [{ id: 'ann-1' }] as unknown[] };
    await native.store.save(tab);
    expect(native.writes).toEqual([]);
    tab.filePath = '/d/new.md';
    await native.store.save(tab);
    expect(native.writes).toEqual([['save_annotations', '/d/new.md', '[{"id":"ann-1"}]']]);
  });

  it.each([
    ['a list of many records', (n: number) => JSON.stringify(Array.from({ length: n }, (_, i) => ({ id: `ann-${i}`, type: 'highlight', text: `passage ${i}` }))), false],
    ['an object, not a list', (n: number) => JSON.stringify({ records: Array.from({ length: n }, (_, i) => ({ id: `ann-${i}` })) }), true],
    ['a list cut short', (n: number) => JSON.stringify(Array.from({ length: n }, (_, i) => ({ id: `ann-${i}` }))).slice(0, -2), true],
  ])('a large sidecar (%s) is read in slices with pauses, as a small one is read', async (_, make, malformed) => {
    const text = make(20000);
    expect(text.length).toBeGreaterThan(SLICED_SIDECAR_CHARS);
    let pauses = 0;
    const errors: string[] = [];
    const starts: (number | undefined)[] = [];
    const store = new SidecarStore({
      invoke: async <T>() => text as T,
      showError: (t) => errors.push(t),
      now: () => 1,
      pause: (since) => {
        starts.push(since);
        return async () => void pauses++;
      },
    });
    const tab = { filePath: '/d/a.md', annotations: [] as unknown[] };
    await store.load(tab);
    expect(pauses).toBeGreaterThan(10);
    // The read's pauses count from its start; then one from 0 gives the window a frame before the document renders.
    expect(starts).toEqual([undefined, 0]);
    expect(tab.annotations).toEqual(malformed ? [] : JSON.parse(text));
    expect(errors).toEqual([]);
    // A sidecar that was not a list is copied aside before the first write.
    const writes: string[] = [];
    const saving = new SidecarStore({ invoke: async <T>(cmd: string) => (cmd === 'load_annotations' ? text : void writes.push(cmd)) as T, showError: () => {}, now: () => 1, pause: () => async () => {} });
    await saving.load(tab);
    await saving.save(tab);
    expect(writes).toEqual(malformed ? ['save_annotations_backup', 'save_annotations'] : ['save_annotations']);
  });

  it.each([
    ['the page takes the reading it gives', true],
    ['the page reads it in slices when it gives none', false],
  ])('a large sidecar goes to the reader off the page: %s', async (_, answers) => {
    const text = JSON.stringify(Array.from({ length: 20000 }, (_, i) => ({ id: `ann-${i}`, type: 'highlight', text: `passage ${i}` })));
    const offPage = readSidecar(text);
    const handed: string[] = [];
    const starts: (number | undefined)[] = [];
    const store = new SidecarStore({
      invoke: async <T>() => text as T,
      showError: () => {},
      now: () => 1,
      pause: (since) => {
        starts.push(since);
        return async () => {};
      },
      readOffThread: async (content: string): Promise<SidecarReading | null> => {
        handed.push(content);
        return answers ? offPage : null;
      },
    });
    const parse = vi.spyOn(JSON, 'parse');
    const tab = { filePath: '/d/a.md', annotations: [] as unknown[] };
    try {
      await store.load(tab);
      expect(parse.mock.calls.filter(([parsed]) => parsed === text)).toEqual([]);
    } finally {
      parse.mockRestore();
    }
    expect(handed).toEqual([text]);
    // Only a read in slices pauses from its start; then one from 0 gives the window a frame.
    expect(starts).toEqual(answers ? [0] : [undefined, 0]);
    expect(tab.annotations).toEqual(JSON.parse(text));
    // A small sidecar is read at once on the page.
    const small = new SidecarStore({ invoke: async <T>() => '[{"id":"ann-1"}]' as T, showError: () => {}, now: () => 1, readOffThread: async (content) => {
        handed.push(content);
        return null;
      },
    });
    await small.load(tab);
    expect(handed).toHaveLength(1);
    expect(tab.annotations).toEqual([{ id: 'ann-1' }]);
  });
});
