// Reading sizes: the steps of font size, column width, line height and outline font size, the
// linked zoom, the status bar's range, the zoom indicator's text and the per-document summary.

import type { DocEntry } from '$lib/prefs/docPrefs';

export const FONT_MIN = 10;
export const FONT_MAX = 32;
export const WIDTH_MIN = 480;
export const WIDTH_MAX = 1600;
export const TOC_MIN = 11;
export const TOC_MAX = 23;
export const WIDTH_STEP = 60;
/** Column width per pixel of font size in the linked zoom (800 / 16). */
export const LINKED_ZOOM_RATIO = 50;
export const LINE_HEIGHT_STEPS = [1.2, 1.6, 1.8, 2.1, 2.5];
export const DEFAULT_SIZES = { fontSize: 16, contentWidth: 800, lineHeight: 1.6, tocFontSize: 13 };

export const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));

export interface Sizes {
  fontSize: number;
  contentWidth: number;
  lineHeight: number;
  tocFontSize: number;
}

/** The CSS variables of the reading sizes. */
export function sizeVariables(s: Sizes): [string, string][] {
  return [
    ['--content-font-size', `${s.fontSize}px`],
    ['--content-max-width', `${s.contentWidth}px`],
    ['--content-line-height', String(s.lineHeight)],
    ['--toc-font-size', `${s.tocFontSize}px`],
  ];
}

/** The next line-height step up or down (more than 0.01 away), or null when there is none. */
export function nextLineHeight(current: number | undefined, direction: 1 | -1): number | null {
  const from = typeof current === 'number' && Number.isFinite(current) ? current : DEFAULT_SIZES.lineHeight;
  if (direction > 0) return LINE_HEIGHT_STEPS.find((v) => v > from + 0.01) ?? null;
  return [...LINE_HEIGHT_STEPS].reverse().find((v) => v < from - 0.01) ?? null;
}

/** Font size and width of a linked zoom step, or null when both are at the end already. */
export function linkedZoom(fontSize: number, contentWidth: number, direction: 1 | -1): { fontSize: number; contentWidth: number } | null {
  if (direction > 0 && fontSize >= FONT_MAX && contentWidth >= WIDTH_MAX) return null;
  if (direction < 0 && fontSize <= FONT_MIN && contentWidth <= WIDTH_MIN) return null;
  return {
    fontSize: clamp(fontSize + direction, FONT_MIN, FONT_MAX),
    contentWidth: clamp(contentWidth + direction * LINKED_ZOOM_RATIO, WIDTH_MIN, WIDTH_MAX),
  };
}

/** The status bar's range: the width follows the font size from the pair remembered at the drag's start. */
export function sliderZoom(
  value: number,
  current: number,
  start: { fontSize: number; contentWidth: number },
): { fontSize: number; contentWidth: number } {
  const fontSize = clamp(Number.isFinite(value) ? Math.round(value) : current, FONT_MIN, FONT_MAX);
  return {
    fontSize,
    contentWidth: clamp(start.contentWidth + (fontSize - start.fontSize) * LINKED_ZOOM_RATIO, WIDTH_MIN, WIDTH_MAX),
  };
}

/** The range's fill in per cent and the displayed percentage. */
export function sliderDisplay(fontSize: number): { fill: number; percent: number } {
  return { fill: ((fontSize - FONT_MIN) / (FONT_MAX - FONT_MIN)) * 100, percent: Math.round((fontSize / 16) * 100) };
}

export interface ZoomRecord {
  kind: 'content' | 'toc';
  fontSize: number;
  contentWidth: number;
  tocFontSize?: number;
}

export function zoomIndicatorText(r: ZoomRecord): string {
  if (r.kind === 'toc') return `大纲字号 ${r.tocFontSize}px`;
  const base = `字号 ${r.fontSize}px · 栏宽 ${r.contentWidth}px`;
  return r.tocFontSize === undefined ? base : `${base} · 大纲 ${r.tocFontSize}px`;
}

/** A per-document entry in words, "—" when it holds nothing. */
export function docEntrySummary(entry: DocEntry | undefined): string {
  if (!entry) return '—';
  const parts: string[] = [];
  if (entry.fontSize !== undefined) parts.push(`字号 ${entry.fontSize}px`);
  if (entry.contentWidth !== undefined) parts.push(`栏宽 ${entry.contentWidth}px`);
  if (entry.lineHeight !== undefined) parts.push(`行距 ${entry.lineHeight}`);
  if (entry.tocFontSize !== undefined) parts.push(`大纲字号 ${entry.tocFontSize}px`);
  return parts.length ? parts.join(' · ') : '—';
}
