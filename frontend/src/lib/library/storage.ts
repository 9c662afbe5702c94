// Where the document lists are kept: the shared local storage, enveloped keys through the
// versioned store. Stores take these adapters as parameters so tests can watch them.

import { readRaw, readVersioned, writeRaw, writeVersioned } from '$lib/prefs/storage';

/** Enveloped keys: `read` gives the stored data, or undefined when missing or unreadable. */
export interface EnvelopedStorage {
  read(key: string): unknown;
  write(key: string, value: unknown): void;
}

/** Plain text keys. Neither operation throws; a refused write is dropped. */
export interface TextStorage {
  read(key: string): string | null;
  write(key: string, text: string): void;
}

export const pageEnveloped: EnvelopedStorage = {
  read: (key) => readVersioned(key, undefined),
  write: (key, value) => writeVersioned(key, value),
};

export const pageText: TextStorage = {
  read: readRaw,
  write: (key, text) => void writeRaw(key, text),
};
