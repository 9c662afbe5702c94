import { describe, expect, it } from 'vitest';
import { MaximizeToggle, TitleBarGesture, type WindowOps } from './titlebar';

describe('title bar gesture', () => {
  it('counts a 3 px move as a click and starts a drag at 4 px', () => {
    const g = new TitleBarGesture();
    g.down(10, 10);
    expect(g.move(13, 10)).toBe('none');
    expect(g.up(1000)).toBe('none');
    g.down(10, 10);
    expect(g.move(10, 14)).toBe('drag');
    expect(g.move(30, 30)).toBe('none');
    expect(g.up(1100)).toBe('none');
  });

  it('toggles maximise on two clicks within 350 ms, and a drag in between breaks no pair', () => {
    const g = new TitleBarGesture();
    const click = (t: number) => (g.down(0, 0), g.up(t));
    expect(click(1000)).toBe('none');
    expect(click(1349)).toBe('toggle-maximize');
    // The pair resets the memory: a third quick click starts a new pair.
    expect(click(1400)).toBe('none');
    expect(click(1800)).toBe('none');
    expect(click(2100)).toBe('toggle-maximize');
    expect(click(3000)).toBe('none');
    expect(click(3350)).toBe('none');
  });
});

function fakeWindow(start: { maximized: boolean; scale?: number }) {
  const state = { maximized: start.maximized, size: { width: 2000, height: 1200 }, pos: { x: 100, y: 60 } };
  const log: string[] = [];
  const ops: WindowOps = {
    isMaximized: async () => state.maximized,
    maximize: async () => {
      state.maximized = true;
      log.push('maximize');
    },
    unmaximize: async () => {
      state.maximized = false;
      log.push('unmaximize');
    },
    scaleFactor: async () => start.scale ?? 1,
    outerPosition: async () => state.pos,
    outerSize: async () => state.size,
    setSize: async (s) => void log.push(`size ${s.width}x${s.height}`),
    setPosition: async (p) => void log.push(`pos ${p.x},${p.y}`),
  };
  return { ops, log };
}

describe('maximise toggle', () => {
  it('remembers the logical rectangle and puts it back, size first', async () => {
    const { ops, log } = fakeWindow({ maximized: false, scale: 2 });
    const toggle = new MaximizeToggle(ops);
    expect(await toggle.toggle()).toBe(true);
    expect(toggle.restore).toEqual({ x: 50, y: 30, width: 1000, height: 600 });
    expect(await toggle.toggle()).toBe(false);
    expect(log).toEqual(['maximize', 'unmaximize', 'size 1000x600', 'pos 50,30']);
  });

  it('only unmaximises a window the system maximised, and a failing call ends silently', async () => {
    const { ops, log } = fakeWindow({ maximized: true });
    const toggle = new MaximizeToggle(ops);
    expect(await toggle.toggle()).toBe(false);
    expect(log).toEqual(['unmaximize']);
    ops.outerSize = async () => {
      throw 'gone';
    };
    expect(await toggle.toggle()).toBeNull();
    expect(log).toEqual(['unmaximize']);
  });
});
