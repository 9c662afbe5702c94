// The in-memory local storage of the tests: it counts writes, reads and writes the versioned
// envelope, and has switches that make it fail like a full or disabled store.
import { useStorage, type StorageLike } from './storage';

export class FakeStorage implements StorageLike {
  readonly values = new Map<string, string>();
  writes = 0;
  failReads = false;
  failWrites = false;

  constructor(initial: Record<string, unknown> = {}) {
    for (const [k, v] of Object.entries(initial)) this.values.set(k, typeof v === 'string' ? v : JSON.stringify(v));
  }
  getItem(key: string): string | null {
    if (this.failReads) throw new Error('SecurityError');
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new DOMException('quota exceeded', 'QuotaExceededError');
    this.writes++;
    this.values.set(key, value);
  }
  removeItem(key: string): void {
    if (this.failWrites) throw new Error('SecurityError');
    this.values.delete(key);
  }
  json(key: string): unknown {
    const text = this.values.get(key);
    return text === undefined ? undefined : JSON.parse(text);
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

/** A fresh fake installed under the page's storage adapters. */
export function installFakeStorage(initial: Record<string, unknown> = {}): FakeStorage {
  const fake = new FakeStorage(initial);
  useStorage(fake);
  return fake;
}
