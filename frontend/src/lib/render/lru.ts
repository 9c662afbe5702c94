// A map bounded by the memory its entries take, dropping the least recently used ones first.
// Used for the caches whose results are pure functions of their keys (highlighted code,
// rendered formulas): a cache's worth is in what it holds, so its
// bound is in bytes, not in entries (a few large entries weigh as much as thousands of small).

/** The bytes of a string held by the engine (two per UTF-16 unit), the measure of most entries. */
export function stringBytes(text: string): number {
  return text.length * 2;
}

export class LruCache<V> {
  private readonly map = new Map<string, { value: V; bytes: number }>();
  private total = 0;

  /** `sizeOf` tells an entry's bytes besides its key's (a string value's by default). */
  constructor(
    readonly maxBytes: number,
    private readonly sizeOf: (value: V) => number = (value) => (typeof value === 'string' ? stringBytes(value) : 0),
  ) {}

  get(key: string): V | undefined {
    const entry = this.map.get(key);
    if (entry === undefined) return undefined;
    // Re-inserting moves the key to the recent end of the insertion order.
    this.map.delete(key);
    this.map.set(key, entry);
    return entry.value;
  }

  /** Keeps the entry, dropping the oldest ones while the cache weighs more than its bound; an entry larger than the bound is not kept. */
  set(key: string, value: V): void {
    this.delete(key);
    const bytes = stringBytes(key) + this.sizeOf(value);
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

  clear(): void {
    this.map.clear();
    this.total = 0;
  }

  get size(): number {
    return this.map.size;
  }

  /** The bytes the entries take, keys included. */
  get bytes(): number {
    return this.total;
  }
}
