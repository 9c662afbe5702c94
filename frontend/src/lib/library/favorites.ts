// Favourite documents: paths in the order they were added. Each window keeps its own copy,
// read at its start, and writes it whole at every change.

import { pageEnveloped, type EnvelopedStorage } from './storage';

export const FAVORITES_KEY = 'velloran.favorites';

export function loadFavorites(storage: EnvelopedStorage = pageEnveloped): string[] {
  const raw = storage.read(FAVORITES_KEY);
  return Array.isArray(raw) ? raw.filter((p): p is string => typeof p === 'string') : [];
}

/** The list with the path switched on or off (unchanged for an empty path); stored when changed. */
export function toggleFavorite(list: readonly string[], path: string, storage: EnvelopedStorage = pageEnveloped): string[] {
  if (!path) return [...list];
  const next = list.includes(path) ? list.filter((p) => p !== path) : [...list, path];
  storage.write(FAVORITES_KEY, next);
  return next;
}

export function isFavorite(list: readonly string[], path: string): boolean {
  return path !== '' && list.includes(path);
}
