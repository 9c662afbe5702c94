// Where the note of a hovered mark shows: beside the line of the mark under the pointer, in the
// window's coordinates. The note is an app surface over the page (not a part of the article), so
// nothing the document does (its stacking orders, clipping, the article's own paint containment)
// can hide or cut it.

export const NOTE_TIP_MAX_WIDTH = 280;
/** The height kept free below a line before the note goes above it instead. */
export const NOTE_TIP_ROOM = 120;
const GAP = 4;
const MARGIN = 8;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface NoteTipPlace {
  /** The note's left edge. */
  x: number;
  /** Its top edge ("below") or its bottom edge ("above"), from the window's top. */
  y: number;
  placement: 'above' | 'below';
}

/**
 * The place of the note of a mark drawn as `lines` (its client rects, one a line), the pointer
 * at (px, py), in a window of `width` × `height`: under the line the pointer is on (the first
 * line when it is on none), its left edge kept inside the window, above the line when there is
 * no room under it.
 */
export function noteTipPlace(lines: readonly Box[], px: number, py: number, width: number, height: number): NoteTipPlace | null {
  if (lines.length === 0) return null;
  const line = lines.find((r) => px >= r.left && px <= r.right && py >= r.top && py <= r.bottom) ?? lines[0];
  const x = Math.max(MARGIN, Math.min(line.left, width - MARGIN - NOTE_TIP_MAX_WIDTH));
  if (line.bottom + GAP + NOTE_TIP_ROOM <= height || line.top - GAP - NOTE_TIP_ROOM < 0) return { x, y: line.bottom + GAP, placement: 'below' };
  return { x, y: line.top - GAP, placement: 'above' };
}
