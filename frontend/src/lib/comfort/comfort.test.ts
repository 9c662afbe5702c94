import { describe, expect, it } from 'vitest';
import { AutoScroller, stepSpeed, type Scroller } from './autoscroll';
import { gestureAction, gestureActive } from './gestures';
import { docEntrySummary, linkedZoom, nextLineHeight, sliderZoom, zoomIndicatorText } from './sizes';

describe('reading sizes', () => {
  it('linked zoom: both at the top does nothing; width alone still grows; both clamp', () => {
    expect(linkedZoom(32, 1600, 1)).toBeNull();
    expect(linkedZoom(10, 480, -1)).toBeNull();
    expect(linkedZoom(32, 1200, 1)).toEqual({ fontSize: 32, contentWidth: 1250 });
    expect(linkedZoom(16, 800, -1)).toEqual({ fontSize: 15, contentWidth: 750 });
    expect(linkedZoom(10, 1000, -1)).toEqual({ fontSize: 10, contentWidth: 950 });
  });

  it('the range from 16 to 20 widens 800 to 1000 and back to 16 restores 800', () => {
    const start = { fontSize: 16, contentWidth: 800 };
    expect(sliderZoom(20, 16, start)).toEqual({ fontSize: 20, contentWidth: 1000 });
    expect(sliderZoom(16, 20, start)).toEqual({ fontSize: 16, contentWidth: 800 });
    expect(sliderZoom(NaN, 18, start)).toEqual({ fontSize: 18, contentWidth: 900 });
    expect(sliderZoom(99, 16, start)).toEqual({ fontSize: 32, contentWidth: 1600 });
  });

  it('line height steps', () => {
    const cases: [number | undefined, 1 | -1, number | null][] = [
      [1.8, -1, 1.6],
      [1.8, 1, 2.1],
      [2.5, 1, null],
      [1.25, -1, 1.2],
      [2.3, 1, 2.5],
      [undefined, 1, 1.8],
      [1.2, -1, null],
    ];
    for (const [from, dir, to] of cases) expect(nextLineHeight(from, dir), `${from} ${dir}`).toBe(to);
  });

  it('indicator and per-document summary texts', () => {
    expect(zoomIndicatorText({ kind: 'content', fontSize: 17, contentWidth: 800 })).toBe('字号 17px · 栏宽 800px');
    expect(zoomIndicatorText({ kind: 'content', fontSize: 16, contentWidth: 800, tocFontSize: 13 })).toBe(
      '字号 16px · 栏宽 800px · 大纲 13px',
    );
    expect(zoomIndicatorText({ kind: 'toc', fontSize: 16, contentWidth: 800, tocFontSize: 14 })).toBe('大纲字号 14px');
    expect(docEntrySummary({})).toBe('—');
    expect(docEntrySummary(undefined)).toBe('—');
    expect(docEntrySummary({ fontSize: 18, lineHeight: 1.8 })).toBe('字号 18px · 行距 1.8');
  });
});

describe('auto-scroll', () => {
  function rig(height = 5000, top = 0) {
    const area: Scroller = { scrollTop: top, scrollHeight: height, clientHeight: 500 };
    let t = 0;
    let pending: (() => void) | null = null;
    const messages: string[] = [];
    const s = new AutoScroller({
      area: () => area,
      speed: () => 40,
      now: () => t,
      requestFrame: (fn) => ((pending = fn), 1),
      cancelFrame: () => (pending = null),
      message: (m) => messages.push(m),
    });
    const frame = () => {
      t += 1 / 60;
      const fn = pending;
      pending = null;
      fn?.();
    };
    return { area, s, frame, messages };
  }

  it('40 px/s at 60 frames a second moves 2 px in every 3 frames, whole pixels only', () => {
    const { area, s, frame } = rig();
    s.start();
    frame(); // the first frame sets the clock
    const offsets: number[] = [];
    for (let i = 0; i < 6; i++) {
      frame();
      offsets.push(area.scrollTop);
    }
    expect(offsets.every((o) => Number.isInteger(o))).toBe(true);
    expect(offsets[2]).toBe(2);
    expect(offsets[5]).toBe(4);
  });

  it('pausing holds the view and frames keep running; a short document does not start', () => {
    const { area, s, frame } = rig();
    s.start();
    frame();
    s.togglePause();
    for (let i = 0; i < 10; i++) frame();
    expect(area.scrollTop).toBe(0);
    expect(s.active).toBe(true);
    s.togglePause();
    for (let i = 0; i < 4; i++) frame();
    expect(area.scrollTop).toBeGreaterThan(0);

    const short = rig(500);
    short.s.start();
    expect(short.s.active).toBe(false);
    expect(short.messages).toEqual(['内容不足一屏']);
  });

  it('started at the end it restarts from the top; reaching the end stops with a message', () => {
    const { area, s, frame, messages } = rig(1000, 500);
    s.start();
    expect(area.scrollTop).toBe(0);
    area.scrollTop = 499;
    frame();
    for (let i = 0; i < 3; i++) frame();
    expect(s.active).toBe(false);
    expect(messages).toEqual(['已到底部']);
  });

  it('speed steps through the list and clamps at its ends', () => {
    const cases: [number, 1 | -1, number][] = [
      [40, 1, 60],
      [40, -1, 20],
      [20, -1, 20],
      [160, 1, 160],
      [50, 1, 100],
      [500, -1, 100],
    ];
    for (const [from, dir, to] of cases) expect(stepSpeed(from, dir), `${from} ${dir}`).toBe(to);
  });
});

describe('gestures', () => {
  it('activates at 24 px and the larger distance picks the move', () => {
    expect(gestureActive(20, 0)).toBe(false);
    expect(gestureActive(0, 24)).toBe(true);
    const cases: [number, number, string][] = [
      [-100, 0, 'prevHeading'],
      [100, 30, 'nextHeading'],
      [30, 30, 'nextHeading'],
      [10, 80, 'end'],
      [10, -80, 'top'],
    ];
    for (const [dx, dy, action] of cases) expect(gestureAction(dx, dy), `${dx},${dy}`).toBe(action);
  });
});
