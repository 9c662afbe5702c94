import { describe, expect, it } from 'vitest';
import { MenuController, menuEventId, type MenuControllerDeps } from './controller';
import { fakeInvoke } from '$lib/native/fakeInvoke';

function fakeNative(failing: string[] = [], page: Partial<Pick<MenuControllerDeps, 'run' | 'checkedStateOf'>> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners: ((e: { payload: unknown }) => void)[] = [];
  const consoleLines: unknown[][] = [];
  const controller = new MenuController({
    invoke: fakeInvoke(async (cmd, args) => {
      calls.push([cmd, args]);
      if (failing.includes(cmd)) throw 'native failure';
      return null;
    }),
    listen: async (event, handler) => {
      expect(event).toBe('menu_event');
      listeners.push(handler);
      return () => listeners.splice(listeners.indexOf(handler), 1);
    },
    run: page.run ?? (() => {}),
    checkedStateOf: page.checkedStateOf ?? (() => undefined),
    console: {
      debug: (...args: unknown[]) => void consoleLines.push(['debug', ...args]),
      error: (...args: unknown[]) => void consoleLines.push(['error', ...args]),
    },
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { calls, listeners, consoleLines, controller, settle };
}

describe('menu event payloads', () => {
  it.each<[unknown, string | null]>([
    ['file_new', 'file_new'],
    ['', ''],
    [{ id: 'edit_copy' }, 'edit_copy'],
    [{ menu_id: 'view_outline' }, 'view_outline'],
    [{ id: 'file_new', menu_id: 'file_open' }, 'file_new'],
    [{ id: 7, menu_id: 'file_open' }, 'file_open'],
    [{}, null],
    [7, null],
    [null, null],
    [['file_new'], null],
  ])('%j gives %j', (payload, id) => {
    expect(menuEventId(payload)).toBe(id);
  });
});

describe('MenuController', () => {
  it('listens once and hands every event id to the handler', async () => {
    const seen: string[] = [];
    const f = fakeNative([], { run: (id) => seen.push(id) });
    await f.controller.initMenuController();
    await f.controller.initMenuController();
    expect(f.listeners).toHaveLength(1);
    for (const payload of ['file_new', { id: 'file_open' }, { menu_id: 'tray-open' }, 42]) f.listeners[0]({ payload });
    await f.settle();
    expect(seen).toEqual(['file_new', 'file_open', 'tray-open']);
    f.controller.stop();
    expect(f.listeners).toHaveLength(0);
  });

  it('logs a handler that throws or rejects, and goes on', async () => {
    const f = fakeNative([], {
      run: async (id) => {
        if (id === 'a') throw new Error('sync-ish');
        if (id === 'b') return Promise.reject('later');
      },
    });
    await f.controller.dispatch('a');
    await f.controller.dispatch('b');
    await f.controller.dispatch('c');
    expect(f.consoleLines).toEqual([
      ['error', '[menu-controller] handler threw for', 'a', new Error('sync-ish')],
      ['error', '[menu-controller] handler threw for', 'b', 'later'],
    ]);
  });

  it('after a native click on a check item pushes its page state again, even when the handler failed', async () => {
    const page: Record<string, boolean> = { annot_sidebar: false, theme_dark: true };
    const f = fakeNative([], {
      checkedStateOf: (id) => page[id],
      run: (id) => {
        if (id === 'theme_dark') throw new Error('x');
      },
    });
    await f.controller.dispatch('annot_sidebar');
    await f.controller.dispatch('theme_dark');
    await f.controller.dispatch('file_new'); // a normal item: nothing to correct
    await f.controller.dispatch('view_statusbar'); // the page knows no state here: nothing pushed
    expect(f.calls).toEqual([
      ['set_menu_item_checked', { id: 'annot_sidebar', checked: false }],
      ['set_menu_item_checked', { id: 'theme_dark', checked: true }],
    ]);
  });

  it('pushes only the members that changed since the last push', () => {
    const f = fakeNative();
    f.controller.pushStates([{ id: 'file_save', enabled: false }, { id: 'view_outline', checked: true }]);
    f.controller.pushStates([{ id: 'file_save', enabled: false }, { id: 'view_outline', checked: false }]);
    f.controller.setChecked('view_outline', true); // a direct push counts as the last state
    f.controller.pushStates([{ id: 'view_outline', checked: true }, { id: 'tool_annotate', enabled: true, checked: false }]);
    expect(f.calls).toEqual([
      ['set_menu_item_enabled', { id: 'file_save', enabled: false }],
      ['set_menu_item_checked', { id: 'view_outline', checked: true }],
      ['set_menu_item_checked', { id: 'view_outline', checked: false }],
      ['set_menu_item_checked', { id: 'view_outline', checked: true }],
      ['set_menu_item_enabled', { id: 'tool_annotate', enabled: true }],
      ['set_menu_item_checked', { id: 'tool_annotate', checked: false }],
    ]);
  });

  it('writes failed pushes to the console at debug level only', async () => {
    const f = fakeNative(['set_menu_item_enabled', 'set_menu_item_checked', 'update_recent_menu']);
    f.controller.setEnabled('file_save', true);
    f.controller.setChecked('view_outline', true);
    f.controller.updateRecentMenu([['/d/a.md', 'a.md']]);
    await f.settle();
    expect(f.calls.at(-1)).toEqual(['update_recent_menu', { items: [['/d/a.md', 'a.md']] }]);
    expect(f.consoleLines).toEqual([
      ['debug', '[menu-controller] setEnabled failed for', 'file_save', 'native failure'],
      ['debug', '[menu-controller] setChecked failed for', 'view_outline', 'native failure'],
      ['debug', '[menu-controller] updateRecentMenu failed:', 'native failure'],
    ]);
  });
});
