// Menu command ids: every id of the native application menu in its tree order, the ids only
// the in-window menu bar has, the ids only the toolbar gives, and the ids generated from the
// built-in themes.

import { BUILTIN_THEME_IDS } from '$lib/prefs';

export type BuiltinThemeId = (typeof BUILTIN_THEME_IDS)[number];

/** The display names of the built-in themes, in menu order. */
export const THEME_NAMES: Readonly<Record<BuiltinThemeId, string>> = {
  default: '素雪白',
  github: 'GitHub',
  glacier: '极夜霜',
  night: '玫瑰晨',
  mint: '翡翠林',
  lychee: '荔枝红',
  violet: '锦葵紫',
  paper: '羊皮纸',
  forest: '苔藓绿',
  gold: '熔金色',
  typewriter: '墨水蓝',
  dark: '深邃黑',
};

export const THEME_ITEM_PREFIX = 'theme_';
export const EXPORT_THEME_ITEM_PREFIX = 'export_theme_';
export const RECENT_ITEM_PREFIX = 'recent_';

export const THEME_ITEM_IDS: readonly string[] = BUILTIN_THEME_IDS.map((id) => THEME_ITEM_PREFIX + id);
const EXPORT_THEME_ITEM_IDS: readonly string[] = BUILTIN_THEME_IDS.map((id) => EXPORT_THEME_ITEM_PREFIX + id);

/**
 * Every item id of the native menu, depth first in menu order (the recent submenu's items,
 * which change at run time, left out).
 */
export const NATIVE_MENU_IDS: readonly string[] = [
  'file_new', 'file_open', 'file_save', 'file_saveas', 'file_favorite', 'file_close', 'file_close_all',
  'file_print', 'file_quit',
  'edit_undo', 'edit_redo', 'edit_cut', 'edit_copy', 'edit_paste', 'edit_select_all', 'edit_inline',
  'edit_split', 'edit_insert_img', 'edit_insert_date',
  'search_find', 'search_next', 'search_prev', 'search_replace', 'search_dir',
  'view_outline', 'view_new_window', 'view_immersive', ...THEME_ITEM_IDS, 'view_statusbar', 'view_wordwrap',
  'tool_annotate', 'annot_highlight', 'annot_underline', 'annot_strike', 'annot_sidebar', 'tool_export_annot',
  'tool_autoscroll', 'view_font_up', 'view_font_down', 'view_lh_up', 'view_lh_down', 'tool_txt_indent',
  'tool_autosave', 'tool_autoreload', 'view_zoom_reset', 'view_toolbar_customize',
  'export_pdf', 'export_html', 'export_word', 'export_image', 'export_theme_current', ...EXPORT_THEME_ITEM_IDS,
  'help_shortcuts', 'help_update', 'help_feedback', 'help_about',
];

/** Commands the in-window menu bar offers and the native menu has no item for. */
export const IN_WINDOW_EXTRA_IDS: readonly string[] = [
  'file_open_folder', 'edit_copy_text', 'edit_copy_rich', 'edit_copy_path', 'edit_copy_heading',
  'edit_copy_doc', 'view_diff', 'view_width_up', 'view_width_down', 'tool_settings',
];

/** Commands only the toolbar gives (its theme button); no menu has an item for them. */
export const TOOLBAR_ONLY_IDS: readonly string[] = ['view_theme_dialog'];

/** The native check items: a click flips their mark before the page has acted. */
export const NATIVE_CHECK_IDS: ReadonlySet<string> = new Set([
  'file_favorite', 'view_outline', ...THEME_ITEM_IDS, 'view_statusbar', 'view_wordwrap',
  'tool_annotate', 'annot_sidebar', 'tool_txt_indent', 'tool_autosave', 'tool_autoreload',
]);

/**
 * The text a recent item's id carries for a path: the path with "%", "_", "/" and "\\" written
 * as "%25", "%5F", "%2F" and "%5C", so that two paths never share an id.
 */
export function recentIdText(path: string): string {
  return path.replace(/[%_/\\]/g, (c) => RECENT_ID_ESCAPES[c]);
}

const RECENT_ID_ESCAPES: Record<string, string> = { '%': '%25', _: '%5F', '/': '%2F', '\\': '%5C' };
const RECENT_ID_UNESCAPES: Record<string, string> = { '%25': '%', '%5F': '_', '%2F': '/', '%5C': '\\' };

/** The path a recent item's id text stands for (recentIdText read back). */
export function pathOfRecentIdText(text: string): string {
  return text.replace(/%(?:25|5F|2F|5C)/g, (escape) => RECENT_ID_UNESCAPES[escape]);
}

/** The id text of older menus: every "\\" and "/" written as "_" (two paths could share it). */
export function legacyRecentIdText(path: string): string {
  return path.replace(/[\\/]/g, '_');
}
