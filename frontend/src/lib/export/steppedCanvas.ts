// html2canvas's drawing of an element, run in steps that give the page its turn.
//
// The library's own entry copies the element's whole page into a new frame, waits for it to
// load, then parses the copy (a computed style, bounds and text boxes for every element) and
// paints it, the parse and the paint in one task each: for a band of formula-rich text that
// held the page for up to a second on a loaded machine, and every drawing paid for a frame of
// its own. Here the same pipeline is built from the library's parts: its copy of the element
// is made a block at a time and laid out in the element's own page, and the tree walk of the
// parse (the library's parseTree, here asynchronous) and the painting of each element pause
// whenever a step has run for its budget. Nothing changes the copy between steps, so the
// picture is the one the library draws. Only the computed rendering is offered (no foreign
// objects).

import { CacheStorage } from 'html2canvas/dist/lib/core/cache-storage';
import { Context } from 'html2canvas/dist/lib/core/context';
import { Bounds, parseBounds } from 'html2canvas/dist/lib/css/layout/bounds';
import { COLORS, parseColor } from 'html2canvas/dist/lib/css/types/color';
import { DocumentCloner, type CloneConfigurations } from 'html2canvas/dist/lib/dom/document-cloner';
import { ElementContainer } from 'html2canvas/dist/lib/dom/element-container';
import { LIElementContainer } from 'html2canvas/dist/lib/dom/elements/li-element-container';
import { OLElementContainer } from 'html2canvas/dist/lib/dom/elements/ol-element-container';
import { SelectElementContainer } from 'html2canvas/dist/lib/dom/elements/select-element-container';
import { TextareaElementContainer } from 'html2canvas/dist/lib/dom/elements/textarea-element-container';
import {
  isBodyElement,
  isCanvasElement,
  isElementNode,
  isIFrameElement,
  isImageElement,
  isInputElement,
  isLIElement,
  isOLElement,
  isSelectElement,
  isSlotElement,
  isSVGElement,
  isTextareaElement,
  isTextNode,
} from 'html2canvas/dist/lib/dom/node-parser';
import { CanvasElementContainer } from 'html2canvas/dist/lib/dom/replaced-elements/canvas-element-container';
import { IFrameElementContainer } from 'html2canvas/dist/lib/dom/replaced-elements/iframe-element-container';
import { ImageElementContainer } from 'html2canvas/dist/lib/dom/replaced-elements/image-element-container';
import { InputElementContainer } from 'html2canvas/dist/lib/dom/replaced-elements/input-element-container';
import { SVGElementContainer } from 'html2canvas/dist/lib/dom/replaced-elements/svg-element-container';
import { TextContainer } from 'html2canvas/dist/lib/dom/text-container';
import { CanvasRenderer } from 'html2canvas/dist/lib/render/canvas/canvas-renderer';
import { HIDDEN_RUN_ATTRIBUTE } from './bands';

/** How a drawing shares the page: the work between two pauses stays within `budget` ms (one element more at most). */
export interface DrawingSteps {
  budget: number;
  pause(): Promise<void>;
}


// The library resolves image addresses against the page it was loaded in.
if (typeof window !== 'undefined') CacheStorage.setContext(window);

// The container flags of the library's parse.
const CREATES_STACKING_CONTEXT = 2;
const CREATES_REAL_STACKING_CONTEXT = 4;
const IS_LIST_OWNER = 8;
const LIST_OWNERS = ['OL', 'UL', 'MENU'];

/** A pause of the page once the budget is spent (nothing to wait for otherwise). */
type Turn = () => Promise<void>;

function turnsOf(steps: DrawingSteps | undefined): Turn {
  if (!steps) return async () => {};
  let since = performance.now();
  return async () => {
    if (performance.now() - since < steps.budget) return;
    await steps.pause();
    since = performance.now();
  };
}

function createContainer(context: Context, element: Element): ElementContainer {
  if (isImageElement(element)) return new ImageElementContainer(context, element);
  if (isCanvasElement(element)) return new CanvasElementContainer(context, element);
  if (isSVGElement(element)) return new SVGElementContainer(context, element);
  if (isLIElement(element)) return new LIElementContainer(context, element);
  if (isOLElement(element)) return new OLElementContainer(context, element);
  if (isInputElement(element)) return new InputElementContainer(context, element);
  if (isSelectElement(element)) return new SelectElementContainer(context, element);
  if (isTextareaElement(element)) return new TextareaElementContainer(context, element);
  if (isIFrameElement(element)) return new IFrameElementContainer(context, element);
  return new ElementContainer(context, element);
}

function createsRealStackingContext(node: Element, container: ElementContainer, root: ElementContainer): boolean {
  const styles = container.styles;
  return (
    styles.isPositionedWithZIndex() || styles.opacity < 1 || styles.isTransformed() || (isBodyElement(node) && root.styles.isTransparent())
  );
}

async function parseNodeTree(context: Context, node: Node, parent: ElementContainer, root: ElementContainer, turn: Turn): Promise<void> {
  for (let child = node.firstChild, next: ChildNode | null; child; child = next) {
    next = child.nextSibling;
    if (isTextNode(child) && child.data.trim().length > 0) {
      parent.textNodes.push(new TextContainer(context, child, parent.styles));
    } else if (isElementNode(child)) {
      if (isSlotElement(child) && child.assignedNodes) {
        for (const assigned of child.assignedNodes()) await parseNodeTree(context, assigned, parent, root, turn);
        continue;
      }
      await turn();
      const container = createContainer(context, child);
      if (!container.styles.isVisible()) continue;
      if (createsRealStackingContext(child, container, root)) container.flags |= CREATES_REAL_STACKING_CONTEXT;
      else if (container.styles.isPositioned() || container.styles.isFloating()) container.flags |= CREATES_STACKING_CONTEXT;
      if (LIST_OWNERS.includes(child.tagName)) container.flags |= IS_LIST_OWNER;
      parent.elements.push(container);
      if (child.shadowRoot) await parseNodeTree(context, child.shadowRoot, container, root, turn);
      else if (!isTextareaElement(child) && !isSVGElement(child) && !isSelectElement(child)) await parseNodeTree(context, child, container, root, turn);
    }
  }
}

/** The library's parse of an element's tree (its parseTree), pausing between elements when the budget is spent. */
export async function parseTreeInSteps(context: Context, element: HTMLElement, turn: Turn): Promise<ElementContainer> {
  const root = createContainer(context, element);
  root.flags |= CREATES_REAL_STACKING_CONTEXT;
  await parseNodeTree(context, element, root, root, turn);
  return root;
}

/** Makes the renderer pause, when the budget is spent, before it paints an element's background and borders or its content. */
function paintInSteps(renderer: CanvasRenderer, turn: Turn): void {
  const background = renderer.renderNodeBackgroundAndBorders.bind(renderer);
  const content = renderer.renderNodeContent.bind(renderer);
  renderer.renderNodeBackgroundAndBorders = async (paint) => {
    await turn();
    return background(paint);
  };
  renderer.renderNodeContent = async (paint) => {
    await turn();
    return content(paint);
  };
}

/** Where the renderer puts a text's baseline and its line-through, in CSS px below the top of the text's box. */
interface TextMetrics {
  baseline: number;
  middle: number;
}

/** A 1 by 1 transparent picture, the probe's mark for where a line's baseline lies. */
const PROBE_PICTURE = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

/**
 * Font measurements as the renderer uses them: it draws a text's glyphs with their baseline
 * `baseline` px below the top of the text's box, the rectangle of the text's range. The
 * library's own probe reads that distance for a family and a size alone, in upright type, from
 * the top of an inline element: a family that has only an italic face (the formulas' letters)
 * was measured in a fallback font, and the top of an inline element here includes half the
 * leading of the probe's line, so such glyphs came out a few pixels low and a formula's
 * subscripts rose towards its baseline. Here the probe takes the whole font (style, weight,
 * size and families) and reads the distance from its text's own range, as the texts to draw
 * are read. A probe is laid out once per font, in the drawing page.
 */
export class TextBoxMetrics {
  private readonly measured = new Map<string, TextMetrics>();

  constructor(private readonly page: Document) {}

  /** `font` is a CSS font shorthand (the renderer's own, see `measureFontsIn`) or a family list. */
  getMetrics(font: string, fontSize: string): TextMetrics {
    const key = `${font}|${fontSize}`;
    let metrics = this.measured.get(key);
    if (!metrics) this.measured.set(key, (metrics = this.measure(font, fontSize)));
    return metrics;
  }

  private measure(font: string, fontSize: string): TextMetrics {
    const page = this.page;
    const probe = page.createElement('div');
    probe.style.cssText = 'position:absolute;left:-99999px;top:0;visibility:hidden;white-space:nowrap;margin:0;padding:0;border:0';
    probe.style.font = font;
    if (!probe.style.font) {
      probe.style.fontFamily = font;
      probe.style.fontSize = fontSize;
    }
    const text = page.createTextNode('Hidden Text');
    const mark = page.createElement('img');
    mark.src = PROBE_PICTURE;
    mark.width = 1;
    mark.height = 1;
    mark.style.cssText = 'display:inline;margin:0;padding:0;border:0;vertical-align:baseline';
    probe.append(text, mark);
    page.body.appendChild(probe);
    try {
      const range = page.createRange();
      range.selectNodeContents(text);
      const top = [...range.getClientRects()].find((r) => r.width > 0)?.top ?? range.getBoundingClientRect().top;
      // A picture aligned to the baseline stands on it.
      const baseline = mark.getBoundingClientRect().bottom - top;
      // Aligned to the middle, its centre is half the lower-case height above the baseline.
      mark.style.verticalAlign = 'middle';
      const centre = mark.getBoundingClientRect();
      return { baseline, middle: (centre.top + centre.bottom) / 2 - top };
    } finally {
      probe.remove();
    }
  }
}

/** The font measurements of each drawing page, shared by all its drawings. */
const pageFontMetrics = new WeakMap<Document, TextBoxMetrics>();

/**
 * Makes the renderer measure fonts in the drawing page, once per font for all its drawings,
 * where its texts lie (see `TextBoxMetrics`).
 * The library measures each font of each drawing in the application's own page: a probe
 * element added to its body and laid out, twice per font, and the page laid out again after
 * the probe is taken away.
 */
function measureFontsIn(renderer: CanvasRenderer, page: Document): void {
  let metrics = pageFontMetrics.get(page);
  if (!metrics) pageFontMetrics.set(page, (metrics = new TextBoxMetrics(page)));
  const own = renderer as unknown as { fontMetrics: TextBoxMetrics; createFontStyle(styles: unknown): string[] };
  own.fontMetrics = metrics;
  // The renderer asks for a font's measurements by its family list and size; it is given the
  // whole font in place of the family list (which it uses for nothing else).
  const fontStyle = own.createFontStyle.bind(renderer);
  own.createFontStyle = (styles) => {
    const [font, , size] = fontStyle(styles);
    return [font, font, size];
  };
}

/** Where the copy's deferred children go, and the copy's running state where they begin. */
interface Deferred {
  /** The original whose children are copied one step each. */
  node: Element;
  into?: Node;
  /** An empty text node in the copy, after its ::before and before its ::after. */
  anchor?: Text;
  state?: CopyState;
  copyStyles?: boolean;
}

/** What of the library's copy runs through the document in order: counters and quote depth. */
interface CopyState {
  counters: Record<string, number[]>;
  quoteDepth: number;
}

/** The library's private running state of a copy. */
function runningState(cloner: DocumentCloner): { counters: { counters: Record<string, number[]> }; quoteDepth: number } {
  return cloner as unknown as { counters: { counters: Record<string, number[]> }; quoteDepth: number };
}

function saveState(cloner: DocumentCloner): CopyState {
  const state = runningState(cloner);
  return { counters: structuredClone(state.counters.counters), quoteDepth: state.quoteDepth };
}

function restoreState(cloner: DocumentCloner, saved: CopyState): void {
  const state = runningState(cloner);
  state.counters.counters = structuredClone(saved.counters);
  state.quoteDepth = saved.quoteDepth;
}

/**
 * The library's copy, but for the children of one element, which it leaves for later, and a
 * hidden run of a band (see bands.ts), copied whole as it is: the library would read the
 * computed style of every piece of it only to copy what is never drawn.
 */
class DeferringCloner extends DocumentCloner {
  cloneNode(node: Node, copyStyles: boolean): Node {
    if (isElementNode(node) && node.hasAttribute(HIDDEN_RUN_ATTRIBUTE)) return node.cloneNode(true);
    return super.cloneNode(node, copyStyles);
  }

  cloneChildNodes(node: Element, clone: HTMLElement | SVGElement, copyStyles: boolean): void {
    const deferred = (this as unknown as { options: { deferred?: Deferred } }).options.deferred;
    if (deferred?.node !== node) return super.cloneChildNodes(node, clone, copyStyles);
    deferred.into = clone;
    deferred.anchor = clone.appendChild(clone.ownerDocument.createTextNode(''));
    deferred.state = saveState(this);
    deferred.copyStyles = copyStyles;
  }
}

/** Pseudo-element content that depends on what comes before it in the document. */
const RUNNING_CONTENT = /counter|quote/;

/** Elements a preformatted block holds past which its own pieces are copied one step each. */
export const LONG_BLOCK_ELEMENTS = 200;

/** The first at or below `node` with more than one element child (or the last of a single chain). */
function firstBranch(node: Element): Element {
  while (node.childElementCount === 1 && node.firstElementChild) node = node.firstElementChild;
  return node;
}

/**
 * A preformatted block among the children that holds more than `LONG_BLOCK_ELEMENTS` elements
 * (a tall highlighted code block): copied whole in one step it would hold the page, so its
 * pieces are copied one step each instead. Only one that holds nothing that counts or quotes
 * (lists, quotations), whose copy the blocks after it could depend on.
 */
function longPreformatted(node: Element): Element | null {
  for (const child of node.children) {
    if (child.tagName !== 'PRE' || child.getElementsByTagName('*').length <= LONG_BLOCK_ELEMENTS) continue;
    if (child.querySelector('li, ol, ul, q')) continue;
    const inner = firstBranch(child);
    if (inner.childElementCount > 1) return inner;
  }
  return null;
}

/**
 * The element whose children the copy takes one step each: the first at or below the drawn
 * element with more than one element child, or within it a long preformatted block's element
 * that holds its pieces. None when the ::after of it or of an element around it shows
 * counters or quotes: the library resolves those after the children, and the children change
 * them.
 */
export function stepsWithin(element: HTMLElement): Element | null {
  let node = firstBranch(element);
  if (node.childElementCount < 2 || node.shadowRoot || node.querySelector(':scope > slot')) return null;
  node = longPreformatted(node) ?? node;
  const view = node.ownerDocument.defaultView;
  for (let around: Element | null = node; around; around = around.parentElement) {
    if (RUNNING_CONTENT.test(view?.getComputedStyle(around, '::after').content ?? '')) return null;
  }
  return node;
}

/**
 * The library's copy of the element's page (its DocumentCloner), made in steps: the page's
 * skeleton first, then the children of the element's main block (`stepsWithin`) one at a time,
 * each with the counters and quote depth the library would have at that point, with the turn
 * between. The copy is the library's own.
 */
export async function copyInSteps(context: Context, element: HTMLElement, options: CloneConfigurations, turn: Turn): Promise<DocumentCloner> {
  const node = stepsWithin(element);
  const deferred: Deferred | undefined = node ? { node } : undefined;
  const cloner = new DeferringCloner(context, element, { ...options, deferred } as CloneConfigurations);
  const { into, anchor, state, copyStyles } = deferred ?? {};
  if (!node || !into || !anchor || !state) return cloner;
  restoreState(cloner, state);
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (isElementNode(child)) await turn();
    const part = anchor.ownerDocument.createDocumentFragment();
    cloner.appendChildNode(part as unknown as HTMLElement, child, copyStyles ?? false);
    anchor.before(part);
  }
  anchor.remove();
  return cloner;
}

/** What a stepped drawing draws and how. */
export interface SteppedOptions {
  scale: number;
  /** The canvas's background; null for none. */
  backgroundColor: string | null;
  width?: number;
  height?: number;
  useCORS?: boolean;
  logging?: boolean;
  /** Elements of the page the library's copy leaves out. */
  ignoreElements?(element: Element): boolean;
  steps?: DrawingSteps;
  /**
   * The canvas to draw on (made the drawing's size, which clears it) and answer; a caller
   * drawing many pictures one after another gives the same one each time, sparing the engine a
   * new picture buffer per drawing.
   */
  canvas?: HTMLCanvasElement;
}

export type SteppedCanvas = (element: HTMLElement, options: SteppedOptions) => Promise<HTMLCanvasElement>;

/** Marks the library's rules for copied pseudo-elements once they are in the page. */
const HIDING_RULES = 'data-pseudo-copies';

function imageReady(image: HTMLImageElement): Promise<void> {
  return new Promise((resolve) => {
    if (image.complete || !image.src) return resolve();
    image.addEventListener('load', () => resolve(), { once: true });
    image.addEventListener('error', () => resolve(), { once: true });
  });
}

/**
 * Draws an element of a page of the caller's own (whose rules, fonts and layout the copy
 * shares, so that the page should hold nothing else to restyle). The library copies the
 * element, its pseudo-elements made real elements (what it can draw); the copy is placed
 * beside the element rather than in a new frame, sparing each drawing a frame's load, style
 * sheets and fonts. The element itself is best kept out of the page's layout with an inline
 * `display:none`, which the copy drops. The copy is made, laid out, parsed and painted in
 * steps, then removed.
 */
export const drawInSteps: SteppedCanvas = async (element, options) => {
  const page = element.ownerDocument;
  const view = page.defaultView;
  if (!view) throw new Error('Document is not attached to a Window');
  const turn = turnsOf(options.steps);
  const windowBounds = new Bounds(view.pageXOffset, view.pageYOffset, view.innerWidth, view.innerHeight);
  const resources = { allowTaint: false, imageTimeout: 15000, useCORS: options.useCORS ?? false };
  const context = new Context({ logging: options.logging ?? true, ...resources }, windowBounds);
  const cloner = await copyInSteps(
    context,
    element,
    { allowTaint: false, ignoreElements: options.ignoreElements, inlineImages: false, copyStyles: false },
    turn,
  );
  const copy = cloner.clonedReferenceElement;
  const body = copy?.parentElement;
  if (!copy || !body) throw new Error('Unable to copy the element');
  // The library's rules that hide the original pseudo-elements of the copied elements go into
  // the page once: taking style rules in and out would restyle the page each time.
  for (const style of body.querySelectorAll(':scope > style')) {
    if (!page.head.querySelector(`style[${HIDING_RULES}]`)) {
      style.setAttribute(HIDING_RULES, '');
      page.head.appendChild(style);
    }
  }
  copy.style.removeProperty('display');
  element.after(copy);
  try {
    await Promise.all([...copy.querySelectorAll('img')].map(imageReady));
    await turn();
    void copy.offsetHeight;
    await page.fonts?.ready;
    await turn();
    const { width, height, left, top } = parseBounds(context, copy);
    const backgroundColor = options.backgroundColor === null ? COLORS.TRANSPARENT : parseColor(context, options.backgroundColor);
    const root = await parseTreeInSteps(context, copy, turn);
    if (backgroundColor === root.styles.backgroundColor) root.styles.backgroundColor = COLORS.TRANSPARENT;
    const size = { width: options.width ?? Math.ceil(width), height: options.height ?? Math.ceil(height) };
    // A drawing's last device row may be only partly covered (a band of a fraction of a CSS
    // pixel ends a long image): it is drawn all the same, and a canvas is never left empty.
    const canvas = options.canvas;
    if (canvas) {
      canvas.width = Math.ceil(size.width * options.scale);
      canvas.height = Math.ceil(size.height * options.scale);
    }
    const renderer = new CanvasRenderer(context, { backgroundColor, scale: options.scale, x: left, y: top, ...size, canvas });
    measureFontsIn(renderer, page);
    paintInSteps(renderer, turn);
    return await renderer.render(root);
  } finally {
    copy.remove();
  }
};
