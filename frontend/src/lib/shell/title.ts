// The window title and the mode shown for the active tab.

export type ModeKey = 'none' | 'readonly' | 'split' | 'inline' | 'ink' | 'read';

export interface ModeInput {
  /** The active tab, or null. */
  tab: { kind: 'md' | 'txt' | 'code'; mode: 'read' | 'edit'; dirty: boolean; fileName: string } | null;
  /** A block is being edited in place. */
  blockEditing?: boolean;
  /** Pencil mode is on. */
  inkMode?: boolean;
  /** The window-wide in-place editing mode is on. */
  inlineMode?: boolean;
}

export interface Mode {
  key: ModeKey;
  label: string;
}

export function modeOf(input: ModeInput): Mode {
  const { tab } = input;
  if (!tab) return { key: 'none', label: '' };
  if (tab.kind === 'code') return { key: 'readonly', label: '只读查看' };
  if (tab.kind === 'txt') return { key: 'readonly', label: '只读' };
  if (tab.mode === 'edit') return { key: 'split', label: '分屏编辑' };
  if (input.blockEditing) return { key: 'inline', label: '就地编辑' };
  if (input.inkMode) return { key: 'ink', label: '标注' };
  if (input.inlineMode) return { key: 'inline', label: '就地编辑' };
  return { key: 'read', label: '阅读' };
}

export const APP_TITLE = 'Norva';
/** A compare window keeps the title its window was created with. */
export const COMPARE_WINDOW_TITLE = 'Norva · 文件对比';

/** "● " when dirty, "[label] " unless reading, the file name, " — Norva"; "Norva" without a tab. */
export function windowTitle(input: ModeInput): string {
  const { tab } = input;
  if (!tab) return APP_TITLE;
  const mode = modeOf(input);
  const dirty = tab.dirty ? '● ' : '';
  const label = mode.key === 'read' || mode.key === 'none' || mode.label === '' ? '' : `[${mode.label}] `;
  return `${dirty}${label}${tab.fileName} — ${APP_TITLE}`;
}
