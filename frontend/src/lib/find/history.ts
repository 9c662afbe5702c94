// The find history: up to ten search texts, newest first, distinct without regard to case,
// kept across sessions under one versioned key.
import { readVersioned, removeStored, writeVersioned } from '$lib/prefs/storage';

export const FIND_HISTORY_KEY = 'velloran.findHistory';
export const FIND_HISTORY_MAX = 10;

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** Texts only, trimmed, non-empty, the first of case-insensitive equals kept, at most `max`. */
export function normalizeFindHistory(list: unknown, max = FIND_HISTORY_MAX): string[] {
  const out: string[] = [];
  if (!Array.isArray(list)) return out;
  for (const item of list) {
    if (out.length >= max) break;
    if (typeof item !== 'string') continue;
    const text = item.trim();
    if (text !== '' && !out.some((kept) => same(kept, text))) out.push(text);
  }
  return out;
}

/** The query first, then the list without its case-insensitive equals, cut to ten. */
export function pushFindHistory(list: unknown, query: string): string[] {
  const text = query.trim();
  if (text === '') return normalizeFindHistory(list);
  return normalizeFindHistory([text, ...normalizeFindHistory(list).filter((e) => !same(e, text))]);
}

export function removeFindHistory(list: unknown, entry: string): string[] {
  const text = entry.trim();
  return normalizeFindHistory(list).filter((e) => !same(e, text));
}

export function loadFindHistory(): string[] {
  return normalizeFindHistory(readVersioned(FIND_HISTORY_KEY, []));
}

/** Stores the normalised list (an empty list removes the key) and returns it. */
export function saveFindHistory(list: unknown): string[] {
  const normal = normalizeFindHistory(list);
  if (normal.length === 0) removeStored(FIND_HISTORY_KEY);
  else writeVersioned(FIND_HISTORY_KEY, normal);
  return normal;
}
