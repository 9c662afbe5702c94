// What the menus read of the page, and the rule that turns it into the native menu's enabled
// and checked states.

import type { MenuItemState } from './controller';
import { THEME_ITEM_IDS, THEME_ITEM_PREFIX } from './ids';

/** The page state every menu state is computed from. */
export interface MenuInputs {
  /** The active tab; none counts as kind "md" and read-only. */
  tab: {
    id: number;
    kind: 'md' | 'txt' | 'code';
    filePath: string;
    mode: 'read' | 'edit';
    hasAnnotations: boolean;
    hasActiveHeading: boolean;
  } | null;
  tabCount: number;
  /** The active tab's path is a favourite. */
  favorite: boolean;
  /** The active Markdown editor's undo and redo depths; null without an editor. */
  editor: { undo: number; redo: number } | null;
  /** A non-empty text selection in the page / in the active editor. */
  selection: { body: boolean; editor: boolean };
  /** The in-place editing mode is on or a block is being edited. */
  inlineEditing: boolean;
  outlineShown: boolean;
  immersive: boolean;
  inkMode: boolean;
  annotationSidebarShown: boolean;
  autoScrolling: boolean;
  theme: string;
  prefs: { showStatusBar: boolean; autoWrap: boolean; txtIndent: boolean; autoSave: boolean; autoReloadExternal: boolean };
}

/** No tab, or a tab of kind "txt" or "code". */
export function isReadOnlyInput(tab: MenuInputs['tab']): boolean {
  return !tab || tab.kind !== 'md';
}

/** The native items whose states follow the page, in one list (enabled and checked). */
export function nativeMenuStates(i: MenuInputs): MenuItemState[] {
  const readOnly = isReadOnlyInput(i.tab);
  const kind = i.tab?.kind ?? 'md';
  return [
    { id: 'file_save', enabled: !readOnly },
    { id: 'file_saveas', enabled: i.tab !== null },
    { id: 'file_favorite', enabled: !!i.tab?.filePath, checked: i.favorite },
    { id: 'edit_inline', enabled: !readOnly },
    { id: 'edit_insert_img', enabled: !readOnly },
    { id: 'search_find', enabled: !readOnly },
    { id: 'search_next', enabled: !readOnly },
    { id: 'search_prev', enabled: !readOnly },
    { id: 'search_replace', enabled: !readOnly },
    { id: 'edit_insert_date', enabled: i.editor !== null },
    { id: 'tool_annotate', enabled: kind !== 'code', checked: i.inkMode },
    { id: 'view_outline', checked: i.outlineShown },
    { id: 'annot_sidebar', checked: i.annotationSidebarShown },
    { id: 'tool_txt_indent', enabled: kind === 'txt', checked: i.prefs.txtIndent },
    { id: 'tool_autosave', enabled: !readOnly, checked: i.prefs.autoSave },
    { id: 'tool_autoreload', checked: i.prefs.autoReloadExternal },
    { id: 'tool_export_annot', enabled: !!i.tab?.hasAnnotations },
    ...THEME_ITEM_IDS.map((id) => ({ id, checked: id === THEME_ITEM_PREFIX + i.theme })),
  ];
}

/** The page's checked state of any native check item (undefined for other ids). */
export function nativeCheckedState(i: MenuInputs, id: string): boolean | undefined {
  if (id === 'view_statusbar') return i.prefs.showStatusBar;
  if (id === 'view_wordwrap') return i.prefs.autoWrap;
  return nativeMenuStates(i).find((row) => row.id === id)?.checked;
}
