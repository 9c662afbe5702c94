// The running long-image export as the page shows it: bands drawn of bands in all, and the
// cancel that stops it at the next band.
import type { LongImageControl } from './longImage';

export class LongImageRun {
  done = $state(0);
  total = $state(0);
  /** Height of the drawn bands; the default unless an automated test sets it. */
  bandHeight: number | undefined = undefined;
  private stop: AbortController | null = null;

  /** The control of one export: its progress lands here, and `cancel` stops it. */
  begin(): LongImageControl {
    this.stop = new AbortController();
    this.done = 0;
    this.total = 0;
    return {
      signal: this.stop.signal,
      bandHeight: this.bandHeight,
      progress: (done, total) => {
        this.done = done;
        this.total = total;
      },
    };
  }

  cancel(): void {
    this.stop?.abort();
  }
}
