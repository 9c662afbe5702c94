// A map bounded by the memory its entries take, dropping the least recently used ones first.
// Used for the caches whose results are pure functions of their keys (highlighted code,
// rendered formulas): a cache's worth is in what it holds, so its
// bound is in bytes, not in entries (a few large entries weigh as much as thousands of small).

/** The bytes of a string held by the engine (two per UTF-16 unit), the measure of most entries. */
export function stringBytes(text: string): number {
  return text.length * 2;
}

/** An entry, linked into the list of entries from the most to the least recently used. */
interface Entry<V> {
  key: string;
  value: V;
  bytes: number;
  newer: Entry<V> | null;
  older: Entry<V> | null;
}

export class LruCache<V> {
  private readonly map = new Map<string, Entry<V>>();
  private total = 0;
  private newest: Entry<V> | null = null;
  private oldest: Entry<V> | null = null;

  /** `sizeOf` tells an entry's bytes besides its key's (a string value's by default). */
  constructor(
    readonly maxBytes: number,
    private readonly sizeOf: (value: V) => number = (value) => (typeof value === 'string' ? stringBytes(value) : 0),
  ) {}

  get(key: string): V | undefined {
    const entry = this.map.get(key);
    if (entry === undefined) return undefined;
    // A read makes the entry the most recent: moved to the front of the list (a renderer reads
    // thousands of entries per document, and moving one in the map itself cost more).
    if (entry !== this.newest) {
      this.unlink(entry);
      this.linkNewest(entry);
    }
    return entry.value;
  }

  /** Keeps the entry, dropping the oldest ones while the cache weighs more than its bound; an entry larger than the bound is not kept. */
  set(key: string, value: V): void {
    this.delete(key);
    const bytes = stringBytes(key) + this.sizeOf(value);
    if (bytes > this.maxBytes) return;
    const entry: Entry<V> = { key, value, bytes, newer: null, older: null };
    this.map.set(key, entry);
    this.linkNewest(entry);
    this.total += bytes;
    while (this.total > this.maxBytes && this.oldest !== null) this.remove(this.oldest);
  }

  delete(key: string): void {
    const entry = this.map.get(key);
    if (entry !== undefined) this.remove(entry);
  }

  clear(): void {
    this.map.clear();
    this.newest = this.oldest = null;
    this.total = 0;
  }

  get size(): number {
    return this.map.size;
  }

  /** The bytes the entries take, keys included. */
  get bytes(): number {
    return this.total;
  }

  private remove(entry: Entry<V>): void {
    this.map.delete(entry.key);
    this.unlink(entry);
    this.total -= entry.bytes;
  }

  private unlink(entry: Entry<V>): void {
    if (entry.newer) entry.newer.older = entry.older;
    else this.newest = entry.older;
    if (entry.older) entry.older.newer = entry.newer;
    else this.oldest = entry.newer;
    entry.newer = entry.older = null;
  }

  private linkNewest(entry: Entry<V>): void {
    entry.older = this.newest;
    if (this.newest) this.newest.newer = entry;
    else this.oldest = entry;
    this.newest = entry;
  }
}
