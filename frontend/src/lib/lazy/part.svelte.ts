// A part of the page (a dialog, a panel) whose code is loaded the first time it is wanted
// rather than with the page: the start compiles and evaluates only what it shows.

export class LazyPart<T> {
  /** The loaded part; null until its first load has finished. */
  current = $state<T | null>(null);
  private loading: Promise<T> | null = null;

  constructor(private readonly load: () => Promise<T>) {}

  /**
   * Loads the part once; every later call gets the same part. A failed load is reported to
   * the caller and tried again by the next call (the page may still hold it later).
   */
  want(): Promise<T> {
    this.loading ??= this.load().then(
      (part) => (this.current = part),
      (error: unknown) => {
        this.loading = null;
        throw error;
      },
    );
    return this.loading;
  }
}
