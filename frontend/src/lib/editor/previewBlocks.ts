// The split preview of a large document is patched block by block: a block's HTML is kept
// with its source lines made relative to its first line, so a block that only moved (lines
// were added or removed above it) compares equal and stays in the page; only its line
// attributes are shifted.

export interface RelativeBlock {
  /** The block's HTML with every data-src-start/end made relative to `start`. */
  rel: string;
  start: number;
}

export interface PreviewRequest {
  id: number;
  source: string;
}

export type PreviewResult = { id: number; blocks: RelativeBlock[]; sanitize: boolean } | { id: number; error: string };

const LINE_ATTR = / data-src-(start|end)="(\d+)"/g;

export function relativeBlock(block: { html: string; startLine: number }): RelativeBlock {
  const start = block.startLine;
  const rel = start === 0 ? block.html : block.html.replace(LINE_ATTR, (_m, k: string, n: string) => ` data-src-${k}="${Number(n) - start}"`);
  return { rel, start };
}

export function absoluteHtml(block: RelativeBlock): string {
  const { rel, start } = block;
  return start === 0 ? rel : rel.replace(LINE_ATTR, (_m, k: string, n: string) => ` data-src-${k}="${Number(n) + start}"`);
}

/**
 * How many blocks at the head stay exactly as they are (same HTML, same lines) and how many
 * at the tail keep their HTML (their lines may have moved). Head and tail never overlap.
 */
export function diffBlocks(prev: readonly RelativeBlock[], next: readonly RelativeBlock[]): { head: number; tail: number } {
  const max = Math.min(prev.length, next.length);
  let head = 0;
  while (head < max && prev[head].rel === next[head].rel && prev[head].start === next[head].start) head++;
  let tail = 0;
  while (tail < max - head && prev[prev.length - 1 - tail].rel === next[next.length - 1 - tail].rel) tail++;
  return { head, tail };
}
