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

/**
 * The source lines that fill the window's height, reckoning three quarters of the reading
 * font's size per line: a blank line between blocks stands for their margin, a hard-wrapped
 * paragraph's lines rejoin about a line each in the default column. Lines that show nothing
 * (link definitions, comments) or prose rejoined in a much wider column can leave the first
 * screen short of the window's foot; the rest comes with the tab, as below it. A first
 * screen of dense source (tables, code, formulas) is then a screen or two, not the many
 * screens its characters alone would make, and goes in and is laid out that much sooner.
 */
export function screenLines(): number {
  if (typeof window === 'undefined' || !(window.innerHeight > 0)) return Infinity;
  const font = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--content-font-size')) || 16;
  return Math.ceil(window.innerHeight / (font * 0.75));
}

/**
 * The first screen of `source`, sanitised; null when it has none or it cannot be rendered yet.
 * It covers `FIRST_PART_CHARS` characters of source, or `lines` lines when those end sooner.
 */
export function renderFirstScreen(source: string, lines = screenLines()): string | null {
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
  const lines = screenLines();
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
