// The first screen of a long Markdown document, rendered on the page's thread before the
// rendering worker has anything. A file that is read in pieces offers its start as it arrives,
// and the first screen is rendered from that while the rest is still read; the tab's render
// takes it if its whole text starts with exactly the source the first screen covers.

import { atMost, nextTask } from '$lib/tasks/next';
import { renderReady } from './libraries';
import { FIRST_PART_CHARS, previewSource, renderPreview } from './markdown';
import { joinSegments } from './segments';

interface Early {
  /** The source the first screen covers (see `previewSource`), and the lines it was cut at. */
  head: string;
  lines: number;
  /** Its sanitised HTML once rendered. */
  html?: string;
  /** Settles once its rendering has ended (rendered, failed or replaced). */
  settled: Promise<void>;
}

let early: Early | null = null;

// The least height, in sizes of the reading font, that a line of source takes when rendered.
// A line that starts a block (after a blank line), a list item and a table row each take a
// line of text at least; a line that continues a block takes three quarters of the font (a
// hard-wrapped paragraph's lines rejoin about a line each in the default column), and so does
// a blank line, which stands for the margin between blocks. A heading takes its own size's line
// and at least one of its margins (which are 0.67 to 2.33 of its size), and a code line the
// code's font (0.88 of the reading font) in a line. A line that shows nothing (a link
// definition, a comment) is reckoned as text, and such lines can leave the first screen short
// of the window's foot; the rest comes with the tab, as below it.
const CONTINUED_LINE = 0.75;
const CODE_LINE = 0.85;
/** The sizes of headings of levels 1 to 6, and their least margin, in reading font sizes. */
const HEADING_SIZES = [2, 1.5, 1.17, 1, 0.83, 0.67];
const HEADING_MARGIN = 1.17;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING = /^ {0,3}(#{1,6})(?:[ \t]|$)/;
const LIST_ITEM = /^[ \t]*(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const TABLE_ROW = /^ {0,3}\|/;
const TABLE_RULE = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

/**
 * How many lines from the start of `source` it takes, at the least heights of their kinds, to
 * fill `height` (in sizes of the reading font; `lineHeight`: the reading line height in the
 * same unit); Infinity when the lines within its first `FIRST_PART_CHARS` characters do not.
 */
export function linesFilling(source: string, height: number, lineHeight: number): number {
  let filled = 0;
  let fence: string | null = null;
  let continues = false;
  for (let line = 0, start = 0; start < source.length && start < FIRST_PART_CHARS; line++) {
    const newline = source.indexOf('\n', start);
    const end = newline < 0 ? source.length : newline;
    const text = source.slice(start, source[end - 1] === '\r' ? end - 1 : end);
    const opening = FENCE.exec(text);
    const heading = HEADING.exec(text);
    if (fence !== null) {
      // A code line, or the fence that closes the block (the same mark, at least as long).
      if (opening && opening[1][0] === fence[0] && opening[1].length >= fence.length && text.trim() === opening[1]) fence = null;
      filled += fence === null ? CONTINUED_LINE : CODE_LINE * lineHeight;
    } else if (opening) {
      fence = opening[1];
      filled += CONTINUED_LINE;
    } else if (heading) {
      filled += HEADING_SIZES[heading[1].length - 1] * lineHeight + HEADING_MARGIN;
    } else if (text.trim() === '' || (continues && !LIST_ITEM.test(text) && !TABLE_ROW.test(text))) {
      filled += CONTINUED_LINE;
    } else if (!TABLE_RULE.test(text)) filled += lineHeight;
    else filled += CONTINUED_LINE;
    continues = fence === null && !heading && text.trim() !== '';
    if (filled >= height) return line + 1;
    if (newline < 0) break;
    start = newline + 1;
  }
  return Infinity;
}

/** A length of the reading view's style (a custom property on the root), or `fallback`. */
function readingStyle(name: string, fallback: number): number {
  return parseFloat(getComputedStyle(document.documentElement).getPropertyValue(name)) || fallback;
}

/**
 * The source lines of `source` that fill the window's height (see `linesFilling`). A first
 * screen of dense source (tables, code, formulas) is then a screen or so, not the several
 * screens its characters alone would make, and goes in and is laid out that much sooner.
 */
export function screenLines(source: string): number {
  if (typeof window === 'undefined' || !(window.innerHeight > 0)) return Infinity;
  const font = readingStyle('--content-font-size', 16);
  return linesFilling(source, window.innerHeight / font, readingStyle('--content-line-height', 1.75));
}

/**
 * The first screen of `source`, sanitised; null when it has none or it cannot be rendered yet.
 * It covers `FIRST_PART_CHARS` characters of source, or `lines` lines when those end sooner.
 */
export function renderFirstScreen(source: string, lines = screenLines(source)): string | null {
  try {
    const preview = renderPreview(source, FIRST_PART_CHARS, lines);
    return preview && joinSegments(preview);
  } catch {
    return null;
  }
}

/**
 * Offered the start of a document being read: takes it (true) once it reaches past the first
 * screen's source, and renders that in a task of its own, after the libraries it needs have
 * loaded; `rendered` then gets its HTML (the page may show it before the rest has arrived).
 * A later offer replaces an earlier one (whose `rendered` is then never called).
 */
export function offerStart(start: string, rendered?: (html: string) => void): boolean {
  const lines = screenLines(start);
  const head = previewSource(start, FIRST_PART_CHARS, lines);
  if (head === null) return false;
  let settle = () => {};
  const entry: Early = { head, lines, settled: new Promise<void>((resolve) => (settle = resolve)) };
  early = entry;
  void (async () => {
    try {
      await renderReady(head);
    } catch {
      // The tab's own render waits for the libraries again and says what failed.
      return;
    }
    await nextTask();
    if (early !== entry) return;
    const html = renderFirstScreen(start, lines);
    if (html === null) {
      early = null;
      return;
    }
    entry.html = html;
    rendered?.(html);
  })().finally(settle);
  return true;
}

/**
 * Settles once the first screen of the start last offered has been rendered and handed on,
 * and the window has drawn two frames since (the engine draws a frame only once the window
 * has shown the one before), or after `limitMs` (a window that is not shown draws none).
 */
export function firstScreenDrawn(limitMs = FIRST_SCREEN_WAIT_MS): Promise<void> {
  const entry = early;
  if (!entry) return Promise.resolve();
  const twoFrames = () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
  return atMost(entry.settled.then(twoFrames), limitMs);
}

/** The longest `firstScreenDrawn` holds back the rest of a file's load. */
export const FIRST_SCREEN_WAIT_MS = 150;

/** Forgets an offered start (its read failed). */
export function dropStart(): void {
  early = null;
}

/**
 * The first screen rendered early for `source`, taken (a second call has none); undefined
 * when none is ready or it was rendered from a start `source` does not begin with.
 */
export function takeFirstScreen(source: string): string | undefined {
  const entry = early;
  early = null;
  if (entry?.html === undefined) return undefined;
  return previewSource(source, FIRST_PART_CHARS, entry.lines) === entry.head ? entry.html : undefined;
}
