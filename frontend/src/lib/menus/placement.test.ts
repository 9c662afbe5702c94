import { describe, expect, it } from 'vitest';
import { keepInside } from './placement';

describe('menu placement', () => {
  it('keeps a menu 8 px inside the window', () => {
    const win = { width: 800, height: 600 };
    const size = { width: 180, height: 200 };
    expect(keepInside({ x: 790, y: 590 }, size, win)).toEqual({ x: 612, y: 392 });
    expect(keepInside({ x: 10, y: 10 }, size, win)).toEqual({ x: 10, y: 10 });
    expect(keepInside({ x: 50, y: 50 }, { width: 900, height: 700 }, win)).toEqual({ x: 8, y: 8 });
  });
});
