// Ink strokes as geometry: points are fractions of their anchor block's box, so a stroke
// follows its block when the layout changes. Here: point clean-up and thinning, distances, the
// anchor block of a line or of a pointer, the mapping onto the canvas and culling. A stroke's
// index and the hit test over it are `inkIndex.ts`; drawing on the canvas is `inkDrawing.ts`.

import { isInkRecord, type AnyRecord, type RecordObject } from './records';
import { PackedPoints } from './packedPoints';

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

export const isPoint = (p: unknown): p is Point =>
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

/** A box (its corners) lies wholly more than `margin` outside a canvas of that size. */
export function boxCulled(minX: number, minY: number, maxX: number, maxY: number, width: number, height: number, margin = CULL_MARGIN): boolean {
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

/** The canvas's viewport box. */
export function canvasOrigin(canvas: HTMLCanvasElement): { left: number; top: number; width: number; height: number } {
  const r = canvas.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** The first block of each line (`data-src-start`), looked up once however many strokes there are. */
export function blocksByLine(body: HTMLElement): Map<number, Element> {
  const blocks = new Map<number, Element>();
  for (const el of body.querySelectorAll('[data-src-start]')) {
    const line = Number(el.getAttribute('data-src-start'));
    if (!blocks.has(line)) blocks.set(line, el);
  }
  return blocks;
}

/** The box of the block a stroke anchors to, null when no block starts at its line or the box is empty. */
export function strokeBox(blocks: Map<number, Element>, line: unknown): Box | null {
  const el = typeof line === 'number' && Number.isFinite(line) ? blocks.get(line) : undefined;
  const box = el ? boxOf(el) : null;
  return box && box.width > 0 && box.height > 0 ? box : null;
}
