// A rendered block's own source text, found by the source lines the renderer recorded on it,
// and written back in the same place. A block nested in quotes and list items has those
// containers' marks in front of each of its lines ("> ", "- ", indentation): reading takes
// them off, so an editor sees the block as if it stood alone, and writing puts them back,
// so the block stays where it was. Lines are split at line feeds; a document whose lines end
// in CR LF gets CR LF on every line written.

export type ContainerKind = 'quote' | 'item';

/** A quote or list item around a block, outermost first; an item names its marker's line. */
export interface Container {
  kind: ContainerKind;
  startLine: number;
}

export interface SourceBlock {
  /** 0-based first and last source line, inclusive. */
  start: number;
  end: number;
  /** The document's lines start..end as they stand. */
  raw: string[];
  /** The containers' part of each line. */
  prefixes: string[];
  /** Whether every container was found in front of that line (else a lazy or blank line). */
  full: boolean[];
  /** The block's own text of each line. */
  lines: string[];
  /** What goes in front of a line added to the block. */
  continuation: string;
}

export interface BlockWrite {
  source: string;
  /** The document's lines that were replaced, and those that replaced them (as stored). */
  oldLines: string[];
  newLines: string[];
}

const LIST_MARKER = /^ {0,3}(?:[-+*]|\d{1,9}[.)])/;

/** Column width of a run of blanks and tabs (tabs to the next multiple of 4). */
function advance(col: number, ch: string): number {
  return ch === '\t' ? col + 4 - (col % 4) : col + 1;
}

interface Peeled {
  /** Characters of the line that belong to the containers. */
  length: number;
  /** Whether all containers were found. */
  full: boolean;
  /** For each container found, its part of the line. */
  parts: string[];
}

/**
 * Takes the containers' marks off the front of a line. `widths[i]` is the content indent of
 * an item container (from its marker line); on the item's own marker line the marker is
 * taken instead.
 */
function peel(line: string, lineNo: number, containers: readonly Container[], widths: readonly number[]): Peeled {
  let at = 0;
  const parts: string[] = [];
  for (let c = 0; c < containers.length; c++) {
    const container = containers[c];
    const from = at;
    if (container.kind === 'quote') {
      let i = at;
      while (i < line.length && i - at < 3 && line[i] === ' ') i++;
      if (line[i] !== '>') return { length: at, full: false, parts };
      i++;
      if (line[i] === ' ' || line[i] === '\t') i++;
      at = i;
    } else if (lineNo === container.startLine) {
      const marker = LIST_MARKER.exec(line.slice(at));
      if (!marker) return { length: at, full: false, parts };
      at = itemContentStart(line, at + marker[0].length);
    } else {
      const rest = line.slice(at);
      if (rest.trim() === '') {
        // A blank line belongs to the item whatever its indentation.
        at = line.length;
        parts.push(line.slice(from, at));
        continue;
      }
      let col = 0;
      let i = at;
      while (i < line.length && col < widths[c] && (line[i] === ' ' || line[i] === '\t')) col = advance(col, line[i++]);
      if (col < widths[c]) return { length: at, full: false, parts };
      at = i;
    }
    parts.push(line.slice(from, at));
  }
  return { length: at, full: true, parts };
}

/** Blanks and tabs after an item's marker: where its content starts and the columns between. */
function afterMarker(line: string, markerEnd: number): { at: number; cols: number; empty: boolean } {
  let i = markerEnd;
  let cols = 0;
  while (i < line.length && (line[i] === ' ' || line[i] === '\t')) cols = advance(cols, line[i++]);
  return { at: i, cols, empty: i >= line.length };
}

/**
 * Where an item's content starts on its marker line: after the marker and one to four blanks;
 * with five or more (indented code) or nothing after the marker, one column past it.
 */
function itemContentStart(line: string, markerEnd: number): number {
  const after = afterMarker(line, markerEnd);
  return after.empty || after.cols >= 5 ? Math.min(line.length, markerEnd + 1) : after.at;
}

/** The content indent of each item container, measured on its marker line; null when unknown. */
function itemWidths(docLines: readonly string[], containers: readonly Container[]): number[] | null {
  const widths: number[] = [];
  for (let c = 0; c < containers.length; c++) {
    const container = containers[c];
    if (container.kind === 'quote') {
      widths.push(0);
      continue;
    }
    const line = docLines[container.startLine];
    if (line === undefined) return null;
    const outer = peel(line, container.startLine, containers.slice(0, c), widths);
    if (!outer.full) return null;
    const marker = LIST_MARKER.exec(line.slice(outer.length));
    if (!marker) return null;
    const after = afterMarker(line, outer.length + marker[0].length);
    widths.push(marker[0].length + (after.empty || after.cols >= 5 ? 1 : after.cols));
  }
  return widths;
}

const withoutCr = (line: string) => (line.endsWith('\r') ? line.slice(0, -1) : line);

/** Whether the document's lines end in CR LF (judged by its first line break). */
export function usesCrlf(source: string): boolean {
  const lf = source.indexOf('\n');
  return lf > 0 && source[lf - 1] === '\r';
}

/**
 * The block on lines start..end inside the given containers, or null when those lines are not
 * in the document or a list item's marker line cannot be read.
 */
export function readBlock(source: string, start: number, end: number, containers: readonly Container[] = []): SourceBlock | null {
  const stored = source.split('\n');
  const docLines = stored.map(withoutCr);
  if (!Number.isInteger(start) || !Number.isInteger(end) || start < 0 || end < start || end >= docLines.length) return null;
  const widths = itemWidths(docLines, containers);
  if (!widths) return null;
  const block: SourceBlock = { start, end, raw: [], prefixes: [], full: [], lines: [], continuation: '' };
  let first: Peeled | null = null;
  for (let n = start; n <= end; n++) {
    const line = docLines[n];
    const peeled = peel(line, n, containers, widths);
    first ??= peeled;
    block.raw.push(stored[n]);
    block.prefixes.push(line.slice(0, peeled.length));
    block.full.push(peeled.full);
    block.lines.push(line.slice(peeled.length));
  }
  // A quote keeps its mark; an item's marker becomes blanks of its width.
  block.continuation = containers
    .map((c, i) => (c.kind === 'quote' ? (first!.parts[i] ?? '> ') : ' '.repeat(widths[i])))
    .join('');
  return block;
}

/** The block's text as an editor shows it: its own lines joined with line feeds. */
export function blockText(block: SourceBlock): string {
  return block.lines.join('\n');
}

/**
 * The document with the block's lines replaced by the text's lines, each given the containers'
 * marks: a line whose text is unchanged stays exactly as it was, the first line keeps its
 * prefix (an item's marker), other lines keep theirs where all containers were there, and new
 * lines take the continuation. Every written line ends as the document's lines do.
 */
export function writeBlock(source: string, block: SourceBlock, text: string): BlockWrite {
  const docLines = source.split('\n');
  const crlf = usesCrlf(source);
  const texts = text.split('\n');
  const lastOfDocument = block.end === docLines.length - 1;
  const newLines = texts.map((line, k) => {
    const kept = k < block.lines.length && line === block.lines[k];
    // A line kept as it was is kept byte for byte, unless its ending must change.
    if (kept && !crlf) return block.raw[k];
    const prefix = k < block.lines.length && (kept || k === 0 || block.full[k]) ? block.prefixes[k] : block.continuation;
    const written = kept ? prefix + line : line === '' ? prefix.trimEnd() : prefix + line;
    return crlf && !(lastOfDocument && k === texts.length - 1) ? written + '\r' : written;
  });
  const oldLines = docLines.slice(block.start, block.end + 1);
  return { source: spliceLines(source, block.start, block.end, newLines), oldLines, newLines };
}

/** The document with lines start..end replaced by the given lines, as stored (a block put back). */
export function spliceLines(source: string, start: number, end: number, lines: readonly string[]): string {
  const docLines = source.split('\n');
  docLines.splice(start, end - start + 1, ...lines);
  return docLines.join('\n');
}

/** The quotes and list items around a rendered block, outermost first, up to `root`. */
export function containersOf(element: Element, root: Element): Container[] {
  const found: Container[] = [];
  for (let el = element.parentElement; el && el !== root; el = el.parentElement) {
    const type = el.getAttribute('data-block-type');
    if (type !== 'blockquote' && type !== 'list-item') continue;
    found.push({ kind: type === 'blockquote' ? 'quote' : 'item', startLine: Number(el.getAttribute('data-src-start') ?? NaN) });
  }
  return found.reverse();
}
