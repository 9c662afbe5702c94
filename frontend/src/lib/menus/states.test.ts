import { describe, expect, it } from 'vitest';
import { THEME_ITEM_IDS } from './ids';
import { nativeCheckedState, nativeMenuStates, type MenuInputs } from './states';
import { mdTab, menuInputs } from './testInputs';

/** The rows as {id: "enabled/checked"} with "-" for a member not pushed. */
function table(inputs: MenuInputs): Record<string, string> {
  const out: Record<string, string> = {};
  for (const row of nativeMenuStates(inputs)) {
    if (THEME_ITEM_IDS.includes(row.id)) continue;
    out[row.id] = `${row.enabled ?? '-'}/${row.checked ?? '-'}`;
  }
  return out;
}

describe('native menu states', () => {
  it('with no tab: the editing, saving and search items are off, the pencil is on, the outline checked', () => {
    expect(table(menuInputs())).toEqual({
      file_save: 'false/-',
      file_saveas: 'false/-',
      file_favorite: 'false/false',
      edit_inline: 'false/-',
      edit_insert_img: 'false/-',
      search_find: 'false/-',
      search_next: 'false/-',
      search_prev: 'false/-',
      search_replace: 'false/-',
      edit_insert_date: 'false/-',
      tool_annotate: 'true/false',
      view_outline: '-/true',
      annot_sidebar: '-/false',
      tool_txt_indent: 'false/true',
      tool_autosave: 'false/true',
      tool_autoreload: '-/true',
      tool_export_annot: 'false/-',
    });
  });

  it('follows the kind of the tab, its favourite mark, annotations and the editor', () => {
    const md = table(menuInputs({ tab: mdTab({ hasAnnotations: true }), favorite: true, editor: { undo: 0, redo: 0 }, inkMode: true }));
    expect(md).toMatchObject({
      file_save: 'true/-',
      file_favorite: 'true/true',
      search_find: 'true/-',
      edit_insert_date: 'true/-',
      tool_annotate: 'true/true',
      tool_txt_indent: 'false/true',
      tool_autosave: 'true/true',
      tool_export_annot: 'true/-',
    });
    const txt = table(menuInputs({ tab: mdTab({ kind: 'txt', filePath: '/d/a.txt' }), prefs: { ...menuInputs().prefs, txtIndent: false } }));
    expect(txt).toMatchObject({
      file_save: 'false/-',
      file_saveas: 'true/-',
      file_favorite: 'true/false',
      search_find: 'false/-',
      tool_annotate: 'true/false',
      tool_txt_indent: 'true/false',
      tool_autosave: 'false/true',
    });
    const code = table(menuInputs({ tab: mdTab({ kind: 'code', filePath: '/d/a.js' }), outlineShown: false }));
    expect(code).toMatchObject({ file_save: 'false/-', search_next: 'false/-', tool_annotate: 'false/false', tool_txt_indent: 'false/true', view_outline: '-/false' });
    // An untitled tab: no path to favour.
    expect(table(menuInputs({ tab: mdTab({ filePath: '' }) })).file_favorite).toBe('false/false');
  });

  it('checks exactly the current one of the 12 theme items', () => {
    const themes = nativeMenuStates(menuInputs({ theme: 'paper' })).filter((r) => THEME_ITEM_IDS.includes(r.id));
    expect(themes.map((r) => r.id)).toEqual(THEME_ITEM_IDS);
    expect(themes.filter((r) => r.checked).map((r) => r.id)).toEqual(['theme_paper']);
    expect(themes.every((r) => r.enabled === undefined)).toBe(true);
  });

  it('answers the checked state of every native check item, including the two pushed only by commands', () => {
    const inputs = menuInputs({ prefs: { showStatusBar: false, autoWrap: true, txtIndent: true, autoSave: false, autoReloadExternal: true } });
    expect(nativeCheckedState(inputs, 'view_statusbar')).toBe(false);
    expect(nativeCheckedState(inputs, 'view_wordwrap')).toBe(true);
    expect(nativeCheckedState(inputs, 'tool_autosave')).toBe(false);
    expect(nativeCheckedState(inputs, 'theme_default')).toBe(true);
    expect(nativeCheckedState(inputs, 'file_save')).toBeUndefined();
  });
});
