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

describe('WindowedRows.revealOnFrame', () => {
  /** A scroller whose offset and height reads are counted (each read lays out the page). */
  function scroller(height: number): { el: HTMLElement; reads: () => number } {
    const el = box(0, height);
    let reads = 0;
    let top = 0;
    Object.defineProperty(el, 'scrollTop', { get: () => (reads++, top), set: (value: number) => (top = value) });
    Object.defineProperty(el, 'clientHeight', { get: () => (reads++, height) });
    return { el, reads: () => reads };
  }

  it('builds the rows around the row at once from what it knows, and reads and moves the scroller only on the next frame, not once cancelled or gone', async () => {
    const rows = new WindowedRows(() => 1000);
    const { el, reads } = scroller(240);
    const list = box(0, 24_000);
    el.append(list);
    document.body.append(el);
    try {
      rows.measure(el, list, box(0, 24));
      rows.viewHeight = 240;
      const before = reads();
      rows.revealOnFrame(el, 100, 'nearest');
      // Read in the change that made the row active, the offset would lay the page out there.
      expect(reads()).toBe(before);
      expect(el.scrollTop).toBe(0);
      // The rows around it are built already.
      expect(rows.range.start).toBeLessThanOrEqual(100);
      expect(rows.range.end).toBeGreaterThan(100);
      await nextFrame();
      expect(el.scrollTop).toBe(101 * 24 - 240);
      // Superseded (the heading changed again before the frame): the frame leaves the scroller.
      rows.revealOnFrame(el, 900, 'nearest')();
      await nextFrame();
      expect(el.scrollTop).toBe(101 * 24 - 240);
      rows.revealOnFrame(el, 0, 'nearest');
      el.remove();
      await nextFrame();
      expect(el.scrollTop).toBe(101 * 24 - 240);
    } finally {
      el.remove();
    }
  });
});
