// The in-window menu bar's model: eight menus of rows, recomputed from the page state. Rows
// carry command ids for the one command handler; generated rows (recent files) carry their
// own action.

import { formatCombo, type ShortcutAction, type ShortcutMap } from '$lib/prefs';
import { baseName } from '$lib/common/paths';
import { BUILTIN_THEME_IDS } from '$lib/prefs';
import { EXPORT_THEME_ITEM_PREFIX, THEME_ITEM_PREFIX, THEME_NAMES } from './ids';
import { isReadOnlyInput, type MenuInputs } from './states';

export interface MenuCommandRow {
  type: 'command';
  /** The command id; absent for generated rows that carry `run`. */
  id?: string;
  label: string;
  /** Display text of the shortcut. */
  shortcut?: string;
  /** Present for check rows. */
  checked?: boolean;
  disabled: boolean;
  run?: () => unknown;
}
export interface MenuSubmenuRow {
  type: 'submenu';
  label: string;
  submenu: MenuRow[];
}
export type MenuRow = { type: 'separator' } | MenuSubmenuRow | MenuCommandRow;

export interface MenuDef {
  id: string;
  label: string;
  mnemonic: string;
  items: MenuRow[];
}

export interface MenuModelInputs extends MenuInputs {
  clipboardHasText: boolean;
  /** Recent paths, newest first. */
  recent: readonly string[];
  shortcuts: ShortcutMap;
}

export interface MenuModelActions {
  openFromRecent(path: string): unknown;
  /** Empties the recent list and tells the tray. */
  clearRecent(): unknown;
}

export const RECENT_MENU_LIMIT = 10;
const SEPARATOR = { type: 'separator' } as const;

export function buildMenuModel(i: MenuModelInputs, actions: MenuModelActions): MenuDef[] {
  const readOnly = isReadOnlyInput(i.tab);
  const kind = i.tab?.kind ?? 'md';
  const hasTab = i.tab !== null;
  const editor = i.editor !== null;
  const copyable = editor ? i.selection.editor : i.selection.body;

  const row = (id: string, label: string, extra: Partial<MenuCommandRow> = {}): MenuCommandRow => ({
    type: 'command',
    id,
    label,
    disabled: false,
    ...extra,
  });
  const key = (action: ShortcutAction) => formatCombo(i.shortcuts[action]);
  const fixed = (combo: string) => formatCombo(combo);

  const recentRows: MenuRow[] =
    i.recent.length === 0
      ? [{ type: 'command', label: '暂无最近文件', disabled: true }]
      : [
          ...i.recent.slice(0, RECENT_MENU_LIMIT).map(
            (path): MenuCommandRow => ({ type: 'command', label: baseName(path), disabled: false, run: () => actions.openFromRecent(path) }),
          ),
          SEPARATOR,
          { type: 'command', label: '清空最近文件', disabled: false, run: () => actions.clearRecent() },
        ];

  return [
    {
      id: 'file',
      label: '文件',
      mnemonic: 'F',
      items: [
        row('file_new', '新建标签', { shortcut: fixed('Ctrl+N') }),
        row('file_open', '打开…', { shortcut: fixed('Ctrl+O') }),
        row('file_open_folder', '打开文件夹…'),
        { type: 'submenu', label: '打开最近', submenu: recentRows },
        SEPARATOR,
        row('file_save', '保存', { shortcut: key('save'), disabled: readOnly }),
        row('file_saveas', '另存为…', { disabled: !hasTab }),
        row('file_favorite', '收藏本文件', { checked: i.favorite, disabled: !i.tab?.filePath }),
        SEPARATOR,
        row('file_close', '关闭当前标签', { shortcut: key('closeTab'), disabled: i.tabCount === 0 }),
        row('file_close_all', '关闭所有标签', { disabled: i.tabCount === 0 }),
        SEPARATOR,
        row('file_print', '打印…', { shortcut: key('print'), disabled: !hasTab }),
        SEPARATOR,
        row('file_quit', '退出'),
      ],
    },
    {
      id: 'edit',
      label: '编辑',
      mnemonic: 'E',
      items: [
        row('edit_undo', '撤销', { shortcut: fixed('Ctrl+Z'), disabled: !(i.editor && i.editor.undo > 0) }),
        row('edit_redo', '重做', { shortcut: fixed('Ctrl+Y'), disabled: !(i.editor && i.editor.redo > 0) }),
        SEPARATOR,
        row('edit_cut', '剪切', { shortcut: fixed('Ctrl+X'), disabled: !(editor && i.selection.editor) }),
        row('edit_copy', '复制', { shortcut: fixed('Ctrl+C'), disabled: !copyable }),
        row('edit_paste', '粘贴', { shortcut: fixed('Ctrl+V'), disabled: !(editor && i.clipboardHasText) }),
        row('edit_select_all', '全选', { shortcut: fixed('Ctrl+A') }),
        SEPARATOR,
        row('edit_copy_text', '复制为纯文本', { disabled: !copyable }),
        row('edit_copy_rich', '复制为富文本', { disabled: !(kind !== 'code' && !editor && i.selection.body) }),
        row('edit_copy_path', '复制文件路径', { disabled: !i.tab?.filePath }),
        row('edit_copy_heading', '复制标题链接', { disabled: !(kind === 'md' && !editor && i.tab?.hasActiveHeading) }),
        row('edit_copy_doc', '复制整篇 Markdown', { disabled: !(hasTab && kind !== 'code') }),
        SEPARATOR,
        row('edit_inline', '就地编辑', { shortcut: key('inlineEdit'), checked: i.inlineEditing, disabled: readOnly }),
        row('edit_split', '分屏编辑', { checked: i.tab?.mode === 'edit', disabled: readOnly }),
        SEPARATOR,
        row('edit_insert_img', '插入图片', { shortcut: key('insertImage'), disabled: readOnly }),
        row('edit_insert_date', '插入当前日期', { shortcut: fixed('Ctrl+;'), disabled: !editor }),
      ],
    },
    {
      id: 'search',
      label: '搜索',
      mnemonic: 'S',
      items: [
        row('search_find', '查找', { shortcut: key('find'), disabled: !hasTab || kind === 'code' }),
        row('search_next', '查找下一个', { shortcut: fixed('F3'), disabled: !hasTab || kind === 'code' }),
        row('search_prev', '查找上一个', { shortcut: fixed('Shift+F3'), disabled: !hasTab || kind === 'code' }),
        SEPARATOR,
        row('search_replace', '查找替换', { shortcut: key('replace'), disabled: readOnly }),
        SEPARATOR,
        row('search_dir', '目录全文搜索', { shortcut: key('search') }),
      ],
    },
    {
      id: 'view',
      label: '视图',
      mnemonic: 'V',
      items: [
        row('view_outline', '大纲', { shortcut: key('outline'), checked: i.outlineShown }),
        row('view_new_window', '新窗口', { shortcut: fixed('Ctrl+Shift+N') }),
        row('view_diff', '对比文件…', { disabled: !hasTab }),
        row('view_immersive', '沉浸模式', { shortcut: key('immersive'), checked: i.immersive }),
        SEPARATOR,
        {
          type: 'submenu',
          label: '主题',
          submenu: BUILTIN_THEME_IDS.map((id) => row(THEME_ITEM_PREFIX + id, THEME_NAMES[id], { checked: i.theme === id })),
        },
        SEPARATOR,
        row('view_statusbar', '状态栏', { checked: i.prefs.showStatusBar }),
        row('view_wordwrap', '自动换行', { checked: i.prefs.autoWrap }),
      ],
    },
    {
      id: 'annot',
      label: '批注',
      mnemonic: 'B',
      items: [
        row('tool_annotate', '标注模式开关', { shortcut: key('inkToggle'), checked: i.inkMode, disabled: kind === 'code' }),
        SEPARATOR,
        ...(
          [
            ['annot_highlight', '高亮'],
            ['annot_underline', '下划线'],
            ['annot_strike', '删除线'],
          ] as const
        ).map(([id, label]) => row(id, label, { disabled: !(kind === 'md' && !editor && i.selection.body) })),
        SEPARATOR,
        row('annot_sidebar', '批注侧栏', { checked: i.annotationSidebarShown }),
        SEPARATOR,
        row('tool_export_annot', '导出批注', { disabled: !i.tab?.hasAnnotations }),
      ],
    },
    {
      id: 'tool',
      label: '工具',
      mnemonic: 'T',
      items: [
        row('tool_autoscroll', '自动滚动', { shortcut: key('autoScroll'), checked: i.autoScrolling }),
        SEPARATOR,
        row('view_font_up', '字号增大', { shortcut: key('fontUp') }),
        row('view_font_down', '字号减小', { shortcut: key('fontDown') }),
        row('view_lh_up', '行距增大', { shortcut: key('lineHeightUp') }),
        row('view_lh_down', '行距减小', { shortcut: key('lineHeightDown') }),
        row('view_width_up', '栏宽增大', { shortcut: key('widthUp') }),
        row('view_width_down', '栏宽减小', { shortcut: key('widthDown') }),
        SEPARATOR,
        row('tool_txt_indent', 'txt 首行缩进', { checked: i.prefs.txtIndent, disabled: kind !== 'txt' }),
        row('tool_autosave', '自动保存', { checked: i.prefs.autoSave, disabled: readOnly }),
        row('tool_autoreload', '外部变更自动重载', { checked: i.prefs.autoReloadExternal }),
        SEPARATOR,
        row('view_zoom_reset', '重置缩放'),
        row('view_toolbar_customize', '工具栏按钮定制…'),
        SEPARATOR,
        row('tool_settings', '设置…'),
      ],
    },
    {
      id: 'export',
      label: '导出',
      mnemonic: 'X',
      items: [
        row('export_pdf', '导出 PDF', { disabled: !hasTab }),
        row('export_html', '导出 HTML', { disabled: !hasTab }),
        row('export_word', '导出 Word .docx', { disabled: !hasTab }),
        row('export_image', '导出长图 PNG', { disabled: !hasTab }),
        SEPARATOR,
        {
          type: 'submenu',
          label: '导出其他配色 HTML',
          submenu: [
            row('export_theme_current', '当前配色'),
            SEPARATOR,
            ...BUILTIN_THEME_IDS.map((id) => row(EXPORT_THEME_ITEM_PREFIX + id, THEME_NAMES[id])),
          ],
        },
      ],
    },
    {
      id: 'help',
      label: '帮助',
      mnemonic: 'H',
      items: [
        row('help_shortcuts', '快捷键设置'),
        SEPARATOR,
        row('help_update', '检查更新…'),
        SEPARATOR,
        row('help_feedback', '反馈与建议'),
        row('help_about', '关于 Norva'),
      ],
    },
  ];
}
