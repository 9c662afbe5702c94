import { expect, it } from 'vitest';
import { LruCache, stringBytes } from './lru';

/** The cache's rule in its plainest form: a map in order of use, the oldest dropped first. */
class ModelCache {
  readonly map = new Map<string, { value: string; bytes: number }>();
  total = 0;
  constructor(readonly maxBytes: number) {}
  get(key: string): string | undefined {
    const entry = this.map.get(key);
    if (entry === undefined) return undefined;
    this.map.delete(key);
    this.map.set(key, entry);
    return entry.value;
  }
  set(key: string, value: string): void {
    this.delete(key);
    const bytes = stringBytes(key) + stringBytes(value);
    if (bytes > this.maxBytes) return;
    this.map.set(key, { value, bytes });
    this.total += bytes;
    for (const [oldest, entry] of this.map) {
      if (this.total <= this.maxBytes) break;
      this.map.delete(oldest);
      this.total -= entry.bytes;
    }
  }
  delete(key: string): void {
    const entry = this.map.get(key);
    if (entry === undefined) return;
    this.map.delete(key);
    this.total -= entry.bytes;
  }
}

it('keeps and drops the entries a map in order of use would, over thousands of random operations', () => {
  let seed = 13;
  const random = (n: number) => Math.floor(((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * n);
  for (const bound of [8, 40, 200]) {
    const cache = new LruCache<string>(bound);
    const model = new ModelCache(bound);
    for (let step = 0; step < 5000; step++) {
      const key = 'k' + random(12);
      const op = random(10);
      if (op < 5) expect(cache.get(key)).toBe(model.get(key));
      else if (op < 9) {
        const value = 'v'.repeat(random(30));
        cache.set(key, value);
        model.set(key, value);
      } else if (random(20) === 0) {
        cache.clear();
        model.map.clear();
        model.total = 0;
      } else {
        cache.delete(key);
        model.delete(key);
      }
      expect([cache.size, cache.bytes]).toEqual([model.map.size, model.total]);
    }
  }
});
