// A stroke's index: its clean points in one flat array and the box of each run of points, made
// once per points array (in steps when drawing asks for it) and kept beside the record; and
// the hit test of the pointer over the strokes, which reads only the runs near the pointer.

import { isInkRecord, type AnyRecord, type RecordObject } from './records';
import { PackedPoints, type StrokeIndex } from './packedPoints';
import { blocksByLine, canvasOrigin, HIT_TOLERANCE, isPoint, mapPoint, segmentDistance, strokeBox, type Point } from './inkGeometry';

/** Segments per piece of a stroke's index. */
export const INDEX_PIECE = 256;

/** Points read between two chances to stop for now (reading a stroke's points, drawing it). */
export const POINTS_PER_STEP = 4096;

const strokeIndexes = new WeakMap<object, StrokeIndex>();

/** The clean points of a record's points in a flat array, read in steps of `POINTS_PER_STEP`; returns how many. */
function* cleanPointSteps(source: unknown[], xy: Float64Array): Generator<void, number> {
  let count = 0;
  for (let i = 0; i < source.length; i++) {
    const p = source[i];
    if (isPoint(p)) {
      xy[count * 2] = p[0];
      xy[count * 2 + 1] = p[1];
      count++;
    }
    if (i % POINTS_PER_STEP === POINTS_PER_STEP - 1) yield;
  }
  // A tap leaves a dot: its one point twice.
  if (count === 1) {
    xy[2] = xy[0];
    xy[3] = xy[1];
    count = 2;
  }
  return count;
}

function indexOf(source: unknown[], xy: Float64Array, count: number): StrokeIndex {
  const pieces = Math.max(0, Math.ceil((count - 1) / INDEX_PIECE));
  const boxes = new Float64Array(pieces * 4);
  for (let piece = 0; piece < pieces; piece++) {
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    const last = Math.min((piece + 1) * INDEX_PIECE, count - 1);
    for (let i = piece * INDEX_PIECE; i <= last; i++) {
      const x = xy[i * 2];
      const y = xy[i * 2 + 1];
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
    boxes[piece * 4] = minX;
    boxes[piece * 4 + 1] = minY;
    boxes[piece * 4 + 2] = maxX;
    boxes[piece * 4 + 3] = maxY;
  }
  const index = { length: source.length, count, xy, boxes };
  strokeIndexes.set(source, index);
  return index;
}

/** The index made for a record's points, when it still fits them (their number is the same); a packed stroke's own. */
export function knownIndex(source: unknown): StrokeIndex | null {
  if (source instanceof PackedPoints) return source.index;
  if (!Array.isArray(source)) return null;
  const known = strokeIndexes.get(source);
  return known && known.length === source.length ? known : null;
}

/** Reads a record's points into a new index, in steps (see `cleanPointSteps`). */
export function* indexSteps(source: unknown[]): Generator<void, StrokeIndex> {
  const xy = new Float64Array(Math.max(2, source.length) * 2);
  const count = yield* cleanPointSteps(source, xy);
  return indexOf(source, xy, count);
}

/** The index of a record's points, made on first use (or again when their number changed). */
function strokeIndex(source: unknown): StrokeIndex | null {
  const known = knownIndex(source);
  if (known) return known;
  return Array.isArray(source) ? buildStrokeIndex(source) : null;
}

/** Reads a record's points into a new index at once. */
export function buildStrokeIndex(source: unknown[]): StrokeIndex {
  const steps = indexSteps(source);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** Distance from p to a box (0 inside it). */
function boxDistance(p: Point, left: number, top: number, right: number, bottom: number): number {
  const dx = p[0] < left ? left - p[0] : p[0] > right ? p[0] - right : 0;
  const dy = p[1] < top ? top - p[1] : p[1] > bottom ? p[1] - bottom : 0;
  return Math.hypot(dx, dy);
}

// A piece's box is widened by this much before it is left out: the distance to a segment,
// computed through its projection, may come out a rounding error below the box's.
const BOX_SLACK = 1e-6;

/**
 * The stroke under the viewport point (x, y) within the tolerance, or null: the nearest one
 * (the first on ties), as `nearestStroke(mapStrokes(…))` finds it. Each stroke's `invalid` is
 * set. Only the pieces of a stroke whose box lies within the tolerance (and nearer than the
 * best so far) are read, so a click on a page of long strokes costs little.
 */
export function hitTestInk(
  body: HTMLElement,
  list: readonly AnyRecord[],
  canvas: HTMLCanvasElement,
  x: number,
  y: number,
  tolerance = HIT_TOLERANCE,
): RecordObject | null {
  const origin = canvasOrigin(canvas);
  const p: Point = [x - origin.left, y - origin.top];
  const blocks = blocksByLine(body);
  let best: RecordObject | null = null;
  let bestDistance = Infinity;
  for (const record of list) {
    if (!isInkRecord(record)) continue;
    const box = strokeBox(blocks, record.anchorLine);
    record.invalid = box === null;
    const index = box ? strokeIndex(record.points) : null;
    if (!box || !index) continue;
    const { xy, count, boxes } = index;
    const pointAt = (i: number): Point => mapPoint([xy[i * 2], xy[i * 2 + 1]], box, origin);
    for (let piece = 0; piece * 4 < boxes.length; piece++) {
      const [left, top] = mapPoint([boxes[piece * 4], boxes[piece * 4 + 1]], box, origin);
      const [right, bottom] = mapPoint([boxes[piece * 4 + 2], boxes[piece * 4 + 3]], box, origin);
      const near = boxDistance(p, left, top, right, bottom) - BOX_SLACK;
      if (near > tolerance || near >= bestDistance) continue;
      const last = Math.min((piece + 1) * INDEX_PIECE, count - 1);
      let a = pointAt(piece * INDEX_PIECE);
      for (let i = piece * INDEX_PIECE; i < last; i++) {
        const b = pointAt(i + 1);
        const d = segmentDistance(p, a, b);
        if (d < bestDistance) {
          bestDistance = d;
          best = record;
        }
        a = b;
      }
    }
  }
  return bestDistance <= tolerance ? best : null;
}
