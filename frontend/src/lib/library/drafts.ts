// Drafts: safety copies of unsaved text that the automatic save keeps, so that a crash or a
// failing save loses nothing. Newest 20, none older than 7 days, shared by every window.

import { pageText, type TextStorage } from './storage';

export interface Draft {
  path: string;
  source: string;
  /** Milliseconds since 1970 when the draft was taken. */
  ts: number;
  /**
   * The file's modification time when the tab last read or wrote it: the version of the file
   * the draft's text was edited from (absent in drafts of older versions, or for a new file).
   */
  base?: number;
}

export const DRAFTS_KEY = 'velloran.drafts';
export const DRAFT_LIMIT = 20;
export const DRAFT_MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000;

function isDraft(value: unknown): value is Draft {
  const d = value as Draft | null;
  return (
    !!d &&
    typeof d === 'object' &&
    typeof d.path === 'string' &&
    d.path !== '' &&
    typeof d.source === 'string' &&
    typeof d.ts === 'number' &&
    Number.isFinite(d.ts) &&
    (d.base === undefined || (typeof d.base === 'number' && Number.isFinite(d.base)))
  );
}

/** Keeps well-formed drafts younger than 7 days. */
export function pruneDrafts(raw: unknown, now: number): Draft[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter(isDraft)
    .filter((d) => now - d.ts < DRAFT_MAX_AGE_MS)
    .map((d) => (d.base === undefined ? { path: d.path, source: d.source, ts: d.ts } : { path: d.path, source: d.source, ts: d.ts, base: d.base }));
}

/** The list as it is stored: newest first, at most 20. */
export function limitDrafts(list: readonly Draft[]): Draft[] {
  return [...list].sort((a, b) => b.ts - a.ts).slice(0, DRAFT_LIMIT);
}

export function upsertDraft(list: readonly Draft[], entry: Draft): Draft[] {
  return [...list.filter((d) => d.path !== entry.path), entry];
}

export function removeDraft(list: readonly Draft[], path: string): Draft[] {
  return list.filter((d) => d.path !== path);
}

export class DraftStore {
  constructor(
    private readonly storage: TextStorage = pageText,
    private readonly now: () => number = Date.now,
  ) {}

  readDrafts(): Draft[] {
    const text = this.storage.read(DRAFTS_KEY);
    if (text === null) return [];
    try {
      return pruneDrafts(JSON.parse(text), this.now());
    } catch {
      return [];
    }
  }

  writeDrafts(list: readonly Draft[]): void {
    this.storage.write(DRAFTS_KEY, JSON.stringify(limitDrafts(list)));
  }

  /**
   * Stores a draft of the path's current text, replacing an older one; `base` is the file's
   * modification time the text was edited from, when known.
   */
  keep(path: string, source: string, base?: number | null): void {
    const draft: Draft = { path, source, ts: this.now() };
    if (typeof base === 'number' && Number.isFinite(base)) draft.base = base;
    this.writeDrafts(upsertDraft(this.readDrafts(), draft));
  }

  /** Drops the draft of a path (after its tab was saved or closed); writes only when one existed. */
  drop(path: string): void {
    const list = this.readDrafts();
    const next = removeDraft(list, path);
    if (next.length !== list.length) this.writeDrafts(next);
  }
}
