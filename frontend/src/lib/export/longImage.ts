// The long image export: the rendered document as one tall PNG, drawn as the reading view
// shows it. A copy of the document (images inlined, reading-view controls and the formulas'
// hidden MathML left out) is planned in slices of at most 8192 device pixels, drawn by
// html2canvas in short bands (see bands.ts) in a page of the export's own, one at a time and
// each in steps (steppedCanvas.ts), onto one canvas; the page keeps answering, shows the
// progress and can cancel.
// The brand strip is painted below, the PNG is encoded in steps and written a piece at a time.

import type { Palette } from '$lib/themes/palette';
import { brandText } from './brand';
import { bandCopy, isLeftOut, layoutReader, placeBandBlocks, planBands, stripLeftOut, type BandBlock, type BlockBox, type MeasuredReaches } from './bands';
import { fillFormulaPictures } from './html2canvas';
import { imageResolverFor, inlineImages, type ImageReader } from './images';
import { dropImageAddresses } from './webImages';
import { writeInPieces } from './pieceWrite';
import { usedCss } from './usedRules';
import { canvasRows, encodePngInSteps } from './png';
import type { DrawingSteps, SteppedCanvas, SteppedOptions } from './steppedCanvas';
import type { LongImageOptions, Slice, SlicePlan } from './types';

export const SLICE_MAX_PX = 8192;
export const CANVAS_MAX_SIDE = 65535;
export const CANVAS_MAX_AREA = 268435456;
export const FOOTER_HEIGHT = 40;
export const LOWEST_SCALE = 0.25;

export const NO_CANVAS_TEXT = '无法创建画布';
/** The document cannot be drawn within the engine's canvas limits, even at the lowest scale. */
export const TOO_LONG_TEXT = '文档过长，无法导出为长图';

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

/**
 * Renders one slice of a document copy (which it takes, shifted, into a clipping wrapper that
 * is removed afterwards). The wrapper stays out of the page's layout: only the renderer's copy
 * of it is laid out. `context` is the class of the view the document is shown in, given to the
 * wrapper so that the view's rules for the document apply to the copy too. With `drawing.steps`
 * the drawing pauses for the page; with `drawing.canvas` it is drawn on that canvas.
 */
export async function renderSlice(
  render: SteppedCanvas,
  copy: HTMLElement,
  slice: Slice,
  width: number,
  scale: number,
  background: string,
  doc: Document = document,
  context: string | null = null,
  drawing: Pick<SteppedOptions, 'steps' | 'canvas'> = {},
): Promise<HTMLCanvasElement> {
  const wrapper = doc.createElement('div');
  if (context) wrapper.className = context;
  wrapper.style.cssText =
    `position:absolute;left:-99999px;top:0;width:${width}px;height:${slice.height}px;` +
    `overflow:hidden;background:${background};display:none`;
  copy.style.transform = `translateY(${-slice.top}px)`;
  copy.style.transformOrigin = '0 0';
  wrapper.appendChild(copy);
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
      // the rest of the page is left out of the copy.
      ignoreElements: (element: Element) => element.parentElement === doc.body && element !== wrapper,
      ...drawing,
    });
  } finally {
    wrapper.remove();
  }
}

/** A page the bands are drawn in; `remove` takes it away. */
export interface DrawingPage {
  document: Document;
  remove(): void;
}

/**
 * A page of the export's own to draw the bands in: an off-screen frame the size of the window,
 * with the classes and attributes of the application's root and body, holding only the style
 * rules the document uses (found with the page's turn, `between`, now and then). Each band's
 * copy is laid out here, styled by those few rules, and the application's page is not restyled
 * per band.
 */
export async function drawingPage(doc: Document, container: Element, between?: () => Promise<void>): Promise<DrawingPage> {
  const css = await usedCss(doc, container, between);
  const view = doc.defaultView;
  const frame = doc.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.style.cssText = `position:fixed;left:-99999px;top:0;border:0;width:${view?.innerWidth ?? 1024}px;height:${view?.innerHeight ?? 768}px`;
  doc.body.appendChild(frame);
  const page = frame.contentDocument;
  if (!page) {
    frame.remove();
    throw NO_CANVAS_TEXT;
  }
  // A doctype first: without it the page would lay the document out in quirks mode.
  page.open();
  page.write('<!doctype html><html><head></head><body></body></html>');
  page.close();
  for (const [from, to] of [
    [doc.documentElement, page.documentElement],
    [doc.body, page.body],
  ]) {
    for (const attribute of from.attributes) to.setAttribute(attribute.name, attribute.value);
  }
  const style = page.createElement('style');
  style.textContent = css;
  page.head.appendChild(style);
  return { document: page, remove: () => frame.remove() };
}

/** The views that lay a document out with rules of their own (a wide table's scrolling box). */
const VIEW_CONTEXTS = ['content-wrap', 'preview-pane'];

/** The class of the view the container is shown in, or null. */
function viewContext(container: HTMLElement): string | null {
  const view = container.parentElement?.closest(VIEW_CONTEXTS.map((name) => `.${name}`).join(', '));
  return VIEW_CONTEXTS.find((name) => view?.classList.contains(name)) ?? null;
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

/**
 * Lets every table box of the copy that scrolls sideways in the original show its whole
 * table (at the height the original's box takes, so that nothing below moves), and answers
 * the width the image needs for them and for formulas wider than their column: the
 * container's, or more where a table or a formula reaches further right (with the
 * container's right padding after it). `copy` is an exact copy of the container.
 */
export function showWideTables(container: HTMLElement, copy: HTMLElement): number {
  const box = container.getBoundingClientRect();
  const view = container.ownerDocument.defaultView;
  const padding = parseFloat(view?.getComputedStyle(container).paddingRight ?? '') || 0;
  const copies = copy.querySelectorAll<HTMLElement>('.table-wrap');
  let right = box.width;
  container.querySelectorAll('.table-wrap').forEach((wrap, i) => {
    const twin = copies[i];
    if (!twin || wrap.scrollWidth <= wrap.clientWidth) return;
    const own = wrap.getBoundingClientRect();
    twin.style.overflow = 'visible';
    twin.style.boxSizing = 'border-box';
    twin.style.height = `${own.height}px`;
    right = Math.max(right, own.left - box.left + wrap.scrollWidth + padding);
  });
  // A formula is laid out on one line and runs past its column's right edge when wider.
  container.querySelectorAll('.katex-display').forEach((display) => {
    if (display.scrollWidth <= display.clientWidth) return;
    right = Math.max(right, display.getBoundingClientRect().left - box.left + display.scrollWidth + padding);
  });
  // So does a formula in a line of text that leaves no place to break the line in it.
  container.querySelectorAll('.katex').forEach((formula) => {
    if (formula.closest('.katex-display')) return;
    const end = formula.getBoundingClientRect().right - box.left;
    if (end > box.width) right = Math.max(right, end + padding);
  });
  return Math.ceil(right);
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
  loadRenderer(): Promise<SteppedCanvas>;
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
  /** Height of a drawn band in CSS pixels (`BAND_CSS_PX` by default). */
  bandHeight?: number;
}

/** One frame and a task later: the page has painted and handled its input. */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const later = () => setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(later);
    else later();
  });
}

/**
 * A deep copy of the container made a child at a time, with the page's turn (`between`) when
 * due: a whole document copied at once held the page for a few hundred ms. Null once stopped.
 */
async function copyInTurns(container: HTMLElement, between: () => Promise<boolean>): Promise<HTMLElement | null> {
  const copy = container.cloneNode(false) as HTMLElement;
  for (const child of [...container.childNodes]) {
    if (!(await between())) return null;
    copy.appendChild(child.cloneNode(true));
  }
  return copy;
}

/** Longest stretch of drawing or encoding work between two turns of the page, in ms. */
const STEP_BUDGET_MS = 40;

/** A turn of the page once `budget` ms of work have passed since the last one; false once stopped. */
function pacer(yieldToPage: () => Promise<void>, stopped: () => boolean, budget = STEP_BUDGET_MS): () => Promise<boolean> {
  let since = performance.now();
  return async () => {
    if (performance.now() - since >= budget) {
      await yieldToPage();
      since = performance.now();
    }
    return !stopped();
  };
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

  const yieldToPage = control.yieldToPage ?? nextFrame;
  const between = pacer(yieldToPage, stopped);
  const copy = await copyInTurns(o.container, between);
  if (!copy) return null;
  const rect = o.container.getBoundingClientRect();
  const width = rect.width;
  const height = rect.height;
  // A table wider than the column scrolls sideways in the reading view; the image widens to
  // draw it whole, the rest of the document keeping its column.
  const drawnWidth = showWideTables(o.container, copy);
  // Blocks paired with their originals, whose layout says where each lies.
  const pairs = [...o.container.children]
    .map((original, i) => [original, copy.children[i]] as const)
    .filter(([original]) => !isLeftOut(original));
  stripLeftOut(copy);
  fillFormulaPictures(copy);
  // The copy's box is exactly the container's layout box, padding included.
  copy.style.boxSizing = 'border-box';
  copy.style.maxWidth = 'none';
  copy.style.margin = '0';
  copy.style.width = `${width}px`;
  if (o.unloadedImages) dropImageAddresses(copy, o.unloadedImages);
  if (o.embedImages ?? true) await inlineImages(copy, deps, imageResolverFor(deps, o.mdPath));
  const { boxes, contentTop } = measureBlocks(o.container, pairs.map(([original]) => original));
  const blocks: BandBlock[] = pairs.map(([original, copied]) => ({ original, copy: copied }));
  const shell = copy.cloneNode(false) as HTMLElement;
  const context = viewContext(o.container);

  const brand = o.brandMark ?? true;
  const strip = brand ? FOOTER_HEIGHT : 0;
  const total = height + strip;
  const plan = planSlices(drawnWidth, total, o.pngScale ?? 2);
  // Past the engine's canvas limits the drawing would come out blank without an error.
  if (!planFits(drawnWidth, total, plan)) throw TOO_LONG_TEXT;
  const scale = plan.scale;

  const canvas = doc.createElement('canvas');
  canvas.width = Math.ceil(drawnWidth * scale);
  canvas.height = Math.ceil(total * scale);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw NO_CANVAS_TEXT;
  const bands = planBands(plan, control.bandHeight);
  // The original's layout tells which parts of a long block a band can leave out, while the
  // document is still laid out as it was measured (not hidden or changed meanwhile); what one
  // band measured serves the next.
  const measured: MeasuredReaches = new WeakMap();
  const layout = () => {
    const now = o.container.getBoundingClientRect();
    return now.width === width && now.height === height ? layoutReader(o.container, measured) : null;
  };
  const steps: DrawingSteps = { budget: STEP_BUDGET_MS, pause: yieldToPage };
  // One canvas for every band: each is put on the image before the next is drawn.
  const bandCanvas = doc.createElement('canvas');
  const page = await drawingPage(doc, o.container, yieldToPage);
  control.progress?.(0, bands.length);
  try {
    for (const [i, band] of bands.entries()) {
      await yieldToPage();
      if (stopped()) break;
      const copy = bandCopy(shell, blocks, boxes, contentTop, band, layout());
      // Making the copy and placing it are a stretch of work each (a tall block's copy is
      // measured piece by piece against the document, then laid out whole to be placed): the
      // page gets its turn after each, and the drawing, whose steps keep to their budget,
      // starts after the second.
      await yieldToPage();
      if (stopped()) break;
      placeBandBlocks(copy, page.document, drawnWidth, context);
      await yieldToPage();
      if (stopped()) break;
      const part = await renderSlice(render, copy, band, drawnWidth, scale, background, page.document, context, { steps, canvas: bandCanvas });
      // Putting a band on the image is a stretch of its own (20-110 ms): not after the
      // drawing's last step without the page's turn.
      await yieldToPage();
      if (stopped()) break;
      // Whole device rows: a band starts where the rows of the bands above it end.
      ctx.drawImage(part, 0, Math.round(band.top * scale));
      control.progress?.(i + 1, bands.length);
    }
  } finally {
    page.remove();
  }
  if (stopped()) return null;
  if (brand) drawBrandFooter(ctx, canvas.width, Math.ceil(height * scale), Math.ceil(strip * scale), scale, palette, deps.makerSite());
  const png = await encodePngInSteps(canvasRows(canvas), between);
  if (!png || stopped()) return null;
  return (await writeInPieces(deps, path, png, between)) ? path : null;
}
