// Drawing ink on the window's canvas: the canvas sized to its box, each stroke as a chain of
// short paths with the points the screen cannot show left out, and every stroke of the list
// drawn in slices of a few milliseconds, a new drawing stopping the one under way.

import { inkColor, isInkRecord, strokeWidthOf, type AnyRecord, type RecordObject } from './records';
import type { StrokeIndex } from './packedPoints';
import { blocksByLine, boxCulled, canvasOrigin, normaliseStroke, strokeBox, type Box, type Point } from './inkGeometry';
import { indexSteps, knownIndex, POINTS_PER_STEP } from './inkIndex';

/** Sizes the canvas backing store to its CSS box times the pixel ratio (only when it differs); returns the context. */
export function prepareCanvas(canvas: HTMLCanvasElement, ratio = globalThis.devicePixelRatio || 1): CanvasRenderingContext2D | null {
  const { width, height } = canvasOrigin(canvas);
  const w = Math.max(1, Math.round(width) * ratio);
  const h = Math.max(1, Math.round(height) * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return ctx;
}

/** Canvas pixels below which a point adds nothing visible to a drawn stroke. */
export const DRAW_RESOLUTION = 0.5;
/** Segments per drawn path: the engine's stroker costs more than linear in a path's length. */
export const PATH_SEGMENTS = 256;
/** The longest drawing runs before the rest waits for a later task. */
export const INK_SLICE_MS = 8;

/**
 * Where a stroke's points go on the canvas: a point (x, y) of the flat array is drawn at
 * (left + x × width, top + y × height), as `mapPoint` places it.
 */
interface Placement {
  left: number;
  top: number;
  width: number;
  height: number;
}
const ON_CANVAS: Placement = { left: 0, top: 0, width: 1, height: 1 };

/**
 * Draws a stroke of clean points (flat, x and y in turn) in steps (one path, or a few thousand
 * points read, per step). Points closer than the screen can show to the last one kept are left
 * out (never the last point), and a long stroke goes out as a chain of short paths sharing their
 * end points, so drawing stays linear in the number of points. Each point is placed as it is
 * read, and only the points of the path being gathered are kept (a path is drawn whole within
 * one step): no step leaves thousands of objects, or a buffer the size of the stroke, to collect.
 */
function* strokeSteps(ctx: CanvasRenderingContext2D, xy: Float64Array, count: number, place: Placement, color: string, width: number): Generator<void> {
  if (count < 2) return;
  const path = new Float64Array((PATH_SEGMENTS + 1) * 2);
  path[0] = place.left + xy[0] * place.width;
  path[1] = place.top + xy[1] * place.height;
  let kept = 1;
  for (let i = 1; i < count; i++) {
    const x = place.left + xy[i * 2] * place.width;
    const y = place.top + xy[i * 2 + 1] * place.height;
    const last = i === count - 1;
    if (last || Math.hypot(x - path[kept * 2 - 2], y - path[kept * 2 - 1]) >= DRAW_RESOLUTION) {
      path[kept * 2] = x;
      path[kept * 2 + 1] = y;
      kept++;
      if (kept === PATH_SEGMENTS + 1 || last) {
        // Set again for every path: other drawing may run on the canvas between two steps.
        ctx.strokeStyle = color;
        ctx.lineWidth = width;
        ctx.lineCap = 'round';
        ctx.lineJoin = 'round';
        ctx.beginPath();
        ctx.moveTo(path[0], path[1]);
        for (let k = 1; k < kept; k++) ctx.lineTo(path[k * 2], path[k * 2 + 1]);
        ctx.stroke();
        // The next path starts where this one ended.
        path[0] = x;
        path[1] = y;
        kept = 1;
        yield;
        continue;
      }
    }
    if (i % POINTS_PER_STEP === 0) yield;
  }
}

/** Draws a stroke of canvas points at once (see `strokeSteps`). */
export function strokePath(ctx: CanvasRenderingContext2D, points: Point[], color: string, width: number): void {
  const clean = normaliseStroke(points);
  const xy = new Float64Array(clean.length * 2);
  clean.forEach(([x, y], i) => {
    xy[i * 2] = x;
    xy[i * 2 + 1] = y;
  });
  for (const _step of strokeSteps(ctx, xy, clean.length, ON_CANVAS, color, width));
}

/** How drawing waits: the clock, and how the rest runs in a later task. */
export interface InkPacing {
  now(): number;
  later(step: () => void): void;
}
const pagePacing: InkPacing = { now: () => performance.now(), later: (step) => void setTimeout(step, 0) };

/** The drawing under way on each canvas: a new one stops it. */
const drawings = new WeakMap<HTMLCanvasElement, { stopped: boolean }>();

/**
 * Every stroke drawn in steps. A stroke's points are read (a few thousand per step) once per
 * points array: that makes its index, from which later redraws and clicks read them.
 */
function* inkSteps(ctx: CanvasRenderingContext2D, strokes: { record: RecordObject; box: Box }[], origin: Box): Generator<void> {
  for (const { record, box } of strokes) {
    const points = record.points;
    const index = knownIndex(points) ?? (Array.isArray(points) ? yield* indexSteps(points) : null);
    if (!index || index.count < 2) continue;
    const place = { left: box.left - origin.left, top: box.top - origin.top, width: box.width, height: box.height };
    if (placedCulled(index, place, origin.width, origin.height)) continue;
    yield* strokeSteps(ctx, index.xy, index.count, place, inkColor(record.color), strokeWidthOf(record));
  }
}

/** `culled` for an indexed stroke placed on the canvas, from the boxes of its pieces (the placing keeps their order: its scale is positive). */
function placedCulled(index: StrokeIndex, place: Placement, width: number, height: number): boolean {
  const { boxes } = index;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (let piece = 0; piece * 4 < boxes.length; piece++) {
    minX = Math.min(minX, boxes[piece * 4]);
    minY = Math.min(minY, boxes[piece * 4 + 1]);
    maxX = Math.max(maxX, boxes[piece * 4 + 2]);
    maxY = Math.max(maxY, boxes[piece * 4 + 3]);
  }
  const left = place.left + minX * place.width;
  const top = place.top + minY * place.height;
  return boxCulled(left, top, place.left + maxX * place.width, place.top + maxY * place.height, width, height);
}

/**
 * Canvases that hold nothing drawn since they were last cleared (`renderInk` with no stroke to
 * draw): clearing one again changes nothing, and is left out.
 */
const blank = new WeakSet<HTMLCanvasElement>();

/**
 * Notes whether `canvas` is blank. A blank canvas is not painted (hidden, its box kept for the
 * sizes read from it): the engine paints the canvas laid over the whole reading area again with
 * every paint of what lies under it, even unchanged. Measured with a long paragraph going in a
 * frame at a time, its new lines below the view: 29 ms of the page's processor time a frame
 * with the blank canvas shown, 9–10 with it hidden.
 */
function noteBlank(canvas: HTMLCanvasElement, isBlank: boolean): void {
  if (isBlank) {
    blank.add(canvas);
    canvas.style?.setProperty('visibility', 'hidden');
  } else {
    blank.delete(canvas);
    canvas.style?.removeProperty('visibility');
  }
}

/**
 * The context to draw on `canvas` outside `renderInk` (a stroke while the pen moves). A blank
 * canvas may not have followed the layout since it was cleared: it is sized first.
 */
export function liveInkContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  const ctx = blank.has(canvas) ? prepareCanvas(canvas) : canvas.getContext('2d');
  noteBlank(canvas, false);
  return ctx;
}

/**
 * Clears the canvas and draws every stroke of the list; returns how many strokes have an anchor.
 * Each stroke's `invalid` is set at once; the drawing runs in slices of at most `INK_SLICE_MS`,
 * the rest in later tasks, so that no stroke, however long, holds the page. A new drawing on
 * the same canvas stops the one under way. A canvas that is blank already, with no stroke to
 * draw, is left as it is, without asking for the layout (a redraw follows every change of the
 * article's size: a long paragraph going in a frame at a time).
 */
export function renderInk(body: HTMLElement | null, canvas: HTMLCanvasElement, list: readonly AnyRecord[], pacing: InkPacing = pagePacing): number {
  const previous = drawings.get(canvas);
  if (previous) previous.stopped = true;
  drawings.delete(canvas);
  const inks = list.filter(isInkRecord);
  if (inks.length === 0 && blank.has(canvas)) return 0;
  if (!body) {
    // Nothing shown: the bitmap is cleared at the size it has, which needs no layout (the
    // page's first mount would otherwise lay out the whole page for an empty canvas).
    const ctx = canvas.getContext('2d');
    ctx?.setTransform(1, 0, 0, 1, 0, 0);
    ctx?.clearRect(0, 0, canvas.width, canvas.height);
    if (ctx) noteBlank(canvas, true);
    return 0;
  }
  const ctx = prepareCanvas(canvas);
  if (!ctx) return 0;
  const origin = canvasOrigin(canvas);
  ctx.clearRect(0, 0, origin.width, origin.height);
  const strokes: { record: RecordObject; box: Box }[] = [];
  // The body's blocks are looked up only when there are strokes: a redraw follows every scroll,
  // and a large article has tens of thousands of blocks.
  const blocks = inks.length > 0 ? blocksByLine(body) : new Map<number, Element>();
  for (const record of inks) {
    const box = strokeBox(blocks, record.anchorLine);
    record.invalid = box === null;
    if (box) strokes.push({ record, box });
  }
  noteBlank(canvas, strokes.length === 0);
  const drawing = { stopped: false };
  drawings.set(canvas, drawing);
  const steps = inkSteps(ctx, strokes, origin);
  const slice = () => {
    if (drawing.stopped) return;
    const started = pacing.now();
    while (!steps.next().done) {
      if (drawing.stopped) return;
      if (pacing.now() - started >= INK_SLICE_MS) {
        pacing.later(slice);
        return;
      }
    }
    drawings.delete(canvas);
  };
  slice();
  return strokes.length;
}
