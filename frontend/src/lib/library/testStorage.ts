// An in-memory local storage for tests, installed under the page's storage adapters.

import { useStorage, type StorageLike } from '$lib/prefs/storage';

export class MemoryStorage implements StorageLike {
  readonly values = new Map<string, string>();
  writes = 0;
  failWrites = false;
  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new DOMException('quota exceeded', 'QuotaExceededError');
    this.writes++;
    this.values.set(key, value);
  }
  removeItem(key: string): void {
    this.values.delete(key);
  }
  /** The data of an enveloped key. */
  data(key: string): unknown {
    const text = this.values.get(key);
    return text === undefined ? undefined : JSON.parse(text).data;
  }
  /** Stores a value in the envelope. */
  putData(key: string, data: unknown): void {
    this.values.set(key, JSON.stringify({ _v: 1, data }));
  }
}

export function installMemoryStorage(): MemoryStorage {
  const memory = new MemoryStorage();
  useStorage(memory);
  return memory;
}
