// Where an open menu stands: at the pointer, moved back inside the window when it would cross
// an edge.

export interface Point {
  x: number;
  y: number;
}

/** Keeps a menu of the given size 8 px inside the window. */
export function keepInside(pos: Point, size: { width: number; height: number }, win: { width: number; height: number }, margin = 8): Point {
  return {
    x: pos.x + size.width + margin > win.width ? Math.max(margin, win.width - size.width - margin) : pos.x,
    y: pos.y + size.height + margin > win.height ? Math.max(margin, win.height - size.height - margin) : pos.y,
  };
}
