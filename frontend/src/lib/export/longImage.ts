// The long image export: the rendered document as one tall PNG, drawn as the reading view
// shows it. A copy of the document (images inlined, reading-view controls left out) is
// planned in slices of at most 8192 device pixels, which are drawn by html2canvas in short
// bands onto one canvas, each band holding only the blocks that reach into it; the page gets
// a frame between bands, so it keeps answering, shows the progress and can cancel. The brand
// strip is painted below, and the PNG is written with `save_file_base64`.

import type { Palette } from '$lib/themes/palette';
import { brandText } from './brand';
import { isReadingChrome, stripReadingChrome } from './chrome';
import type { Html2Canvas } from './html2canvas';
import { imageResolverFor, inlineImages, type ImageReader } from './images';
import type { LongImageOptions } from './types';

export const SLICE_MAX_PX = 8192;
export const CANVAS_MAX_SIDE = 65535;
export const CANVAS_MAX_AREA = 268435456;
export const FOOTER_HEIGHT = 40;
export const LOWEST_SCALE = 0.25;

export const NO_CANVAS_TEXT = '无法创建画布';
/** The document cannot be drawn within the engine's canvas limits, even at the lowest scale. */
export const TOO_LONG_TEXT = '文档过长，无法导出为长图';

export interface Slice {
  top: number;
  height: number;
}
export interface SlicePlan {
  scale: number;
  slices: Slice[];
}

function withinLimits(width: number, height: number, scale: number): boolean {
  const w = Math.ceil(width * scale);
  const h = Math.ceil(height * scale);
  return w <= CANVAS_MAX_SIDE && h <= CANVAS_MAX_SIDE && w * h <= CANVAS_MAX_AREA;
}

/** The scale (halved until the final canvas fits, at most down to the lowest) and the slices. */
export function planSlices(width: number, height: number, requestedScale = 2): SlicePlan {
  let scale = requestedScale;
  while (scale > LOWEST_SCALE && !withinLimits(width, height, scale)) scale /= 2;
  const sliceHeight = Math.max(1, Math.floor(SLICE_MAX_PX / scale));
  const slices: Slice[] = [];
  for (let top = 0; top < height; top += sliceHeight) slices.push({ top, height: Math.min(sliceHeight, height - top) });
  return { scale, slices };
}

/** Whether a plan's final canvas is one the engine can draw on (past the limits it stays blank). */
export function planFits(width: number, height: number, plan: SlicePlan): boolean {
  return withinLimits(width, height, plan.scale);
}

/** Renders one slice of the document copy in a clipping wrapper that is removed afterwards. */
export async function renderSlice(
  render: Html2Canvas,
  copy: HTMLElement,
  slice: Slice,
  width: number,
  scale: number,
  background: string,
  doc: Document = document,
): Promise<HTMLCanvasElement> {
  const wrapper = doc.createElement('div');
  wrapper.style.cssText =
    `position:absolute;left:-99999px;top:0;width:${width}px;height:${slice.height}px;` + `overflow:hidden;background:${background};`;
  const shifted = copy.cloneNode(true) as HTMLElement;
  shifted.style.transform = `translateY(${-slice.top}px)`;
  shifted.style.transformOrigin = '0 0';
  wrapper.appendChild(shifted);
  doc.body.appendChild(wrapper);
  try {
    return await render(wrapper, {
      scale,
      backgroundColor: background,
      useCORS: true,
      logging: false,
      width,
      height: slice.height,
      // The renderer copies the whole page before drawing; only the wrapper is wanted, so
      // the rest of the application (its open documents among it) is left out of the copy.
      ignoreElements: (element: Element) => element.parentElement === doc.body && element !== wrapper,
    });
  } finally {
    wrapper.remove();
  }
}

// ---- bands: the slices drawn in short steps ----

/**
 * Height of one drawn band in device pixels. A block taller than a band is copied and parsed
 * again for every band it reaches into, so bands are as tall as the slices.
 */
export const BAND_MAX_PX = SLICE_MAX_PX;
/** Content may paint a little outside its block's box (descenders, shadows): bands take it along. */
const BAND_SLACK = 16;

/** A top-level block of the document: its border box (CSS px from the container's top) and top margin. */
export interface BlockBox {
  top: number;
  bottom: number;
  marginTop: number;
}

/** The bands of a plan: each slice cut into pieces of at most `BAND_MAX_PX` device pixels. */
export function planBands(plan: SlicePlan): Slice[] {
  const step = Math.max(1, Math.floor(BAND_MAX_PX / plan.scale));
  const bands: Slice[] = [];
  for (const slice of plan.slices) {
    for (let top = slice.top; top < slice.top + slice.height; top += step) {
      bands.push({ top, height: Math.min(step, slice.top + slice.height - top) });
    }
  }
  return bands;
}

/** The first and last block reaching into the band, or null when none does. */
export function blocksInBand(boxes: readonly BlockBox[], band: Slice): [number, number] | null {
  let first = -1;
  let last = -1;
  for (let i = 0; i < boxes.length; i++) {
    const box = boxes[i];
    if (box.bottom + BAND_SLACK > band.top && box.top - BAND_SLACK < band.top + band.height) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return first < 0 ? null : [first, last];
}

/**
 * The document copy for one band: the container's own element holding only the blocks that
 * reach into the band, after a spacer that puts the first of them exactly where it lies in
 * the document. Drawing a band then costs what its own blocks cost, not the whole document.
 */
export function bandCopy(shell: HTMLElement, blocks: readonly Element[], boxes: readonly BlockBox[], contentTop: number, band: Slice): HTMLElement {
  const part = shell.cloneNode(false) as HTMLElement;
  const range = blocksInBand(boxes, band);
  if (range) {
    const [first, last] = range;
    if (first > 0) {
      const spacer = part.ownerDocument.createElement('div');
      spacer.style.cssText = `height:${Math.max(0, boxes[first].top - contentTop - boxes[first].marginTop)}px;margin:0;padding:0;border:0`;
      part.appendChild(spacer);
    }
    for (let i = first; i <= last; i++) part.appendChild(blocks[i].cloneNode(true));
  }
  return part;
}

/** Where the container's blocks lie, read from its current layout (nothing is laid out again). */
function measureBlocks(container: HTMLElement, blocks: readonly Element[]): { boxes: BlockBox[]; contentTop: number } {
  const view = container.ownerDocument.defaultView;
  const origin = container.getBoundingClientRect().top;
  const own = view?.getComputedStyle(container);
  const contentTop = (parseFloat(own?.borderTopWidth ?? '') || 0) + (parseFloat(own?.paddingTop ?? '') || 0);
  const boxes = blocks.map((block) => {
    const rect = block.getBoundingClientRect();
    return { top: rect.top - origin, bottom: rect.bottom - origin, marginTop: parseFloat(view?.getComputedStyle(block).marginTop ?? '') || 0 };
  });
  return { boxes, contentTop };
}

/** Paints the brand strip; every value but the scale is in device pixels. */
export function drawBrandFooter(
  ctx: CanvasRenderingContext2D,
  width: number,
  top: number,
  height: number,
  scale: number,
  palette: Partial<Palette>,
  site: string,
): void {
  ctx.save();
  ctx.fillStyle = palette.bg ?? '#FFFFFF';
  ctx.fillRect(0, top, width, height);
  const line = Math.max(1, scale * 0.5);
  ctx.lineWidth = line;
  ctx.strokeStyle = palette.hr || 'rgba(0,0,0,.12)';
  ctx.beginPath();
  ctx.moveTo(0, top + line / 2);
  ctx.lineTo(width, top + line / 2);
  ctx.stroke();
  ctx.font = `${Math.round(11 * scale)}px "Microsoft YaHei","PingFang SC",-apple-system,sans-serif`;
  ctx.fillStyle = palette.muted || '#6F6A60';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(brandText(site), width / 2, top + height / 2 + scale);
  ctx.restore();
}

export interface LongImageDeps extends ImageReader {
  saveDialog(options: { defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  loadRenderer(): Promise<Html2Canvas>;
  palette(theme: string): Palette;
  makerSite(): string;
  document?: Document;
}

/** How a running export reports and is stopped. */
export interface LongImageControl {
  /** After each drawn band: bands drawn, bands in all. */
  progress?(done: number, total: number): void;
  /** Aborted: the export stops at the next band and answers null, writing nothing. */
  signal?: AbortSignal;
  /** Gives the page its turn between bands (a frame, by default). */
  yieldToPage?(): Promise<void>;
}

/** The data URL itself, refused when it carries no payload (a canvas the engine would not draw). */
export function checkedPngDataUrl(dataUrl: string): string {
  const comma = dataUrl.indexOf(',');
  if (comma < 0 || comma === dataUrl.length - 1) throw TOO_LONG_TEXT;
  return dataUrl;
}

/** One frame and a task later: the page has painted and handled its input. */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const later = () => setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(later);
    else later();
  });
}

/** The canvas as a PNG data URL, encoded off the page's script thread where the engine can. */
async function encodePng(canvas: HTMLCanvasElement): Promise<string> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob || blob.size === 0) throw TOO_LONG_TEXT;
  const url = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
  return checkedPngDataUrl(url);
}

export async function exportLongImage(deps: LongImageDeps, o: LongImageOptions, control: LongImageControl = {}): Promise<string | null> {
  const doc = deps.document ?? document;
  const stopped = () => control.signal?.aborted === true;
  const path = await deps.saveDialog({ defaultPath: o.defaultName, filters: [{ name: 'PNG 图片', extensions: ['png'] }] });
  if (!path) return null;
  // A target that cannot be written fails now, before the whole document is drawn.
  await deps.invoke('check_save_target', { path });
  const render = await deps.loadRenderer();
  const palette = deps.palette(o.theme);
  const background = palette.bg;

  const rect = o.container.getBoundingClientRect();
  const width = rect.width;
  const height = rect.height;
  const copy = o.container.cloneNode(true) as HTMLElement;
  // Blocks paired with their originals, whose layout says where each lies.
  const pairs = [...o.container.children]
    .map((original, i) => [original, copy.children[i]] as const)
    .filter(([original]) => !isReadingChrome(original));
  stripReadingChrome(copy);
  // The copy's box is exactly the container's layout box, padding included.
  copy.style.boxSizing = 'border-box';
  copy.style.maxWidth = 'none';
  copy.style.margin = '0';
  copy.style.width = `${width}px`;
  if (o.embedImages ?? true) await inlineImages(copy, deps, imageResolverFor(deps, o.mdPath));
  const { boxes, contentTop } = measureBlocks(o.container, pairs.map(([original]) => original));
  const blocks = pairs.map(([, copied]) => copied);
  const shell = copy.cloneNode(false) as HTMLElement;

  const brand = o.brandMark ?? true;
  const strip = brand ? FOOTER_HEIGHT : 0;
  const total = height + strip;
  const plan = planSlices(width, total, o.pngScale ?? 2);
  // Past the engine's canvas limits the drawing would come out blank without an error.
  if (!planFits(width, total, plan)) throw TOO_LONG_TEXT;
  const scale = plan.scale;

  const canvas = doc.createElement('canvas');
  canvas.width = Math.ceil(width * scale);
  canvas.height = Math.ceil(total * scale);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw NO_CANVAS_TEXT;
  const bands = planBands(plan);
  const yieldToPage = control.yieldToPage ?? nextFrame;
  control.progress?.(0, bands.length);
  for (let i = 0; i < bands.length; i++) {
    await yieldToPage();
    if (stopped()) return null;
    const band = bands[i];
    const part = await renderSlice(render, bandCopy(shell, blocks, boxes, contentTop, band), { top: band.top, height: band.height }, width, scale, background, doc);
    // Whole device rows: a band starts where the rows of the bands above it end.
    ctx.drawImage(part, 0, Math.round(band.top * scale));
    control.progress?.(i + 1, bands.length);
  }
  if (brand) drawBrandFooter(ctx, canvas.width, Math.ceil(height * scale), Math.ceil(strip * scale), scale, palette, deps.makerSite());
  await yieldToPage();
  const dataBase64 = await encodePng(canvas);
  if (stopped()) return null;
  await deps.invoke('save_file_base64', { path, dataBase64 });
  return path;
}
