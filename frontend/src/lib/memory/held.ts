// What closed tabs let go of, watched through weak references in automated runs only: each
// feature notes what it drops when a tab closes or an article is released (the tab, its
// article, its editors, its rendering jobs), and a test asks, after the engine collected
// garbage, which of them something still reaches. Nothing is noted until `watchReleases` is
// called (the page does so only when the app runs under automation).

export interface HeldEntry {
  /** The feature that dropped the object ("tab", "article", "split-editor", ...). */
  owner: string;
  /** Which one (a tab id, a job number). */
  key: string;
}

export class HeldRegistry {
  private entries: (HeldEntry & { ref: WeakRef<object> })[] = [];
  /** How many objects each owner noted, collected ones included. */
  readonly noted: Record<string, number> = {};

  note(owner: string, key: string, value: object): void {
    this.entries.push({ owner, key, ref: new WeakRef(value) });
    this.noted[owner] = (this.noted[owner] ?? 0) + 1;
  }

  /**
   * The entries whose object something still reaches. Looking keeps an object alive until the
   * end of the current task (the weak reference's rule), so a check that follows a collection
   * runs in a task of its own.
   */
  reachable(): HeldEntry[] {
    this.entries = this.entries.filter((entry) => entry.ref.deref() !== undefined);
    return this.entries.map(({ owner, key }) => ({ owner, key }));
  }

  /** How many objects each owner dropped that are still reachable. */
  counts(): Record<string, number> {
    const counts: Record<string, number> = {};
    for (const { owner } of this.reachable()) counts[owner] = (counts[owner] ?? 0) + 1;
    return counts;
  }
}

let registry: HeldRegistry | null = null;

/** Starts noting what closed tabs drop (automated runs); the one registry of the page. */
export function watchReleases(): HeldRegistry {
  registry ??= new HeldRegistry();
  return registry;
}

/** Notes an object a closed tab or a released article dropped, when releases are watched. */
export function released(owner: string, key: string | number, value: object | null | undefined): void {
  if (registry && value) registry.note(owner, String(key), value);
}
