// The keyboard-shortcut map under "velloran.shortcuts": the actions with their default key
// combinations, the migration of earlier defaults, and matching, recording and display of
// combination texts such as "Ctrl+Shift+O".

import { STORAGE_KEYS, readVersioned, writeVersioned } from './storage';

export const SHORTCUT_ACTIONS = [
  { id: 'edit', combo: 'Ctrl+F3', label: '分屏编辑' },
  { id: 'inlineEdit', combo: 'F2', label: '就地编辑' },
  { id: 'immersive', combo: 'Ctrl+F11', label: '沉浸模式' },
  { id: 'outline', combo: 'Ctrl+Shift+O', label: '大纲' },
  { id: 'save', combo: 'Ctrl+S', label: '保存' },
  { id: 'search', combo: 'Ctrl+Shift+F', label: '目录全文搜索' },
  { id: 'find', combo: 'Ctrl+F', label: '页内查找' },
  { id: 'replace', combo: 'Ctrl+H', label: '页内替换' },
  { id: 'closeTab', combo: 'Ctrl+W', label: '关闭当前文件' },
  { id: 'fontUp', combo: 'Ctrl+Up', label: '字体放大' },
  { id: 'fontDown', combo: 'Ctrl+Down', label: '字体缩小' },
  { id: 'lineHeightUp', combo: 'Alt+Up', label: '行距增大' },
  { id: 'lineHeightDown', combo: 'Alt+Down', label: '行距减小' },
  { id: 'widthUp', combo: 'Alt+Right', label: '栏宽增大' },
  { id: 'widthDown', combo: 'Alt+Left', label: '栏宽减小' },
  { id: 'settings', combo: 'Ctrl+,', label: '打开设置' },
  { id: 'navBack', combo: 'Ctrl+Left', label: '阅读后退' },
  { id: 'navForward', combo: 'Ctrl+Right', label: '阅读前进' },
  { id: 'inkToggle', combo: 'D', label: '铅笔标注' },
  { id: 'autoScroll', combo: 'Ctrl+Shift+Space', label: '自动滚动' },
  { id: 'insertImage', combo: 'Ctrl+Shift+I', label: '插入本地图片' },
  { id: 'print', combo: 'Ctrl+P', label: '打印' },
] as const;

export type ShortcutAction = (typeof SHORTCUT_ACTIONS)[number]['id'];
export type ShortcutMap = Record<ShortcutAction, string>;

/** Earlier defaults and what they became; each row compares the stored value. */
const MIGRATIONS: readonly [ShortcutAction, string, string][] = [
  ['widthUp', 'Alt+Up', 'Alt+Right'],
  ['widthDown', 'Alt+Down', 'Alt+Left'],
  ['widthUp', 'Alt+Left', 'Alt+Right'],
  ['widthDown', 'Alt+Right', 'Alt+Left'],
  ['lineHeightUp', 'Ctrl+Shift+Up', 'Alt+Up'],
  ['lineHeightDown', 'Ctrl+Shift+Down', 'Alt+Down'],
  ['navBack', 'Alt+Left', 'Ctrl+Left'],
  ['navForward', 'Alt+Right', 'Ctrl+Right'],
];

const MODIFIERS = ['Ctrl', 'Alt', 'Shift', 'Meta'] as const;
const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);
const NAMED_KEYS: Record<string, string> = {
  ' ': 'Space',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Escape: 'Esc',
};
const ARROW_GLYPHS: Record<string, string> = { Up: '↑', Down: '↓', Left: '←', Right: '→' };

/** The key-event fields the shortcut logic reads. */
export interface KeyEventLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export function defaultShortcuts(): ShortcutMap {
  return Object.fromEntries(SHORTCUT_ACTIONS.map((a) => [a.id, a.combo])) as ShortcutMap;
}

/** The stored map over the defaults, with earlier defaults migrated; not written back here. */
export function loadShortcuts(): ShortcutMap {
  const stored = readVersioned(STORAGE_KEYS.shortcuts, null);
  const map = defaultShortcuts();
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return map;
  const s = stored as Record<string, unknown>;
  for (const { id } of SHORTCUT_ACTIONS) {
    const combo = s[id];
    if (typeof combo === 'string' && combo !== '') map[id] = combo;
  }
  for (const [action, from, to] of MIGRATIONS) if (s[action] === from) map[action] = to;
  return map;
}

export function saveShortcuts(map: ShortcutMap): void {
  writeVersioned(STORAGE_KEYS.shortcuts, map);
}

export function resetShortcuts(): ShortcutMap {
  const map = defaultShortcuts();
  saveShortcuts(map);
  return defaultShortcuts();
}

/** The stored name of a browser key; null for an empty key or a modifier alone. */
export function keyName(key: string): string | null {
  if (!key || MODIFIER_KEYS.has(key)) return null;
  if (key in NAMED_KEYS) return NAMED_KEYS[key];
  if ([...key].length === 1) return key.toUpperCase();
  return key;
}

/** Splits a combination into its modifiers and key; a trailing "++" names the "+" key. */
function splitCombo(combo: string): { mods: string[]; key: string } {
  if (combo === '+' || combo.endsWith('++')) {
    const head = combo.slice(0, -1);
    return { mods: head ? head.slice(0, -1).split('+').filter(Boolean) : [], key: '+' };
  }
  const parts = combo.split('+');
  return { mods: parts.slice(0, -1), key: parts[parts.length - 1] };
}

const pressed = (e: KeyEventLike, mod: (typeof MODIFIERS)[number]) =>
  mod === 'Ctrl' ? e.ctrlKey : mod === 'Alt' ? e.altKey : mod === 'Shift' ? e.shiftKey : e.metaKey;

/** Whether the event is exactly that combination (no extra or missing modifiers). */
export function matchShortcut(e: KeyEventLike, combo: string): boolean {
  if (!combo) return false;
  const { mods, key } = splitCombo(combo);
  for (const mod of MODIFIERS) if (mods.includes(mod) !== pressed(e, mod)) return false;
  return keyName(e.key) === key;
}

/** The combination text of a key event; null while only a modifier is pressed. */
export function comboFromEvent(e: KeyEventLike): string | null {
  const key = keyName(e.key);
  if (key === null) return null;
  return [...MODIFIERS.filter((m) => pressed(e, m)), key].join('+');
}

/** Display text: arrow names become arrows ("Ctrl+Shift+↑"). */
export function formatCombo(combo: string): string {
  if (!combo) return '';
  const { mods, key } = splitCombo(combo);
  return [...mods, key].map((p) => ARROW_GLYPHS[p] ?? p).join('+');
}
