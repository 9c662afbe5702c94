// The recent-files list: newest first, at most 20 entries, shared by every window.

import type { Invoke } from '$lib/native';
import { pageEnveloped, type EnvelopedStorage } from './storage';

export interface RecentEntry {
  path: string;
  /** Milliseconds since 1970; 0 when unknown (entries of the older bare-path form). */
  lastOpened: number;
}

export const RECENT_KEY = 'velloran.recent';
export const RECENT_LIMIT = 20;
export const OLDER_GROUP = '更早';

/** Reads any stored value as a recent list; `upgraded` tells that bare path texts were found. */
export function normalizeRecent(raw: unknown): { list: RecentEntry[]; upgraded: boolean } {
  if (!Array.isArray(raw)) return { list: [], upgraded: false };
  let upgraded = false;
  const list: RecentEntry[] = [];
  for (const item of raw) {
    if (typeof item === 'string') {
      upgraded = true;
      list.push({ path: item, lastOpened: 0 });
    } else if (item && typeof item === 'object' && typeof item.path === 'string' && item.path !== '') {
      list.push({ path: item.path, lastOpened: typeof item.lastOpened === 'number' ? item.lastOpened : 0 });
    }
  }
  return { list: list.slice(0, RECENT_LIMIT), upgraded };
}

export class RecentFilesStore {
  constructor(
    private readonly storage: EnvelopedStorage = pageEnveloped,
    private readonly now: () => number = Date.now,
  ) {}

  loadRecent(): RecentEntry[] {
    const { list, upgraded } = normalizeRecent(this.storage.read(RECENT_KEY));
    if (upgraded) this.storage.write(RECENT_KEY, list);
    return list;
  }

  pushRecent(path: string): RecentEntry[] {
    const list = [{ path, lastOpened: this.now() }, ...this.loadRecent().filter((e) => e.path !== path)].slice(0, RECENT_LIMIT);
    this.storage.write(RECENT_KEY, list);
    return list;
  }

  removeRecent(path: string): RecentEntry[] {
    const list = this.loadRecent().filter((e) => e.path !== path);
    this.storage.write(RECENT_KEY, list);
    return list;
  }

  clearRecent(): RecentEntry[] {
    this.storage.write(RECENT_KEY, []);
    return [];
  }
}

export interface RecentGroup {
  /** The folder, or "更早" for entries without a time. */
  name: string;
  older: boolean;
  entries: RecentEntry[];
}

function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : path;
}

/** Groups for the history panel: by folder, newest first, entries without a time last as "更早". */
export function groupRecentByFolder(list: readonly RecentEntry[]): RecentGroup[] {
  const groups = new Map<string, RecentGroup>();
  const older: RecentGroup = { name: OLDER_GROUP, older: true, entries: [] };
  for (const entry of list) {
    if (entry.lastOpened === 0) {
      older.entries.push(entry);
      continue;
    }
    const name = folderOf(entry.path);
    let group = groups.get(name);
    if (!group) groups.set(name, (group = { name, older: false, entries: [] }));
    group.entries.push(entry);
  }
  const byTime = (a: RecentEntry, b: RecentEntry) => b.lastOpened - a.lastOpened;
  const sorted = [...groups.values()];
  for (const group of sorted) group.entries.sort(byTime);
  sorted.sort((a, b) => b.entries[0].lastOpened - a.entries[0].lastOpened);
  if (older.entries.length > 0) sorted.push(older);
  return sorted;
}

/** Sends the recent paths to the tray menu (which keeps its own few); a failure is ignored. */
export async function syncRecentToTray(
  list: readonly RecentEntry[],
  invoke: Invoke,
): Promise<void> {
  try {
    await invoke('sync_recent_files', { paths: list.map((e) => e.path) });
  } catch {
    // The tray is optional; its failure changes nothing for the page.
  }
}
