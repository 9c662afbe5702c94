// Version texts, the portable manifest and the configuration backup: pure rules of the
// update flows.
import { BACKUP_KEYS, exportStored } from '$lib/prefs';

/**
 * Compares two version texts part by part ("." separated, one leading "v" or "V" dropped,
 * each part read as its leading integer, missing or unreadable parts as 0). Positive when
 * the candidate is newer than the reference.
 */
export function compareVersions(candidate: unknown, reference: unknown): number {
  const parts = (v: unknown) =>
    String(v ?? '')
      .replace(/^[vV]/, '')
      .split('.')
      .map((p) => {
        const n = parseInt(p, 10);
        return Number.isNaN(n) ? 0 : n;
      });
  const a = parts(candidate);
  const b = parts(reference);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

/** The portable build's manifest ("/updates/portable.json"). */
export interface PortableManifest {
  version: string;
  url?: unknown;
  notes?: unknown;
  size?: unknown;
  /** The base64 of the new executable's ".minisig" text. */
  signature?: unknown;
  [member: string]: unknown;
}

/** The parsed body when it is a manifest: an object whose `version` is a non-empty text. */
export function asPortableManifest(value: unknown): PortableManifest | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const version = (value as { version?: unknown }).version;
  return typeof version === 'string' && version !== '' ? (value as PortableManifest) : null;
}

/** The manifest's address on the maker's server. */
export function portableManifestUrl(maker: string): string {
  return `${maker.replace(/\/+$/, '')}/updates/portable.json`;
}

/** The size line's megabytes (1,000,000 bytes each), or null when no size is given. */
export function manifestSizeMb(manifest: PortableManifest): number | null {
  const size = manifest.size;
  return typeof size === 'number' && Number.isFinite(size) && size !== 0 ? Math.round(size / 1_000_000) : null;
}

/** The notes when present and not empty. */
export function manifestNotes(manifest: PortableManifest): string | null {
  return typeof manifest.notes === 'string' && manifest.notes !== '' ? manifest.notes : null;
}

/** The folder of a downloaded file, with "/" separators (the path itself when it has no final name). */
export function folderOf(path: string): string {
  return path.replace(/[\\/][^\\/]+$/, '').replace(/\\/g, '/');
}

/**
 * The two lines of the steps that put a downloaded portable build in place of the running
 * one: the running program's file name and the downloaded file's own name.
 */
export function replacementSteps(programName: string, downloadedPath: string): [string, string] {
  const downloaded = downloadedPath.replace(/^.*[\\/]/, '');
  return [
    `关闭 Norva → 把旧的 ${programName} 重命名为 ${programName}.old → 把新下载的`,
    `${downloaded} 改名为 ${programName} → 重新打开即可。`,
  ];
}

/** "norva-config-{lastVersion or unknown}-{UTC YYYYMMDD}.json" */
export function backupFileName(lastVersion: string | null | undefined, now: Date): string {
  const version = typeof lastVersion === 'string' && lastVersion !== '' ? lastVersion : 'unknown';
  const day = `${now.getUTCFullYear()}${String(now.getUTCMonth() + 1).padStart(2, '0')}${String(now.getUTCDate()).padStart(2, '0')}`;
  return `norva-config-${version}-${day}.json`;
}

/** The backup's content: the five stored keys, in order, parsed (null where absent or not JSON). */
export function backupContent(): string {
  return exportStored(BACKUP_KEYS);
}
