// Where the floating compare panel sits and how far it may be dragged or resized.

export interface PanelBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

/** The first box: 70 % of the window within fixed bounds, centred, 16 px clear of the left and top. */
export function initialBox(winW: number, winH: number): PanelBox {
  const w = clamp(Math.round(0.7 * winW), 560, 1040);
  const h = clamp(Math.round(0.7 * winH), 360, 760);
  return { x: Math.max(16, Math.round((winW - w) / 2)), y: Math.max(16, Math.round((winH - h) / 2)), w, h };
}

/** A dragged position: enough of the header stays in the window to grab it again. */
export function movedBox(box: PanelBox, x: number, y: number, winW: number, winH: number): PanelBox {
  return { ...box, x: clamp(x, 0, winW - 120), y: clamp(y, 0, winH - 48) };
}

/** A resized box. */
export function resizedBox(box: PanelBox, w: number, h: number, winW: number, winH: number): PanelBox {
  return { ...box, w: clamp(w, 480, winW - 40), h: clamp(h, 280, winH - 40) };
}
