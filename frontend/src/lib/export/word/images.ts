// Pictures for the Word export: images of the document read through the native commands,
// and diagrams or formulas drawn into PNG. Only PNG, JPEG, GIF and BMP go into a .docx as they
// are; anything else is redrawn as PNG on white. Nothing here fails outward: whatever cannot
// be read or drawn, or what the native image check refuses, gives null, and the export writes
// its placeholder instead. Pictures on the web are never fetched.

import { assetUrlToPath } from '$lib/native/assetUrl';
import * as native from '$lib/native';
import { fillFormulaPictures, loadHtml2Canvas, type Html2Canvas } from '../html2canvas';
import { embedCssUrls, fetchAsDataUrl } from '../pageCss';
import type { Invoke } from '$lib/native';

export type WordImageType = 'png' | 'jpg' | 'gif' | 'bmp';

/** One picture a .docx can carry; the size is the display size in CSS pixels. */
export interface WordImage {
  type: WordImageType;
  /** "data:image/{subtype};base64,..." */
  data: string;
  width: number;
  height: number;
}

/** A PNG data URL with the drawn element's size in CSS pixels (the bitmap is `scale` times that). */
export interface RasterPicture {
  data: string;
  width: number;
  height: number;
}

/** What the image functions reach outside the page; tests replace it. */
export interface ImageDeps {
  invoke: Invoke;
  loadHtml2canvas(): Promise<Html2Canvas>;
  /**
   * Whether the native image check admits a data address's picture (its size, its SVG
   * expansion), as `read_file_base64` checks a file's; without it every data picture is taken.
   */
  admitsImage?(src: string): Promise<boolean>;
  /**
   * The formula library's style rules, with the faces of these font families as data: URLs;
   * without it (or when it fails) a formula is captured by html2canvas instead.
   */
  formulaStyles?(families: Set<string>): Promise<string>;
}

export const defaultImageDeps: ImageDeps = {
  invoke: (cmd, args) => native.invoke(cmd, args),
  loadHtml2canvas: loadHtml2Canvas,
  admitsImage: async (src) => (await fetch(native.checkedImageAddress(src))).ok,
  formulaStyles: (families) => pageFormulaStyles(document, families),
};

const ACCEPTED = /^data:image\/(png|jpeg|jpg|gif|bmp);base64,/i;
const WEB_ADDRESS = /^https?:/i;

/** A picture on the web, as opposed to a local file shown under the local-file web host. */
const isWebPicture = (src: string) => WEB_ADDRESS.test(src) && assetUrlToPath(src) === null;
const DEFAULT_WIDTH = 600;
const DEFAULT_HEIGHT = 400;

/** A WordImage of a PNG, JPEG, GIF or BMP data URL in base64; null for anything else. */
export function wordImageFromDataUrl(dataUrl: string, width: number, height: number): WordImage | null {
  const m = ACCEPTED.exec(dataUrl);
  if (!m) return null;
  const name = m[1].toLowerCase();
  return { type: name === 'jpeg' ? 'jpg' : (name as WordImageType), data: dataUrl, width, height };
}

/** The picture of an `img` of the document, read from its data URL or local file; null otherwise. */
export async function resolveWordImage(img: HTMLImageElement, mdPath: string, deps: ImageDeps = defaultImageDeps): Promise<WordImage | null> {
  try {
    const src = img.getAttribute('src') ?? '';
    const width = img.naturalWidth || DEFAULT_WIDTH;
    const height = img.naturalHeight || DEFAULT_HEIGHT;
    if (isWebPicture(src)) return null;
    const localPath = assetUrlToPath(src);
    let data: string;
    if (/^data:/i.test(src)) {
      // A picture the check refuses (a decompression bomb) gets the placeholder, as its file would.
      if (deps.admitsImage && !(await deps.admitsImage(src))) return null;
      data = src;
    } else {
      let path = localPath;
      if (path === null && mdPath !== '') path = await deps.invoke<string>('resolve_image_path', { mdPath, imgSrc: src }).catch(() => null);
      if (!path) return null;
      const read = await deps.invoke<string>('read_file_base64', { path }).catch(() => null);
      if (read === null) return null;
      data = read;
    }
    return wordImageFromDataUrl(data, width, height) ?? (await convertToPngImage(data, width, height));
  } catch {
    return null;
  }
}

/** Redraws any picture the engine can load as a PNG WordImage at scale 1. */
export async function convertToPngImage(dataUrl: string, width: number, height: number): Promise<WordImage> {
  const png = await drawImageAsPng(dataUrl, width, height, 1);
  return { type: 'png', data: png.data, width: png.width, height: png.height };
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('图片加载失败'));
    image.src = src;
  });
}

/** Loads a picture and draws it stretched over a white canvas of size × scale. */
export async function drawImageAsPng(src: string, width: number, height: number, scale: number): Promise<RasterPicture> {
  const image = await loadImage(src);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round((width || image.naturalWidth || DEFAULT_WIDTH) * scale));
  canvas.height = Math.max(1, Math.round((height || image.naturalHeight || DEFAULT_HEIGHT) * scale));
  const context = canvas.getContext('2d');
  if (!context) throw new Error('无法创建画布');
  context.fillStyle = '#FFFFFF';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  const data = canvas.toDataURL('image/png');
  // The engine answers "data:," for a canvas beyond its area limit instead of failing.
  if (!data.startsWith('data:image/png')) throw new Error('无法创建画布');
  return { data, width: canvas.width / scale, height: canvas.height / scale };
}

const SVG_NS = 'http://www.w3.org/2000/svg';
/** Presentation properties copied from the page onto a serialised SVG, so it looks as the themed page draws it. */
export const SVG_STYLE_PROPERTIES = [
  'fill',
  'fill-opacity',
  'stroke',
  'stroke-width',
  'stroke-opacity',
  'stroke-dasharray',
  'opacity',
  'font-family',
  'font-size',
  'font-weight',
  'font-style',
  'text-anchor',
  'dominant-baseline',
];

const usable = (n: number | undefined): n is number => n !== undefined && Number.isFinite(n) && n > 0;

/** An SVG data URL of the element with the page's presentation styles inlined, and its size. */
export function svgElementToDataUrl(svg: SVGSVGElement): { uri: string; width: number; height: number } {
  const copy = svg.cloneNode(true) as SVGSVGElement;
  // As a namespace declaration, so that the serialiser does not write the namespace twice.
  if (!copy.hasAttribute('xmlns')) copy.setAttributeNS('http://www.w3.org/2000/xmlns/', 'xmlns', SVG_NS);
  const rect = svg.getBoundingClientRect();
  const box = svg.viewBox?.baseVal;
  const pick = (shown: number, viewBox: number | undefined, attribute: string | null, fallback: number) =>
    Math.ceil([shown, viewBox, attribute === null ? undefined : parseFloat(attribute)].find(usable) ?? fallback);
  const width = pick(rect.width, box?.width, svg.getAttribute('width'), DEFAULT_WIDTH);
  const height = pick(rect.height, box?.height, svg.getAttribute('height'), DEFAULT_HEIGHT);
  copy.setAttribute('width', String(width));
  copy.setAttribute('height', String(height));

  const originals = svg.querySelectorAll('*');
  const copies = copy.querySelectorAll('*');
  const view = svg.ownerDocument.defaultView;
  if (view && originals.length > 0 && originals.length === copies.length) {
    originals.forEach((original, i) => {
      const computed = view.getComputedStyle(original);
      const inline = SVG_STYLE_PROPERTIES.map((p) => [p, computed.getPropertyValue(p)])
        .filter(([, value]) => value !== '')
        .map(([p, value]) => `${p}:${value}`)
        .join(';');
      if (inline === '') return;
      const own = copies[i].getAttribute('style');
      copies[i].setAttribute('style', own ? `${own};${inline}` : inline);
    });
  }
  const text = new XMLSerializer().serializeToString(copy);
  return { uri: 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text), width, height };
}

/** The edges of the pieces of a formula's typeset line and its equation number, or null when none is laid out. */
function glyphEdges(element: Element): { left: number; top: number; right: number; bottom: number } | null {
  const pieces = element.querySelectorAll('.katex-html > .katex-base, .katex-html > .katex-tag');
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const piece of pieces) {
    const r = piece.getBoundingClientRect();
    if (r.width <= 0 && r.height <= 0) continue;
    left = Math.min(left, r.left);
    top = Math.min(top, r.top);
    right = Math.max(right, r.right);
    bottom = Math.max(bottom, r.bottom);
  }
  return right > left && bottom > top ? { left, top, right, bottom } : null;
}

/**
 * The box a formula's glyphs take (the pieces of its typeset line and its equation number),
 * rounded out to whole pixels; null when it has no laid-out piece.
 */
export function formulaBox(element: Element): { left: number; top: number; width: number; height: number } | null {
  const edges = glyphEdges(element);
  if (!edges) return null;
  const left = Math.floor(edges.left);
  const top = Math.floor(edges.top);
  return { left, top, width: Math.ceil(edges.right) - left, height: Math.ceil(edges.bottom) - top };
}

const XHTML_NS = 'http://www.w3.org/1999/xhtml';
const FORMULA_RULE = /katex/i;

/** The first family of a computed font-family list, unquoted. */
const firstFamily = (list: string) => list.split(',')[0].trim().replace(/^["']|["']$/g, '');

/**
 * The page's rules for formulas (those whose selector names the formula library's classes)
 * and the faces of the given families, their fonts read into data: URLs.
 */
export async function pageFormulaStyles(doc: Document, families: Set<string>): Promise<string> {
  let css = '';
  for (const sheet of doc.styleSheets) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    for (const rule of rules) {
      if (rule instanceof CSSStyleRule ? FORMULA_RULE.test(rule.selectorText) : rule instanceof CSSFontFaceRule && families.has(firstFamily(rule.style.getPropertyValue('font-family')))) {
        css += rule.cssText.replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/g, (whole, _q: string, address: string) => {
          try {
            return `url("${new URL(address, sheet.href ?? doc.baseURI).href}")`;
          } catch {
            return whole;
          }
        }) + '\n';
      }
    }
  }
  return embedCssUrls(css, fetchAsDataUrl);
}

/**
 * A formula drawn by the engine itself: a copy of it, with the formula rules and fonts, in an
 * SVG picture's foreign object, cropped to the formula's own box and drawn on white at
 * `scale`. Null when the formula has no box or no styles.
 */
async function drawFormula(element: Element, scale: number, deps: ImageDeps): Promise<RasterPicture | null> {
  const own = formulaBox(element);
  const shown = glyphEdges(element);
  if (!own || !shown || !deps.formulaStyles) return null;
  const view = element.ownerDocument.defaultView;
  if (!view) return null;
  const families = new Set<string>();
  for (const part of [element, ...element.querySelectorAll('*')]) families.add(firstFamily(view.getComputedStyle(part).fontFamily));
  const css = await deps.formulaStyles(families);
  if (!css) return null;
  const at = element.getBoundingClientRect();
  const around = view.getComputedStyle(element.parentElement ?? element);
  const doc = element.ownerDocument;
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', String(own.width));
  svg.setAttribute('height', String(own.height));
  const object = doc.createElementNS(SVG_NS, 'foreignObject');
  object.setAttribute('width', String(own.width));
  object.setAttribute('height', String(own.height));
  const page = doc.createElementNS(XHTML_NS, 'div');
  const pageStyle =
    `width:${own.width}px;height:${own.height}px;overflow:hidden;background:#FFFFFF;color:#000000;font-family:KaTeX_Main;` +
    `font-size:${around.fontSize};line-height:${around.lineHeight};text-align:${around.textAlign}`;
  page.setAttribute('style', `position:relative;${pageStyle}`);
  const style = doc.createElementNS(XHTML_NS, 'style');
  style.textContent = css;
  const holder = doc.createElementNS(XHTML_NS, 'div');
  const copy = element.cloneNode(true) as HTMLElement;
  copy.querySelectorAll('.katex-mathml').forEach((e) => e.remove());
  copy.style.margin = '0';
  holder.appendChild(copy);
  // Where the copy's glyphs lie in the holder, laid out as the picture lays it out: an inline
  // formula's line can start above or below its glyphs, so its place in the view says nothing.
  const measure = doc.createElement('div');
  measure.setAttribute('style', `position:fixed;left:-99999px;top:0;visibility:hidden;${pageStyle}`);
  holder.setAttribute('style', `position:absolute;left:0;top:0;width:${at.width}px`);
  measure.appendChild(holder);
  doc.body.appendChild(measure);
  const glyphs = glyphEdges(copy);
  const origin = holder.getBoundingClientRect();
  measure.remove();
  if (!glyphs) return null;
  // The glyphs where the box has them on screen (their part of a pixel included).
  const left = shown.left - own.left - (glyphs.left - origin.left);
  const top = shown.top - own.top - (glyphs.top - origin.top);
  holder.setAttribute('style', `position:absolute;left:${left}px;top:${top}px;width:${at.width}px`);
  page.append(style, holder);
  object.appendChild(page);
  svg.appendChild(object);
  const uri = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(new XMLSerializer().serializeToString(svg));
  const png = await drawImageAsPng(uri, own.width, own.height, scale);
  return { data: png.data, width: own.width, height: own.height };
}

/**
 * A PNG of a diagram or formula element at `scale`, or null. A diagram is drawn from its SVG
 * when it has one; a formula is drawn whole by the engine in its own box (KaTeX's inner SVG
 * parts, a root sign or a stretchy arrow, are pieces of it, not pictures of it), or else
 * captured whole.
 */
export async function rasterizeElement(element: Element, scale = 2, deps: ImageDeps = defaultImageDeps): Promise<RasterPicture | null> {
  const formula = element.classList.contains('katex') || element.classList.contains('katex-display');
  if (formula) {
    const drawn = await drawFormula(element, scale, deps).catch(() => null);
    if (drawn) return drawn;
  }
  const svg = formula ? null : element.localName === 'svg' ? element : element.querySelector('svg');
  if (svg) {
    try {
      const { uri, width, height } = svgElementToDataUrl(svg as SVGSVGElement);
      const png = await drawImageAsPng(uri, width, height, scale);
      return { data: png.data, width, height };
    } catch {
      // drawn by capture below
    }
  }
  try {
    const html2canvas = await deps.loadHtml2canvas();
    // A formula is captured at its own size: a display formula's row spans the whole column,
    // its glyphs do not. The library reads the crop's x and y from the element's own corner.
    const own = formula ? formulaBox(element) : null;
    const at = element.getBoundingClientRect();
    const crop = own ? { x: own.left - at.left, y: own.top - at.top, width: own.width, height: own.height } : {};
    const canvas = await html2canvas(element as HTMLElement, {
      scale,
      backgroundColor: '#FFFFFF',
      logging: false,
      useCORS: true,
      // The capture lays out a copy of the whole page, which would load its web pictures again.
      ignoreElements: (node: Element) => node.localName === 'img' && isWebPicture(node.getAttribute('src') ?? ''),
      ...(formula ? { onclone: (copy: Document) => fillFormulaPictures(copy) } : {}),
      ...crop,
    });
    const rect = own ?? at;
    const data = canvas.toDataURL('image/png');
    if (!data.startsWith('data:image/png')) return null;
    return { data, width: rect.width || canvas.width / scale, height: rect.height || canvas.height / scale };
  } catch {
    return null;
  }
}
