// Mouse gestures: a right-button drag becomes active 24 px from its start; its direction picks
// one of four moves through the document.

export const GESTURE_THRESHOLD = 24;
export const GESTURE_HINT_MS = 700;
/** How long the context menu after a finished gesture stays suppressed. */
export const CONTEXT_SUPPRESS_MS = 350;

export type GestureAction = 'nextHeading' | 'prevHeading' | 'end' | 'top';

export const GESTURE_LABELS: Readonly<Record<GestureAction, string>> = {
  nextHeading: '下一标题',
  prevHeading: '上一标题',
  end: '到末尾',
  top: '回到顶部',
};

export function gestureActive(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= GESTURE_THRESHOLD;
}

/** Horizontal wins ties: right next heading, left previous; else down the end, up the top. */
export function gestureAction(dx: number, dy: number): GestureAction {
  if (Math.abs(dx) >= Math.abs(dy)) return dx >= 0 ? 'nextHeading' : 'prevHeading';
  return dy >= 0 ? 'end' : 'top';
}

/** Elements inside which gestures do not start (diagrams, code, editors). */
export const NO_GESTURE_SELECTOR = '.mermaid-wrap, .drawio-wrap, pre, .code-viewer, .cm-editor';
