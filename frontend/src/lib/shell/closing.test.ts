import { describe, expect, it, vi } from 'vitest';
import { Workspace } from '$lib/tabs/workspace.svelte';
import type { WorkspaceDeps } from '$lib/tabs/hooks';
import { CHANGED_ON_DISK_TEXT, WindowCloser, type ClosingDeps } from './closing.svelte';
import { furtherWindowRelay, mainWindowRelay, NO_ANSWER_TEXT, RELAY_HELLO, UNSAVED_QUERY, UNSAVED_REPORT, type EventBus } from './unsaved-relay';
import { fakeInvoke } from '$lib/native/fakeInvoke';

/** Events between fake windows: emit reaches every window, emitTo one label. */
function fakeBus() {
  const windows = new Map<string, Map<string, ((e: { payload: unknown }) => void)[]>>();
  const deliver = (label: string, event: string, payload: unknown) =>
    queueMicrotask(() => windows.get(label)?.get(event)?.forEach((h) => h({ payload })));
  return (label: string): EventBus => {
    windows.set(label, new Map());
    return {
      async emit(event, payload) {
        for (const l of windows.keys()) deliver(l, event, payload);
      },
      async emitTo(target, event, payload) {
        deliver(target, event, payload);
      },
      async listen(event, handler) {
        const list = windows.get(label)!.get(event) ?? [];
        list.push(handler as never);
        windows.get(label)!.set(event, list);
        return () => {};
      },
    };
  };
}

function workspaceWith(files: Record<string, string>, isMain: boolean, failPaths: string[] = []) {
  const disk = new Map(Object.entries(files));
  const deps: WorkspaceDeps = {
    invoke: (async (cmd: string, args: Record<string, unknown> = {}) => {
      const path = String(args.path);
      if (cmd === 'read_markdown_file') return disk.get(path);
      if (cmd === 'save_file') {
        if (path === '' || failPaths.includes(path)) throw '保存失败: Is a directory (os error 21)';
        disk.set(path, String(args.content));
        return null;
      }
      if (cmd === 'get_file_mtime') return 1;
      throw `Command ${cmd} not found`;
    }) as WorkspaceDeps['invoke'],
    openDialog: async () => null,
    saveDialog: async () => null,
    renderForKind: (_k, t) => t,
    markdownNameFor: (p) => p,
    samePath: () => false,
    showError: () => {},
    flashSaved: () => {},
    isMain: () => isMain,
    saveSession: () => {},
    settle: async () => {},
  };
  return { ws: new Workspace(deps), disk };
}

async function dirtyTab(ws: Workspace, path: string, text: string) {
  await ws.openDocument(path);
  const tab = ws.tabs.find((t) => t.filePath === path)!;
  tab.source = text;
  tab.dirty = true;
  return tab;
}

function closer(ws: Workspace, over: Partial<ClosingDeps> = {}) {
  const calls: string[] = [];
  const errors: string[] = [];
  const deps: ClosingDeps = {
    isMain: true,
    workspace: ws,
    closeToTray: () => false,
    trayShown: async () => true,
    invoke: fakeInvoke(async (cmd) => void calls.push(cmd)),
    showError: (t) => errors.push(t),
    destroyWindow: async () => void calls.push('destroy'),
    others: { countUnsaved: async () => 0, keepAsDrafts: async () => void calls.push('keep-drafts'), saveAll: async () => [] },
    ...over,
  };
  return { closer: new WindowCloser(deps), calls, errors };
}

/** A further window's saves when another window quits with "保存并退出". */
const savesOf = (ws: Workspace, unchangedOnDisk?: ClosingDeps['unchangedOnDisk']) => () =>
  closer(ws, { isMain: false, unchangedOnDisk }).closer.saveForQuit();

const request = () => {
  const e = { prevented: false, preventDefault: () => (e.prevented = true) };
  return e;
};

describe('closing window main', () => {
  it('quits or hides at once without unsaved tabs, and never lets the window close', async () => {
    const { ws } = workspaceWith({}, true);
    for (const tray of [false, true]) {
      const { closer: c, calls } = closer(ws, { closeToTray: () => tray });
      const e = request();
      await c.onCloseRequested(e);
      expect(e.prevented).toBe(true);
      expect(calls).toEqual(tray ? ['hide_to_tray'] : ['keep-drafts', 'quit_app']);
    }
  });

  it('quits in place of hiding when no tray icon is shown', async () => {
    const { ws } = workspaceWith({ '/a.md': 'a' }, true);
    const { closer: c, calls } = closer(ws, { closeToTray: () => true, trayShown: async () => false });
    await c.onCloseRequested(request());
    expect(calls).toEqual(['keep-drafts', 'quit_app']);

    await dirtyTab(ws, '/a.md', 'A');
    const asked = closer(ws, { closeToTray: () => true, trayShown: async () => false });
    await asked.closer.onCloseRequested(request());
    expect(asked.closer.mainPrompt).toEqual({ action: 'quit', count: 1 });
  });

  it('asks with the count, saves in tab order and stops at the first failure', async () => {
    const { ws, disk } = workspaceWith({ '/a.md': 'a', '/b.md': 'b', '/c.md': 'c' }, true, ['/b.md']);
    const a = await dirtyTab(ws, '/a.md', 'A');
    await dirtyTab(ws, '/b.md', 'B');
    await dirtyTab(ws, '/c.md', 'C');
    const { closer: c, calls, errors } = closer(ws);
    await c.onCloseRequested(request());
    expect(c.mainPrompt).toEqual({ action: 'quit', count: 3 });
    await c.answerMainPrompt('save');
    expect([disk.get('/a.md'), disk.get('/b.md'), disk.get('/c.md'), a.dirty]).toEqual(['A', 'b', 'c', false]);
    expect(errors).toEqual(['b.md：保存失败: Is a directory (os error 21)']);
    expect(calls).toEqual([]);
    expect(c.mainPrompt).toBeNull();
  });

  it('hides to the tray after "不保存" and shows a failing hide', async () => {
    const { ws } = workspaceWith({ '/a.md': 'a' }, true);
    await dirtyTab(ws, '/a.md', 'A');
    const { closer: c, errors } = closer(ws, {
      closeToTray: () => true,
      invoke: async () => {
        throw 'hide failed';
      },
    });
    await c.onCloseRequested(request());
    expect(c.mainPrompt).toEqual({ action: 'tray', count: 1 });
    await c.answerMainPrompt('discard');
    expect(errors).toEqual(['hide failed']);
  });

  it('counts the unsaved tabs of further windows and drops their drafts after "不保存退出"', async () => {
    const bus = fakeBus();
    const main = workspaceWith({ '/m.md': 'm' }, true);
    const other = workspaceWith({ '/o1.md': 'o1', '/o2.md': 'o2' }, false);
    await dirtyTab(other.ws, '/o1.md', 'unsaved one');
    other.ws.newUntitledTab().dirty = true;
    await other.ws.openDocument('/o2.md');
    const drafts: [string, string][] = [];
    const dropped: string[] = [];
    await furtherWindowRelay(bus('main-2'), 'main-2', () => other.ws.dirtyTabs, (p, s) => drafts.push([p, s]), savesOf(other.ws), (p) => dropped.push(p));
    const relay = await mainWindowRelay(bus('main'), { replyWindow: 20 });
    await dirtyTab(main.ws, '/m.md', 'main edit');
    const own: string[] = [];
    const { closer: c, calls } = closer(main.ws, { others: relay, dropDraft: (p) => own.push(p) });

    await c.onCloseRequested(request());
    expect(c.mainPrompt).toEqual({ action: 'quit', count: 3 });
    await c.answerMainPrompt('discard');
    // The user answered "don't save" for every counted tab: no draft brings one back.
    expect([drafts, dropped, own]).toEqual([[], ['/o1.md'], ['/m.md']]);
    expect(calls).toEqual(['quit_app']);

    // Hiding to the tray ends no other window: their tabs are not counted.
    const tray = closer(main.ws, { others: relay, closeToTray: () => true });
    await tray.closer.onCloseRequested(request());
    expect(tray.closer.mainPrompt).toEqual({ action: 'tray', count: 1 });
  });
});

describe('the quit question before an update installs', () => {
  it('asks from any window, counts every window, and drops every counted draft after "不保存退出"', async () => {
    const bus = fakeBus();
    const main = workspaceWith({ '/m.md': 'm' }, true);
    const second = workspaceWith({ '/s.md': 's' }, false);
    await dirtyTab(main.ws, '/m.md', 'main edit');
    const kept: [string, string, string][] = [];
    const dropped: [string, string][] = [];
    // Both windows answer questions; the second window asks.
    await furtherWindowRelay(bus('main'), 'main', () => main.ws.dirtyTabs, (p, t) => kept.push(['main', p, t]), savesOf(main.ws), (p) => dropped.push(['main', p]));
    const secondBus = bus('main-2');
    await furtherWindowRelay(secondBus, 'main-2', () => second.ws.dirtyTabs, (p, t) => kept.push(['main-2', p, t]), savesOf(second.ws), (p) => dropped.push(['main-2', p]));
    const relay = await mainWindowRelay(secondBus, { replyWindow: 20, label: 'main-2' });
    const { closer: c, calls } = closer(second.ws, { isMain: false, others: relay, dropDraft: (p) => dropped.push(['asker', p]) });

    // Nothing unsaved anywhere else than main: one tab counted, cancel installs nothing.
    let asked = c.confirmQuit();
    // The question shows once the other windows' counts are in (or their reply window has passed).
    await vi.waitFor(() => expect(c.mainPrompt).toEqual({ action: 'quit', count: 1 }));
    expect(await c.confirmQuit()).toBe(false); // a second request while asking does not stack
    await c.answerMainPrompt('cancel');
    expect(await asked).toBe(false);
    expect(kept).toEqual([]);

    await dirtyTab(second.ws, '/s.md', 'second edit');
    asked = c.confirmQuit();
    // The question shows once the other windows' counts are in (or their reply window has passed).
    await vi.waitFor(() => expect(c.mainPrompt).toEqual({ action: 'quit', count: 2 }));
    await c.answerMainPrompt('discard');
    expect(await asked).toBe(true);
    expect(kept).toEqual([]);
    expect(dropped).toEqual([['asker', '/s.md'], ['main', '/m.md']]); // the asking window answers none of its own requests
    expect(calls).toEqual([]); // the question's answer does not quit by itself

    // With nothing unsaved, nothing is asked.
    const clean = closer(workspaceWith({}, false).ws, { isMain: false, others: { countUnsaved: async () => 0, keepAsDrafts: async () => {}, saveAll: async () => [] } });
    expect(await clean.closer.confirmQuit()).toBe(true);
    expect(clean.closer.mainPrompt).toBeNull();
  });
});

describe('unsaved tabs of a further window that answers late', () => {
  it('waits for its answer, counts its tabs and drops their drafts', async () => {
    const bus = fakeBus();
    const main = workspaceWith({}, true);
    const other = workspaceWith({ '/late.md': 'late' }, false);
    await dirtyTab(other.ws, '/late.md', 'typed in the slow window');
    const slow = bus('main-2');
    // It said hello when it started; its answers now arrive 400 ms late.
    const late: EventBus = {
      ...slow,
      emitTo: async (target, event, payload) =>
        event === RELAY_HELLO
          ? slow.emitTo(target, event, payload)
          : void setTimeout(() => void slow.emitTo(target, event, payload), 400),
    };
    const drafts: [string, string][] = [];
    const dropped: string[] = [];
    await furtherWindowRelay(late, 'main-2', () => other.ws.dirtyTabs, (p, s) => drafts.push([p, s]), savesOf(other.ws), (p) => dropped.push(p));
    const relay = await mainWindowRelay(bus('main'));
    const { closer: c, calls } = closer(main.ws, { others: relay });

    await c.onCloseRequested(request());
    expect(c.mainPrompt).toEqual({ action: 'quit', count: 1 });
    await c.answerMainPrompt('discard');
    expect([drafts, dropped]).toEqual([[], ['/late.md']]);
    expect(calls).toEqual(['quit_app']);
  });
});

describe('closing a further window', () => {
  it('closes a clean window and asks about a dirty one', async () => {
    const { ws, disk } = workspaceWith({ '/a.md': 'a' }, false);
    const { closer: c, calls } = closer(ws, { isMain: false });
    const clean = request();
    await c.onCloseRequested(clean);
    expect(clean.prevented).toBe(false);

    await dirtyTab(ws, '/a.md', 'A');
    const dirty = request();
    await c.onCloseRequested(dirty);
    expect([dirty.prevented, c.windowPrompt]).toEqual([true, { count: 1 }]);
    await c.answerWindowPrompt('cancel');
    expect(calls).toEqual([]);
    await c.onCloseRequested(request());
    await c.answerWindowPrompt('save');
    expect([disk.get('/a.md'), calls]).toEqual(['A', ['destroy']]);
  });

  it('stays open when an untitled tab cannot be saved', async () => {
    const { ws } = workspaceWith({}, false);
    ws.newUntitledTab().dirty = true;
    const { closer: c, calls, errors } = closer(ws, { isMain: false });
    await c.onCloseRequested(request());
    await c.answerWindowPrompt('save');
    expect(calls).toEqual([]);
    expect(errors).toEqual(['未命名.md：保存失败: Is a directory (os error 21)']);
  });
});

describe('"保存并退出" with unsaved tabs in other windows', () => {
  it('saves them in their windows and quits only when every save succeeded', async () => {
    const bus = fakeBus();
    const main = workspaceWith({ '/m.md': 'm' }, true);
    const failing = ['/o2.md'];
    const other = workspaceWith({ '/o1.md': 'o1', '/o2.md': 'o2' }, false, failing);
    await dirtyTab(main.ws, '/m.md', 'M');
    await dirtyTab(other.ws, '/o1.md', 'O1');
    await dirtyTab(other.ws, '/o2.md', 'O2');
    await furtherWindowRelay(bus('main-2'), 'main-2', () => other.ws.unsavedTabs(), () => {}, savesOf(other.ws));
    const relay = await mainWindowRelay(bus('main'), { replyWindow: 50 });
    const { closer: c, calls, errors } = closer(main.ws, { others: relay });

    await c.onCloseRequested(request());
    expect(c.mainPrompt).toEqual({ action: 'quit', count: 3 });
    await c.answerMainPrompt('save');
    // One file could not be written: the application stays, and says which file and why.
    expect([main.disk.get('/m.md'), other.disk.get('/o1.md'), other.disk.get('/o2.md')]).toEqual(['M', 'O1', 'o2']);
    expect(errors).toEqual(['o2.md：保存失败: Is a directory (os error 21)']);
    expect(calls).toEqual([]);

    failing.pop();
    await c.onCloseRequested(request());
    expect(c.mainPrompt).toEqual({ action: 'quit', count: 1 });
    await c.answerMainPrompt('save');
    expect(other.disk.get('/o2.md')).toBe('O2');
    expect(calls).toEqual(['quit_app']);
  });

  it('never overwrites a change on disk in another window, and a window that does not answer keeps the application open', async () => {
    const bus = fakeBus();
    const main = workspaceWith({}, true);
    const other = workspaceWith({ '/o.md': 'o' }, false);
    await dirtyTab(other.ws, '/o.md', 'O');
    await furtherWindowRelay(bus('main-2'), 'main-2', () => other.ws.unsavedTabs(), () => {}, savesOf(other.ws, () => false));
    // A window that reports one unsaved tab but never reports on saving it.
    const mute = bus('main-3');
    await mute.listen<{ id: string }>(UNSAVED_QUERY, ({ payload }) => void mute.emitTo('main', UNSAVED_REPORT, { id: payload.id, label: 'main-3', count: 1 }));
    const relay = await mainWindowRelay(bus('main'), { replyWindow: 50, saveTimeout: 50 });
    await mute.emit(RELAY_HELLO, { label: 'main-3' });
    const { closer: c, calls, errors } = closer(main.ws, { others: relay });

    await c.onCloseRequested(request());
    expect(c.mainPrompt).toEqual({ action: 'quit', count: 2 });
    await c.answerMainPrompt('save');
    expect(other.disk.get('/o.md')).toBe('o');
    expect(errors).toEqual([`o.md：${CHANGED_ON_DISK_TEXT}；窗口 main-3：${NO_ANSWER_TEXT}`]);
    expect(calls).toEqual([]);
  });
});
