// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ScrollSync, type BlockBox } from './scrollSync';

// Frames every 16 ms of fake time.
beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(performance.now()), 16));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('scroll synchronisation while typing', () => {
  function panes() {
    const editorScroller = document.createElement('div');
    const preview = document.createElement('div');
    // jsdom lays nothing out: give the preview room to scroll.
    Object.defineProperty(preview, 'scrollHeight', { value: 10_000 });
    Object.defineProperty(preview, 'clientHeight', { value: 500 });
    let topLine = 1;
    const blocks: BlockBox[] = Array.from({ length: 100 }, (_, i) => ({ line: i * 10, top: i * 100, bottom: i * 100 + 90 }));
    const measured = { count: 0 };
    const sync = new ScrollSync({
      editorScroller,
      preview,
      editorTopLine: () => topLine,
      editorLineTop: (line) => line * 20,
      lineCount: () => 1000,
      blocks: () => (measured.count++, blocks),
    });
    const scrollEditor = (line: number) => {
      topLine = line;
      editorScroller.dispatchEvent(new Event('scroll'));
    };
    return { sync, preview, measured, scrollEditor };
  }

  it('follows the editor once typing pauses, not at each key', () => {
    const { sync, preview, measured, scrollEditor } = panes();
    // Keys 100 ms apart, each scrolling the editor a little.
    for (let k = 0; k < 10; k++) {
      sync.hold(300);
      scrollEditor(101 + k);
      vi.advanceTimersByTime(100);
    }
    expect(measured.count).toBe(0);
    expect(preview.scrollTop).toBe(0);
    // The pause: the preview eases to the block holding line 110 (from line 100, its top
    // at 1000), 8 px above it.
    vi.advanceTimersByTime(5000);
    expect(measured.count).toBeGreaterThan(0);
    expect(preview.scrollTop).toBe(992);
    sync.destroy();
  });

  it('follows at once without typing, and not after a pause when the editor did not scroll', () => {
    const { sync, preview, measured, scrollEditor } = panes();
    scrollEditor(51);
    vi.advanceTimersByTime(5000);
    expect(preview.scrollTop).toBe(492);
    const before = measured.count;
    sync.hold(300);
    vi.advanceTimersByTime(5000);
    expect(measured.count).toBe(before);
    sync.destroy();
  });
});

describe('easing the other pane', () => {
  it.each([
    ['keeps fractions', (v: number) => v, 300, 292],
    ['keeps whole pixels', (v: number) => Math.floor(v), 300, 292],
    ['cannot scroll', () => 0, 300, 0],
  ])('ends when the scroller %s', (_name, store, line, expected) => {
    const editorScroller = document.createElement('div');
    const preview = document.createElement('div');
    let top = 0;
    Object.defineProperty(preview, 'scrollTop', { get: () => top, set: (v: number) => (top = store(v)) });
    Object.defineProperty(preview, 'scrollHeight', { value: 10_000 });
    Object.defineProperty(preview, 'clientHeight', { value: 500 });
    let steps = 0;
    const sync = new ScrollSync({
      editorScroller,
      preview,
      editorTopLine: () => line,
      editorLineTop: (l) => l * 20,
      lineCount: () => 1000,
      blocks: () => (steps++, [{ line: 0, top: 0, bottom: 100 }, { line: 299, top: 300, bottom: 400 }]),
    });
    sync.syncFrom('editor');
    vi.advanceTimersByTime(16 * 200);
    expect(preview.scrollTop).toBe(expected);
    expect(steps).toBeLessThan(40);
    sync.destroy();
  });
});
