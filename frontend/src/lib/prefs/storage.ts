// The versioned envelope in which preference-like values live in local storage, and the
// table of every local-storage key the front end uses. Every operation swallows storage
// errors: an unavailable or full store reads as missing and drops writes.

/** The part of the Web Storage interface the front end uses. */
export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** Schema version of every enveloped key. */
export const CURRENT_SCHEMA_VERSION = 1;

/** Every local-storage key of the front end. */
export const STORAGE_KEYS = {
  prefs: 'velloran.prefs',
  shortcuts: 'velloran.shortcuts',
  customThemes: 'velloran.customThemes',
  recent: 'velloran.recent',
  findHistory: 'velloran.findHistory',
  favorites: 'velloran.favorites',
  folderRoot: 'velloran.folderRoot',
  tocWidth: 'velloran.tocWidth',
  drafts: 'velloran.drafts',
  trayNotified: 'velloran.trayNotified',
  deviceId: 'velloran.deviceId',
  legacyFavorites: 'norva.favorites',
  pendingUpdate: 'norva.pendingUpdate',
  layoutDiag: 'norva.layoutDiag',
} as const;

/** The keys written into a preference backup, in this order. */
export const BACKUP_KEYS = [
  STORAGE_KEYS.prefs,
  STORAGE_KEYS.shortcuts,
  STORAGE_KEYS.customThemes,
  STORAGE_KEYS.recent,
  STORAGE_KEYS.favorites,
] as const;

/** Migrator n turns version-n data into version-n+1 data. */
export type Migrators = Record<number, (data: unknown) => unknown>;

let override: StorageLike | null | undefined;

/**
 * Replaces the store used by every operation (tests pass an in-memory fake; null means no
 * storage at all). Without a call, the page's localStorage is used.
 */
export function useStorage(storage: StorageLike | null | undefined): void {
  override = storage;
}

function backend(): StorageLike | null {
  if (override !== undefined) return override;
  try {
    return (globalThis as { localStorage?: StorageLike }).localStorage ?? null;
  } catch {
    // Reading localStorage itself throws where storage is disabled.
    return null;
  }
}

/** The stored text of a key, or null when missing or unreadable. */
export function readRaw(key: string): string | null {
  try {
    return backend()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores a text; false when the store refused it. */
export function writeRaw(key: string, text: string): boolean {
  try {
    const s = backend();
    if (!s) return false;
    s.setItem(key, text);
    return true;
  } catch {
    return false;
  }
}

function parseJson(text: string | null): { ok: true; value: unknown } | { ok: false } {
  if (text === null) return { ok: false };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/**
 * Reads an enveloped key, upgrading older data step by step to `version`. Values written
 * before the envelope existed (a bare array, or an object without `_v`) count as version 1.
 * A value from a newer program is returned as stored, without migration.
 */
export function readVersioned(
  key: string,
  fallback: unknown,
  options: { version?: number; migrators?: Migrators } = {},
): unknown {
  const expected = options.version ?? CURRENT_SCHEMA_VERSION;
  const migrators = options.migrators ?? {};
  const parsed = parseJson(readRaw(key));
  if (!parsed.ok) return fallback;
  let envelope: Record<string, unknown>;
  if (Array.isArray(parsed.value)) envelope = { _v: 1, data: parsed.value };
  else if (isPlainObject(parsed.value)) {
    envelope = '_v' in parsed.value ? parsed.value : { _v: 1, data: parsed.value };
  } else return fallback;

  const stored = Number.isInteger(envelope._v) ? (envelope._v as number) : 1;
  const hasData = 'data' in envelope;
  if (stored > expected) return hasData ? envelope.data : fallback;

  let data: unknown = hasData ? envelope.data : {};
  for (let v = stored; v < expected; v++) {
    const step = migrators[v];
    if (!step) break;
    try {
      data = step(data);
    } catch {
      break;
    }
  }
  return data;
}

/** Stores {_v: version, data: value}; a refused write is dropped. */
export function writeVersioned(key: string, value: unknown, version = CURRENT_SCHEMA_VERSION): void {
  let text: string;
  try {
    text = JSON.stringify({ _v: version, data: value });
  } catch {
    return;
  }
  writeRaw(key, text);
}

export function removeStored(key: string): void {
  try {
    backend()?.removeItem(key);
  } catch {
    // Nothing to report: storage failures are silent.
  }
}

/**
 * Moves the stored text of `oldKey` to `newKey` once. False when there is nothing to move,
 * the new key is already taken, or the store failed.
 */
export function renameStored(oldKey: string, newKey: string): boolean {
  try {
    const s = backend();
    if (!s) return false;
    const text = s.getItem(oldKey);
    if (text === null || s.getItem(newKey) !== null) return false;
    s.setItem(newKey, text);
    s.removeItem(oldKey);
    return true;
  } catch {
    return false;
  }
}

/**
 * One JSON text (two-space indent) holding each key's stored value parsed as JSON (the whole
 * envelope for enveloped keys), or null where the key is missing or not JSON.
 */
export function exportStored(keys: readonly string[]): string {
  const out: Record<string, unknown> = {};
  for (const key of keys) {
    const parsed = parseJson(readRaw(key));
    out[key] = parsed.ok ? parsed.value : null;
  }
  return JSON.stringify(out, null, 2);
}
