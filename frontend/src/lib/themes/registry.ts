// The theme registry: built-in and custom themes by id, their palettes and descriptors, the
// stored list of custom themes and the rules for adding to it.

import { STORAGE_KEYS, readVersioned, writeVersioned } from '$lib/prefs/storage';
import { BUILTIN_THEMES, COLOR_KEYS, DEFAULT_PALETTE, builtinTheme, isDarkBackground, type Palette } from './palette';

export const DEFAULT_THEME_ID = 'default';
export const CUSTOM_THEME_LIMIT = 8;
export const CUSTOM_THEME_PREFIX = 'custom-';

export interface CustomTheme {
  id: string;
  name: string;
  colors: Partial<Palette>;
}

export interface ThemeDescriptor {
  id: string;
  name: string;
  bg: string;
  accent?: string;
}

/** The built-in descriptors {id, name, bg, accent}, in list order. */
export const builtInThemes: readonly ThemeDescriptor[] = BUILTIN_THEMES.map((t) => ({
  id: t.id,
  name: t.name,
  bg: t.colors.bg,
  accent: t.colors.accent,
}));

export function isCustomThemeId(id: unknown): id is string {
  return typeof id === 'string' && id.startsWith(CUSTOM_THEME_PREFIX);
}

/** The built-in descriptor of an id; the first (`default`) for any other id, custom ones included. */
export function themeDescriptor(id: string): ThemeDescriptor {
  return builtInThemes.find((t) => t.id === id) ?? builtInThemes[0];
}

/** The stored custom themes; an empty list when the stored value is not a list. */
export function loadCustomThemes(): CustomTheme[] {
  const stored = readVersioned(STORAGE_KEYS.customThemes, []);
  return Array.isArray(stored) ? (stored as CustomTheme[]) : [];
}

/** Stores the list, every entry's colours completed from the default palette. */
export function saveCustomThemes(list: readonly CustomTheme[]): CustomTheme[] {
  const completed = list.map((theme) => ({ ...theme, colors: { ...DEFAULT_PALETTE, ...(theme.colors ?? {}) } }));
  writeVersioned(STORAGE_KEYS.customThemes, completed);
  return completed;
}

/**
 * The palette of an id: a copy of a built-in palette; the default palette with a custom
 * theme's colours laid over it; else a copy of the default palette.
 */
export function themeColors(id: string, customs: readonly CustomTheme[]): Palette {
  const builtin = builtinTheme(id);
  if (builtin) return { ...builtin.colors };
  const custom = isCustomThemeId(id) ? customs.find((t) => t?.id === id) : undefined;
  if (custom) return { ...DEFAULT_PALETTE, ...pickPalette(custom.colors) };
  return { ...DEFAULT_PALETTE };
}

function pickPalette(colors: unknown): Partial<Palette> {
  if (typeof colors !== 'object' || colors === null) return {};
  const out: Partial<Palette> = {};
  for (const key of COLOR_KEYS) {
    const value = (colors as Record<string, unknown>)[key];
    if (typeof value === 'string') out[key] = value;
  }
  return out;
}

export function isDarkTheme(id: string, customs: readonly CustomTheme[]): boolean {
  return isDarkBackground(themeColors(id, customs).bg);
}

/** The custom themes as {id, name, bg} in list order, then the twelve built-in descriptors. */
export function allThemes(customs: readonly CustomTheme[]): ThemeDescriptor[] {
  return [
    ...customs.map((t) => ({ id: t.id, name: t.name, bg: themeColors(t.id, customs).bg, accent: themeColors(t.id, customs).accent })),
    ...builtInThemes,
  ];
}

/** The name shown for a theme: a custom theme's own name, else the built-in name. */
export function themeName(id: string, customs: readonly CustomTheme[]): string {
  if (isCustomThemeId(id)) {
    const custom = customs.find((t) => t?.id === id);
    if (custom) return custom.name;
  }
  return themeDescriptor(id).name;
}

/** "custom-" followed by the smallest positive integer no custom theme uses. */
export function nextCustomThemeId(customs: readonly CustomTheme[]): string {
  const used = new Set(customs.map((t) => t?.id));
  let n = 1;
  while (used.has(`${CUSTOM_THEME_PREFIX}${n}`)) n++;
  return `${CUSTOM_THEME_PREFIX}${n}`;
}

export const limitText = (limit: number) => `自定义配色已达上限 ${limit} 个，请先删除旧配色`;
export const NAME_REQUIRED_TEXT = '请输入配色名称';

export type SaveOutcome = { ok: true; list: CustomTheme[]; id: string; name: string } | { ok: false; error: string };

/**
 * Saving from the editor: updates the theme the editor's id names, or appends a new one with
 * the next free id while fewer than eight exist. Nothing is stored here.
 */
export function upsertCustomTheme(
  customs: readonly CustomTheme[],
  edit: { id: string | null; name: string; colors: Palette },
): SaveOutcome {
  const name = edit.name.trim();
  if (name === '') return { ok: false, error: NAME_REQUIRED_TEXT };
  const index = edit.id ? customs.findIndex((t) => t?.id === edit.id) : -1;
  if (index >= 0) {
    const list = customs.map((t, i) => (i === index ? { ...t, name, colors: { ...edit.colors } } : t));
    return { ok: true, list, id: customs[index].id, name };
  }
  if (customs.length >= CUSTOM_THEME_LIMIT) return { ok: false, error: limitText(CUSTOM_THEME_LIMIT) };
  const id = nextCustomThemeId(customs);
  return { ok: true, list: [...customs, { id, name, colors: { ...edit.colors } }], id, name };
}
