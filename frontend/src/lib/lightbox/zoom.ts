// The image viewer's zoom maths: wheel steps, zooming around the pointer, dragging.

export interface Point {
  x: number;
  y: number;
}

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 4;
const STEP = 1.1;

/** One wheel step: ×1.1 up, ÷1.1 down, within 25 %..400 %. */
export function nextZoom(zoom: number, deltaY: number): number {
  const next = deltaY < 0 ? zoom * STEP : zoom / STEP;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, next));
}

/** The offset that keeps the image point under the pointer in place when the zoom changes. */
export function zoomAroundPoint(rect: Point, offset: Point, pointer: Point, oldZoom: number, newZoom: number): Point {
  const axis = (p: number, r: number, o: number) => {
    const s = (p - r - o) / oldZoom;
    return p - r - s * newZoom;
  };
  return { x: axis(pointer.x, rect.x, offset.x), y: axis(pointer.y, rect.y, offset.y) };
}

export function dragOffset(startOffset: Point, startPointer: Point, pointer: Point): Point {
  return { x: startOffset.x + pointer.x - startPointer.x, y: startOffset.y + pointer.y - startPointer.y };
}
