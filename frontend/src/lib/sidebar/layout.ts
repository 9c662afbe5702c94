// Sizes and positions of the sidebar and the immersive exit button.

export const TOC_WIDTH_DEFAULT = 220;
export const TOC_WIDTH_MIN = 160;
export const TOC_WIDTH_MAX = 400;

/** The stored width as whole-number text; 220 when absent or not a number. */
export function readTocWidth(text: string | null): number {
  if (text === null) return TOC_WIDTH_DEFAULT;
  const n = parseInt(text, 10);
  return Number.isFinite(n) ? n : TOC_WIDTH_DEFAULT;
}

export function dragTocWidth(pointerX: number): number {
  return Math.min(TOC_WIDTH_MAX, Math.max(TOC_WIDTH_MIN, Math.round(pointerX)));
}

/** The exit button's size and the margin it keeps inside the window. */
const FAB = 40;
const EDGE = 8;
/** A press moving this far becomes a drag. */
export const EXIT_DRAG_THRESHOLD = 4;

/** Clamps x (from the right edge) and y (from the top) so the button stays inside the window. */
export function clampExitPos(pos: { x: number; y: number }, width: number, height: number): { x: number; y: number } {
  const fit = (v: number, size: number) => Math.max(EDGE, Math.min(Math.round(v), size - FAB - EDGE));
  return { x: fit(pos.x, width), y: fit(pos.y, height) };
}

/** The position during a drag: x grows as the pointer moves left (it is measured from the right). */
export function dragExitPos(
  start: { x: number; y: number },
  from: { x: number; y: number },
  pointer: { x: number; y: number },
  width: number,
  height: number,
): { x: number; y: number } {
  return clampExitPos({ x: start.x + (from.x - pointer.x), y: start.y + (pointer.y - from.y) }, width, height);
}

export function isExitDrag(from: { x: number; y: number }, pointer: { x: number; y: number }): boolean {
  return Math.hypot(pointer.x - from.x, pointer.y - from.y) >= EXIT_DRAG_THRESHOLD;
}
