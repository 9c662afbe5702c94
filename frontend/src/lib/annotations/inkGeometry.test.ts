// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { anchorBlockAt, anchorBox, culled, mapStrokes, nearestStroke, normaliseStroke, segmentDistance, simplifyStroke, type Point } from './inkGeometry';
import { INK_SLICE_MS, liveInkContext, PATH_SEGMENTS, renderInk, strokePath } from './inkDrawing';
import { buildStrokeIndex, hitTestInk } from './inkIndex';
import { PackedPoints } from './packedPoints';

/** Gives elements fixed viewport boxes (jsdom lays nothing out). */
function boxed<E extends Element>(el: E, left: number, top: number, width: number, height: number): E {
  el.getBoundingClientRect = () => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
  return el;
}

/** A body with blocks at lines 0 (y 100–150), 3 (y 200–260, holding a list item also at 3) and 9 (empty box). */
function page() {
  document.body.innerHTML = `<article><p data-src-start="0">a</p><ul data-src-start="3"><li data-src-start="3">b</li></ul><p data-src-start="9"></p><p data-src-start="x">c</p></article>`;
  const body = document.querySelector('article')!;
  const [p0, ul, li, p9, px] = body.querySelectorAll('[data-src-start]');
  boxed(p0, 50, 100, 400, 50);
  boxed(ul, 50, 200, 400, 60);
  boxed(li, 70, 200, 380, 30);
  boxed(p9, 50, 300, 0, 0);
  boxed(px, 50, 400, 400, 20);
  const canvas = boxed(document.createElement('canvas'), 0, 50, 800, 600);
  return { body, ul, li, px, canvas };
}

describe('stroke points', () => {
  it('a tap gives two equal points; junk points are dropped', () => {
    expect(normaliseStroke([[0.5, 0.5]])).toEqual([
      [0.5, 0.5],
      [0.5, 0.5],
    ]);
    expect(normaliseStroke([[0, 0], [1], 'x', [NaN, 1], [1, Infinity], ['1', 2], [0.2, 0.3, 0.4], [0.1, 0.1]])).toEqual([
      [0, 0],
      [0.1, 0.1],
    ]);
    expect(normaliseStroke('not a list')).toEqual([]);
    expect(simplifyStroke([[0.3, 0.3]])).toEqual([
      [0.3, 0.3],
      [0.3, 0.3],
    ]);
  });

  it('thins at 0.004 against the last kept point and always keeps the last point', () => {
    const points: Point[] = [
      [0, 0],
      [0.003, 0],
      [0.0041, 0],
      [0.006, 0],
      [0.0081, 0],
      [0.0082, 0],
    ];
    expect(simplifyStroke(points)).toEqual([
      [0, 0],
      [0.0041, 0],
      [0.0082, 0],
    ]);
    expect(simplifyStroke(points.slice(0, 2))).toEqual(points.slice(0, 2));
  });

  it.each([
    [[5, 5], [0, 0], [10, 0], 5],
    [[-3, 4], [0, 0], [10, 0], 5],
    [[13, 4], [0, 0], [10, 0], 5],
    [[3, 4], [0, 0], [0, 0], 5],
  ])('distance from %j to %j–%j is %d', (p, a, b, d) => {
    expect(segmentDistance(p as Point, a as Point, b as Point)).toBeCloseTo(d);
  });
});

describe('anchor blocks', () => {
  it('finds a line\'s first block and refuses empty boxes and missing lines', () => {
    const { body } = page();
    expect(anchorBox(body, 3)).toMatchObject({ left: 50, top: 200, width: 400 });
    expect(anchorBox(body, 9)).toBeNull();
    expect(anchorBox(body, 4)).toBeNull();
    expect(anchorBox(body, '3')).toBeNull();
  });

  it('takes the outermost block under the pointer, else the nearest one, and refuses a non-numeric line', () => {
    const { body, li, px } = page();
    expect(anchorBlockAt(body, 210, li)?.line).toBe(3);
    expect(anchorBlockAt(body, 175, body)?.line).toBe(0);
    expect(anchorBlockAt(body, 180, body)?.line).toBe(3);
    expect(anchorBlockAt(body, 405, px)).toBeNull();
    document.body.innerHTML = '<article><p>plain</p></article>';
    expect(anchorBlockAt(document.querySelector('article')!, 10, null)).toBeNull();
  });
});

describe('mapping, culling and hit testing', () => {
  const stroke = (id: string, anchorLine: unknown, points: unknown) => ({ id, type: 'ink', anchorLine, points, color: 'blue', width: 3 });

  it('maps points onto the canvas from their block and marks strokes without a block invalid', () => {
    const { body } = page();
    const list = [stroke('ink-1', 0, [[0, 0], [1, 1]]), stroke('ink-2', 4, [[0, 0], [1, 1]]), stroke('ink-3', 0, 'junk'), { type: 'note' }];
    const mapped = mapStrokes(body, list, { left: 0, top: 50 });
    expect(mapped.map((m) => m.points)).toEqual([
      [
        [50, 50],
        [450, 100],
      ],
      [],
    ]);
    expect(list.map((r) => (r as { invalid?: boolean }).invalid)).toEqual([false, true, false, undefined]);
  });

  it.each([
    [[[-20, 10], [-17, 30]], true],
    [[[-16, 10], [-17, 30]], false],
    [[[100, 617], [120, 700]], true],
    [[[100, 616], [120, 700]], false],
    [[[-40, -40], [900, 700]], false],
  ])('a stroke over %j on an 800×600 canvas is culled: %s', (points, out) => {
    expect(culled(points as Point[], 800, 600)).toBe(out);
  });

  it('hits within 6 px, prefers the nearest stroke and the first on ties', () => {
    const { body, canvas } = page();
    // Both horizontal across block 0 at canvas y 75 (viewport 125); the second 4 px lower.
    const list = [stroke('ink-a', 0, [[0, 0.5], [1, 0.5]]), stroke('ink-b', 0, [[0, 0.58], [1, 0.58]]), stroke('ink-c', 0, [[0, 0.5], [1, 0.5]])];
    expect(hitTestInk(body, list, canvas, 250, 125)?.id).toBe('ink-a');
    expect(hitTestInk(body, list, canvas, 250, 128.5)?.id).toBe('ink-b');
    expect(hitTestInk(body, list, canvas, 250, 119)?.id).toBe('ink-a');
    expect(hitTestInk(body, list, canvas, 250, 118.9)).toBeNull();
    expect(nearestStroke([], [0, 0])).toBeNull();
    // A tap: a zero-length segment measures to its point.
    expect(hitTestInk(body, [stroke('ink-d', 3, [[0.5, 0.5]])], canvas, 253, 234)?.id).toBe('ink-d');
  });

  it('finds what testing every segment finds, on random strokes and clicks', () => {
    const { body, canvas } = page();
    let seed = 3;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (let round = 0; round < 60; round++) {
      const list = Array.from({ length: 1 + Math.floor(random() * 4) }, (_, i) => {
        // Walks of up to 2,000 points (some longer than one piece of the index), some junk.
        let x = random();
        let y = random();
        const points = Array.from({ length: 1 + Math.floor(random() * 2000) }, () => {
          x += (random() - 0.5) * 0.05;
          y += (random() - 0.5) * 0.05;
          return random() < 0.01 ? [NaN, 'y'] : [x, y];
        });
        return stroke(`ink-${i}`, [0, 3, 4][Math.floor(random() * 3)], points);
      });
      for (let click = 0; click < 40; click++) {
        const [cx, cy] = [40 + random() * 420, 90 + random() * 180];
        const expected = nearestStroke(mapStrokes(body, list, { left: 0, top: 50 }), [cx, cy - 50]);
        expect(hitTestInk(body, list, canvas, cx, cy)?.id ?? null).toBe(expected?.id ?? null);
      }
    }
  });

  it('reads a stroke\'s points once: later clicks, and clicks after drawing, read none of them', () => {
    const { body, canvas } = page();
    let reads = 0;
    const counted = (points: number[][]) =>
      new Proxy(points, {
        get(target, key, receiver) {
          if (typeof key === 'string' && /^\d+$/.test(key)) reads++;
          return Reflect.get(target, key, receiver);
        },
      });
    const long = counted(Array.from({ length: 200_000 }, (_, i) => [(i % 1000) / 1000, Math.floor(i / 1000) / 200]));
    const list = [stroke('ink-long', 0, long)];
    // Row 100 of the stroke lies at half the block's height: canvas y 75, viewport 125.
    expect(hitTestInk(body, list, canvas, 250, 125)?.id).toBe('ink-long');
    expect(reads).toBeGreaterThanOrEqual(200_000);
    reads = 0;
    expect(hitTestInk(body, list, canvas, 250, 125.2)?.id).toBe('ink-long');
    expect(hitTestInk(body, list, canvas, 700, 600)).toBeNull();
    expect(reads).toBe(0);
    // Drawing reads every point once and leaves the index behind.
    const drawn = [stroke('ink-drawn', 0, counted([[0, 0.5], [1, 0.5]]))];
    canvas.getContext = (() => ({ setTransform() {}, clearRect() {}, beginPath() {}, moveTo() {}, lineTo() {}, stroke() {} })) as unknown as HTMLCanvasElement['getContext'];
    renderInk(body, canvas, drawn, { now: () => 0, later: () => {} });
    reads = 0;
    expect(hitTestInk(body, drawn, canvas, 250, 125)?.id).toBe('ink-drawn');
    expect(reads).toBe(0);
    // Redrawing (a scroll, a resize, a new drawing stopping the last) reads none again either.
    const drawing = { now: () => 0, later: (step: () => void) => step() };
    renderInk(body, canvas, list, drawing);
    renderInk(body, canvas, list, drawing);
    expect(reads).toBe(0);
  });

  it('looks up no block of the body when the list holds no stroke (a redraw follows every scroll)', () => {
    const { body, canvas } = page();
    canvas.getContext = (() => ({ setTransform() {}, clearRect() {}, beginPath() {}, moveTo() {}, lineTo() {}, stroke() {} })) as unknown as HTMLCanvasElement['getContext'];
    let lookups = 0;
    const all = body.querySelectorAll.bind(body);
    body.querySelectorAll = ((selector: string) => (lookups++, all(selector))) as typeof body.querySelectorAll;
    const highlight = { id: 'ann-1', type: 'highlight', text: 'a', note: '', color: 'yellow', createdAt: 1, updatedAt: 1 };
    expect(renderInk(body, canvas, [highlight], { now: () => 0, later: () => {} })).toBe(0);
    expect(lookups).toBe(0);
    // With a stroke, its block is looked up and it is drawn.
    expect(renderInk(body, canvas, [highlight, stroke('ink-1', 0, [[0, 0.5], [1, 0.5]])], { now: () => 0, later: () => {} })).toBe(1);
    expect(lookups).toBe(1);
  });
});

describe('drawing a stroke', () => {
  /** A context that records each path as the list of its points. */
  function recorder() {
    const paths: Point[][] = [];
    let current: Point[] = [];
    const ctx = {
      beginPath: () => (current = []),
      moveTo: (x: number, y: number) => current.push([x, y]),
      lineTo: (x: number, y: number) => current.push([x, y]),
      stroke: () => paths.push(current),
    } as unknown as CanvasRenderingContext2D;
    return { ctx, paths };
  }

  it('a long stroke goes out as short paths that join end to end and leave out no visible point', () => {
    // A zigzag of 20,000 points far apart: nothing can be thinned away.
    const points: Point[] = Array.from({ length: 20_000 }, (_, i) => [i % 2 === 0 ? 0 : 700, i * 0.003]);
    const { ctx, paths } = recorder();
    strokePath(ctx, points, '#000', 3);
    expect(paths.length).toBe(Math.ceil((points.length - 1) / PATH_SEGMENTS));
    expect(Math.max(...paths.map((p) => p.length))).toBe(PATH_SEGMENTS + 1);
    for (let i = 1; i < paths.length; i++) expect(paths[i][0]).toEqual(paths[i - 1].at(-1));
    expect(paths.flatMap((p, i) => (i === 0 ? p : p.slice(1)))).toEqual(points);
  });

  it('points closer than half a pixel are dropped; a tap still draws a dot', () => {
    const dense: Point[] = Array.from({ length: 10_001 }, (_, i) => [i * 0.01, 5]);
    const { ctx, paths } = recorder();
    strokePath(ctx, dense, '#000', 3);
    expect(paths.flat().length).toBe(201);
    expect(paths.flat().at(-1)).toEqual([100, 5]);
    const tap = recorder();
    strokePath(tap.ctx, [[4, 4], [4, 4]], '#000', 3);
    expect(tap.paths).toEqual([[[4, 4], [4, 4]]]);
  });
});

describe('clearing the canvas', () => {
  it('with no document shown, clears the whole bitmap without asking for the layout', () => {
    const cleared: number[][] = [];
    const ctx = {
      setTransform: () => {},
      clearRect: (...r: number[]) => cleared.push(r),
    };
    const canvas = {
      width: 1600,
      height: 900,
      getContext: () => ctx,
      getBoundingClientRect: () => {
        throw new Error('layout read');
      },
    } as unknown as HTMLCanvasElement;
    expect(renderInk(null, canvas, [])).toBe(0);
    expect(cleared).toEqual([[0, 0, 1600, 900]]);
    expect([canvas.width, canvas.height]).toEqual([1600, 900]);
  });

  it('clears a blank canvas once: with no stroke to draw it is left as it is, without asking for the layout, until something is drawn on it', () => {
    const { body, canvas } = page();
    const cleared: number[][] = [];
    const ctx = { setTransform() {}, clearRect: (...r: number[]) => cleared.push(r), beginPath() {}, moveTo() {}, lineTo() {}, stroke() {} };
    canvas.getContext = (() => ctx) as unknown as HTMLCanvasElement['getContext'];
    let reads = 0;
    const box = canvas.getBoundingClientRect.bind(canvas);
    canvas.getBoundingClientRect = () => (reads++, box());
    const ink = { id: 'ink-1', type: 'ink', anchorLine: 0, points: [[0, 0.5], [1, 0.5]], color: 'blue', width: 3, createdAt: 1, updatedAt: 1 };
    const highlight = { id: 'ann-1', type: 'highlight', text: 'a', note: '', color: 'yellow', createdAt: 1, updatedAt: 1 };
    const pacing = { now: () => 0, later: () => {} };
    // Each: what is drawn (a list, or a stroke while the pen moves), whether the canvas is
    // cleared (and its layout read) for it, and whether it is shown after it (a blank one is not
    // painted).
    const steps: [string, () => void, boolean, boolean][] = [
      ['a first redraw', () => renderInk(body, canvas, [], pacing), true, false],
      ['a redraw of a blank canvas', () => renderInk(body, canvas, [highlight], pacing), false, false],
      ['with no document shown', () => renderInk(null, canvas, [], pacing), false, false],
      ['a stroke', () => renderInk(body, canvas, [ink], pacing), true, true],
      ['its removal', () => renderInk(body, canvas, [], pacing), true, false],
      ['then nothing again', () => renderInk(body, canvas, [], pacing), false, false],
      ['a stroke without a block', () => renderInk(body, canvas, [{ ...ink, anchorLine: 4 }], pacing), true, false],
      ['then nothing', () => renderInk(body, canvas, [], pacing), false, false],
      ['a stroke while the pen moves', () => liveInkContext(canvas), false, true],
      ['a redraw after it', () => renderInk(body, canvas, [], pacing), true, false],
    ];
    for (const [name, step, clears, shown] of steps) {
      const [clearsBefore, readsBefore] = [cleared.length, reads];
      step();
      const read = reads - readsBefore > 0;
      expect([name, cleared.length - clearsBefore > 0, read, canvas.style.visibility !== 'hidden']).toEqual([name, clears, clears || name === 'a stroke while the pen moves', shown]);
    }
  });
});

describe('drawing the strokes of a list', () => {
  /** A canvas whose context records its paths, and a clock that moves one step per reading. */
  function drawingPage() {
    const { body, canvas } = page();
    const paths: Point[][] = [];
    let current: Point[] = [];
    const ctx = {
      setTransform: () => {},
      clearRect: () => paths.splice(0),
      beginPath: () => (current = []),
      moveTo: (x: number, y: number) => current.push([x, y]),
      lineTo: (x: number, y: number) => current.push([x, y]),
      stroke: () => paths.push(current),
    };
    canvas.getContext = (() => ctx) as unknown as HTMLCanvasElement['getContext'];
    let clock = 0;
    const queued: (() => void)[] = [];
    const pacing = { now: () => clock++, later: (step: () => void) => void queued.push(step) };
    return { body, canvas, paths, pacing, queued };
  }
  const stroke = (id: string, points: unknown, anchorLine = 0) => ({ id, type: 'ink', anchorLine, points, color: 'blue', width: 3, createdAt: 1, updatedAt: 1 });

  it('draws a huge stroke in slices of bounded work, ending with what drawing it at once gives', () => {
    const { body, canvas, paths, pacing, queued } = drawingPage();
    const points = Array.from({ length: 50_000 }, (_, i) => [i % 2, i / 50_000]);
    const list = [stroke('ink-1', points), stroke('ink-2', [[0.5, 0.5]], 9), stroke('ink-3', [[0.1, 0.1], [0.2, 0.2]], 3)];
    expect(renderInk(body, canvas, list, pacing)).toBe(2);
    expect(list.map((r) => (r as { invalid?: boolean }).invalid)).toEqual([false, true, false]);
    // The first slice stopped after a bounded number of steps and left the rest for later.
    expect(queued).toHaveLength(1);
    expect(paths.length).toBeLessThanOrEqual(INK_SLICE_MS);
    let slices = 1;
    while (queued.length > 0) {
      queued.shift()!();
      slices++;
    }
    expect(slices).toBeGreaterThan(20);
    const whole: Point[][] = [];
    const recorder = { beginPath: () => whole.push([]), moveTo: (x: number, y: number) => whole.at(-1)!.push([x, y]), lineTo: (x: number, y: number) => whole.at(-1)!.push([x, y]), stroke: () => {} };
    // Line 0's block at (50, 100) in a canvas at (0, 50); line 3's is the list, the first block of that line.
    const box = { left: 50, top: 50, width: 400, height: 50 };
    strokePath(recorder as unknown as CanvasRenderingContext2D, points.map(([x, y]) => [box.left + x * box.width, box.top + y * box.height] as Point), '#000', 3);
    strokePath(recorder as unknown as CanvasRenderingContext2D, [[50 + 0.1 * 400, 150 + 0.1 * 60], [50 + 0.2 * 400, 150 + 0.2 * 60]] as Point[], '#000', 3);
    expect(paths.length).toBe(whole.length);
    expect(JSON.stringify(paths) === JSON.stringify(whole)).toBe(true);
  });

  it('packed points draw and hit as the points they were read from', () => {
    const points = [[0.1, 0.1], 'x', [0.2, null], ...Array.from({ length: 3000 }, (_, i) => [(i % 50) / 50, i / 3000]), [0.9, 0.9]];
    const strokes = [stroke('ink-1', points), stroke('ink-2', [[0.5, 0.5]], 3), stroke('ink-3', [[0.3, 0.3], [0.6, 0.6]], 9)];
    const packed = strokes.map((r) => ({ ...r, points: new PackedPoints(buildStrokeIndex(r.points as unknown[]), JSON.stringify(r.points)) }));
    const drawn = (list: unknown[]) => {
      const { body, canvas, paths, pacing, queued } = drawingPage();
      renderInk(body, canvas, list, pacing);
      while (queued.length > 0) queued.shift()!();
      const clicks = Array.from({ length: 200 }, (_, i) => hitTestInk(body, list, canvas, 40 + (i % 20) * 22, 95 + Math.floor(i / 20) * 18)?.id ?? null);
      return { paths: JSON.stringify(paths), clicks, invalid: list.map((r) => (r as { invalid?: boolean }).invalid) };
    };
    const fromPoints = drawn(strokes);
    expect(fromPoints.clicks.filter((id) => id !== null).length).toBeGreaterThan(10);
    expect(drawn(packed)).toEqual(fromPoints);
    expect(packed.map((r) => normaliseStroke(r.points))).toEqual(strokes.map((r) => normaliseStroke(r.points)));
  });

  it('a new drawing stops the one under way', () => {
    const { body, canvas, paths, pacing, queued } = drawingPage();
    renderInk(body, canvas, [stroke('ink-1', Array.from({ length: 50_000 }, (_, i) => [i % 2, i / 50_000]))], pacing);
    expect(queued).toHaveLength(1);
    renderInk(body, canvas, [stroke('ink-2', [[0, 0], [1, 1]])], pacing);
    expect(paths).toEqual([[[50, 50], [450, 100]]]);
    for (const step of queued.splice(0)) step();
    expect(paths).toEqual([[[50, 50], [450, 100]]]);
  });
});
