// The long image export: the rendered document as one tall PNG, drawn as the reading view
// shows it. A copy of the document (images inlined) is rendered by html2canvas in slices of
// at most 8192 device pixels, the slices are stitched onto one canvas, the brand strip is
// painted below, and the PNG is written with `save_file_base64`.

import type { Palette } from '$lib/themes/palette';
import { brandText } from './brand';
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
    });
  } finally {
    wrapper.remove();
  }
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

/** The data URL itself, refused when it carries no payload (a canvas the engine would not draw). */
export function checkedPngDataUrl(dataUrl: string): string {
  const comma = dataUrl.indexOf(',');
  if (comma < 0 || comma === dataUrl.length - 1) throw TOO_LONG_TEXT;
  return dataUrl;
}

export async function exportLongImage(deps: LongImageDeps, o: LongImageOptions): Promise<string | null> {
  const doc = deps.document ?? document;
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
  // The copy's box is exactly the container's layout box, padding included.
  copy.style.boxSizing = 'border-box';
  copy.style.maxWidth = 'none';
  copy.style.margin = '0';
  copy.style.width = `${width}px`;
  if (o.embedImages ?? true) await inlineImages(copy, deps, imageResolverFor(deps, o.mdPath));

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
  let y = 0;
  for (const slice of plan.slices) {
    const part = await renderSlice(render, copy, slice, width, scale, background, doc);
    ctx.drawImage(part, 0, y);
    y += Math.ceil(slice.height * scale);
  }
  if (brand) drawBrandFooter(ctx, canvas.width, Math.ceil(height * scale), Math.ceil(strip * scale), scale, palette, deps.makerSite());
  const dataBase64 = checkedPngDataUrl(canvas.toDataURL('image/png'));
  await deps.invoke('save_file_base64', { path, dataBase64 });
  return path;
}
