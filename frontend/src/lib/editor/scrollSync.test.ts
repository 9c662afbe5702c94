// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { blockForLine, ScrollSync, type BlockBox } from './scrollSync';

/** The panes' block queries over boxes; `onMeasure` runs at each measurement. */
function boxes(list: () => BlockBox[], onMeasure = () => {}) {
  return {
    blocks: () => (onMeasure(), list()),
    blockLines: () => list().map((b) => b.line),
    blockTop: (i: number) => (onMeasure(), list()[i].top),
  };
}

describe('blockForLine', () => {
  // Blocks starting at lines 0, 10, 10 (a list and its first item), 11, 30.
  const lines = [0, 10, 10, 11, 30];
  it.each([
    [1, 0],
    [10, 0],
    [11, 2],
    [12, 3],
    [31, 4],
    [500, 4],
  ])('editor top line %i: block %i', (topLine, index) => expect(blockForLine(lines, topLine)).toBe(index));
  it('takes the first block when every block starts below the line', () => expect(blockForLine([5, 9], 1)).toBe(0));
});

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
      ...boxes(() => blocks, () => measured.count++),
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
      ...boxes(() => [{ line: 0, top: 0, bottom: 100 }, { line: 299, top: 300, bottom: 400 }], () => steps++),
    });
    sync.syncFrom('editor');
    vi.advanceTimersByTime(16 * 200);
    expect(preview.scrollTop).toBe(expected);
    expect(steps).toBeLessThan(40);
    sync.destroy();
  });
});

describe('moves that keep a pane’s content in place', () => {
  /**
   * Editor lines of 20 px (line n at 20 (n - 1)); preview blocks of 100 px, block i holding
   * lines 10i to 10i + 9. Scroll events are sent by hand (jsdom fires none).
   */
  function world() {
    const editorScroller = document.createElement('div');
    const preview = document.createElement('div');
    const tops = { editor: 0, preview: 0 };
    const heights = { editor: 100_000, preview: 100_000 };
    for (const [el, side] of [
      [editorScroller, 'editor'],
      [preview, 'preview'],
    ] as const) {
      Object.defineProperty(el, 'scrollTop', { get: () => tops[side], set: (v: number) => (tops[side] = v) });
      Object.defineProperty(el, 'scrollHeight', { get: () => heights[side] });
      Object.defineProperty(el, 'clientHeight', { value: 500 });
    }
    const shifts = new Map<HTMLElement, number>();
    const sync = new ScrollSync({
      editorScroller,
      preview,
      editorTopLine: () => Math.floor(tops.editor / 20) + 1,
      editorLineTop: (line) => (line - 1) * 20,
      lineCount: () => 5000,
      ...boxes(() => Array.from({ length: 500 }, (_, i) => ({ line: i * 10, top: i * 100, bottom: i * 100 + 100 }))),
      takeShift: (el) => {
        const from = shifts.get(el) ?? null;
        shifts.delete(el);
        return from;
      },
    });
    const scroll = (side: 'editor' | 'preview', to: number) => {
      tops[side] = to;
      (side === 'editor' ? editorScroller : preview).dispatchEvent(new Event('scroll'));
    };
    /** The page moves the preview by `delta` to keep its content in place (formulas typeset above). */
    const shiftPreview = (delta: number) => {
      shifts.set(preview, tops.preview);
      scroll('preview', tops.preview + delta);
      scroll('preview', tops.preview); // the event of the move itself
    };
    return { sync, tops, heights, scroll, shiftPreview, shifts, preview };
  }

  it('the preview drawn up to its new end as its content got shorter is not the user’s; a scroll up from there is', () => {
    const { sync, tops, heights, scroll } = world();
    // The preview ends 500 px below block 300's top: lined up with the editor, it stands at its end.
    heights.preview = 30_492;
    scroll('editor', 60_000); // line 3001: block 300, at 30,000
    vi.advanceTimersByTime(16 * 200);
    expect(tops.preview).toBe(29_992);
    // Blocks below the view go in shorter than their spacers: the engine draws the preview up.
    heights.preview = 30_200;
    scroll('preview', 29_700);
    vi.advanceTimersByTime(16 * 200);
    expect([sync.leading, tops.editor]).toEqual(['editor', 60_000]);
    // The reader's own scroll up from the end leads: the editor follows to block 250.
    scroll('preview', 25_000);
    vi.advanceTimersByTime(16 * 200);
    expect([sync.leading, tops.editor]).toEqual(['preview', 50_000]);
    sync.destroy();
  });

  type World = ReturnType<typeof world>;
  /** Frames pass; the pane the sync eases sends the scroll event of each of its moves. */
  const ease = (w?: World, eased?: 'editor' | 'preview') => {
    for (let frame = 0; frame < 200; frame++) {
      vi.advanceTimersByTime(16);
      if (w && eased) w.scroll(eased, w.tops[eased]);
    }
  };
  it.each<[string, (w: World) => void, 'editor' | 'preview' | null]>([
    ['nothing scrolled yet', () => {}, null],
    ['the editor scrolled, the preview eased after it', (w) => (w.scroll('editor', 2000), ease(w, 'preview')), 'editor'],
    ['the preview scrolled, the editor eased after it', (w) => (w.scroll('preview', 3000), ease(w, 'editor')), 'preview'],
    ['the preview moved by the page while it eased to the editor', (w) => (w.scroll('editor', 2000), vi.advanceTimersByTime(16), w.shiftPreview(40), ease()), 'editor'],
    ['the editor typed in while the preview led', (w) => (w.scroll('preview', 3000), ease(), w.sync.hold(300)), 'editor'],
    ['typing paused, the editor scrolled by it', (w) => (w.scroll('preview', 3000), ease(), w.sync.hold(300), w.scroll('editor', 200), vi.advanceTimersByTime(5000)), 'editor'],
    ['typing paused, the editor not scrolled', (w) => (w.scroll('preview', 3000), ease(), w.sync.hold(300), vi.advanceTimersByTime(5000)), 'preview'],
  ])('the reader leads with: %s', (_name, act, expected) => {
    const w = world();
    act(w);
    expect(w.sync.leader).toBe(expected);
    w.sync.destroy();
  });

  it.each([
    ['while the preview eases to the editor', 1],
    ['long after the preview eased (no mark left)', 100],
  ])('a move of the preview by the page is not the user’s, %s', (_name, frames) => {
    const { sync, tops, scroll, shiftPreview } = world();
    scroll('editor', 2000); // line 101: the preview's block 10, at 1000
    vi.advanceTimersByTime(16 * frames);
    shiftPreview(40);
    vi.advanceTimersByTime(16 * 200);
    expect(tops.editor).toBe(2000);
    expect(sync.leading).toBe('editor');
    sync.destroy();
  });

  it('the user’s scroll of the preview leads even when the page moved it in the same event', () => {
    const { sync, tops, scroll, shifts, preview } = world();
    scroll('editor', 2000);
    vi.advanceTimersByTime(16 * 200);
    expect(tops.preview).toBe(992);
    // The wheel takes the preview to 3000 (block 30, line 301); typesetting above moves it on
    // by 40 before the sync's listener sees the event.
    shifts.set(preview, 3000);
    scroll('preview', 3040);
    vi.advanceTimersByTime(16 * 200);
    expect(sync.leading).toBe('preview');
    expect(tops.editor).toBe(6000);
    sync.destroy();
  });

  it('a correction of the editor that keeps its top line does not send the preview back', () => {
    const { sync, tops, scroll } = world();
    scroll('preview', 3000); // block 30: the editor eases to line 301, at 6000
    vi.advanceTimersByTime(16 * 200);
    expect(tops.editor).toBe(6000);
    // The editor measured its lines and moved by 13 px to keep line 301 at its top.
    vi.advanceTimersByTime(1000);
    scroll('editor', 6013);
    vi.advanceTimersByTime(16 * 200);
    expect(tops.preview).toBe(3000);
    expect(sync.leading).toBe('preview');
    sync.destroy();
  });

  it('typing stops an easing of the editor; after the pause the preview lines up with it', () => {
    const { sync, tops, scroll } = world();
    scroll('preview', 3000);
    vi.advanceTimersByTime(16 * 3);
    const eased = tops.editor;
    expect(eased).toBeGreaterThan(0);
    expect(eased).toBeLessThan(6000);
    sync.hold(300);
    vi.advanceTimersByTime(200);
    expect(tops.editor).toBe(eased);
    vi.advanceTimersByTime(16 * 200);
    expect(tops.editor).toBe(eased);
    const block = Math.floor((Math.floor(eased / 20) + 1 - 1) / 10);
    expect(tops.preview).toBe(block * 100 - 8);
    sync.destroy();
  });
});
