import { describe, expect, it } from 'vitest';
import { MenuBarState } from './menubar.svelte';
import type { MenuDef } from './model';

const MENUS: MenuDef[] = ['F', 'E', 'S', 'V', 'B', 'T', 'X', 'H'].map((m, i) => ({ id: `m${i}`, label: m, mnemonic: m, items: [] }));

function bar(options: { immersive?: boolean; clipboard?: () => Promise<string> } = {}) {
  const log: string[] = [];
  let focusInside = false;
  const state = new MenuBarState({
    menus: () => MENUS,
    immersive: () => options.immersive ?? false,
    run: (id) => log.push(`run ${id}`),
    readClipboardText: options.clipboard ?? (async () => 'text'),
    focusFirstRow: () => {
      focusInside = true;
      log.push('focus first row');
    },
    hasFocus: () => focusInside,
    releaseFocus: () => {
      focusInside = false;
      log.push('release focus');
    },
    settle: async () => {},
    error: (...args) => log.push(`error ${args.join(' ')}`),
  });
  return { state, log };
}

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => {
  const e = { key: k, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, prevented: false, ...mods, preventDefault: () => (e.prevented = true) };
  return e;
};
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('menu bar keys', () => {
  it.each<[string, [string, 'down' | 'up' | 'disarm', Parameters<typeof key>[1]?][], number | null]>([
    ['Alt pressed and released', [['Alt', 'down', { altKey: true }], ['Alt', 'up']], 0],
    ['Alt with Shift held', [['Alt', 'down', { altKey: true, shiftKey: true }], ['Alt', 'up']], null],
    ['Alt, then another key', [['Alt', 'down', { altKey: true }], ['ArrowDown', 'down', { altKey: true }], ['Alt', 'up']], null],
    ['Alt, then the window loses focus', [['Alt', 'down', { altKey: true }], ['', 'disarm'], ['Alt', 'up']], null],
    ['Alt+E', [['Alt', 'down', { altKey: true }], ['e', 'down', { altKey: true }], ['Alt', 'up']], 1],
    ['Alt+h (case-insensitive)', [['H', 'down', { altKey: true }]], 7],
    ['Alt+Ctrl+E', [['e', 'down', { altKey: true, ctrlKey: true }]], null],
    ['Alt+Q (no such menu)', [['q', 'down', { altKey: true }]], null],
    ['F10', [['F10', 'down']], 0],
    ['F10 twice', [['F10', 'down'], ['F10', 'down']], null],
    ['Shift+F10', [['F10', 'down', { shiftKey: true }]], null],
  ])('%s', async (_name, steps, open) => {
    const { state } = bar();
    for (const [k, kind, mods] of steps) {
      if (kind === 'down') state.keyDown(key(k, mods));
      else if (kind === 'up') state.keyUp(key(k, mods));
      else state.disarm();
      await settle();
    }
    expect(state.open).toBe(open);
  });

  it('immersive mode turns F10, Alt and Alt+letter off', async () => {
    const { state } = bar({ immersive: true });
    state.keyDown(key('F10'));
    state.keyDown(key('Alt', { altKey: true }));
    state.keyUp(key('Alt'));
    state.keyDown(key('e', { altKey: true }));
    await settle();
    expect(state.open).toBeNull();
  });

  it('Alt released or Escape with a menu open closes it and releases the focus', async () => {
    const { state, log } = bar();
    await state.openMenu(2);
    state.keyDown(key('Alt', { altKey: true }));
    expect(state.keyUp(key('Alt'))).toBe(true);
    expect(state.open).toBeNull();
    await state.openMenu(-1);
    expect(state.open).toBe(7);
    const esc = key('Escape');
    expect(state.keyDown(esc)).toBe(true);
    expect(esc.prevented).toBe(true);
    expect(state.open).toBeNull();
    expect(log).toEqual(['focus first row', 'release focus', 'focus first row', 'release focus']);
    expect(state.keyDown(key('Escape'))).toBe(false); // nothing open: left to others
  });
});

describe('menu bar mouse and rows', () => {
  it('a title click toggles; moving onto another title opens it and the click that follows keeps it', async () => {
    const { state } = bar();
    state.hoverMenu(1); // nothing open: hovering opens nothing
    expect(state.open).toBeNull();
    state.toggleMenu(0);
    await settle();
    state.hoverMenu(3);
    await settle();
    expect(state.open).toBe(3);
    state.toggleMenu(3);
    expect(state.open).toBe(3);
    state.toggleMenu(3);
    expect(state.open).toBeNull();
    // Leaving the title forgets the hover: a later click closes.
    state.toggleMenu(0);
    state.hoverMenu(2);
    state.leaveMenu();
    state.toggleMenu(2);
    expect(state.open).toBeNull();
  });

  it('activates enabled rows only, closing the menus first; a failing command is logged', async () => {
    const { state, log } = bar();
    await state.openMenu(0);
    state.activateMenuItem({ type: 'command', id: 'file_save', label: '保存', disabled: true });
    state.activateMenuItem(null);
    expect(state.open).toBe(0);
    state.activateMenuItem({ type: 'command', id: 'file_new', label: '新建标签', disabled: false });
    expect(state.open).toBeNull();
    state.activateMenuItem({ type: 'command', label: 'a.md', disabled: false, run: () => log.push('run recent') });
    state.activateMenuItem({ type: 'command', label: 'x', disabled: false, run: () => Promise.reject('boom') });
    await settle();
    expect(log.slice(1)).toEqual(['release focus', 'run file_new', 'run recent', 'error [menu-controller] handler threw for x boom']);
  });

  it('reads the clipboard once per opening: text or a failed read count as text', async () => {
    let reads = 0;
    let answer: () => Promise<string> = async () => '';
    const { state } = bar({ clipboard: () => (reads++, answer()) });
    await state.openMenu(0);
    await settle();
    expect(state.clipboardHasText).toBe(false);
    answer = () => Promise.reject(new Error('denied'));
    await state.openMenu(1);
    await settle();
    expect(state.clipboardHasText).toBe(true);
    // A read still running is not started again.
    let release: (text: string) => void = () => {};
    answer = () => new Promise((r) => (release = r));
    await state.openMenu(2);
    await state.openMenu(3);
    release('');
    await settle();
    expect(reads).toBe(3);
    expect(state.clipboardHasText).toBe(false);
  });
});
