// Short notices shown for a fixed time. Showing one again before its time runs out takes the
// new text and restarts the time.

export class TimedNotice {
  text = $state('');
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private defaultMs: number) {}

  show(text: string, ms = this.defaultMs): void {
    this.text = text;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.text = '';
      this.timer = null;
    }, ms);
  }

  clear(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.text = '';
  }
}
