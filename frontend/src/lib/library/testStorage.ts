// In-memory stand-ins for the page's storage, for tests.

import type { EnvelopedStorage, TextStorage } from './storage';

export class MemoryEnveloped implements EnvelopedStorage {
  readonly values = new Map<string, unknown>();
  writes = 0;
  read(key: string): unknown {
    return this.values.has(key) ? structuredClone(this.values.get(key)) : undefined;
  }
  write(key: string, value: unknown): void {
    this.writes++;
    this.values.set(key, structuredClone(value));
  }
}

export class MemoryText implements TextStorage {
  readonly values = new Map<string, string>();
  failWrites = false;
  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.values.set(key, value);
  }
}
