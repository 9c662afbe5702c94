// Per-document overrides of the four reading-layout values, keyed by a normalised document
// path. The map's insertion order is its recency: the most recently written entry is last.
// Every operation returns a new map and leaves its input unchanged.

export const VIEW_FIELDS = ['fontSize', 'contentWidth', 'lineHeight', 'tocFontSize'] as const;
export type ViewField = (typeof VIEW_FIELDS)[number];
export type DocEntry = Partial<Record<ViewField, number>>;
export type DocPrefsMap = Record<string, DocEntry>;

/** At most this many documents keep an entry; the least recently written go first. */
export const DOC_PREFS_LIMIT = 200;

/**
 * The key of a document path: trimmed, "\" turned into "/", trailing "/" removed and a drive
 * letter lower-cased; the rest keeps its case. Anything but a text gives "".
 */
export function normalizeDocKey(path: unknown): string {
  if (typeof path !== 'string') return '';
  let key = path.trim().replace(/\\/g, '/').replace(/\/+$/, '');
  if (/^[A-Za-z]:\//.test(key)) key = key[0].toLowerCase() + key.slice(1);
  return key;
}

/** The view fields of an entry that are present and not null. */
export function pickViewFields(entry: unknown): DocEntry {
  const out: DocEntry = {};
  if (typeof entry !== 'object' || entry === null) return out;
  const src = entry as Record<string, unknown>;
  for (const f of VIEW_FIELDS) {
    if (src[f] !== undefined && src[f] !== null) out[f] = src[f] as number;
  }
  return out;
}

/** Keeps the last `limit` entries. */
export function trimDocEntries(map: DocPrefsMap, limit = DOC_PREFS_LIMIT): DocPrefsMap {
  const keys = Object.keys(map);
  const out: DocPrefsMap = {};
  for (const k of keys.slice(Math.max(0, keys.length - limit))) out[k] = map[k];
  return out;
}

/** Moves the key's entry to the end with `fields` laid over it, then trims to `limit`. */
export function putDocEntry(map: DocPrefsMap, key: string, fields: DocEntry, limit = DOC_PREFS_LIMIT): DocPrefsMap {
  const merged = { ...(map[key] ?? {}), ...fields };
  const out = { ...map };
  delete out[key];
  out[key] = merged;
  return trimDocEntries(out, limit);
}

export function removeDocEntry(map: DocPrefsMap, key: string): DocPrefsMap {
  const out = { ...map };
  delete out[key];
  return out;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Repairs a stored map: normalised keys, finite numbers clamped to their ranges, no empty entries. */
export function loadDocPrefs(stored: unknown): DocPrefsMap {
  const out: DocPrefsMap = {};
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return out;
  for (const [rawKey, value] of Object.entries(stored as Record<string, unknown>)) {
    const key = normalizeDocKey(rawKey);
    if (!key || typeof value !== 'object' || value === null || Array.isArray(value)) continue;
    const v = value as Record<string, unknown>;
    const num = (f: ViewField) => (typeof v[f] === 'number' && Number.isFinite(v[f]) ? (v[f] as number) : undefined);
    const entry: DocEntry = {};
    const fs = num('fontSize');
    if (fs !== undefined) entry.fontSize = clamp(Math.round(fs), 10, 32);
    const cw = num('contentWidth');
    if (cw !== undefined) entry.contentWidth = clamp(Math.round(cw), 480, 1600);
    const lh = num('lineHeight');
    if (lh !== undefined) entry.lineHeight = clamp(lh, 1.25, 2.3);
    const tf = num('tocFontSize');
    if (tf !== undefined) entry.tocFontSize = clamp(Math.round(tf), 11, 23);
    if (Object.keys(entry).length === 0) continue;
    // A later member with the same normalised key replaces the earlier one and takes its place
    // at the recent end.
    delete out[key];
    out[key] = entry;
  }
  return trimDocEntries(out);
}
