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

describe('WindowedRows.followHeight', () => {
  it('takes the height only from the resize observer, never by a read while attaching, and stops when detached', () => {
    const observers: { callback: () => void; watched: Element[] }[] = [];
    const saved = globalThis.ResizeObserver;
    globalThis.ResizeObserver = class {
      private entry: { callback: () => void; watched: Element[] };
      constructor(callback: () => void) {
        this.entry = { callback, watched: [] };
        observers.push(this.entry);
      }
      observe(el: Element) {
        this.entry.watched.push(el);
      }
      unobserve() {}
      disconnect() {
        this.entry.watched = [];
      }
    } as unknown as typeof ResizeObserver;
    let height = 240;
    let reads = 0;
    const scroller = document.createElement('div');
    Object.defineProperty(scroller, 'clientHeight', { get: () => (reads++, height) });
    try {
      const rows = new WindowedRows(() => 1000);
      const detach = rows.followHeight(scroller);
      // Reading the height here would lay out the page in the middle of building it.
      expect(reads).toBe(0);
      expect(rows.viewHeight).toBe(0);
      expect(observers.map((o) => o.watched)).toEqual([[scroller]]);
      observers[0].callback();
      expect(rows.viewHeight).toBe(240);
      height = 500;
      observers[0].callback();
      expect(rows.viewHeight).toBe(500);
      detach();
      expect(observers[0].watched).toEqual([]);
    } finally {
      globalThis.ResizeObserver = saved;
    }
  });
});
