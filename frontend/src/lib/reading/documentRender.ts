// Renders a newly opened tab into its article. A small document is rendered at once on the
// main thread; a large one, or one dense in syntax, is rendered by the worker and shown part
// by part, with its progress on the tab. Work for a tab that was closed or edited meanwhile, or whose
// article was rewritten, is dropped.

import { tick } from 'svelte';
import { backgroundRenderer, joinSegments, MAX_NESTING, paddingBound, renderFirstScreen, renderForKind, takeFirstScreen } from '$lib/render';
import { fillArticle } from './articleFill';
import { nextTask } from '$lib/tasks/next';

/** Documents from this many characters on are rendered in the background. */
export const BACKGROUND_MIN_CHARS = 64 * 1024;
/**
 * How many characters of plain text one character that starts inline syntax or a container
 * costs in rendering: plain words take a step of the lexer each, a run such as "_a_a_a" or
 * "[[[" a step per character, a table's pipe a cell of its own, so a document of such runs
 * renders as slowly as a plain one many times its size.
 */
export const SYNTAX_CHAR_WEIGHT = 8;
/**
 * How many characters of plain text a line that is a list item or a table row costs besides
 * its characters: each is an element (or a row of cells) of its own, laid out by the engine,
 * where a paragraph's lines are one element.
 */
export const ROW_LINE_WEIGHT = 16;
/**
 * How many characters of plain text an empty cell the renderer adds to pad a table's short row
 * costs: it is an element in a row as wide as the header, about as dear to lay out as 64
 * characters of a paragraph (a few hundred such cells took the engine 25–30 ms, where 16 KB of
 * paragraphs take it about 20 ms). One-cell rows under a wide header ("|x" lines) ask for up
 * to the renderer's bound of them, however short the document.
 */
export const PADDED_CELL_WEIGHT = 64;

/**
 * Whether a document is rendered by the worker: from `BACKGROUND_MIN_CHARS` characters on,
 * or, for Markdown, when its cost (`renderWeight`) reaches that many characters of plain
 * text, so that a small document that renders slowly keeps the page answering too.
 */
export function rendersInBackground(source: string, kind = 'md'): boolean {
  if (source.length >= BACKGROUND_MIN_CHARS) return true;
  return kind === 'md' && renderWeight(source, BACKGROUND_MIN_CHARS) >= BACKGROUND_MIN_CHARS;
}

// Emphasis, strikethrough, code, links, images, tags, formulas, escapes, quote markers, list
// markers and rules, and table pipes.
const SYNTAX_CHARS = new Uint8Array(128);
for (const c of '*_~`[]!<>$\\-|') SYNTAX_CHARS[c.charCodeAt(0)] = 1;

/**
 * What rendering a Markdown source costs, in characters of plain text, counted up to `enough`:
 * each character once, each one that starts syntax `SYNTAX_CHAR_WEIGHT` times, and the rest of
 * every line once more for each container (quote or list item) opened at its start, since
 * every level lexes its content again: "> > > …" or "- - - …" on one line costs its length
 * times its depth, not its length; and a line that starts a list item or a table row
 * `ROW_LINE_WEIGHT` more.
 */
export function renderWeight(source: string, enough = Infinity): number {
  const length = source.length;
  let weight = length;
  for (let i = 0; i < length && weight < enough; i++) {
    const c = source.charCodeAt(i);
    if (SYNTAX_CHARS[c] === 1) weight += SYNTAX_CHAR_WEIGHT - 1;
    if (i === 0 || source.charCodeAt(i - 1) === 10) {
      const { depth, content, items } = containersAt(source, i);
      if (depth > 0) {
        const end = source.indexOf('\n', content);
        weight += depth * ((end < 0 ? length : end) - content);
      }
      if (items > 0 || source.charCodeAt(content) === 124) weight += ROW_LINE_WEIGHT;
    }
  }
  if (weight < enough) weight += PADDED_CELL_WEIGHT * paddedCells(source);
  return weight;
}

/**
 * About how many empty cells the renderer adds to pad short table rows (within its bound for
 * a table as long as the whole source): a line of cells over a delimiter row starts a table,
 * a blank line ends it, and each row between gets the cells it lacks while the bound lasts.
 * An estimate: pipes in code or escaped are counted as cells too.
 */
export function paddedCells(source: string): number {
  let total = 0;
  let columns = 0;
  let left = 0;
  let above = 0;
  for (let start = 0; start < source.length; ) {
    const newline = source.indexOf('\n', start);
    const end = newline < 0 ? source.length : newline;
    const cells = cellsOf(source, start, end);
    if (columns > 0) {
      const missing = columns - cells;
      if (cells === 0) columns = 0;
      else if (missing > 0 && missing <= left) {
        total += missing;
        left -= missing;
      }
    } else if (above > 0 && isDelimiterRow(source, start, end)) {
      columns = above;
      left = paddingBound(source.length);
    }
    above = cells;
    start = end + 1;
  }
  return total;
}

/** The cells of a table row in `source` from `start` to `end`: 0 for a blank line. */
function cellsOf(source: string, start: number, end: number): number {
  while (start < end && isBlank(source.charCodeAt(start))) start++;
  while (end > start && isBlank(source.charCodeAt(end - 1))) end--;
  if (start === end) return 0;
  // The line's own characters only: a search for the next pipe would run on past the line, to
  // the document's end when no pipe follows, for every line.
  let pipes = 0;
  for (let at = start; at < end; at++) if (source.charCodeAt(at) === 124) pipes++;
  const first = source.charCodeAt(start) === 124 ? 1 : 0;
  const last = pipes > first && source.charCodeAt(end - 1) === 124 ? 1 : 0;
  return Math.max(1, pipes + 1 - first - last);
}

/** Whether the line from `start` to `end` is a table's delimiter row ("|---|:-:|"). */
function isDelimiterRow(source: string, start: number, end: number): boolean {
  let dash = false;
  let pipeOrColon = false;
  for (let at = start; at < end; at++) {
    const c = source.charCodeAt(at);
    if (c === 45) dash = true;
    else if (c === 124 || c === 58) pipeOrColon = true;
    else if (!isBlank(c)) return false;
  }
  return dash && pipeOrColon;
}

const isBlank = (c: number) => c === 32 || c === 9;
const isDigit = (c: number) => c >= 48 && c <= 57;

/**
 * The containers opened at the start of the line at `start` (at most MAX_NESTING), how many
 * of them are list items, and where their content starts.
 */
function containersAt(source: string, start: number): { depth: number; content: number; items: number } {
  let depth = 0;
  let items = 0;
  let i = start;
  while (depth < MAX_NESTING) {
    while (isBlank(source.charCodeAt(i))) i++;
    const c = source.charCodeAt(i);
    let marker = 0;
    if (c === 62) marker = 1;
    else if ((c === 45 || c === 42 || c === 43) && isBlank(source.charCodeAt(i + 1))) marker = 1;
    else if (isDigit(c)) {
      let j = i;
      while (j - i < 9 && isDigit(source.charCodeAt(j))) j++;
      const d = source.charCodeAt(j);
      if ((d === 46 || d === 41) && isBlank(source.charCodeAt(j + 1))) marker = j + 1 - i;
    }
    if (marker === 0) break;
    depth++;
    if (c !== 62) items++;
    i += marker;
  }
  return { depth, content: i, items };
}

/** Documents from this many characters on hold back what lies far below the screen. */
export const HOLD_MIN_CHARS = 512 * 1024;

interface RenderedTab {
  readonly id: number;
  kind: 'md' | 'txt' | 'code';
  source: string;
  html: string;
  renderProgress: number | null;
}

export interface DocumentRenderDeps<T extends RenderedTab> {
  /** The tab's article, once the page shows it. */
  articleOf(tab: T): HTMLElement | null;
  /** Whether the tab is still open. */
  isOpen(tab: T): boolean;
  /**
   * Readies a large document's content before it goes in (the first steps of the post-render
   * sequence, done part by part so that the sequence finds them done); resolves when
   * whatever it started has finished.
   */
  prepare?(content: DocumentFragment, tab: T): Promise<void> | void;
  /**
   * Whether the tab's article reaches far enough beyond the screen for the rest to wait (a
   * document of `HOLD_MIN_CHARS` or more; a smaller one always goes in whole).
   */
  holdBack?(tab: T): boolean;
  /** Parts the tab's article held back went in. */
  restMounted?(tab: T): void;
}


export function documentRenderer<T extends RenderedTab>(deps: DocumentRenderDeps<T>): (tab: T) => Promise<boolean> {
  return async (tab) => {
    const source = tab.source;
    const kind = tab.kind;
    const wanted = () => deps.isOpen(tab) && tab.source === source && tab.kind === kind;
    const large = rendersInBackground(source, kind);
    // A first screen rendered while the file was read goes in with the tab's opening, painted
    // in the same frame.
    const early = large && kind === 'md' ? takeFirstScreen(source) : undefined;
    // Otherwise the tab's opening (creating it and the page's update) and the first screen's
    // rendering go in tasks of their own: together with the frame after them they held the
    // window for a third of a second at 5 MB.
    if (large && early === undefined) {
      await nextTask();
      if (!wanted()) return false;
    }
    const article = deps.articleOf(tab);
    if (!large || !article) {
      tab.html = renderForKind(kind, source);
      await tick();
      return true;
    }
    tab.renderProgress = 0;
    const started: Promise<void>[] = [];
    const prepare = deps.prepare;
    try {
      const html = await fillArticle(article, {
        // The first screen at once, without waiting for the worker to start.
        preview: kind === 'md' ? (early ?? renderFirstScreen(source)) : null,
        // Each part (and the worker's preview) with the document's own HTML in it sanitised
        // as it arrives.
        render: (onPart, onPreview) =>
          backgroundRenderer(renderForKind).render(
            kind,
            source,
            (part, progress, restart) => onPart(joinSegments(part), progress, restart),
            (preview) => onPreview(joinSegments(preview)),
            wanted,
          ),
        wanted,
        progress: (fraction) => (tab.renderProgress = fraction),
        prepare: prepare && ((content) => void started.push(Promise.resolve(prepare(content, tab)))),
        holdBack: deps.holdBack && (() => deps.holdBack!(tab)),
        restMounted: () => deps.restMounted?.(tab),
      });
      if (html === null) return false;
      await Promise.all(started);
      // An article the page re-created meanwhile (a change of mode) shows it from `html`.
      tab.html = html;
      await tick();
    } finally {
      tab.renderProgress = null;
    }
    // The steps after the render (outline, images, the features' own) start in a task of
    // their own.
    await nextTask();
    return true;
  };
}
