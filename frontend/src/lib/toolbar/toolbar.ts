// The toolbar's items: labels, which buttons show for a tab, their titles, and the
// customiser's operations and columns. Every list passes through `normalizeToolbar`.

import { DEFAULT_TOOLBAR, normalizeToolbar, TOOLBAR_ITEM_IDS, type ToolbarItemId } from '$lib/prefs/preferences';
import type { ShortcutMap } from '$lib/prefs/shortcuts';

export const TOOLBAR_LABELS: Readonly<Record<ToolbarItemId, string>> = {
  outline: '大纲',
  search: '目录全文搜索',
  insertImage: '插入图片',
  annotations: '批注',
  immersive: '沉浸模式',
  theme: '配色',
  open: '打开文件',
  save: '保存',
  export: '导出',
  newWindow: '新窗口',
  favorite: '收藏本文件',
  feedback: '问题反馈',
  about: '关于',
  settings: '设置',
};

/** Ids the customiser keeps but the toolbar draws no button for. */
const WITHOUT_BUTTON: ReadonlySet<ToolbarItemId> = new Set(['newWindow', 'favorite', 'feedback', 'about']);
/** Buttons a plain-text tab leaves out. */
const NOT_FOR_TXT: ReadonlySet<ToolbarItemId> = new Set(['insertImage', 'export', 'save']);

/** The buttons drawn, in order; none in immersive mode. */
export function toolbarButtons(
  visible: readonly ToolbarItemId[],
  state: { kind: 'md' | 'txt' | 'code' | null; immersive: boolean },
): ToolbarItemId[] {
  if (state.immersive) return [];
  return visible.filter((id) => !WITHOUT_BUTTON.has(id) && !(state.kind === 'txt' && NOT_FOR_TXT.has(id)));
}

/** A button's title; shortcuts are shown as stored ("Ctrl+Shift+F"). */
export function buttonTitle(id: ToolbarItemId, shortcuts: ShortcutMap, immersive: boolean): string {
  switch (id) {
    case 'search':
      return `目录全文搜索 (${shortcuts.search})`;
    case 'insertImage':
      return `插入本地图片 (${shortcuts.insertImage})`;
    case 'immersive':
      return `${immersive ? '退出沉浸模式' : '进入沉浸模式'} (${shortcuts.immersive})`;
    case 'settings':
      return `设置 (${shortcuts.settings})`;
    case 'save':
      // The save shortcut as currently bound (it can be changed).
      return `保存当前文件 (${shortcuts.save})`;
    default:
      return TOOLBAR_LABELS[id];
  }
}

// ---- customiser ----------------------------------------------------------------------------

export function addToolbarItem(list: readonly ToolbarItemId[], id: ToolbarItemId): ToolbarItemId[] {
  return normalizeToolbar([...list, id]);
}

export function removeToolbarItem(list: readonly ToolbarItemId[], id: ToolbarItemId): ToolbarItemId[] {
  return normalizeToolbar(id === 'settings' ? list : list.filter((x) => x !== id));
}

export function moveToolbarItem(list: readonly ToolbarItemId[], id: ToolbarItemId, direction: -1 | 1): ToolbarItemId[] {
  const out = normalizeToolbar(list);
  const at = out.indexOf(id);
  const to = at + direction;
  if (at < 0 || to < 0 || to >= out.length) return out;
  [out[at], out[to]] = [out[to], out[at]];
  return out;
}

export function resetToolbar(): ToolbarItemId[] {
  return [...DEFAULT_TOOLBAR];
}

export interface CurrentRow {
  id: ToolbarItemId;
  label: string;
  canMoveUp: boolean;
  canMoveDown: boolean;
  /** `settings`: shown as "常驻" in place of the remove button. */
  fixed: boolean;
}

/** The customiser's two columns: the visible ids and the known ids that are not visible. */
export function customiserColumns(list: readonly ToolbarItemId[]): {
  current: CurrentRow[];
  available: { id: ToolbarItemId; label: string }[];
} {
  const visible = normalizeToolbar(list);
  return {
    current: visible.map((id, i) => ({
      id,
      label: TOOLBAR_LABELS[id],
      canMoveUp: i > 0,
      canMoveDown: i < visible.length - 1,
      fixed: id === 'settings',
    })),
    available: TOOLBAR_ITEM_IDS.filter((id) => id !== 'settings' && !visible.includes(id)).map((id) => ({
      id,
      label: TOOLBAR_LABELS[id],
    })),
  };
}

/** The hint under an empty right column. */
export const ALL_VISIBLE_HINT = '全部按钮已在工具栏';

/** The words the settings search finds the toolbar category by, one text per entry. */
export const TOOLBAR_SETTINGS_WORDS = ['工具栏 按钮 自定义 显示 隐藏 排序 增删', '恢复默认 工具栏 重置'];
