// The rendered document reduced to a flat list of Word blocks, each with its inline runs.
// The walk reads the live document (computed colours of highlighted code included) and
// changes nothing in it.

export interface WordTextRun {
  text: string;
  bold?: boolean;
  italics?: boolean;
  strike?: boolean;
  code?: boolean;
  /** The link's target text. */
  link?: string;
  /** Six upper-case hexadecimal digits (code blocks only). */
  color?: string;
}
export interface WordBreakRun {
  break: true;
}
export interface WordFormulaRun {
  formula: Element;
}
export interface WordImageRun {
  image: HTMLImageElement;
}
export type WordRun = WordTextRun | WordBreakRun | WordFormulaRun | WordImageRun;

export interface WordCell<R> {
  header: boolean;
  runs: R[];
}

type BlockBody<R> =
  | { kind: 'heading'; level: number; runs: R[] }
  | { kind: 'para'; runs: R[] }
  /**
   * `list`: for ordered items, the numbering instance, one per ordered list that lies in no
   * other ordered list (each such list counts from 1); 0 for bullet items.
   */
  | { kind: 'list'; ordered: boolean; level: number; list: number; runs: R[] }
  | { kind: 'code'; runs: R[] }
  /** `widths`: the columns' laid-out widths in the document, when it has a layout. */
  | { kind: 'table'; rows: WordCell<R>[][]; widths?: number[] }
  | { kind: 'hr' }
  | { kind: 'formula'; el: Element }
  | { kind: 'diagram'; el: Element }
  | { kind: 'image'; el: HTMLImageElement };

/**
 * `quote`: inside a quotation. `within`: a block of a list item after its first paragraph,
 * at the item's level (indented to the item's text).
 */
export type WordBlock<R = WordRun> = BlockBody<R> & { quote?: boolean; within?: number };

import { isReadingChrome } from '../chrome';

type Marks = Omit<WordTextRun, 'text' | 'color'>;

const FORMULA_CLASSES = ['katex', 'katex-display'];
const DIAGRAM_CLASSES = ['mermaid', 'mermaid-wrap', 'mermaid-rendered', 'drawio-canvas', 'drawio-rendered'];
const HEADING = /^H([1-6])$/;
const CONTAINER_CHILDREN = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'TABLE', 'PRE', 'BLOCKQUOTE', 'DIV', 'FIGURE', 'HR']);

const hasClass = (el: Element, classes: string[]) => classes.some((c) => el.classList.contains(c));
export const isFormulaElement = (el: Element) => hasClass(el, FORMULA_CLASSES);
const tag = (el: Element) => el.tagName.toUpperCase();

/** The Word blocks of the container's element children, in document order. */
export function buildWordBlocks(container: Element): WordBlock[] {
  const walk = new BlockWalk();
  for (const child of container.children) walk.block(child, walk.out);
  return walk.out;
}

class BlockWalk {
  readonly out: WordBlock[] = [];
  private lists = 0;

  block(el: Element, out: WordBlock[]): void {
    if (isReadingChrome(el)) return;
    const name = tag(el);
    const heading = HEADING.exec(name);
    if (heading) {
      out.push({ kind: 'heading', level: Number(heading[1]), runs: inlineRuns(el) });
    } else if (isFormulaElement(el)) {
      out.push({ kind: 'formula', el });
    } else if (hasClass(el, DIAGRAM_CLASSES)) {
      out.push({ kind: 'diagram', el });
    } else if (name === 'UL' || name === 'OL') {
      this.list(el, 0, null, out);
    } else if (name === 'TABLE') {
      const widths = columnWidths(el);
      out.push(widths ? { kind: 'table', rows: tableRows(el), widths } : { kind: 'table', rows: tableRows(el) });
    } else if (name === 'HR') {
      out.push({ kind: 'hr' });
    } else if (name === 'PRE') {
      const formula = el.querySelector('.katex-display, .katex');
      const code = el.querySelector('code');
      if (formula && !code) out.push({ kind: 'formula', el: formula });
      else out.push({ kind: 'code', runs: codeRuns(code ?? el) });
    } else if (name === 'BLOCKQUOTE') {
      const inner: WordBlock[] = [];
      for (const child of el.children) this.block(child, inner);
      if (inner.length === 0) inner.push({ kind: 'para', runs: inlineRuns(el) });
      for (const b of inner) out.push({ ...b, quote: true });
    } else if (name === 'IMG') {
      out.push({ kind: 'image', el: el as HTMLImageElement });
    } else if (name === 'P') {
      const only = soleElementChild(el);
      if (only && isFormulaElement(only)) out.push({ kind: 'formula', el: only });
      else if (only && tag(only) === 'IMG') out.push({ kind: 'image', el: only as HTMLImageElement });
      else out.push({ kind: 'para', runs: inlineRuns(el) });
    } else if (name === 'FIGURE') {
      const img = el.querySelector('img');
      if (img) out.push({ kind: 'image', el: img });
      else if (hasClass(el, DIAGRAM_CLASSES) || el.querySelector('svg')) out.push({ kind: 'diagram', el });
    } else if (name === 'DIV' || name === 'SECTION' || name === 'ARTICLE') {
      const display = el.querySelector('.katex-display');
      if (display && el.children.length <= 1) out.push({ kind: 'formula', el: display });
      else if ([...el.children].some((c) => CONTAINER_CHILDREN.has(tag(c)))) for (const child of el.children) this.block(child, out);
      else out.push({ kind: 'para', runs: inlineRuns(el) });
    } else {
      out.push({ kind: 'para', runs: inlineRuns(el) });
    }
  }

  private list(listEl: Element, level: number, numbering: number | null, out: WordBlock[]): void {
    const ordered = tag(listEl) === 'OL';
    if (ordered && numbering === null) numbering = ++this.lists;
    for (const item of listEl.children) {
      if (tag(item) !== 'LI') continue;
      const box = [...item.children].find((c) => tag(c) === 'INPUT' && (c as HTMLInputElement).type === 'checkbox') as HTMLInputElement | undefined;
      // The item's first paragraph carries its marker; each block after it (a paragraph,
      // code, a quotation, a formula) is a paragraph of its own under the item's text, and a
      // nested list a list one level down, in the order they come.
      let runs: WordRun[] = [];
      let marked = false;
      const flush = (force = false) => {
        if (!marked) {
          if (!force && !hasText(runs) && !box) return;
          if (box) {
            const first = runs[0];
            if (first && 'text' in first) runs[0] = { ...first, text: first.text.replace(/^\s+/, '') };
            runs.unshift({ text: box.checked ? '☑ ' : '☐ ' });
          }
          out.push({ kind: 'list', ordered, level, list: ordered ? numbering! : 0, runs });
          marked = true;
        } else if (hasText(runs)) {
          out.push({ kind: 'para', runs, within: level });
        }
        runs = [];
      };
      for (const node of item.childNodes) {
        if (node.nodeType === Node.TEXT_NODE) {
          if (node.textContent) runs.push({ text: node.textContent });
          continue;
        }
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        const child = node as Element;
        const name = tag(child);
        if (name === 'INPUT' || isReadingChrome(child)) continue;
        if (name === 'UL' || name === 'OL') {
          flush(true);
          this.list(child, level + 1, numbering, out);
        } else if (ownBlockInItem(child)) {
          flush(true);
          this.block(child, out);
        } else if (name === 'P' && !marked && !hasText(runs)) {
          runs = inlineRuns(child);
          flush(true);
        } else if (blockInItem(child)) {
          flush(true);
          const inner: WordBlock[] = [];
          this.block(child, inner);
          for (const b of inner) out.push(b.kind === 'list' ? b : { ...b, within: level });
        } else {
          inlineNode(child, {}, runs);
        }
      }
      flush(true);
    }
  }
}

/** Whether the runs show anything: text other than white space, a break, a formula or a picture. */
function hasText(runs: WordRun[]): boolean {
  return runs.some((r) => !('text' in r) || r.text.trim() !== '');
}

/** A child of a list item that is a block of its own under the item's text. */
function blockInItem(el: Element): boolean {
  return CONTAINER_CHILDREN.has(tag(el)) || hasClass(el, DIAGRAM_CLASSES) || el.classList.contains('katex-display');
}

/**
 * A table inside a list item (bare or in the renderer's wrapper): it stays a table after the
 * item's paragraph, as its text run into the item's would lose its rows and columns.
 */
function ownBlockInItem(el: Element): boolean {
  const name = tag(el);
  return name === 'TABLE' || (name === 'DIV' && !isReadingChrome(el) && el.querySelector('table') !== null);
}

/** The one element child of `el` when every text node child beside it is white space. */
function soleElementChild(el: Element): Element | null {
  if (el.children.length !== 1) return null;
  for (const node of el.childNodes) {
    if (node.nodeType === Node.TEXT_NODE && (node.textContent ?? '').trim() !== '') return null;
  }
  return el.children[0];
}

/** The inline runs of the child nodes of `el`, with the marks inherited from above. */
export function inlineRuns(el: Element, marks: Marks = {}): WordRun[] {
  const runs: WordRun[] = [];
  for (const node of el.childNodes) inlineChild(node, marks, runs);
  return runs;
}

function inlineChild(node: Node, marks: Marks, runs: WordRun[]): void {
  if (node.nodeType === Node.TEXT_NODE) {
    if (node.textContent) runs.push({ text: node.textContent, ...marks });
  } else if (node.nodeType === Node.ELEMENT_NODE) {
    inlineNode(node as Element, marks, runs);
  }
}

function inlineNode(el: Element, marks: Marks, runs: WordRun[]): void {
  if (isReadingChrome(el)) return;
  const name = tag(el);
  if (name === 'BR') {
    runs.push({ break: true });
    return;
  }
  if (isFormulaElement(el)) {
    runs.push({ formula: el });
    return;
  }
  if (name === 'IMG') {
    runs.push({ image: el as HTMLImageElement });
    return;
  }
  let inner = marks;
  if (name === 'B' || name === 'STRONG') inner = { ...marks, bold: true };
  else if (name === 'I' || name === 'EM') inner = { ...marks, italics: true };
  else if (name === 'DEL' || name === 'S' || name === 'STRIKE') inner = { ...marks, strike: true };
  else if (name === 'CODE') inner = { ...marks, code: true };
  else if (name === 'A') {
    // An anchor without a target stays plain text: a hyperlink needs somewhere to go.
    const href = el.getAttribute('href');
    if (href) inner = { ...marks, link: href };
  }
  for (const child of el.childNodes) inlineChild(child, inner, runs);
}

/** The laid-out widths of the table's columns, read from its widest row; null without a layout. */
function columnWidths(table: Element): number[] | null {
  let widest: Element[] = [];
  for (const tr of table.querySelectorAll('tr')) {
    const cells = [...tr.children].filter((c) => tag(c) === 'TD' || tag(c) === 'TH');
    if (cells.length > widest.length && cells.every((c) => !c.hasAttribute('colspan'))) widest = cells;
  }
  const widths = widest.map((cell) => cell.getBoundingClientRect().width);
  return widths.length > 0 && widths.every((w) => w > 0) ? widths : null;
}

/** Every row of the table in document order (rows of nested tables included), cells as found. */
function tableRows(table: Element): WordCell<WordRun>[][] {
  return [...table.querySelectorAll('tr')].map((tr) =>
    [...tr.children]
      .filter((c) => tag(c) === 'TD' || tag(c) === 'TH')
      .map((cell) => ({ header: tag(cell) === 'TH', runs: inlineRuns(cell) })),
  );
}

// ---------------------------------------------------------------------------------------
// Code blocks: the theme's token colours survive where they stay readable on the light code
// shading of the Word document; the rest prints black.

export const CODE_SHADING = 'F6F8FA';
const MIN_CONTRAST = 3;
const RGB = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*[^)]*)?\)$/i;

interface CodeStyle {
  bold: boolean;
  italics: boolean;
  color?: string;
}

/** The code runs of a code element: lines split by breaks, token colours that keep contrast. */
export function codeRuns(code: Element): WordRun[] {
  const runs: WordRun[] = [];
  codeChildren(code, { bold: false, italics: false }, runs);
  return runs;
}

function codeChildren(el: Element, style: CodeStyle, runs: WordRun[]): void {
  for (const node of el.childNodes) {
    if (node.nodeType === Node.TEXT_NODE) {
      (node.textContent ?? '').split('\n').forEach((part, i) => {
        if (i > 0) runs.push({ break: true });
        if (part) runs.push(codeText(part, style));
      });
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      const child = node as Element;
      if (tag(child) === 'BR') {
        runs.push({ break: true });
        continue;
      }
      const own = readableColor(child);
      codeChildren(
        child,
        {
          color: own ?? style.color,
          bold: style.bold || child.classList.contains('hljs-strong'),
          italics: style.italics || child.classList.contains('hljs-emphasis'),
        },
        runs,
      );
    }
  }
}

function codeText(text: string, style: CodeStyle): WordTextRun {
  const run: WordTextRun = { text, code: true, bold: style.bold, italics: style.italics };
  if (style.color) run.color = style.color;
  return run;
}

/** The element's computed text colour as hexadecimal when it reaches contrast 3 on the code shading. */
function readableColor(el: Element): string | undefined {
  const view = el.ownerDocument.defaultView;
  if (!view) return undefined;
  const hex = rgbToHex(view.getComputedStyle(el).color);
  return hex && contrastRatio(hex, CODE_SHADING) >= MIN_CONTRAST ? hex : undefined;
}

/** "rgb(r, g, b)" or "rgba(r, g, b, a)" with whole components as "RRGGBB"; anything else null. */
export function rgbToHex(css: string): string | null {
  const m = RGB.exec(css.trim());
  if (!m) return null;
  const channels = [m[1], m[2], m[3]].map(Number);
  if (channels.some((c) => c > 255)) return null;
  return channels.map((c) => c.toString(16).padStart(2, '0')).join('').toUpperCase();
}

function luminance(hex: string): number {
  const [r, g, b] = [0, 2, 4].map((at) => {
    const s = parseInt(hex.slice(at, at + 2), 16) / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The WCAG 2 contrast ratio of two "RRGGBB" colours. */
export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
