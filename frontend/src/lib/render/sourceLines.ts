// Gives every token of marked's stream the 0-based source lines it came from (`startLine`,
// `endLine`), so that rendered blocks can name their source. Lines are counted after CR LF
// became LF. Each token's raw text is looked up from a running cursor inside its parent's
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
  const stop = Math.min(text.length, end + needle.length - 1);
  const at = (from === 0 && stop === text.length ? text : text.slice(from, stop)).indexOf(needle);
  return at < 0 ? -1 : from + at;
}

/** Annotates the tokens in place; `source` must be the text the tokens were lexed from. */
export function annotateSourceLines(tokens: LineToken[], source: string): void {
  const text = source.includes('\r') ? source.replace(/\r\n/g, '\n') : source;
  const starts = lineStarts(text);

  const walk = (list: LineToken[], from: number, end: number): void => {
    let cursor = from;
    for (const token of list) {
      const raw = token.raw ?? '';
      if (token.type === 'space' || raw === '') {
        cursor += raw.length;
        continue;
      }
      const f = raw.replace(/^[\r\n]+/, '');
      const found = findInWindow(text, f, cursor, Math.min(end, cursor + searchReach(f.length)));
      const v = found < 0 ? cursor : found;
      token.startLine = lineOf(starts, v);
      token.endLine = lineOf(starts, v + Math.max(0, f.length - 1));
      cursor = v + f.length;
      if (token.items) walk(token.items, v, v + f.length);
      if (token.tokens) walk(token.tokens, v, v + f.length);
    }
  };
  walk(tokens, 0, text.length);
}
