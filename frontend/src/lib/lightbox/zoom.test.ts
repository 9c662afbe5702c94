import { describe, expect, it } from 'vitest';
import { dragOffset, nextZoom, zoomAroundPoint } from './zoom';

describe('lightbox zoom', () => {
  it('three wheel-ups give 133 % and keep the image point under the pointer', () => {
    const rect = { x: 100, y: 50 };
    const pointer = { x: 400, y: 300 };
    let zoom = 1;
    let offset = { x: 0, y: 0 };
    const imagePoint = () => ({ x: (pointer.x - rect.x - offset.x) / zoom, y: (pointer.y - rect.y - offset.y) / zoom });
    const before = imagePoint();
    for (let i = 0; i < 3; i++) {
      const next = nextZoom(zoom, -100);
      offset = zoomAroundPoint(rect, offset, pointer, zoom, next);
      zoom = next;
    }
    expect(Math.round(zoom * 100)).toBe(133);
    const after = imagePoint();
    expect(after.x).toBeCloseTo(before.x, 9);
    expect(after.y).toBeCloseTo(before.y, 9);
  });

  it.each([
    [3.9, -1, 4],
    [4, -1, 4],
    [0.26, 1, 0.25],
    [0.25, 1, 0.25],
    [1, 1, 1 / 1.1],
    [1, 0, 1 / 1.1],
  ])('nextZoom(%d, %d) = %d', (zoom, delta, expected) => {
    expect(nextZoom(zoom, delta)).toBeCloseTo(expected, 12);
  });

  it('drags by exactly the pointer movement', () => {
    expect(dragOffset({ x: 10, y: -5 }, { x: 100, y: 100 }, { x: 130, y: 80 })).toEqual({ x: 40, y: -25 });
  });
});
