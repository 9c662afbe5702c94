// The storage the document lists are kept in. The page passes the shared local storage
// (enveloped keys through the versioned store); tests pass memory. Failures never escape.

/** Access to enveloped keys: `read` gives the stored data, or undefined when missing or unreadable. */
export interface EnvelopedStorage {
  read(key: string): unknown;
  write(key: string, value: unknown): void;
}

/** Access to plain text keys. */
export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function safeGet(storage: TextStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

export function safeSet(storage: TextStorage, key: string, value: string): void {
  try {
    storage.setItem(key, value);
  } catch {
    // A full or refusing storage loses the change silently.
  }
}
