// The page's title bar: telling a click from a drag, the double click that maximises, and
// maximising with a remembered size so that restoring puts the window back where it was.

export const DRAG_DISTANCE = 4;
export const DOUBLE_CLICK_MS = 350;

export type PressAction = 'none' | 'drag' | 'toggle-maximize';

/** Press/move/release tracking; returns what the title bar should do. */
export class TitleBarGesture {
  private press: { x: number; y: number } | null = null;
  private lastClick: number | null = null;

  down(x: number, y: number): void {
    this.press = { x, y };
  }

  move(x: number, y: number): PressAction {
    if (!this.press) return 'none';
    if (Math.hypot(x - this.press.x, y - this.press.y) < DRAG_DISTANCE) return 'none';
    this.press = null;
    return 'drag';
  }

  up(now: number): PressAction {
    if (!this.press) return 'none';
    this.press = null;
    if (this.lastClick !== null && now - this.lastClick < DOUBLE_CLICK_MS) {
      this.lastClick = null;
      return 'toggle-maximize';
    }
    this.lastClick = now;
    return 'none';
  }
}

/** Targets inside the title bar that never start a drag or count as a title-bar click. */
export const NO_DRAG_SELECTOR = '.tab, .tab-new, button, input, select';

export interface WindowOps {
  isMaximized(): Promise<boolean>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  scaleFactor(): Promise<number>;
  outerPosition(): Promise<{ x: number; y: number }>;
  outerSize(): Promise<{ width: number; height: number }>;
  setSize(size: { width: number; height: number }): Promise<void>;
  setPosition(position: { x: number; y: number }): Promise<void>;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Maximise and restore with the rectangle taken just before the page maximised. */
export class MaximizeToggle {
  restore: Rect | null = null;

  constructor(private ops: WindowOps) {}

  /** Toggles and returns the maximised flag read afterwards; null when a call failed. */
  async toggle(): Promise<boolean | null> {
    try {
      if (await this.ops.isMaximized()) {
        await this.ops.unmaximize();
        if (this.restore) {
          const { x, y, width, height } = this.restore;
          await this.ops.setSize({ width, height });
          await this.ops.setPosition({ x, y });
        }
      } else {
        const scale = (await this.ops.scaleFactor()) || 1;
        const position = await this.ops.outerPosition();
        const size = await this.ops.outerSize();
        this.restore = {
          x: position.x / scale,
          y: position.y / scale,
          width: size.width / scale,
          height: size.height / scale,
        };
        await this.ops.maximize();
      }
      return await this.ops.isMaximized();
    } catch {
      return null;
    }
  }
}
