// Select all and copy in the reading view. Selecting the whole document is a state of the
// document, not a range over all of it: a very large article holds back what lies far below
// the view, and putting all of it in to select it held the page for minutes. The page's
// selection covers what the article has in (it shows selected there, and grows as held parts
// go in), and the document's text is built from the article's rendering, its held parts
// parsed apart, a few pieces per task. Copying the page's selection in an article, whole or
// not, gives the document's own text (`documentText`), never the reading view's controls.

import { GAP_CLASS, parseHtml } from '$lib/reading/articleParts';
import { holdsRest, restParts, restPlaces } from '$lib/reading/heldRest';
import { stripReadingChrome } from '$lib/export/chrome';
import { typesetAll } from '$lib/render/formulas';
import { nextTask } from '$lib/tasks/next';
import { errorText } from '$lib/common/errors';
import { rangeText, TextWriter } from './documentText';

export const COPY_FAILED = '复制失败: ';

/** How long the whole document's text is built in one task before the page gets its turn. */
export const TEXT_SLICE_MS = 8;

/**
 * The pieces of the document an article shows, in order: its nodes that are in, and the HTML
 * of each part it holds back where that part stands (a spacer's parts in its place, the tail's
 * at the end).
 */
export function documentPieces(article: Element): (Node | string)[] {
  const parts = restParts(article);
  const places = restPlaces(article);
  const held = new Map<Element | null, string[]>();
  parts.forEach((html, i) => {
    const place = places[i] ?? null;
    const list = held.get(place);
    if (list) list.push(html);
    else held.set(place, [html]);
  });
  const pieces: (Node | string)[] = [];
  for (let child = article.firstChild; child; child = child.nextSibling) {
    if (child.nodeType === 1 && (child as Element).classList.contains(GAP_CLASS)) pieces.push(...(held.get(child as Element) ?? []));
    else pieces.push(child);
  }
  pieces.push(...(held.get(null) ?? []));
  return pieces;
}

/** The text of the pieces, a step per piece (a held part is parsed inertly, nothing loads or runs). */
export function* textOfPieces(pieces: readonly (Node | string)[]): Generator<void, string> {
  const writer = new TextWriter();
  for (const piece of pieces) {
    writer.write(typeof piece === 'string' ? parseHtml(piece) : piece);
    yield;
  }
  return writer.text();
}

/**
 * Runs `steps` to their end, `sliceMs` at a time, waiting on `pause` between slices; resolves
 * with their value, or null once `wanted` turns false.
 */
export async function runInSlices<T>(
  steps: Generator<void, T>,
  pause: () => Promise<void>,
  wanted: () => boolean,
  sliceMs = TEXT_SLICE_MS,
  now: () => number = () => performance.now(),
): Promise<T | null> {
  for (;;) {
    const start = now();
    let next = steps.next();
    while (!next.done && now() - start < sliceMs) next = steps.next();
    if (next.done) return next.value;
    await pause();
    if (!wanted()) return null;
  }
}

/** The whole document selected in an article, and its text once built. */
interface Whole {
  article: HTMLElement;
  range: Range;
  observer: MutationObserver;
  text: string | null;
  building: Promise<string | null> | null;
}

export interface DocumentSelectionDeps {
  /** Gives the page its turn between slices of the text's building. */
  pause(): Promise<void>;
  /** Writes text to the clipboard outside a copy event (a copy asked for before the text was built). */
  writeText(text: string): Promise<void>;
}

/** Articles whose selections `copy` gives its own text for (the reading view, the split preview). */
const ARTICLE_SELECTOR = 'article.markdown-body';

export class DocumentSelection {
  private whole: Whole | null = null;
  /** The newest copy waiting for the whole text; an older one no longer writes. */
  private copying = 0;
  /** Shows a copy that could not reach the clipboard. */
  onError: ((text: string) => void) | null = null;

  constructor(
    private readonly doc: Document,
    private readonly deps: DocumentSelectionDeps,
  ) {}

  /**
   * Selects the whole document the article shows: the page's selection covers what is in (and
   * what goes in later), copy takes all of it, and its text starts being built.
   */
  selectAll(article: HTMLElement): boolean {
    const selection = this.doc.getSelection();
    if (!selection) return false;
    selection.removeAllRanges();
    this.end();
    const range = this.doc.createRange();
    range.selectNodeContents(article);
    selection.addRange(range);
    // A source tab's viewer is selected as it is.
    if (!article.matches(ARTICLE_SELECTOR)) return true;
    // Parts put in join the selection; blocks taken out (the article written anew) drop its text.
    const observer = new MutationObserver((records) => this.changed(records));
    observer.observe(article, { childList: true });
    const whole: Whole = { article, range, observer, text: null, building: null };
    this.whole = whole;
    void this.text();
    return true;
  }

  /** The article whose whole document is selected, while the page's selection is still that. */
  wholeArticle(): HTMLElement | null {
    const whole = this.whole;
    if (!whole) return null;
    const selection = this.doc.getSelection();
    const article = whole.article;
    if (selection && selection.rangeCount === 1 && article.isConnected) {
      const range = selection.getRangeAt(0);
      if (!range.collapsed && (range === whole.range || covers(range, article))) return article;
    }
    this.end();
    return null;
  }

  /** The whole document's text (built once, in slices); null when the selection ended meanwhile. */
  text(): Promise<string | null> {
    const whole = this.whole;
    if (!whole) return Promise.resolve(null);
    if (whole.text !== null) return Promise.resolve(whole.text);
    if (whole.building) return whole.building;
    const steps = textOfPieces(documentPieces(whole.article));
    const building: Promise<string | null> = runInSlices(steps, this.deps.pause, () => this.whole === whole && whole.building === building);
    whole.building = building;
    void building.then((text: string | null) => {
      if (this.whole === whole && whole.building === building) whole.text = text;
    });
    return building;
  }

  /**
   * A copy of the page's selection: in an article, the document's own text (and, for a part
   * of it, its HTML without the reading view's controls) goes to the clipboard instead of what
   * the engine would copy. The whole document's text is written when built, if it is not yet.
   */
  copy(event: ClipboardEvent): void {
    const data = event.clipboardData;
    const article = this.wholeArticle();
    if (article) {
      event.preventDefault();
      const whole = this.whole!;
      const ticket = ++this.copying;
      if (whole.text !== null && data) return data.setData('text/plain', whole.text);
      void this.text().then((text) => {
        if (text === null || ticket !== this.copying) return;
        this.deps.writeText(text).catch((error) => this.onError?.(COPY_FAILED + errorText(error)));
      });
      return;
    }
    const range = articleRange(this.doc);
    if (!range || !data) return;
    event.preventDefault();
    this.copying++;
    data.setData('text/plain', rangeText(range));
    data.setData('text/html', rangeHtml(range));
  }

  /** A drag of the whole document's selection carries its text (when built; else what is in). */
  drag(event: DragEvent): void {
    const data = event.dataTransfer;
    if (!data || !this.wholeArticle()) return;
    const text = this.whole!.text;
    if (text !== null) data.setData('text/plain', text);
  }

  /** The selection is no longer the whole document's. */
  end(): void {
    const whole = this.whole;
    if (!whole) return;
    this.whole = null;
    whole.observer.disconnect();
    const selection = this.doc.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.getRangeAt(0) !== whole.range) letGo(whole.range);
  }

  private changed(records: MutationRecord[]): void {
    const whole = this.whole;
    if (!whole) return;
    let added = false;
    for (const record of records) {
      if ([...record.removedNodes].some((node) => !isGap(node))) {
        // What the document shows changed: its text is built again when next asked for.
        whole.text = null;
        whole.building = null;
      }
      if (record.addedNodes.length > 0) added = true;
    }
    if (!added || !this.wholeArticle()) return;
    // Selecting the article again has the engine go through every block it selects: done for
    // blocks put in near the view (the reader may see them) and once the article holds nothing
    // back, not for each batch of a whole article going in far from the view (that made
    // putting it in quadratic).
    if (holdsRest(whole.article) && !addedNearView(records, this.doc.defaultView?.innerHeight ?? 0)) return;
    whole.range.selectNodeContents(whole.article);
    const selection = this.doc.getSelection();
    if (selection && (selection.rangeCount !== 1 || selection.getRangeAt(0) !== whole.range)) {
      selection.removeAllRanges();
      selection.addRange(whole.range);
    }
  }
}

/** Whether a block the records put in lies within a screen's height (`view`) of the visible part. */
function addedNearView(records: MutationRecord[], view: number): boolean {
  for (const record of records) {
    for (const node of record.addedNodes) {
      if (node.nodeType !== 1 || isGap(node)) continue;
      const box = (node as Element).getBoundingClientRect();
      if (box.bottom >= -view && box.top <= 2 * view) return true;
    }
  }
  return false;
}

const isGap = (node: Node) => node.nodeType === 1 && (node as Element).classList.contains(GAP_CLASS);

/**
 * Moves a range no longer used out of the document's content. A range stays live until the
 * script engine collects it, and while one ends after an article's last block the engine counts
 * the article's blocks again at every change of them: a closed tab's large article, emptied a
 * block at a time, took minutes to go after a select all.
 */
function letGo(range: Range): void {
  const doc = range.startContainer.ownerDocument ?? (range.startContainer as Document);
  range.setStart(doc, 0);
  range.collapse(true);
}

/** Whether the range reaches from the start of the article's content to its end. */
function covers(range: Range, article: Element): boolean {
  const whole = article.ownerDocument.createRange();
  whole.selectNodeContents(article);
  const covered = range.compareBoundaryPoints(Range.START_TO_START, whole) <= 0 && range.compareBoundaryPoints(Range.END_TO_END, whole) >= 0;
  letGo(whole);
  return covered;
}

/** The page's selection when it lies in an article and is not collapsed. */
function articleRange(doc: Document): Range | null {
  const selection = doc.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount !== 1) return null;
  const range = selection.getRangeAt(0);
  const common = range.commonAncestorContainer;
  const element = common.nodeType === 1 ? (common as Element) : common.parentElement;
  return element?.closest(ARTICLE_SELECTOR) ? range : null;
}

/** The range's HTML as copy gives it: without the reading view's controls, its formulas typeset. */
function rangeHtml(range: Range): string {
  const holder = range.startContainer.ownerDocument!.createElement('div');
  holder.appendChild(range.cloneContents());
  stripReadingChrome(holder);
  try {
    typesetAll(holder);
  } catch {
    // Without the formula library the formulas stay as the text they show.
  }
  return holder.innerHTML;
}

let pageSelection: DocumentSelection | null = null;

/** The page's one document selection (its copy, drag and selection listeners: `attachDocumentSelection`). */
export function documentSelection(): DocumentSelection {
  return (pageSelection ??= new DocumentSelection(document, {
    pause: nextTask,
    writeText: (text) => navigator.clipboard.writeText(text),
  }));
}

/** The text of the page's selection as copy gives it. */
export function pageSelectionText(): string | Promise<string> {
  const selection = documentSelection();
  if (selection.wholeArticle()) return selection.text().then((text) => text ?? '');
  const range = articleRange(document);
  return range ? rangeText(range) : (document.getSelection()?.toString() ?? '');
}

/**
 * Has the page's copies and drags of a selection in an article give the document's text;
 * `showError` shows a copy of the whole document that could not reach the clipboard. Returns
 * the detach.
 */
export function attachDocumentSelection(showError: (text: string) => void): () => void {
  const selection = documentSelection();
  selection.onError = showError;
  const copy = (e: Event) => selection.copy(e as ClipboardEvent);
  const drag = (e: Event) => selection.drag(e as DragEvent);
  const changed = () => void selection.wholeArticle();
  document.addEventListener('copy', copy);
  document.addEventListener('dragstart', drag);
  document.addEventListener('selectionchange', changed);
  return () => {
    document.removeEventListener('copy', copy);
    document.removeEventListener('dragstart', drag);
    document.removeEventListener('selectionchange', changed);
    selection.end();
  };
}
