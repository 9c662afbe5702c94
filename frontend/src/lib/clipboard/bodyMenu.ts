// The rows of the page's own right-click menu: cut, copy and paste while split editing, else
// the reading view's switches and copy commands.

export interface BodyMenuRow {
  id: string;
  label: string;
  /** The user's shortcut for the row's action, when it has one. */
  hint?: string;
  disabled?: boolean;
  /** The row stays open when chosen while disabled ("复制为富文本"). */
  separatorBefore?: boolean;
}

export interface BodyMenuState {
  splitEditing: boolean;
  diagramTarget: boolean;
  inkMode: boolean;
  outlineShown: boolean;
  immersive: boolean;
  plainText: boolean;
  inlineMode: boolean;
  favorite: boolean;
  hasSelection: boolean;
  /** A further main window (the merge row is offered). */
  secondary: boolean;
  canMerge: boolean;
  hint(action: 'inkToggle' | 'edit' | 'inlineEdit' | 'immersive' | 'settings'): string;
}

type Row = BodyMenuRow | 'sep';

/** The rows in order; 'sep' marks a separator. */
export function bodyMenuRows(s: BodyMenuState): Row[] {
  const favorite: BodyMenuRow = { id: 'favorite', label: s.favorite ? '取消收藏' : '收藏本文件' };
  if (s.splitEditing) {
    return [
      { id: 'cut', label: '剪切' },
      { id: 'copy', label: '复制' },
      { id: 'paste', label: '粘贴' },
      'sep',
      { id: 'leaveSplit', label: '返回阅读' },
      favorite,
    ];
  }
  const rows: Row[] = [];
  if (s.diagramTarget) rows.push({ id: 'editDiagram', label: '编辑框图', hint: '改动自动写回' }, 'sep');
  rows.push(
    { id: 'ink', label: s.inkMode ? '退出铅笔' : '铅笔标注', hint: s.hint('inkToggle') },
    { id: 'outline', label: s.outlineShown ? '关闭大纲' : '打开大纲' },
    { id: 'copyRich', label: '复制为富文本', disabled: !s.hasSelection },
    'sep',
  );
  if (!s.immersive && !s.plainText) rows.push({ id: 'split', label: '分屏编辑', hint: s.hint('edit') });
  if (!s.plainText) rows.push({ id: 'inline', label: s.inlineMode ? '关闭就地编辑' : '开启就地编辑', hint: s.hint('inlineEdit') });
  rows.push({ id: 'immersive', label: s.immersive ? '退出沉浸模式' : '进入沉浸模式', hint: s.hint('immersive') }, 'sep', favorite);
  if (s.secondary) rows.push({ id: 'merge', label: '合并回主窗口', disabled: !s.canMerge });
  rows.push('sep', { id: 'settings', label: '设置', hint: s.hint('settings') }, { id: 'about', label: '关于' });
  return rows;
}
