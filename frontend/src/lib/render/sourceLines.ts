// Gives every block token of marked's stream the 0-based source lines it came from
// (`startLine`, `endLine`), so that rendered blocks can name their source. Lines are counted
// after CR LF became LF. Each token's raw text is looked up from a running cursor inside its parent's
// extent; the line of an offset comes from a binary search over the line starts.

export interface LineToken {
  type: string;
  raw?: string;
  startLine?: number;
  endLine?: number;
  tokens?: LineToken[];
  items?: LineToken[];
}

/** Offsets at which lines start: 0 and every offset just after an LF. */
export function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

/** The line of an offset: the last line start not greater than it. */
export function lineOf(starts: number[], offset: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/**
 * The line of an offset, for offsets asked mostly in increasing order and close together (the
 * tokens' starts and ends, in document order): a few lines are stepped from the line found
 * last, and a binary search is made when the offset lies before it or farther on.
 */
export function lineFinder(starts: number[]): (offset: number) => number {
  let last = 0;
  return (offset) => {
    let line = last;
    if (starts[line] > offset) return (last = lineOf(starts, offset));
    for (let steps = 0; line + 1 < starts.length && starts[line + 1] <= offset; steps++) {
      if (steps === NEAR_LINES) return (last = lineOf(starts, offset));
      line++;
    }
    return (last = line);
  };
}

/** How many lines `lineFinder` steps before it searches. */
const NEAR_LINES = 16;

/**
 * How far past the cursor a token's text is looked for. A token's source starts at the
 * cursor or shortly after it (markers and indentation that marked stripped from a child's
 * text); a token not found within this reach takes the cursor. Bounding the reach by the
 * token's own length keeps the pass linear: without it, every child of a long blockquote
 * whose text lost its ">" markers would scan the rest of the blockquote.
 */
function searchReach(needleLength: number): number {
  return 3 * needleLength + 256;
}

/** Finds `needle` in text at or after `from`, starting before `end`; -1 otherwise. */
function findInWindow(text: string, needle: string, from: number, end: number): number {
  if (from >= end) return -1;
  // Most tokens start right at the cursor. (A slice compared is much faster than `startsWith`
  // on long text in Node's engine, and as fast in the page's.)
  if (text.slice(from, from + needle.length) === needle) return from;
  const stop = Math.min(text.length, end + needle.length - 1);
  const at = (from === 0 && stop === text.length ? text : text.slice(from, stop)).indexOf(needle);
  return at < 0 ? -1 : from + at;
}

const isBlank = (c: number) => c === 32 || c === 9;
const isDigit = (c: number) => c >= 48 && c <= 57;

/**
 * Whether the text before a token's line is only container marks: indentation, quote marks,
 * and list markers ("-", "+", "*", "1." or "1)" followed by a blank), as a block that starts
 * on its list item's first line has.
 */
function onlyContainerMarks(line: string, length: number): boolean {
  for (let i = 0; i < length; i++) {
    const c = line.charCodeAt(i);
    if (isBlank(c) || c === 62) continue;
    let j = i;
    if (c === 45 || c === 43 || c === 42) j = i + 1;
    else if (isDigit(c)) {
      while (j < length && j - i < 9 && isDigit(line.charCodeAt(j))) j++;
      const end = line.charCodeAt(j);
      if (end !== 46 && end !== 41) return false;
      j++;
    } else return false;
    if (j >= length || !isBlank(line.charCodeAt(j))) return false;
    i = j - 1;
  }
  return true;
}

/** Whether a source line holds a token's line behind nothing but container marks. */
function lineHolds(line: string, part: string): boolean {
  if (part.trim() === '') return /^[\s>]*$/.test(line);
  if (!line.endsWith(part)) return false;
  return onlyContainerMarks(line, line.length - part.length);
}

/**
 * Tokens whose `tokens` are blocks. Every other token's `tokens` are inline content, whose
 * lines nothing reads: the walk leaves them out.
 */
const BLOCK_CONTAINERS = new Set(['blockquote', 'list_item']);

/** The token's block children (a list's items, a block quote's or item's blocks), if any. */
function blockChildren(token: LineToken): LineToken[] | undefined {
  return token.items ?? (BLOCK_CONTAINERS.has(token.type) ? token.tokens : undefined);
}

/** The text without its leading line breaks. */
function withoutLeadingBreaks(text: string): string {
  let i = 0;
  while (text.charCodeAt(i) === 10 || text.charCodeAt(i) === 13) i++;
  return i === 0 ? text : text.slice(i);
}

/**
 * Finds a nested token line by line: its raw text lost the indentation or quote marks of the
 * blocks around it, so each of its lines must be the end of a source line whose beginning is
 * only such marks. Searches from `fromLine` to `lastLine`; returns the first line or -1.
 */
function findLines(text: string, starts: number[], parts: string[], fromLine: number, lastLine: number): number {
  const lineText = (n: number) => text.slice(starts[n], n + 1 < starts.length ? starts[n + 1] - 1 : text.length);
  for (let first = fromLine; first + parts.length - 1 <= lastLine; first++) {
    let k = 0;
    while (k < parts.length && lineHolds(lineText(first + k), parts[k])) k++;
    if (k === parts.length) return first;
  }
  return -1;
}

/**
 * Annotates the tokens in place; `source` must be the text the tokens were lexed from. A
 * token whose lines cannot be located exactly gets no lines, so that whatever edits a block
 * by its lines falls back to the nearest enclosing block whose lines are exact.
 */
export function annotateSourceLines(tokens: LineToken[], source: string): void {
  sourceLineAnnotator(source)(tokens);
}

/**
 * `annotateSourceLines` for a token list given in consecutive slices: each call annotates the
 * next top-level tokens, continuing where the previous call stopped. The first slice starts
 * at offset `from` of the text (after CR LF became LF).
 */
export function sourceLineAnnotator(source: string, from = 0): (tokens: LineToken[]) => void {
  const text = source.includes('\r') ? source.replace(/\r\n/g, '\n') : source;
  const starts = lineStarts(text);
  const lineAt = lineFinder(starts);
  let topCursor = from;

  // Returns where the cursor stopped.
  const walk = (list: LineToken[], from: number, end: number, cursor = from): number => {
    for (const token of list) {
      const raw = token.raw ?? '';
      if (token.type === 'space' || raw === '') {
        cursor += raw.length;
        continue;
      }
      const f = withoutLeadingBreaks(raw);
      const found = findInWindow(text, f, cursor, Math.min(end, cursor + searchReach(f.length)));
      const children = blockChildren(token);
      if (found >= 0) {
        token.startLine = lineAt(found);
        token.endLine = lineAt(found + Math.max(0, f.length - 1));
        cursor = found + f.length;
        if (children) walk(children, found, found + f.length);
        continue;
      }
      const parts = f.replace(/\n+$/, '').split('\n');
      const fromLine = lineAt(Math.min(cursor, text.length));
      const lastLine = Math.min(lineOf(starts, Math.max(from, end - 1)), fromLine + 3 * parts.length + 64);
      const first = findLines(text, starts, parts, fromLine, lastLine);
      if (first < 0) {
        // Not located: the token keeps no lines; its children are looked for from the cursor.
        if (children) walk(children, cursor, Math.min(end, cursor + searchReach(f.length)));
        continue;
      }
      const last = first + parts.length - 1;
      const stop = last + 1 < starts.length ? starts[last + 1] - 1 : text.length;
      token.startLine = first;
      token.endLine = last;
      cursor = stop;
      if (children) walk(children, starts[first], stop);
    }
    return cursor;
  };
  return (tokens) => {
    topCursor = walk(tokens, 0, text.length, topCursor);
  };
}
