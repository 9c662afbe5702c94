// The colour themes as data: the sixteen palette keys with their CSS variables and editor
// labels, the twelve built-in palettes, their syntax colours, and the style-sheet text made
// from them.

import { relativeLuminance } from './color';

export const COLOR_KEYS = [
  'bg', 'text', 'heading', 'muted', 'accent', 'accentHover', 'codeBg', 'inlineCodeBg',
  'blockquoteBorder', 'blockquoteBg', 'tableBorder', 'tableHeaderBg', 'hr', 'selection',
  'toolbarBg', 'toolbarBorder',
] as const;
export type ColorKey = (typeof COLOR_KEYS)[number];
export type Palette = Record<ColorKey, string>;

export type ColorGroup = 'base' | 'accent' | 'code' | 'quote' | 'table' | 'other';

export interface ColorKeyInfo {
  key: ColorKey;
  cssVar: string;
  label: string;
  group: ColorGroup;
}

/** Key order is the order of the variables in a theme block and of the editor's elements. */
export const COLOR_KEY_INFO: readonly ColorKeyInfo[] = [
  { key: 'bg', cssVar: '--color-bg', label: '背景', group: 'base' },
  { key: 'text', cssVar: '--color-text', label: '正文', group: 'base' },
  { key: 'heading', cssVar: '--color-heading', label: '标题', group: 'base' },
  { key: 'muted', cssVar: '--color-muted', label: '次要文字', group: 'base' },
  { key: 'accent', cssVar: '--color-accent', label: '强调', group: 'accent' },
  { key: 'accentHover', cssVar: '--color-accent-hover', label: '强调悬停', group: 'accent' },
  { key: 'codeBg', cssVar: '--color-code-bg', label: '代码块背景', group: 'code' },
  { key: 'inlineCodeBg', cssVar: '--color-inline-code-bg', label: '行内代码背景', group: 'code' },
  { key: 'blockquoteBorder', cssVar: '--color-blockquote-border', label: '引用边框', group: 'quote' },
  { key: 'blockquoteBg', cssVar: '--color-blockquote-bg', label: '引用背景', group: 'quote' },
  { key: 'tableBorder', cssVar: '--color-table-border', label: '表格边框', group: 'table' },
  { key: 'tableHeaderBg', cssVar: '--color-table-header-bg', label: '表头背景', group: 'table' },
  { key: 'hr', cssVar: '--color-hr', label: '分隔线', group: 'other' },
  { key: 'selection', cssVar: '--color-selection', label: '选中高亮', group: 'other' },
  { key: 'toolbarBg', cssVar: '--color-toolbar-bg', label: '工具栏背景', group: 'other' },
  { key: 'toolbarBorder', cssVar: '--color-toolbar-border', label: '工具栏边框', group: 'other' },
];

export const COLOR_GROUPS: readonly { id: ColorGroup; label: string }[] = [
  { id: 'base', label: '基础' },
  { id: 'accent', label: '强调' },
  { id: 'code', label: '代码' },
  { id: 'quote', label: '引用' },
  { id: 'table', label: '表格' },
  { id: 'other', label: '其他' },
];

export interface BuiltinTheme {
  id: string;
  name: string;
  colors: Palette;
}

// One row per theme, the values in COLOR_KEYS order.
const BUILTIN_ROWS: [string, string, string[]][] = [
  ['default', '素雪白', ['#FFFFFF', '#333333', '#1A1A1A', '#6B7280', '#1A1A1A', '#000000', '#F6F8FA', '#F0F1F3', '#E5E7EB', '#F9FAFB', '#E5E7EB', '#F9FAFB', '#E5E7EB', 'rgba(26, 26, 26, 0.12)', 'rgba(255, 255, 255, 0.85)', '#E5E7EB']],
  ['github', 'GitHub', ['#FFFFFF', '#24292F', '#0969DA', '#656D76', '#0969DA', '#0550AE', '#F6F8FA', '#EFF1F3', '#D0D7DE', '#F6F8FA', '#D0D7DE', '#F6F8FA', '#D0D7DE', 'rgba(9, 105, 218, 0.15)', 'rgba(255, 255, 255, 0.85)', '#D0D7DE']],
  ['glacier', '极夜霜', ['#F6F9FE', '#334155', '#2563EB', '#64748B', '#2563EB', '#1D4ED8', '#EDF2FC', '#E3EBFA', '#C4D5F9', '#EFF4FE', '#C4D5F9', '#EDF2FC', '#C4D5F9', 'rgba(37, 99, 235, 0.15)', 'rgba(246, 249, 254, 0.88)', '#C4D5F9']],
  ['night', '玫瑰晨', ['#F0F4F8', '#334155', '#0077B6', '#64748B', '#0077B6', '#005F94', '#E8F0F6', '#DEEAF3', '#A3CCE3', '#EAF2F8', '#A3CCE3', '#E8F0F6', '#A3CCE3', 'rgba(0, 119, 182, 0.15)', 'rgba(240, 244, 248, 0.88)', '#A3CCE3']],
  ['mint', '翡翠林', ['#F5FBF8', '#2F4F43', '#10B981', '#5B7D6F', '#10B981', '#059669', '#EAF7F1', '#DFF3E9', '#97E0C7', '#EFFAF5', '#97E0C7', '#EAF7F1', '#97E0C7', 'rgba(16, 185, 129, 0.15)', 'rgba(245, 251, 248, 0.88)', '#97E0C7']],
  ['lychee', '荔枝红', ['#FFF5F5', '#4A3A3A', '#E63946', '#7A6666', '#E63946', '#C1272D', '#FDEBEB', '#FAE0E0', '#FACDD0', '#FEF3F3', '#FACDD0', '#FDEBEB', '#FACDD0', 'rgba(230, 57, 70, 0.15)', 'rgba(255, 245, 245, 0.88)', '#FACDD0']],
  ['violet', '锦葵紫', ['#FAF5FE', '#443355', '#7209B7', '#6E5F80', '#7209B7', '#5A0A93', '#F3EAFD', '#EBDFFB', '#D1AEE8', '#F6EEFC', '#D1AEE8', '#F3EAFD', '#D1AEE8', 'rgba(114, 9, 183, 0.15)', 'rgba(250, 245, 254, 0.88)', '#D1AEE8']],
  ['paper', '羊皮纸', ['#FAF8F5', '#4A3B2B', '#8B4513', '#7A6650', '#8B4513', '#6F3A0F', '#F3EEE6', '#EDE5D9', '#D7BEAC', '#F7F2EA', '#E0D5C3', '#F3EEE6', '#E0D5C3', 'rgba(139, 69, 19, 0.15)', 'rgba(250, 248, 245, 0.88)', '#E0D5C3']],
  ['forest', '苔藓绿', ['#F5FAF5', '#1A2E1A', '#008A2E', '#5F7A63', '#008A2E', '#006E24', '#EAF5EC', '#E0F0E4', '#9ED2AE', '#F0F9F2', '#9ED2AE', '#EAF5EC', '#9ED2AE', 'rgba(0, 138, 46, 0.15)', 'rgba(245, 250, 245, 0.88)', '#9ED2AE']],
  ['gold', '熔金色', ['#FEF8F0', '#2C1A0A', '#B45309', '#9A7B5C', '#B45309', '#92400E', '#F7EDE0', '#F1E4D2', '#EED5BF', '#FCF5EB', '#EED5BF', '#F7EDE0', '#EED5BF', 'rgba(180, 83, 9, 0.15)', 'rgba(254, 248, 240, 0.88)', '#EED5BF']],
  ['typewriter', '墨水蓝', ['#F5F0E8', '#2C2416', '#8B6914', '#8A7B5C', '#8B6914', '#6F5510', '#EDE6D6', '#E5DCC8', '#DBD0B6', '#F3EDE2', '#DBD0B6', '#EDE6D6', '#DBD0B6', 'rgba(139, 105, 20, 0.15)', 'rgba(245, 240, 232, 0.88)', '#DBD0B6']],
  ['dark', '深邃黑', ['#0D1117', '#C9D1D9', '#F5F5F5', '#8B949E', '#58A6FF', '#79C0FF', '#161B22', '#21262D', '#30363D', '#161B22', '#30363D', '#161B22', '#30363D', 'rgba(88, 166, 255, 0.25)', 'rgba(13, 17, 23, 0.85)', '#30363D']],
];

function paletteOf(values: string[]): Palette {
  return Object.fromEntries(COLOR_KEYS.map((key, i) => [key, values[i]])) as Palette;
}

/** The twelve built-in themes in list order. */
export const BUILTIN_THEMES: readonly BuiltinTheme[] = BUILTIN_ROWS.map(([id, name, values]) => ({
  id,
  name,
  colors: paletteOf(values),
}));

export const DEFAULT_PALETTE: Readonly<Palette> = BUILTIN_THEMES[0].colors;

export function builtinTheme(id: string): BuiltinTheme | undefined {
  return BUILTIN_THEMES.find((theme) => theme.id === id);
}

export const HLJS_KEYS = [
  'keyword', 'string', 'comment', 'number', 'title', 'attr', 'built-in', 'literal', 'type',
  'meta', 'tag', 'name', 'variable', 'section', 'deletion', 'addition',
] as const;

const ACCENT = 'accent';
// The three syntax-colour sets, values in HLJS_KEYS order; ACCENT stands for the theme's accent.
const LIGHT_SET = ['#D73A49', '#032F62', '#6A737D', '#005CC5', '#6F42C1', '#005CC5', '#E36209', '#005CC5', '#D73A49', '#6A737D', '#22863A', '#22863A', '#E36209', '#005CC5', '#B31D28', '#22863A'];
const WARM_SET = ['#9A6B3F', '#5C7A3F', '#8A7B5C', ACCENT, '#6F42C1', '#5C7A3F', '#C05621', ACCENT, '#9A6B3F', '#8A7B5C', '#5C7A3F', '#5C7A3F', '#C05621', ACCENT, '#B31D28', '#5C7A3F'];
const DARK_SET = ['#FF7B72', '#A5D6FF', '#8B949E', '#79C0FF', '#D2A8FF', '#79C0FF', '#FFA657', '#79C0FF', '#FF7B72', '#8B949E', '#7EE787', '#7EE787', '#FFA657', '#79C0FF', '#FFA198', '#7EE787'];

/** The sixteen `--hljs-` values of a built-in theme. */
export function syntaxColours(theme: BuiltinTheme): Record<(typeof HLJS_KEYS)[number], string> {
  const set = theme.id === 'dark' ? DARK_SET : theme.id === 'paper' || theme.id === 'typewriter' ? WARM_SET : LIGHT_SET;
  return Object.fromEntries(HLJS_KEYS.map((key, i) => [key, set[i] === ACCENT ? theme.colors.accent : set[i]])) as Record<
    (typeof HLJS_KEYS)[number],
    string
  >;
}

/** A theme counts as dark when its background's relative luminance is below 0.4. */
export function isDarkBackground(bg: string): boolean {
  return relativeLuminance(bg) < 0.4;
}

/**
 * The theme block of an id: the selector line, the colour scheme, one line per palette key in
 * key order, and the closing brace, joined by line feeds.
 */
export function themeCss(id: string, colours: Palette): string {
  const lines = [`[data-theme="${id}"] {`, `  color-scheme: ${isDarkBackground(colours.bg) ? 'dark' : 'light'};`];
  for (const info of COLOR_KEY_INFO) lines.push(`  ${info.cssVar}: ${colours[info.key]};`);
  lines.push('}');
  return lines.join('\n');
}

/** The style sheet of the built-in themes: each block with its sixteen syntax colours added. */
export function builtinThemeSheet(): string {
  return BUILTIN_THEMES.map((theme) => {
    const block = themeCss(theme.id, theme.colors).split('\n');
    const syntax = Object.entries(syntaxColours(theme)).map(([key, value]) => `  --hljs-${key}: ${value};`);
    return [...block.slice(0, -1), ...syntax, '}'].join('\n');
  }).join('\n');
}

/**
 * The text the theme editor copies: a comment with the name, the descriptor line, an empty
 * line and the theme block.
 */
export function themeCode(id: string, name: string, colours: Palette): string {
  return [
    `// ${name}`,
    `  { id: '${id}', name: '${name}', bg: '${colours.bg}', accent: '${colours.accent}' },`,
    '',
    themeCss(id, colours),
  ].join('\n');
}
