import { afterEach, describe, expect, it } from 'vitest';
import { FakeStorage } from './fakeStorage';
import { useStorage } from './storage';
import {
  SHORTCUT_ACTIONS, comboFromEvent, defaultShortcuts, formatCombo, keyName, loadShortcuts, matchShortcut,
  resetShortcuts, saveShortcuts,
} from './shortcuts';

afterEach(() => useStorage(undefined));
const ev = (key: string, mods = '') => ({
  key, ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s'), metaKey: mods.includes('m'),
});

describe('loading the map', () => {
  it('has 22 actions with their defaults', () => {
    expect(SHORTCUT_ACTIONS).toHaveLength(22);
    expect(defaultShortcuts()).toMatchObject({ edit: 'Ctrl+F3', inkToggle: 'D', settings: 'Ctrl+,', autoScroll: 'Ctrl+Shift+Space' });
  });

  it('migrates earlier defaults by the stored value and drops unknown members at the next save', () => {
    const store = new FakeStorage({
      'velloran.shortcuts': { _v: 1, data: { navBack: 'Alt+Left', widthDown: 'Alt+Right', widthUp: 'Alt+Up', save: 'Ctrl+Alt+S', find: '', gone: 'Ctrl+G' } },
    });
    useStorage(store);
    const map = loadShortcuts();
    expect(map).toMatchObject({ navBack: 'Ctrl+Left', widthDown: 'Alt+Left', widthUp: 'Alt+Right', save: 'Ctrl+Alt+S', find: 'Ctrl+F' });
    expect(map).not.toHaveProperty('gone');
    // Not written back by loading.
    expect((store.json('velloran.shortcuts') as { data: object }).data).toHaveProperty('gone');
    saveShortcuts(map);
    expect((store.json('velloran.shortcuts') as { data: object }).data).not.toHaveProperty('gone');
  });

  it('uses the defaults for a missing or malformed map, and reset stores them', () => {
    const store = new FakeStorage({ 'velloran.shortcuts': '"Ctrl+S"' });
    useStorage(store);
    expect(loadShortcuts()).toEqual(defaultShortcuts());
    store.values.set('velloran.shortcuts', JSON.stringify({ _v: 1, data: { save: 'F9' } }));
    expect(resetShortcuts()).toEqual(defaultShortcuts());
    expect(loadShortcuts().save).toBe('Ctrl+S');
  });
});

describe('matching', () => {
  it.each([
    [ev('D'), 'D', true],
    [ev('d'), 'D', true],
    [ev('D', 's'), 'D', false],
    [ev('s', 'ca'), 'Ctrl+S', false],
    [ev('s', 'c'), 'Ctrl+S', true],
    [ev('O', 'cs'), 'Shift+Ctrl+O', true],
    [ev('ArrowUp', 'c'), 'Ctrl+Up', true],
    [ev('ArrowUp', 'cm'), 'Ctrl+Up', false],
    [ev(' ', 'cs'), 'Ctrl+Shift+Space', true],
    [ev(',', 'c'), 'Ctrl+,', true],
    [ev('F11', 'c'), 'Ctrl+F11', true],
    [ev('Escape'), 'Esc', true],
    [ev('+', 'c'), 'Ctrl++', true],
    [ev('a'), '', false],
  ])('%j against %j is %j', (event, combo, expected) => {
    expect(matchShortcut(event, combo)).toBe(expected);
  });
});

describe('recording and display', () => {
  it.each([
    [ev('Control', 'c'), null],
    [ev('Shift', 's'), null],
    [ev(' ', 'c'), 'Ctrl+Space'],
    [ev('ArrowLeft', 'msac'), 'Ctrl+Alt+Shift+Meta+Left'],
    [ev('d'), 'D'],
    [ev('F2'), 'F2'],
    [ev('Escape', 'a'), 'Alt+Esc'],
    [ev('PageDown', 'c'), 'Ctrl+PageDown'],
  ])('%j records %j', (event, combo) => {
    expect(comboFromEvent(event)).toBe(combo);
  });

  it('names keys and formats combinations', () => {
    expect([keyName(''), keyName('Alt'), keyName('ArrowDown'), keyName('Enter'), keyName('ä')]).toEqual([null, null, 'Down', 'Enter', 'Ä']);
    expect(formatCombo('Ctrl+Shift+Up')).toBe('Ctrl+Shift+↑');
    expect(formatCombo('Alt+Left')).toBe('Alt+←');
    expect(formatCombo('Ctrl++')).toBe('Ctrl++');
    expect(formatCombo('')).toBe('');
  });
});
