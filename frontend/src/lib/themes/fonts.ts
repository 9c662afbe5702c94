// The font registry: the body and monospace presets, system-font values ("sys|" + family),
// and how a preference becomes the `--font-sans` / `--font-mono` variables.

import type { FontStacks } from '$lib/native';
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

/**
 * The default stacks (`--font-sans`, `--font-mono`) from the application configuration, fixed
 * at build time; the native side hands the page the same stacks without the families this
 * system lacks (each one the engine would look for at every size and weight before going on).
 * The Simplified Chinese face is named after the generic family (Latin text stays in a Latin
 * font): left to fallback, the engine takes the collection's first (Japanese) face and swaps in
 * the Chinese glyphs by locale, and those glyphs carry no character in a printed PDF's text.
 */
export const DEFAULT_FONT_STACKS: FontStacks = __NORVA_FONT_STACKS__;

const GENERIC_FAMILIES = new Set([
  'serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui', 'ui-serif', 'ui-sans-serif',
  'ui-monospace', 'ui-rounded', 'math', 'emoji', 'fangsong',
]);

/** A family list as CSS: generic families as keywords, the others quoted; empty names left out. */
export function stackCss(families: readonly string[]): string {
  return families
    .map((family) => family.trim())
    .map((family) => (GENERIC_FAMILIES.has(family.toLowerCase()) ? family.toLowerCase() : `'${family.replace(/['"\\;{}]/g, '')}'`))
    .filter((family) => family !== "''")
    .join(', ');
}

/** The root rule that sets the default stacks. */
export function defaultFontsCss(stacks: FontStacks): string {
  return `:root { --font-sans: ${stackCss(stacks.sans)}; --font-mono: ${stackCss(stacks.mono)}; }`;
}

/**
 * Puts the default stacks into the page once, before anything is laid out: the installed ones
 * when the native side gives them, else the configuration's. A font preference still sets its
 * own stack on the root element over them.
 */
export function installDefaultFonts(doc: Document, stacks: FontStacks = DEFAULT_FONT_STACKS): void {
  if (doc.head.querySelector('style[data-default-fonts]')) return;
  const style = doc.createElement('style');
  style.setAttribute('data-default-fonts', '');
  style.textContent = defaultFontsCss(stacks);
  doc.head.prepend(style);
}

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
