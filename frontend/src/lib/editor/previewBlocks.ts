// The split preview of a large document is patched block by block: a block's HTML is kept
// with its source lines made relative to its first line, so a block that only moved (lines
// were added or removed above it) compares equal and stays in the page; only its line
// attributes are shifted. The worker keeps the HTML of the blocks it rendered last: a block
// whose source did not change is not rendered again, and only the blocks that changed since
// the rendering the page shows are sent.
//
// A large document's preview is built near the view: a rendering asked for around a source
// line renders only the blocks within a reach of characters of it (and those rendered before);
// the others are sent unrendered, and the page holds them behind a spacer until it asks for
// them by number as its view comes near (`PreviewSession.renderBlocks`).

import type { BlockDocument, BlockSource, RenderedBlock } from '$lib/render/markdownBlocks';

export interface RelativeBlock {
  /** The block's HTML with every data-src-start/end made relative to `start`; null while not rendered. */
  rel: string | null;
  start: number;
  /** The block holds HTML of the document's own (sanitised where shown when the document holds HTML). */
  author: boolean;
  /** The length of the block's source (what a spacer standing in for it is sized from). */
  chars: number;
}

/** Characters of source rendered on either side of the line a rendering is asked around. */
export const NEAR_CHARS = 16_000;

export type PreviewRequest =
  | {
      kind: 'render';
      id: number;
      source: string;
      /** The id of the rendering the preview shows (the patch's base), or null. */
      base: number | null;
      /** The 0-based source line to render around (the rest is sent unrendered); null renders every block. */
      near: number | null;
    }
  | {
      /** Renders blocks of rendering `id` by their numbers. */
      kind: 'blocks';
      id: number;
      indexes: number[];
    };

/** A block rendered on request: its number in the rendering and its HTML. */
export interface IndexedBlock {
  index: number;
  rel: string;
  author: boolean;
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

export type PreviewResult = ({ id: number } & PreviewPatch) | { id: number; error: string } | { id: number; rendered: IndexedBlock[]; error?: string };

const LINE_ATTR = / data-src-(start|end)="(\d+)"/g;

export function relativeBlock(block: RenderedBlock): { rel: string; author: boolean } {
  const start = block.startLine;
  const rel = start === 0 ? block.html : block.html.replace(LINE_ATTR, (_m, k: string, n: string) => ` data-src-${k}="${Number(n) - start}"`);
  return { rel, author: block.author };
}

export function absoluteHtml(block: { rel: string; start: number }): string {
  const { rel, start } = block;
  return start === 0 ? rel : rel.replace(LINE_ATTR, (_m, k: string, n: string) => ` data-src-${k}="${Number(n) + start}"`);
}

/**
 * How many blocks at the head stay exactly as they are (same source, same lines) and how many
 * at the tail keep their source (their lines may have moved). Head and tail never overlap.
 * Within one context, blocks of equal source render alike.
 */
export function diffBlocks(prev: readonly KeyedBlock[], next: readonly KeyedBlock[]): { head: number; tail: number } {
  const max = Math.min(prev.length, next.length);
  let head = 0;
  while (head < max && prev[head].key === next[head].key && prev[head].start === next[head].start) head++;
  let tail = 0;
  while (tail < max - head && prev[prev.length - 1 - tail].key === next[next.length - 1 - tail].key) tail++;
  return { head, tail };
}

interface KeyedBlock {
  key: string;
  start: number;
}

/**
 * The blocks within `reach` characters of source on either side of the block holding `line`
 * (0-based), of `count` blocks whose first lines ascend: the first and last of them.
 */
export function blocksNear(count: number, startOf: (i: number) => number, charsOf: (i: number) => number, line: number, reach = NEAR_CHARS): { from: number; to: number } {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (startOf(mid) <= line) lo = mid + 1;
    else hi = mid;
  }
  const at = Math.max(0, lo - 1);
  let from = at;
  for (let chars = 0; from > 0 && chars < reach; ) chars += charsOf(--from);
  let to = at;
  for (let chars = count > 0 ? charsOf(at) : 0; to + 1 < count && chars < reach; ) chars += charsOf(++to);
  return { from, to };
}

interface Rendering {
  id: number;
  keys: string[];
  blocks: RelativeBlock[];
  sources: BlockSource[];
  sanitize: boolean;
  context: string;
}

/** The worker's side of the preview: renders only what changed and patches from what the page shows. */
export class PreviewSession {
  /** The last rendering sent. */
  private latest: Rendering | null = null;
  /** The rendering the page shows (the base its last request named). */
  private shown: Rendering | null = null;

  /** `reach`: characters of source rendered on either side of the line a rendering is asked around. */
  constructor(private readonly reach = NEAR_CHARS) {}

  /** A patch from rendering `base` to `document`: every block, or with `near` those around that line. */
  update(id: number, base: number | null, document: BlockDocument, near: number | null = null): PreviewPatch {
    if (base === null) this.shown = null;
    else if (this.latest?.id === base) this.shown = this.latest;
    else if (this.shown?.id !== base) this.shown = null;
    const { sanitize, context } = document;
    // The HTML of blocks rendered before, by their source (valid while the context holds).
    const known = new Map<string, { rel: string; author: boolean }>();
    for (const earlier of [this.shown, this.latest]) {
      if (earlier?.context !== context) continue;
      earlier.keys.forEach((key, i) => {
        const { rel, author } = earlier.blocks[i];
        if (rel !== null) known.set(key, { rel, author });
      });
    }
    const keys = document.blocks.map((b) => b.key);
    const { from, to } =
      near === null
        ? { from: 0, to: keys.length - 1 }
        : blocksNear(keys.length, (i) => document.blocks[i].startLine, (i) => keys[i].length, near, this.reach);
    const blocks = document.blocks.map((b, i): RelativeBlock => {
      const chars = keys[i].length;
      const done = known.get(keys[i]) ?? (i >= from && i <= to ? relativeBlock(b.render()) : null);
      return done ? { ...done, start: b.startLine, chars } : { rel: null, author: false, start: b.startLine, chars };
    });
    this.latest = { id, keys, blocks, sources: document.blocks, sanitize, context };
    const shown = this.shown?.sanitize === sanitize && this.shown.context === context ? this.shown : null;
    const keyed = (r: Rendering) => r.keys.map((key, i) => ({ key, start: r.blocks[i].start }));
    const { head, tail } = shown ? diffBlocks(keyed(shown), keyed(this.latest)) : { head: 0, tail: 0 };
    const kept = blocks.length - tail;
    return { head, tail, blocks: blocks.slice(head, kept), tailStarts: blocks.slice(kept).map((b) => b.start), sanitize };
  }

  /** Renders blocks of the last rendering by their numbers; none when `id` is not the last rendering. */
  renderBlocks(id: number, indexes: readonly number[]): IndexedBlock[] {
    const latest = this.latest;
    if (latest?.id !== id) return [];
    const rendered: IndexedBlock[] = [];
    for (const index of indexes) {
      const block = latest.blocks[index];
      if (!block) continue;
      if (block.rel === null) Object.assign(block, relativeBlock(latest.sources[index].render()));
      rendered.push({ index, rel: block.rel!, author: block.author });
    }
    return rendered;
  }
}
