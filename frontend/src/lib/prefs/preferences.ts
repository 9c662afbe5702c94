// The preference record under "velloran.prefs": every member's default and the rule that
// repairs a bad stored value, the view values that may be kept per document, and the store
// through which a page changes the record.

import { STORAGE_KEYS, readVersioned, writeVersioned } from './storage';
import {
  type DocEntry,
  type DocPrefsMap,
  type ViewField,
  loadDocPrefs,
  normalizeDocKey,
  pickViewFields,
  putDocEntry,
} from './docPrefs';

export const BUILTIN_THEME_IDS = [
  'default', 'github', 'glacier', 'night', 'mint', 'lychee',
  'violet', 'paper', 'forest', 'gold', 'typewriter', 'dark',
] as const;

/** Theme ids of earlier versions and the ids they became. */
const RENAMED_THEME_IDS: Record<string, string> = { light: 'default', eye: 'typewriter' };

export const BODY_FONT_PRESET_IDS = [
  'default', 'inter', 'segoe', 'yahei', 'pingfang', 'sourcehan', 'notoserif', 'georgia',
] as const;
export const MONO_FONT_PRESET_IDS = [
  'default', 'jetbrains', 'cascadia', 'consolas', 'sourcecode', 'firacode', 'sfmono',
] as const;
export const SYSTEM_FONT_PREFIX = 'sys|';

/** Toolbar item ids in the customiser's order; `settings` can never be removed. */
export const TOOLBAR_ITEM_IDS = [
  'outline', 'search', 'insertImage', 'annotations', 'immersive', 'theme', 'open',
  'save', 'export', 'newWindow', 'favorite', 'feedback', 'about', 'settings',
] as const;
export type ToolbarItemId = (typeof TOOLBAR_ITEM_IDS)[number];
export const DEFAULT_TOOLBAR: readonly ToolbarItemId[] = [
  'outline', 'search', 'immersive', 'theme', 'export', 'open', 'save', 'settings',
];

/** Values the settings and reading-comfort controls offer (the accepted ranges are wider). */
export const FONT_SIZE_PRESETS = [10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32];
export const TOC_FONT_SIZE_PRESETS = [11, 13, 15, 17, 19, 21, 23];
export const LINE_HEIGHT_PRESETS = [1.4, 1.6, 1.75, 1.9, 2.1];
export const CONTENT_WIDTH_PRESETS = [680, 800, 920, 1200, 1600];
export const AUTO_SCROLL_SPEEDS = [20, 40, 60, 100, 160];
export const PNG_SCALES = [1, 2, 3];

export interface Prefs {
  defaultTheme: string;
  fontSize: number;
  contentWidth: number;
  lineHeight: number;
  tocFontSize: number;
  lastVersion: string | null;
  autoOpenAfterExport: boolean;
  legacyMigrated: boolean;
  sessionRestore: boolean;
  autoSave: boolean;
  autoDownloadUpdate: boolean;
  portableCheckUpdate: boolean;
  exportBrandMark: boolean;
  sessionTabs: string[];
  showWordCount: boolean;
  showStatusBar: boolean;
  autoWrap: boolean;
  closeToTray: boolean;
  fontFamilyBody: string;
  fontFamilyMono: string;
  toolbar: { visible: ToolbarItemId[] };
  pdfTableBreak: boolean;
  pdfRepeatHeader: boolean;
  pdfH1PageBreak: boolean;
  pdfH2PageBreak: boolean;
  pdfH3PageBreak: boolean;
  txtIndent: boolean;
  embedImages: boolean;
  pngScale: number;
  splitRatio: number;
  immersiveExitPos: { x: number; y: number };
  telemetryEnabled: boolean;
  autoScrollSpeed: number;
  autoReloadExternal: boolean;
  perDocPrefsEnabled: boolean;
  perDocPrefs: DocPrefsMap;
}

/** A fresh record holding every default (`lastVersion` null). */
export function defaultPrefs(): Prefs {
  return {
    defaultTheme: 'default',
    fontSize: 16,
    contentWidth: 800,
    lineHeight: 1.6,
    tocFontSize: 13,
    lastVersion: null,
    autoOpenAfterExport: true,
    legacyMigrated: false,
    sessionRestore: true,
    autoSave: true,
    autoDownloadUpdate: true,
    portableCheckUpdate: true,
    exportBrandMark: true,
    sessionTabs: [],
    showWordCount: true,
    showStatusBar: true,
    autoWrap: true,
    closeToTray: false,
    fontFamilyBody: 'default',
    fontFamilyMono: 'default',
    toolbar: { visible: [...DEFAULT_TOOLBAR] },
    pdfTableBreak: true,
    pdfRepeatHeader: true,
    pdfH1PageBreak: false,
    pdfH2PageBreak: false,
    pdfH3PageBreak: false,
    txtIndent: true,
    embedImages: true,
    pngScale: 2,
    splitRatio: 50,
    immersiveExitPos: { x: 20, y: 20 },
    telemetryEnabled: true,
    autoScrollSpeed: 40,
    autoReloadExternal: true,
    perDocPrefsEnabled: false,
    perDocPrefs: {},
  };
}

type BooleanKey = { [K in keyof Prefs]: Prefs[K] extends boolean ? K : never }[keyof Prefs];
const BOOLEAN_KEYS = (Object.keys(defaultPrefs()) as (keyof Prefs)[]).filter(
  (k) => typeof defaultPrefs()[k] === 'boolean',
) as BooleanKey[];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Reads a value the way a decimal integer is read from text: "18px" is 18, 9.9 is 9. */
function readInteger(v: unknown): number {
  return parseInt(String(v), 10);
}

/** An integer member: 0 or not a number gives the default, then the clamp applies. */
function repairInteger(v: unknown, fallback: number, lo: number, hi: number): number {
  const n = readInteger(v);
  return clamp(n === 0 || Number.isNaN(n) ? fallback : n, lo, hi);
}

function repairNumber(v: unknown, fallback: number, lo: number, hi: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? clamp(v, lo, hi) : fallback;
}

function repairChoice(v: unknown, choices: readonly number[], fallback: number): number {
  const n = readInteger(v);
  return choices.includes(n) ? n : fallback;
}

function customThemeExists(id: string): boolean {
  const list = readVersioned(STORAGE_KEYS.customThemes, []);
  return Array.isArray(list) && list.some((t) => typeof t === 'object' && t !== null && t.id === id);
}

/** The theme repair: built-in ids, renamed old ids, existing custom themes; else "default". */
export function normalizeThemeId(id: unknown): string {
  if (typeof id !== 'string') return 'default';
  if ((BUILTIN_THEME_IDS as readonly string[]).includes(id)) return id;
  if (id in RENAMED_THEME_IDS) return RENAMED_THEME_IDS[id];
  if (id.startsWith('custom-') && customThemeExists(id)) return id;
  return 'default';
}

/** A preset id of the kind, or a system-font value whose family is not blank. */
export function isValidFontValue(kind: 'body' | 'mono', value: unknown): boolean {
  if (typeof value !== 'string' || value === '') return false;
  if (value.startsWith(SYSTEM_FONT_PREFIX)) return value.slice(SYSTEM_FONT_PREFIX.length).trim() !== '';
  const presets: readonly string[] = kind === 'body' ? BODY_FONT_PRESET_IDS : MONO_FONT_PRESET_IDS;
  return presets.includes(value);
}

/** Known ids in the given order without repeats, always ending with `settings` when missing. */
export function normalizeToolbar(list: unknown): ToolbarItemId[] {
  if (!Array.isArray(list)) return [...DEFAULT_TOOLBAR];
  const out: ToolbarItemId[] = [];
  for (const id of list) {
    if (typeof id === 'string' && (TOOLBAR_ITEM_IDS as readonly string[]).includes(id) && !out.includes(id as ToolbarItemId)) {
      out.push(id as ToolbarItemId);
    }
  }
  if (!out.includes('settings')) out.push('settings');
  return out;
}

/** The presets, or the presets plus a value that is not among them, sorted ascending. */
export function withCurrent(presets: readonly number[], value: number): number[] {
  return presets.includes(value) ? [...presets] : [...presets, value].sort((a, b) => a - b);
}

/** Builds a repaired record from whatever was stored; each member is repaired on its own. */
export function repairPrefs(stored: unknown): Prefs {
  const p = defaultPrefs();
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return p;
  const s = stored as Record<string, unknown>;

  for (const k of BOOLEAN_KEYS) if (typeof s[k] === 'boolean') p[k] = s[k] as boolean;
  p.defaultTheme = normalizeThemeId(s.defaultTheme);
  p.fontSize = repairInteger(s.fontSize, 16, 10, 32);
  p.contentWidth = repairInteger(s.contentWidth, 800, 480, 1600);
  p.lineHeight = repairNumber(s.lineHeight, 1.6, 1.25, 2.3);
  p.tocFontSize = repairInteger(s.tocFontSize, 13, 11, 23);
  p.lastVersion = typeof s.lastVersion === 'string' ? s.lastVersion : null;
  if (Array.isArray(s.sessionTabs)) {
    p.sessionTabs = s.sessionTabs.filter((t): t is string => typeof t === 'string' && t !== '');
  }
  if (isValidFontValue('body', s.fontFamilyBody)) p.fontFamilyBody = s.fontFamilyBody as string;
  if (isValidFontValue('mono', s.fontFamilyMono)) p.fontFamilyMono = s.fontFamilyMono as string;
  const toolbar = s.toolbar as { visible?: unknown } | null | undefined;
  p.toolbar = { visible: normalizeToolbar(typeof toolbar === 'object' && toolbar !== null ? toolbar.visible : undefined) };
  p.pngScale = repairChoice(s.pngScale, PNG_SCALES, 2);
  p.splitRatio = repairNumber(s.splitRatio, 50, 20, 80);
  const pos = s.immersiveExitPos as { x?: unknown; y?: unknown } | null | undefined;
  if (typeof pos === 'object' && pos !== null && typeof pos.x === 'number' && typeof pos.y === 'number') {
    p.immersiveExitPos = { x: pos.x, y: pos.y };
  }
  p.autoScrollSpeed = repairChoice(s.autoScrollSpeed, AUTO_SCROLL_SPEEDS, 40);
  p.perDocPrefs = loadDocPrefs(s.perDocPrefs);
  return p;
}

/** The stored record, repaired; the defaults when nothing usable is stored. */
export function loadPrefs(): Prefs {
  return repairPrefs(readVersioned(STORAGE_KEYS.prefs, null));
}

/** Writes the whole record, enveloped. */
export function savePrefs(record: Prefs): void {
  writeVersioned(STORAGE_KEYS.prefs, record);
}

/** The record with the current document's view values laid over it. */
export function effectivePrefs(record: Prefs, docPath: string | null | undefined): Prefs {
  if (!record.perDocPrefsEnabled) return record;
  const key = normalizeDocKey(docPath);
  if (!key) return record;
  const fields = pickViewFields(record.perDocPrefs[key]);
  if (Object.keys(fields).length === 0) return record;
  return { ...record, ...fields };
}

/** Where a store keeps its record. */
export interface PrefsCell {
  value: Prefs;
}

/**
 * One page's preference record and the setters that change it. Every setter writes at once.
 * Windows share one store without notifications, so a setter re-reads the stored record and
 * changes only the member it sets there: a change made here never reverts members another
 * window wrote since this page loaded.
 */
export class PreferencesStore {
  private readonly cell: PrefsCell;

  /**
   * `cell` holds the record; a page passes a reactive one so its view follows every change.
   * `telemetryChanged` is told of every change of `telemetryEnabled` (the usage-event switch).
   */
  constructor(
    initial?: Prefs,
    cell: (record: Prefs) => PrefsCell = (record) => ({ value: record }),
    private readonly telemetryChanged: (enabled: boolean) => void = () => {},
  ) {
    this.cell = cell(initial ?? loadPrefs());
  }

  /** The record; replaced whole by every change, never changed in place. */
  get prefs(): Prefs {
    return this.cell.value;
  }
  set prefs(record: Prefs) {
    this.cell.value = record;
  }

  /** Re-reads the stored record (as at a window's start). */
  reload(): Prefs {
    this.prefs = loadPrefs();
    return this.prefs;
  }

  /** The stored record to change; this page's record when nothing readable is stored. */
  private storedBase(): Prefs {
    const raw = readVersioned(STORAGE_KEYS.prefs, null);
    return typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? repairPrefs(raw) : { ...this.prefs };
  }

  setPref<K extends keyof Prefs>(key: K, value: Prefs[K]): Prefs {
    this.prefs = { ...this.prefs, [key]: value };
    const stored = this.storedBase();
    stored[key] = value;
    savePrefs(stored);
    if (key === 'telemetryEnabled') this.telemetryChanged(value as boolean);
    return this.prefs;
  }

  /**
   * Sets one of the four view values: for the current document when per-document mode is on
   * and the document has a path, else globally.
   */
  setViewPref(field: ViewField, value: number, docPath: string | null | undefined): Prefs {
    const key = normalizeDocKey(docPath);
    if (this.prefs.perDocPrefsEnabled && key) {
      const fields: DocEntry = { [field]: value };
      this.prefs = { ...this.prefs, perDocPrefs: putDocEntry(this.prefs.perDocPrefs, key, fields) };
      const stored = this.storedBase();
      stored.perDocPrefs = putDocEntry(stored.perDocPrefs, key, fields);
      savePrefs(stored);
      return this.prefs;
    }
    return this.setPref(field, value);
  }

  /** Replaces the record by the defaults (`lastVersion` null) and stores it whole. */
  reset(): Prefs {
    this.prefs = defaultPrefs();
    savePrefs(this.prefs);
    return this.prefs;
  }
}
