import { describe, expect, it } from 'vitest';
import { defaultShortcuts } from '$lib/prefs';
import { IN_WINDOW_EXTRA_IDS, NATIVE_MENU_IDS } from './ids';
import { buildMenuModel, type MenuCommandRow, type MenuDef, type MenuModelInputs, type MenuRow } from './model';
import { mdTab, menuInputs } from './testInputs';

function model(over: Partial<MenuModelInputs> = {}) {
  const calls: [string, ...unknown[]][] = [];
  const menus = buildMenuModel(
    { ...menuInputs(), clipboardHasText: false, recent: [], shortcuts: defaultShortcuts(), ...over },
    { openFromRecent: (path) => calls.push(['openFromRecent', path]), clearRecent: () => calls.push(['clearRecent']) },
  );
  return { menus, calls };
}

function commandRows(items: readonly MenuRow[]): MenuCommandRow[] {
  return items.flatMap((item) =>
    item.type === 'command' ? [item] : item.type === 'submenu' ? commandRows(item.submenu) : [],
  );
}
const rowsOf = (menus: MenuDef[]) => commandRows(menus.flatMap((m) => m.items));
const byId = (menus: MenuDef[], id: string) => rowsOf(menus).find((r) => r.id === id)!;
/** "d" for disabled, "c" for checked, "-" for a plain row, per id. */
const flags = (menus: MenuDef[], ids: string[]) =>
  Object.fromEntries(ids.map((id) => {
    const row = byId(menus, id);
    return [id, `${row.disabled ? 'd' : ''}${row.checked ? 'c' : ''}` || '-'];
  }));

describe('in-window menu model', () => {
  it('has the eight menus with their mnemonics and every native and extra id', () => {
    const { menus } = model();
    expect(menus.map((m) => `${m.label}:${m.mnemonic}`)).toEqual([
      '文件:F', '编辑:E', '搜索:S', '视图:V', '批注:B', '工具:T', '导出:X', '帮助:H',
    ]);
    const ids = rowsOf(menus).flatMap((r) => (r.id ? [r.id] : []));
    expect([...ids].sort()).toEqual([...NATIVE_MENU_IDS, ...IN_WINDOW_EXTRA_IDS].sort());
  });

  it('disables and checks rows from the page state', () => {
    const ids = [
      'file_save', 'file_saveas', 'file_favorite', 'file_close', 'file_print', 'edit_undo', 'edit_redo', 'edit_cut',
      'edit_copy', 'edit_paste', 'edit_select_all', 'edit_copy_rich', 'edit_copy_path', 'edit_copy_heading',
      'edit_copy_doc', 'edit_inline', 'edit_split', 'edit_insert_date', 'search_find', 'search_replace', 'search_dir',
      'view_outline', 'view_diff', 'tool_annotate', 'annot_highlight', 'tool_export_annot', 'tool_txt_indent',
      'tool_autosave', 'export_pdf',
    ];
    expect(flags(model().menus, ids)).toEqual({
      file_save: 'd', file_saveas: 'd', file_favorite: 'd', file_close: 'd', file_print: 'd', edit_undo: 'd',
      edit_redo: 'd', edit_cut: 'd', edit_copy: 'd', edit_paste: 'd', edit_select_all: '-', edit_copy_rich: 'd',
      edit_copy_path: 'd', edit_copy_heading: 'd', edit_copy_doc: 'd', edit_inline: 'd', edit_split: 'd',
      edit_insert_date: 'd', search_find: 'd', search_replace: 'd', search_dir: '-', view_outline: 'c', view_diff: 'd',
      tool_annotate: '-', annot_highlight: 'd', tool_export_annot: 'd', tool_txt_indent: 'dc', tool_autosave: 'dc',
      export_pdf: 'd',
    });

    // A Markdown tab in reading mode with a page selection and a favourite path.
    const reading = model({ tab: mdTab({ hasAnnotations: true }), tabCount: 1, favorite: true, selection: { body: true, editor: false } });
    expect(flags(reading.menus, ids)).toMatchObject({
      file_save: '-', file_favorite: 'c', file_close: '-', edit_undo: 'd', edit_cut: 'd', edit_copy: '-',
      edit_copy_rich: '-', edit_copy_heading: '-', edit_inline: '-', edit_split: '-', search_find: '-',
      view_diff: '-', annot_highlight: '-', tool_export_annot: '-', tool_txt_indent: 'dc', tool_autosave: 'c',
    });

    // Split editing with an editor: its depths, selection and the clipboard decide; page-only rows go off.
    const editing = model({
      tab: mdTab({ mode: 'edit' }),
      tabCount: 1,
      editor: { undo: 2, redo: 0 },
      selection: { body: true, editor: false },
      clipboardHasText: true,
    });
    expect(flags(editing.menus, ids)).toMatchObject({
      edit_undo: '-', edit_redo: 'd', edit_cut: 'd', edit_copy: 'd', edit_paste: '-', edit_copy_rich: 'd',
      edit_copy_heading: 'd', edit_split: 'c', edit_insert_date: '-', annot_highlight: 'd',
    });

    // Text and code tabs.
    const txt = model({ tab: mdTab({ kind: 'txt' }), tabCount: 1 });
    expect(flags(txt.menus, ids)).toMatchObject({ file_save: 'd', search_find: '-', search_replace: 'd', tool_txt_indent: 'c', tool_autosave: 'dc' });
    const code = model({ tab: mdTab({ kind: 'code' }), tabCount: 1, selection: { body: true, editor: false } });
    expect(flags(code.menus, ids)).toMatchObject({ search_find: 'd', tool_annotate: 'd', edit_copy_rich: 'd', edit_copy_doc: 'd', annot_highlight: 'd' });
  });

  it('shows ten of twelve recent entries and the clear row, or the disabled empty row', () => {
    const paths = Array.from({ length: 12 }, (_, i) => `/d/f${i}.md`);
    const { menus, calls } = model({ recent: paths });
    const recent = menus[0].items.find((i) => i.type === 'submenu' && i.label === '打开最近');
    if (recent?.type !== 'submenu') throw new Error('no recent submenu');
    const labels = recent.submenu.map((r) => (r.type === 'separator' ? '—' : r.label));
    expect(labels).toEqual([...paths.slice(0, 10).map((_, i) => `f${i}.md`), '—', '清空最近文件']);
    (recent.submenu[3] as MenuCommandRow).run!();
    (recent.submenu[11] as MenuCommandRow).run!();
    expect(calls).toEqual([['openFromRecent', '/d/f3.md'], ['clearRecent']]);

    const empty = model().menus[0].items.find((i) => i.type === 'submenu');
    expect(empty?.type === 'submenu' && empty.submenu).toEqual([{ type: 'command', label: '暂无最近文件', disabled: true }]);
  });

  it('shows shortcuts through the display rule, following the stored map', () => {
    expect(byId(model().menus, 'view_font_up').shortcut).toBe('Ctrl+↑');
    expect(byId(model().menus, 'view_width_down').shortcut).toBe('Alt+←');
    expect(byId(model().menus, 'edit_insert_date').shortcut).toBe('Ctrl+;');
    const custom = model({ shortcuts: { ...defaultShortcuts(), fontUp: 'Ctrl+Shift+Up', save: '' } });
    expect(byId(custom.menus, 'view_font_up').shortcut).toBe('Ctrl+Shift+↑');
    expect(byId(custom.menus, 'file_save').shortcut).toBe('');
  });

  it('checks the current theme only', () => {
    const themes = rowsOf(model({ theme: 'gold' }).menus).filter((r) => r.id?.startsWith('theme_'));
    expect(themes).toHaveLength(12);
    expect(themes.filter((r) => r.checked).map((r) => `${r.id}:${r.label}`)).toEqual(['theme_gold:熔金色']);
  });
});
