// The automatic save of the active tab every 5 s, and the recovery of drafts at start.

import type { Draft, DraftStore } from './drafts';

export const AUTO_SAVE_INTERVAL_MS = 5000;
export const DRAFTS_RESTORED_TOAST_MS = 3000;

/** The tab fields the automatic save looks at. */
export interface AutoSaveTab {
  filePath: string;
  dirty: boolean;
  source: string;
  externalChange: boolean;
  pendingMtime: number | null;
  reloading: boolean;
  /** The file's modification time when the tab last read or wrote it. */
  mtime?: number | null;
}

export function wantsAutoSave(tab: AutoSaveTab | null | undefined, autoSave: boolean): tab is AutoSaveTab {
  return (
    autoSave &&
    !!tab &&
    tab.filePath !== '' &&
    tab.dirty &&
    !tab.externalChange &&
    tab.pendingMtime === null &&
    !tab.reloading
  );
}

/**
 * Keeps a draft of the active tab's text, then saves it silently. The save removes the draft
 * again when it succeeds, so a draft outlives the tick only when the save failed or the
 * program ended first. While a change on disk waits for the user's choice the write is held
 * back, but the draft is still kept: those edits are then nowhere else.
 */
export async function autoSaveTick(
  tab: AutoSaveTab | null | undefined,
  autoSave: boolean,
  drafts: Pick<DraftStore, 'keep'>,
  saveSilently: () => Promise<unknown>,
): Promise<boolean> {
  if (!autoSave || !tab || tab.filePath === '' || !tab.dirty) return false;
  drafts.keep(tab.filePath, tab.source, tab.mtime);
  if (!wantsAutoSave(tab, autoSave)) return false;
  await saveSilently();
  return true;
}

/** The tab fields draft recovery looks at. */
export interface RecoverableTab {
  filePath: string;
  source: string;
  mtime: number | null;
}

export interface RecoverDeps<T extends RecoverableTab> {
  drafts: Pick<DraftStore, 'readDrafts' | 'writeDrafts'>;
  sessionRestore: boolean;
  findTab(path: string): T | undefined;
  openSilently(path: string): Promise<unknown>;
  /** Puts the draft's text into the tab, marks it dirty and renders it again. */
  apply(tab: T, source: string): void | Promise<void>;
}

/**
 * Applies each stored draft to its document (opening it when session restore is on).
 * Drafts older than the file on disk, or equal to its text, are dropped; drafts whose
 * document is not open are kept for a later start. Returns how many were applied.
 * A draft edited from an older version of the file than the one on disk (another program
 * wrote the file while the edit was unsaved) is applied with the tab's file time set back to
 * that version: the change on disk then shows as it does for a live tab (the banner, the
 * question before a save), and nothing is written until the user chooses.
 */
export async function recoverDrafts<T extends RecoverableTab>(deps: RecoverDeps<T>): Promise<number> {
  const stored = deps.drafts.readDrafts();
  if (stored.length === 0) return 0;
  const kept: Draft[] = [];
  let applied = 0;
  for (const draft of stored) {
    let tab = deps.findTab(draft.path);
    if (!tab && deps.sessionRestore) {
      try {
        await deps.openSilently(draft.path);
      } catch {
        // Unreadable now; the draft waits for a later start.
      }
      tab = deps.findTab(draft.path);
    }
    if (!tab) {
      kept.push(draft);
      continue;
    }
    if ((tab.mtime !== null && tab.mtime > draft.ts) || draft.source === tab.source) continue;
    if (draft.base !== undefined && tab.mtime !== null && tab.mtime !== draft.base) tab.mtime = draft.base;
    await deps.apply(tab, draft.source);
    kept.push(draft);
    applied++;
  }
  deps.drafts.writeDrafts(kept);
  return applied;
}

export function draftsRestoredText(count: number): string {
  return `已恢复 ${count} 份未保存草稿`;
}
