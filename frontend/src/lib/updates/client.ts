// The page's thin client of the framework's updater service, and the pending-update record by
// which a later start learns whether an update it began to install took effect.
import { readRaw, removeStored, STORAGE_KEYS, writeRaw } from '$lib/prefs';

/** One download event as the service sends it. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** What the service's check replies for an offered update. */
export interface UpdateInfo {
  rid: number;
  version: string;
  currentVersion: string;
  date: string;
  body: string;
  rawJson: Record<string, unknown>;
}

/** An offered update as the page holds it: the service's reply and, once downloaded, the bytes handle. */
export interface UpdateRecord extends UpdateInfo {
  bytesRid: number | null;
}

/** The framework calls the client relies on. */
export interface UpdaterService {
  check(): Promise<UpdateInfo | null>;
  download(rid: number, onEvent: (event: DownloadEvent) => void): Promise<number>;
  install(updateRid: number, bytesRid: number): Promise<void>;
  restart(): Promise<void>;
}

export function toRecord(info: UpdateInfo): UpdateRecord {
  return { ...info, body: typeof info.body === 'string' ? info.body : '', bytesRid: null };
}

/**
 * The progress rule of one download: the first positive length announced is the total;
 * every chunk adds to the count; the value is min(1, received / total), or null without a
 * total. Started and Finished produce no value.
 */
export function progressTracker(): (event: DownloadEvent) => number | null | undefined {
  let received = 0;
  let total = 0;
  return (event) => {
    const data = (event as { data?: Record<string, unknown> }).data;
    const length = data?.contentLength;
    if (total === 0 && typeof length === 'number' && length > 0) total = length;
    if (event.event !== 'Progress') return undefined;
    const chunk = data?.chunkLength;
    received += typeof chunk === 'number' && Number.isFinite(chunk) ? chunk : 0;
    return total > 0 ? Math.min(1, received / total) : null;
  };
}

export interface CheckCallbacks {
  onAvailable?: (record: UpdateRecord) => void;
  onUpToDate?: () => void;
  onError?: (error: unknown) => void;
}

/** Asks the service once; exactly one callback runs (onError also for a throwing callback). */
export async function checkForUpdate(service: UpdaterService, callbacks: CheckCallbacks = {}): Promise<void> {
  let info: UpdateInfo | null;
  try {
    info = await service.check();
  } catch (error) {
    callbacks.onError?.(error);
    return;
  }
  try {
    if (info) callbacks.onAvailable?.(toRecord(info));
    else callbacks.onUpToDate?.();
  } catch (error) {
    callbacks.onError?.(error);
  }
}

/** Downloads the record's package; true when it arrived and verified. */
export async function downloadUpdate(
  service: UpdaterService,
  record: UpdateRecord,
  callbacks: { onProgress?: (value: number | null) => void; onError?: (error: unknown) => void } = {},
): Promise<boolean> {
  const track = progressTracker();
  try {
    record.bytesRid = await service.download(record.rid, (event) => {
      const value = track(event);
      if (value !== undefined) callbacks.onProgress?.(value);
    });
    return true;
  } catch (error) {
    callbacks.onError?.(error);
    return false;
  }
}

/** Installs the downloaded package; false on any failure (the error is dropped). */
export async function installUpdate(service: UpdaterService, record: UpdateRecord): Promise<boolean> {
  try {
    if (record.bytesRid === null) throw new Error('Update.install called before Update.download');
    await service.install(record.rid, record.bytesRid);
    record.bytesRid = null;
    return true;
  } catch {
    return false;
  }
}

export async function restartApp(service: UpdaterService): Promise<void> {
  try {
    await service.restart();
  } catch {
    // A failed restart is ignored.
  }
}

export const PENDING_UPDATE_KEY = STORAGE_KEYS.pendingUpdate;
const PENDING_MAX_STARTS = 3;
const PENDING_MAX_AGE_MS = 86_400_000;

/** Writes the pending-update record {from, to, ts, starts: 0}. */
export function recordPendingUpdate(from: unknown, to: unknown, now = Date.now()): void {
  const text = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
  writeRaw(PENDING_UPDATE_KEY, JSON.stringify({ from: text(from), to: text(to), ts: now, starts: 0 }));
}

const asNumber = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
};

/** Evaluates the pending-update record at a window start. */
export function checkPendingUpdate(running: string, now = Date.now()): 'ok' | 'not_applied' | null {
  const text = readRaw(PENDING_UPDATE_KEY);
  if (text === null || text === '') return null;
  let record: Record<string, unknown>;
  try {
    const parsed = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null || typeof parsed.to !== 'string' || parsed.to === '') throw 0;
    record = parsed;
  } catch {
    removeStored(PENDING_UPDATE_KEY);
    return null;
  }
  if (running === record.to) {
    removeStored(PENDING_UPDATE_KEY);
    return 'ok';
  }
  const starts = asNumber(record.starts) + 1;
  const expired = now - asNumber(record.ts) > PENDING_MAX_AGE_MS;
  if (starts >= PENDING_MAX_STARTS || expired) {
    removeStored(PENDING_UPDATE_KEY);
    return 'not_applied';
  }
  writeRaw(PENDING_UPDATE_KEY, JSON.stringify({ ...record, starts }));
  return null;
}
