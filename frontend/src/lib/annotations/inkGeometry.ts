// Ink strokes as geometry: points are fractions of their anchor block's box, so a stroke
// follows its block when the layout changes. Here: point clean-up and thinning, the anchor
// block of a line or of a pointer, the mapping onto the canvas, drawing and hit testing.

import { inkColor, isInkRecord, strokeWidthOf, type AnyRecord, type RecordObject } from './records';
import { PackedPoints, type StrokeIndex } from './packedPoints';

export type Point = [number, number];
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const SIMPLIFY_TOLERANCE = 0.004;
export const HIT_TOLERANCE = 6;
export const CULL_MARGIN = 16;
export const PEN_WIDTHS = [2, 3, 5] as const;

const isPoint = (p: unknown): p is Point =>
  Array.isArray(p) && p.length === 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]) && typeof p[0] === 'number' && typeof p[1] === 'number';

/** The points that are pairs of finite numbers; a single point is doubled so that a tap leaves a dot. */
export function normaliseStroke(points: unknown): Point[] {
  if (points instanceof PackedPoints) {
    const { xy, count } = points.index;
    return Array.from({ length: count }, (_, i) => [xy[i * 2], xy[i * 2 + 1]] as Point);
  }
  if (!Array.isArray(points)) return [];
  const kept = points.filter(isPoint).map((p) => [p[0], p[1]] as Point);
  return kept.length === 1 ? [kept[0], [kept[0][0], kept[0][1]]] : kept;
}

const distance = (a: Point, b: Point) => Math.hypot(a[0] - b[0], a[1] - b[1]);

/** Keeps the first point, each inner point at least `tolerance` from the last kept one, and the last point. */
export function simplifyStroke(points: unknown, tolerance = SIMPLIFY_TOLERANCE): Point[] {
  const clean = normaliseStroke(points);
  if (clean.length <= 2) return clean;
  const kept: Point[] = [clean[0]];
  for (let i = 1; i < clean.length - 1; i++) {
    if (distance(clean[i], kept[kept.length - 1]) >= tolerance) kept.push(clean[i]);
  }
  kept.push(clean[clean.length - 1]);
  return kept;
}

/** Distance from p to the segment a–b (projection clamped; a zero-length segment measures to its point). */
export function segmentDistance(p: Point, a: Point, b: Point): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const length2 = dx * dx + dy * dy;
  if (length2 === 0) return distance(p, a);
  const t = Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length2));
  return distance(p, [a[0] + t * dx, a[1] + t * dy]);
}

const boxOf = (el: Element): Box => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
};

/** The first element of the body whose `data-src-start` equals the line. */
function blockAt(body: HTMLElement, line: number): Element | null {
  for (const el of body.querySelectorAll('[data-src-start]')) {
    if (Number(el.getAttribute('data-src-start')) === line) return el;
  }
  return null;
}

/** The viewport box of the block starting at `line`, or null when there is none or it is empty. */
export function anchorBox(body: HTMLElement, line: unknown): Box | null {
  if (typeof line !== 'number' || !Number.isFinite(line)) return null;
  const el = blockAt(body, line);
  if (!el) return null;
  const box = boxOf(el);
  return box.width > 0 && box.height > 0 ? box : null;
}

/**
 * The block a stroke starting at viewport height y (over `target`) anchors to: the outermost block under the
 * pointer, else the nearest block vertically (first in document order on ties). A block with
 * an empty box or a `data-src-start` that is not a number is refused.
 */
export function anchorBlockAt(body: HTMLElement, y: number, target: Element | null): { line: number; box: Box } | null {
  let chosen: Element | null = null;
  for (let el = target; el && el !== body; el = el.parentElement) {
    if (el.hasAttribute('data-src-start')) chosen = el;
  }
  if (chosen && !body.contains(chosen)) chosen = null;
  if (!chosen) {
    let best = Infinity;
    for (const el of body.querySelectorAll('[data-src-start]')) {
      const r = el.getBoundingClientRect();
      if (r.height <= 0) continue;
      const gap = y < r.top ? r.top - y : y > r.bottom ? y - r.bottom : 0;
      if (gap < best) {
        best = gap;
        chosen = el;
      }
    }
  }
  if (!chosen) return null;
  const text = chosen.getAttribute('data-src-start') ?? '';
  const line = text.trim() === '' ? NaN : Number(text);
  const box = boxOf(chosen);
  if (!Number.isFinite(line) || box.width <= 0 || box.height <= 0) return null;
  return { line, box };
}

/** A point of a stroke in the coordinates of a canvas whose viewport box starts at `origin`. */
export function mapPoint(point: Point, block: Box, origin: { left: number; top: number }): Point {
  return [block.left - origin.left + point[0] * block.width, block.top - origin.top + point[1] * block.height];
}

export interface MappedStroke {
  record: RecordObject;
  points: Point[];
}

/**
 * Every ink record with an anchor box, its points mapped onto the canvas. Sets each stroke's
 * `invalid` (no block starts at its line); records whose fields are of the wrong kind are skipped.
 */
export function mapStrokes(body: HTMLElement, list: readonly AnyRecord[], origin: { left: number; top: number }): MappedStroke[] {
  const mapped: MappedStroke[] = [];
  for (const record of list) {
    if (!isInkRecord(record)) continue;
    const box = anchorBox(body, record.anchorLine);
    record.invalid = box === null;
    if (!box) continue;
    mapped.push({ record, points: normaliseStroke(record.points).map((p) => mapPoint(p, box, origin)) });
  }
  return mapped;
}

/** The stroke's bounding box lies wholly more than 16 px outside a canvas of that size. */
export function culled(points: Point[], width: number, height: number, margin = CULL_MARGIN): boolean {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const [x, y] of points) {
    minX = Math.min(minX, x);
    maxX = Math.max(maxX, x);
    minY = Math.min(minY, y);
    maxY = Math.max(maxY, y);
  }
  return boxCulled(minX, minY, maxX, maxY, width, height, margin);
}

function boxCulled(minX: number, minY: number, maxX: number, maxY: number, width: number, height: number, margin = CULL_MARGIN): boolean {
  return maxX < -margin || maxY < -margin || minX > width + margin || minY > height + margin;
}

/** The stroke nearest to the canvas point within the tolerance (the first on ties), or null. */
export function nearestStroke(strokes: MappedStroke[], p: Point, tolerance = HIT_TOLERANCE): RecordObject | null {
  let best: RecordObject | null = null;
  let bestDistance = Infinity;
  for (const { record, points } of strokes) {
    for (let i = 0; i + 1 < points.length; i++) {
      const d = segmentDistance(p, points[i], points[i + 1]);
      if (d < bestDistance) {
        bestDistance = d;
        best = record;
      }
    }
  }
  return bestDistance <= tolerance ? best : null;
}

function canvasOrigin(canvas: HTMLCanvasElement): { left: number; top: number; width: number; height: number } {
  const r = canvas.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** The first block of each line (`data-src-start`), looked up once however many strokes there are. */
function blocksByLine(body: HTMLElement): Map<number, Element> {
  const blocks = new Map<number, Element>();
  for (const el of body.querySelectorAll('[data-src-start]')) {
    const line = Number(el.getAttribute('data-src-start'));
    if (!blocks.has(line)) blocks.set(line, el);
  }
  return blocks;
}

/** The box of the block a stroke anchors to, null when no block starts at its line or the box is empty. */
function strokeBox(blocks: Map<number, Element>, line: unknown): Box | null {
  const el = typeof line === 'number' && Number.isFinite(line) ? blocks.get(line) : undefined;
  const box = el ? boxOf(el) : null;
  return box && box.width > 0 && box.height > 0 ? box : null;
}

/** Segments per piece of a stroke's index. */
export const INDEX_PIECE = 256;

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
function knownIndex(source: unknown): StrokeIndex | null {
  if (source instanceof PackedPoints) return source.index;
  if (!Array.isArray(source)) return null;
  const known = strokeIndexes.get(source);
  return known && known.length === source.length ? known : null;
}

/** Reads a record's points into a new index, in steps (see `cleanPointSteps`). */
function* indexSteps(source: unknown[]): Generator<void, StrokeIndex> {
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
/** Points read between two chances to stop drawing for now. */
const POINTS_PER_STEP = 4096;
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
 * Clears the canvas and draws every stroke of the list; returns how many strokes have an anchor.
 * Each stroke's `invalid` is set at once; the drawing runs in slices of at most `INK_SLICE_MS`,
 * the rest in later tasks, so that no stroke, however long, holds the page. A new drawing on
 * the same canvas stops the one under way.
 */
export function renderInk(body: HTMLElement | null, canvas: HTMLCanvasElement, list: readonly AnyRecord[], pacing: InkPacing = pagePacing): number {
  const previous = drawings.get(canvas);
  if (previous) previous.stopped = true;
  drawings.delete(canvas);
  if (!body) {
    // Nothing shown: the bitmap is cleared at the size it has, which needs no layout (the
    // page's first mount would otherwise lay out the whole page for an empty canvas).
    const ctx = canvas.getContext('2d');
    ctx?.setTransform(1, 0, 0, 1, 0, 0);
    ctx?.clearRect(0, 0, canvas.width, canvas.height);
    return 0;
  }
  const ctx = prepareCanvas(canvas);
  if (!ctx) return 0;
  const origin = canvasOrigin(canvas);
  ctx.clearRect(0, 0, origin.width, origin.height);
  const strokes: { record: RecordObject; box: Box }[] = [];
  const blocks = blocksByLine(body);
  for (const record of list) {
    if (!isInkRecord(record)) continue;
    const box = strokeBox(blocks, record.anchorLine);
    record.invalid = box === null;
    if (box) strokes.push({ record, box });
  }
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
