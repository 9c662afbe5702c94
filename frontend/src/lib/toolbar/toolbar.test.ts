import { describe, expect, it } from 'vitest';
import { DEFAULT_TOOLBAR, normalizeToolbar, TOOLBAR_ITEM_IDS, type ToolbarItemId } from '$lib/prefs/preferences';
import { defaultShortcuts } from '$lib/prefs/shortcuts';
import {
  addToolbarItem,
  buttonTitle,
  customiserColumns,
  moveToolbarItem,
  removeToolbarItem,
  resetToolbar,
  toolbarButtons,
} from './toolbar';

describe('toolbar customiser', () => {
  it('a stored list with save twice and an unknown id reads save, settings', () => {
    expect(normalizeToolbar(['save', 'bogus', 'save'])).toEqual(['save', 'settings']);
  });

  it('moves swap with the neighbour; the ends and missing ids change nothing', () => {
    const list: ToolbarItemId[] = ['outline', 'save', 'settings'];
    const cases: [ToolbarItemId, -1 | 1, ToolbarItemId[]][] = [
      ['save', -1, ['save', 'outline', 'settings']],
      ['save', 1, ['outline', 'settings', 'save']],
      ['outline', -1, list],
      ['settings', 1, list],
      ['theme', 1, list],
    ];
    for (const [id, dir, expected] of cases) expect(moveToolbarItem(list, id, dir), `${id} ${dir}`).toEqual(expected);
  });

  it('settings can be moved but never removed; add appends once; reset gives the default', () => {
    expect(removeToolbarItem(['settings', 'save'], 'settings')).toEqual(['settings', 'save']);
    expect(removeToolbarItem(['settings', 'save'], 'save')).toEqual(['settings']);
    expect(addToolbarItem(['save', 'settings'], 'outline')).toEqual(['save', 'settings', 'outline']);
    expect(addToolbarItem(['save', 'settings'], 'save')).toEqual(['save', 'settings']);
    expect(resetToolbar()).toEqual([...DEFAULT_TOOLBAR]);
  });

  it('columns: first and last cannot move past the end, settings is fixed, all visible empties the right', () => {
    const { current, available } = customiserColumns(['outline', 'settings']);
    expect(current.map((r) => [r.id, r.canMoveUp, r.canMoveDown, r.fixed])).toEqual([
      ['outline', false, true, false],
      ['settings', true, false, true],
    ]);
    expect(available.map((r) => r.id)).not.toContain('settings');
    expect(available.map((r) => r.id)).toContain('theme');
    expect(customiserColumns([...TOOLBAR_ITEM_IDS]).available).toEqual([]);
  });
});

describe('toolbar buttons', () => {
  it('a plain-text tab leaves out image, export and save; a code tab shows them; immersive shows none', () => {
    const all: ToolbarItemId[] = ['insertImage', 'export', 'save', 'newWindow', 'about', 'settings'];
    expect(toolbarButtons(all, { kind: 'txt', immersive: false })).toEqual(['settings']);
    expect(toolbarButtons(all, { kind: 'code', immersive: false })).toEqual(['insertImage', 'export', 'save', 'settings']);
    expect(toolbarButtons(all, { kind: 'md', immersive: true })).toEqual([]);
  });

  it('titles carry the current combinations as stored, the save title included', () => {
    const map = defaultShortcuts();
    expect(buttonTitle('search', map, false)).toBe('目录全文搜索 (Ctrl+Shift+F)');
    expect(buttonTitle('immersive', map, true)).toBe('退出沉浸模式 (Ctrl+F11)');
    expect(buttonTitle('save', map, false)).toBe('保存当前文件 (Ctrl+S)');
    expect(buttonTitle('save', { ...map, save: 'Ctrl+Shift+S' }, false)).toBe('保存当前文件 (Ctrl+Shift+S)');
  });
});
