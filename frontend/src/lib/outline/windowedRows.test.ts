// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { WindowedRows } from './windowedRows.svelte';

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

/** An element laid out at `top` with `height` (jsdom lays nothing out). */
function box(top: number, height: number): HTMLElement {
  const el = document.createElement('div');
  el.getBoundingClientRect = () => ({ top, height, bottom: top + height }) as DOMRect;
  return el;
}

describe('WindowedRows.measureOnFrame', () => {
  it('measures the rows first shown at once, later changes on the next frame, and nothing once cancelled', async () => {
    const rows = new WindowedRows(() => 1000);
    const scroller = box(0, 240);
    const list = box(8, 24_000);
    scroller.append(list);
    document.body.append(scroller);
    let row = box(8, 30);
    try {
      rows.measureOnFrame(scroller, list, () => row);
      expect(rows.height).toBe(30);
      row = box(8, 20);
      rows.measureOnFrame(scroller, list, () => row);
      expect(rows.height).toBe(30);
      await nextFrame();
      expect(rows.height).toBe(20);
      // Cancelled (the rows changed again, or the outline went): the frame passes unmeasured.
      row = box(8, 40);
      rows.measureOnFrame(scroller, list, () => row)();
      await nextFrame();
      expect(rows.height).toBe(20);
      // A list no longer in the page is not measured.
      rows.measureOnFrame(scroller, list, () => row);
      scroller.remove();
      await nextFrame();
      expect(rows.height).toBe(20);
    } finally {
      scroller.remove();
    }
  });
});
