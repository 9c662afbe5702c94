// Auto-scroll: the view moves at a set speed in whole pixels per animation frame, pausing and
// resuming, with the speed stepped through a fixed list. The frame source, the clock and the
// scrolled element are given, so the stepping is exact in tests.

import { AUTO_SCROLL_SPEEDS } from '$lib/prefs/preferences';

export interface Scroller {
  scrollTop: number;
  readonly scrollHeight: number;
  readonly clientHeight: number;
}

export interface AutoScrollDeps {
  area(): Scroller | null;
  speed(): number;
  /** Seconds. */
  now(): number;
  requestFrame(fn: () => void): number;
  cancelFrame(id: number): void;
  /** A message for the pill (kept for 2 s). */
  message(text: string): void;
  /** Told whenever active or paused change. */
  changed?(): void;
}

/** The speed one step up or down the list (an unknown speed starts at the first at least as fast). */
export function stepSpeed(speed: number, direction: 1 | -1): number {
  let at = AUTO_SCROLL_SPEEDS.findIndex((s) => s >= speed);
  if (at < 0) at = AUTO_SCROLL_SPEEDS.length - 1;
  return AUTO_SCROLL_SPEEDS[Math.min(AUTO_SCROLL_SPEEDS.length - 1, Math.max(0, at + direction))];
}

const maxOffset = (a: Scroller) => a.scrollHeight - a.clientHeight;

export class AutoScroller {
  active = false;
  paused = false;
  private last: number | null = null;
  private remainder = 0;
  private frame: number | null = null;

  constructor(private readonly deps: AutoScrollDeps) {}

  start(): void {
    const area = this.deps.area();
    if (!area) return;
    if (maxOffset(area) <= 1) {
      this.deps.message('内容不足一屏');
      return;
    }
    if (area.scrollTop >= maxOffset(area) - 0.5) area.scrollTop = 0;
    this.active = true;
    this.paused = false;
    this.last = null;
    this.remainder = 0;
    this.deps.changed?.();
    this.schedule();
  }

  stop(message?: string): void {
    const was = this.active;
    this.active = false;
    this.paused = false;
    if (this.frame !== null) this.deps.cancelFrame(this.frame);
    this.frame = null;
    if (message) this.deps.message(message);
    if (was) this.deps.changed?.();
  }

  toggle(): void {
    if (this.active) this.stop();
    else this.start();
  }

  togglePause(): void {
    if (!this.active) return;
    this.paused = !this.paused;
    this.last = null;
    this.remainder = 0;
    this.deps.changed?.();
  }

  private schedule(): void {
    this.frame = this.deps.requestFrame(() => this.step());
  }

  /** One animation frame. */
  step(): void {
    this.frame = null;
    const area = this.deps.area();
    if (!this.active || !area) return this.stop();
    const now = this.deps.now();
    const elapsed = this.last === null ? 0 : Math.min(0.1, Math.max(0, now - this.last));
    this.last = now;
    const max = maxOffset(area);
    if (max <= 1) return this.stop();
    if (!this.paused) {
      this.remainder += this.deps.speed() * elapsed;
      // The small allowance keeps float drift from holding back a pixel that is due.
      const whole = Math.floor(this.remainder + 1e-9);
      if (whole > 0) {
        this.remainder = Math.max(0, this.remainder - whole);
        area.scrollTop = Math.min(max, area.scrollTop + whole);
      }
      if (area.scrollTop >= max - 0.5) return this.stop('已到底部');
    }
    this.schedule();
  }
}
