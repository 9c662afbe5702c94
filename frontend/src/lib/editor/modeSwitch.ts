// The mode switch's rules: which tabs may be edited in place, and the edit button's title,
// which says why it is off.

/** The fields of the active tab the mode switch reads. */
export interface ModeSwitchTab {
  kind: 'md' | 'txt' | 'code';
}

/** The edit button's title: the reason it is off, else what it does. */
export function editButtonTitle(tab: ModeSwitchTab | null): string {
  if (!tab) return '先打开一个文件';
  if (tab.kind === 'code') return '代码文件仅支持只读查看';
  if (tab.kind === 'txt') return '纯文本仅支持只读阅读';
  return '进入就地编辑';
}
