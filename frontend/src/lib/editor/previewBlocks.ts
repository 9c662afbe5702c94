// The split preview of a large document is patched block by block: a block's HTML is kept
// with its source lines made relative to its first line, so a block that only moved (lines
// were added or removed above it) compares equal and stays in the page; only its line
// attributes are shifted. The worker keeps the HTML of the blocks it rendered last: a block
// whose source did not change is not rendered again, and only the blocks that changed since
// the rendering the page shows are sent.

import type { BlockDocument, RenderedBlock } from '$lib/render/markdownBlocks';

export interface RelativeBlock {
  /** The block's HTML with every data-src-start/end made relative to `start`. */
  rel: string;
  start: number;
  /** The block holds HTML of the document's own (sanitised where shown when the document holds HTML). */
  author: boolean;
}

export interface PreviewRequest {
  id: number;
  source: string;
  /** The id of the rendering the preview shows (the patch's base), or null. */
  base: number | null;
}

/**
 * A change of the preview from its base: the first `head` and the last `tail` blocks stay
 * (the tail's first lines are now `tailStarts`), the blocks between are replaced by `blocks`.
 * A patch without a base has neither head nor tail.
 */
export interface PreviewPatch {
  head: number;
  tail: number;
  blocks: RelativeBlock[];
  tailStarts: number[];
  sanitize: boolean;
}

export type PreviewResult = ({ id: number } & PreviewPatch) | { id: number; error: string };

const LINE_ATTR = / data-src-(start|end)="(\d+)"/g;

export function relativeBlock(block: RenderedBlock): RelativeBlock {
  const start = block.startLine;
  const rel = start === 0 ? block.html : block.html.replace(LINE_ATTR, (_m, k: string, n: string) => ` data-src-${k}="${Number(n) - start}"`);
  return { rel, start, author: block.author };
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

interface Rendering {
  id: number;
  keys: string[];
  blocks: RelativeBlock[];
  sanitize: boolean;
  context: string;
}

/** The worker's side of the preview: renders only what changed and patches from what the page shows. */
export class PreviewSession {
  /** The last rendering sent. */
  private latest: Rendering | null = null;
  /** The rendering the page shows (the base its last request named). */
  private shown: Rendering | null = null;

  update(id: number, base: number | null, document: BlockDocument): PreviewPatch {
    if (base === null) this.shown = null;
    else if (this.latest?.id === base) this.shown = this.latest;
    else if (this.shown?.id !== base) this.shown = null;
    const { sanitize, context } = document;
    // The HTML of blocks rendered before, by their source (valid while the context holds).
    const known = new Map<string, RelativeBlock>();
    for (const earlier of [this.shown, this.latest]) {
      if (earlier?.context === context) earlier.keys.forEach((key, i) => known.set(key, earlier.blocks[i]));
    }
    const keys = document.blocks.map((b) => b.key);
    const blocks = document.blocks.map((b, i): RelativeBlock => {
      const { rel, author } = known.get(keys[i]) ?? relativeBlock(b.render());
      return { rel, start: b.startLine, author };
    });
    this.latest = { id, keys, blocks, sanitize, context };
    const shown = this.shown?.sanitize === sanitize ? this.shown : null;
    const { head, tail } = shown ? diffBlocks(shown.blocks, blocks) : { head: 0, tail: 0 };
    const kept = blocks.length - tail;
    return { head, tail, blocks: blocks.slice(head, kept), tailStarts: blocks.slice(kept).map((b) => b.start), sanitize };
  }
}
