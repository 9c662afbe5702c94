import { describe, expect, it } from 'vitest';
import { SHORTCUT_ACTIONS } from '$lib/prefs/shortcuts';
import { rowShown, SEARCH_INDEX, searchView, SHORTCUT_GROUPS, spyCategory } from './search';

describe('settings search', () => {
  it('"PDF" leaves only the export category with its five PDF switches', () => {
    const view = searchView('PDF', 'reading');
    expect(view.categories).toEqual(['export']);
    expect(view.active).toBe('export');
    const shown = SEARCH_INDEX.filter((e) => rowShown(view, e.key)).map((e) => e.key);
    expect(shown).toEqual(['pdfTableBreak', 'pdfRepeatHeader', 'pdfH1PageBreak', 'pdfH2PageBreak', 'pdfH3PageBreak']);
  });

  it('a miss shows every row and the line with the text as typed', () => {
    const view = searchView('  Zzz ', 'about');
    expect(view.missText).toBe('未找到匹配「  Zzz 」的设置项');
    expect(view.categories).toHaveLength(7);
    expect(view.active).toBe('about');
    expect(SEARCH_INDEX.every((e) => rowShown(view, e.key))).toBe(true);
  });

  it.each([
    ['', 'export', 7, 'export'],
    ['   ', 'toolbar', 7, 'toolbar'],
    // case-insensitive, trimmed; the chosen category stays active when it has a match
    [' deep black ', 'reading', 1, 'appearance'],
    ['设备编号', 'about', 1, 'about'],
    // "字号" matches reading rows only; a chosen category without matches gives way to the first
    ['字号', 'about', 1, 'reading'],
    // "自动" spans reading, export and integration
    ['自动', 'integration', 3, 'integration'],
  ])('search %j from %s', (text, chosen, count, active) => {
    const view = searchView(text, chosen as never);
    expect(view.categories).toHaveLength(count);
    expect(view.active).toBe(active);
  });

  it('the two system switches and the update rows are in the index', () => {
    const keys = SEARCH_INDEX.map((e) => e.key);
    for (const key of ['fileAssociation', 'shellContextMenu', 'autoDownloadUpdate', 'version', 'legacyCleanup'])
      expect(keys).toContain(key);
    expect(searchView('文件关联', 'reading').matches).toEqual(new Set(['fileAssociation']));
  });
});

describe('scroll-spy and shortcut groups', () => {
  it('takes the last block whose top is at most 24 px below the pane top', () => {
    expect(spyCategory([{ id: 'reading', top: -300 }, { id: 'appearance', top: 24 }, { id: 'export', top: 25 }])).toBe('appearance');
    expect(spyCategory([{ id: 'reading', top: 30 }])).toBeNull();
  });

  it('the groups hold each of the 22 actions once', () => {
    const listed = SHORTCUT_GROUPS.flat().flatMap((g) => [...g.actions]);
    expect([...listed].sort()).toEqual(SHORTCUT_ACTIONS.map((a) => a.id).sort());
  });
});
