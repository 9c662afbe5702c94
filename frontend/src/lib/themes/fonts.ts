// The font registry: the body and monospace presets, system-font values ("sys|" + family),
// and how a preference becomes the `--font-sans` / `--font-mono` variables.

import { SYSTEM_FONT_PREFIX, isValidFontValue } from '$lib/prefs/preferences';

export type FontKind = 'body' | 'mono';

export interface FontPreset {
  id: string;
  label: string;
  /** The stack; none for `default` (the style sheet's own stack applies). */
  stack: string | null;
}

export const BODY_FONT_PRESETS: readonly FontPreset[] = [
  { id: 'default', label: '系统默认', stack: null },
  { id: 'inter', label: 'Inter', stack: "'Inter', 'Segoe UI', 'PingFang SC', 'Microsoft YaHei', sans-serif" },
  { id: 'segoe', label: 'Segoe UI', stack: "'Segoe UI', 'PingFang SC', 'Microsoft YaHei', sans-serif" },
  { id: 'yahei', label: '微软雅黑', stack: "'Microsoft YaHei', 'PingFang SC', 'Segoe UI', sans-serif" },
  { id: 'pingfang', label: '苹方', stack: "'PingFang SC', 'Microsoft YaHei', 'Segoe UI', sans-serif" },
  { id: 'sourcehan', label: '思源黑体', stack: "'Source Han Sans SC', 'Noto Sans CJK SC', 'PingFang SC', 'Microsoft YaHei', sans-serif" },
  { id: 'notoserif', label: '思源宋体', stack: "'Noto Serif SC', 'Source Han Serif SC', 'Songti SC', serif" },
  { id: 'georgia', label: 'Georgia（衬线）', stack: "Georgia, 'Times New Roman', 'Songti SC', serif" },
];

export const MONO_FONT_PRESETS: readonly FontPreset[] = [
  { id: 'default', label: '系统默认', stack: null },
  { id: 'jetbrains', label: 'JetBrains Mono', stack: "'JetBrains Mono', Consolas, 'Courier New', monospace" },
  { id: 'cascadia', label: 'Cascadia Code', stack: "'Cascadia Code', Consolas, 'Courier New', monospace" },
  { id: 'consolas', label: 'Consolas', stack: "Consolas, 'Courier New', monospace" },
  { id: 'sourcecode', label: 'Source Code Pro', stack: "'Source Code Pro', Consolas, 'Courier New', monospace" },
  { id: 'firacode', label: 'Fira Code', stack: "'Fira Code', Consolas, 'Courier New', monospace" },
  { id: 'sfmono', label: 'SF Mono', stack: "'SF Mono', Consolas, 'Courier New', monospace" },
];

/** What follows a system body family. */
export const SYSTEM_BODY_FALLBACK = "'PingFang SC', 'Microsoft YaHei', 'Noto Sans CJK SC', sans-serif";

export { isValidFontValue };

export function findFontPreset(kind: FontKind, id: string): FontPreset | undefined {
  return (kind === 'body' ? BODY_FONT_PRESETS : MONO_FONT_PRESETS).find((p) => p.id === id);
}

/** The stack of a preference value, or null when the style sheet's default applies. */
export function fontStack(kind: FontKind, value: string): string | null {
  if (value.startsWith(SYSTEM_FONT_PREFIX)) {
    const family = value.slice(SYSTEM_FONT_PREFIX.length).trim();
    if (family === '') return null;
    const quoted = `'${family.replace(/['";]/g, '')}'`;
    return kind === 'body' ? `${quoted}, ${SYSTEM_BODY_FALLBACK}` : `${quoted}, monospace`;
  }
  return findFontPreset(kind, value)?.stack ?? null;
}

/** Sets or removes `--font-sans` and `--font-mono` on the root element. */
export function applyFonts(body: string, mono: string, root: HTMLElement = document.documentElement): void {
  for (const [name, stack] of [
    ['--font-sans', fontStack('body', body)],
    ['--font-mono', fontStack('mono', mono)],
  ] as const) {
    if (stack) root.style.setProperty(name, stack);
    else root.style.removeProperty(name);
  }
}
