// The diagram editor's pure rules: which control groups a selection enables, the style
// steps (font size, bold/italic bits, rotation, line type of new edges), distribution and
// the place of a newly inserted shape.

import type { StyleObject } from './codec';

export const GRID = 10;
export const WRITE_BACK_MS = 400;
export const ZOOM_STEP = 1.1;
export const FONT_MIN = 10;
export const FONT_MAX = 32;
export const FONT_DEFAULT = 14;
export const INSERT_GAP = 40;

export type GroupId = 'fill' | 'stroke' | 'font' | 'line' | 'align' | 'distribute' | 'layer' | 'size' | 'text' | 'rotate';

/** Which footer groups a selection of `vertices` vertices and `edges` edges enables. */
export function enabledGroups(vertices: number, edges: number): Record<GroupId, boolean> {
  const oneVertex = vertices === 1 && edges === 0;
  return {
    fill: oneVertex,
    stroke: oneVertex,
    font: oneVertex,
    line: edges === 1 && vertices === 0,
    align: vertices > 1,
    distribute: vertices > 2,
    layer: vertices + edges > 0,
    size: vertices > 1,
    text: vertices === 2 && edges === 0,
    rotate: oneVertex,
  };
}

const numberOf = (v: unknown, fallback: number) => {
  const n = typeof v === 'number' ? v : parseFloat(String(v ?? ''));
  return Number.isFinite(n) ? n : fallback;
};

export function fontSizeOf(style: StyleObject): number {
  return numberOf(style.fontSize, FONT_DEFAULT);
}

/** "A-" / "A+": one step from the current size, within 10–32. */
export function steppedFontSize(style: StyleObject, delta: 1 | -1): number {
  return Math.min(FONT_MAX, Math.max(FONT_MIN, fontSizeOf(style) + delta));
}

/** "B" (bit 1) / "I" (bit 2) toggled; null when the result is 0 (the key goes). */
export function toggledFontStyle(style: StyleObject, bit: 1 | 2): number | null {
  const next = numberOf(style.fontStyle, 0) ^ bit;
  return next === 0 ? null : next;
}

/** The rotation after a quarter turn; null for 0 (the key goes). */
export function rotated(style: StyleObject, delta: 90 | -90): number | null {
  const next = (((numberOf(style.rotation, 0) + delta) % 360) + 360) % 360;
  return next === 0 ? null : next;
}

export type LineType = 'orthogonal' | 'straight' | 'curved';
export const LINE_TYPES: readonly { value: LineType; label: string }[] = [
  { value: 'orthogonal', label: '折线' },
  { value: 'straight', label: '直线' },
  { value: 'curved', label: '曲线' },
];

/** A new edge's style for the chosen line type. */
export function edgeStyleFor(style: StyleObject, type: LineType): StyleObject {
  const next: StyleObject = { ...style };
  delete next.curved;
  next.edgeStyle = type === 'orthogonal' ? 'orthogonalEdgeStyle' : 'none';
  if (type === 'curved') next.curved = 1;
  return next;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * Evenly spread boxes along x ("横向") or y ("纵向"): sorted, from the first one's start to
 * the last one's end, with equal gaps; positions rounded. Answers the new start of each box
 * in the input order; null for fewer than three.
 */
export function distribute(boxes: readonly Box[], axis: 'x' | 'y'): number[] | null {
  if (boxes.length < 3) return null;
  const size = axis === 'x' ? 'width' : 'height';
  const order = boxes.map((b, i) => ({ b, i })).sort((p, q) => p.b[axis] - q.b[axis]);
  const first = order[0].b;
  const last = order[order.length - 1].b;
  const span = last[axis] + last[size] - first[axis];
  const total = boxes.reduce((sum, b) => sum + b[size], 0);
  const gap = (span - total) / (boxes.length - 1);
  const out = new Array<number>(boxes.length);
  let at = first[axis];
  for (const { b, i } of order) {
    out[i] = Math.round(at);
    at += b[size] + gap;
  }
  return out;
}

/** Where a new shape goes: (40, 40) on an empty diagram, else right of everything, at the top. */
export function insertPosition(vertices: readonly Box[]): { x: number; y: number } {
  if (vertices.length === 0) return { x: INSERT_GAP, y: INSERT_GAP };
  const right = Math.max(...vertices.map((v) => v.x + v.width));
  const top = Math.min(...vertices.map((v) => v.y));
  const snap = (n: number) => Math.round(n / GRID) * GRID;
  return { x: snap(right + INSERT_GAP), y: snap(top) };
}

export const SHAPES = [
  { key: 'rect', label: '矩形', base: null, width: 140, height: 60 },
  { key: 'rounded', label: '圆角矩形', base: 'rounded', width: 140, height: 60 },
  { key: 'ellipse', label: '圆形', base: 'ellipse', width: 100, height: 100 },
  { key: 'rhombus', label: '菱形', base: 'rhombus', width: 140, height: 70 },
  { key: 'text', label: '文本', base: null, width: 140, height: 40 },
] as const;
export type ShapeKey = (typeof SHAPES)[number]['key'];

/** A selected vertex turned into the shape. */
export function reshaped(style: StyleObject, shape: ShapeKey): StyleObject {
  const info = SHAPES.find((s) => s.key === shape)!;
  const next: StyleObject = { ...style };
  const names = (style.baseStyleNames ?? []).filter((n) => !SHAPES.some((s) => s.base === n));
  if (info.base) names.unshift(info.base);
  next.baseStyleNames = names.length ? names : undefined;
  if (!next.baseStyleNames) delete next.baseStyleNames;
  if (shape !== 'rounded') delete next.rounded;
  if (shape === 'text') {
    next.fillColor = 'none';
    next.strokeColor = 'none';
  }
  return next;
}

/** The style of a new shape. */
export function newShapeStyle(shape: ShapeKey): StyleObject {
  const info = SHAPES.find((s) => s.key === shape)!;
  const style: StyleObject = { whiteSpace: 'wrap', html: 1 };
  if (info.base) style.baseStyleNames = [info.base];
  if (shape === 'text') {
    style.fillColor = 'none';
    style.strokeColor = 'none';
  }
  return style;
}

export const FILL_SWATCHES = ['#dae8fc', '#d5e8d4', '#ffe6cc', '#fff2cc', '#f8cecc', '#e1d5e7', '#d6b656', '#82b366', '#9673a6', '#b85450', '#ffffff', '#f5f5f5'];
export const STROKE_SWATCHES = ['#6c8ebf', '#82b366', '#d79b00', '#b85450', '#9673a6', '#d6b656', '#666666', '#000000'];
export const ARROWS = [
  { value: '', label: '跟随默认' },
  { value: 'none', label: '无' },
  { value: 'classic', label: '经典' },
  { value: 'open', label: '开放' },
  { value: 'diamond', label: '菱形' },
  { value: 'oval', label: '椭圆' },
];

/** Compares colours as the swatches mark them: trimmed, without regard to case. */
export const sameColor = (a: unknown, b: string) => typeof a === 'string' && a.trim().toLowerCase() === b.toLowerCase();
