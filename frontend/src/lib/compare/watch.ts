// The compare's watch on its file sides: a look at their modification times every
// `intervalMs` while a comparison shows; a change since the last look calls `changed`. The
// first look at a path only records its time; a failed look is skipped.

export class FileTimesWatch {
  /** Last modification time seen per path (kept for the window's lifetime). */
  private readonly seen = new Map<string, number>();
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly mtimeOf: (path: string) => Promise<number>,
    private readonly paths: () => string[],
    private readonly changed: () => unknown,
    private readonly intervalMs: number,
  ) {}

  start(): void {
    this.stop();
    this.timer = setInterval(() => void this.look(), this.intervalMs);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  /** One look at every path; any change calls `changed` once. */
  async look(): Promise<void> {
    let changed = false;
    await Promise.all(
      this.paths().map(async (path) => {
        let mtime: number;
        try {
          mtime = await this.mtimeOf(path);
        } catch {
          return;
        }
        const seen = this.seen.get(path);
        this.seen.set(path, mtime);
        if (seen !== undefined && seen !== mtime) changed = true;
      }),
    );
    if (changed) await this.changed();
  }
}
