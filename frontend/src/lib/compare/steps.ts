// The compare's long work done a slice at a time, so that the page keeps painting: a side's
// blocks are rendered and cut a part at a time (by the rendering worker where there is one),
// and the view puts its rows in a batch per frame, each batch sized from how long the last
// frame took.

import { joinSegments } from '$lib/render';
import { renderMarkdownParts } from '$lib/render/markdown';
import { blocksFromHtml, type CompareBlock } from './blockDiff';

/** Longest stretch of a side's rendering between two turns of the page, in ms. */
export const SLICE_BUDGET_MS = 12;
/** Rows the view shows at once when a comparison is done: about the panel's height of short rows. */
export const FIRST_ROWS = 24;
/** What a frame that puts rows in should take, in ms. */
export const ROW_FRAME_MS = 60;
/**
 * The fewest rows a frame puts in: a frame costs the page its own time whatever it adds (a
 * loaded machine's frames can take longer than the target with no rows at all), and a batch
 * shrinking to one row would take thousands of frames.
 */
export const MIN_ROW_BATCH = 20;

/** When a stretch of work is due to give the page its turn, and the turn. */
export interface Pace {
  due(): boolean;
  pause(): Promise<void>;
}

/** A pace that is due once `budget` ms have passed since the start or the last pause. */
export function pace(pause: () => Promise<void>, budget = SLICE_BUDGET_MS, now: () => number = () => performance.now()): Pace {
  let since = now();
  return {
    due: () => now() - since >= budget,
    pause: async () => {
      await pause();
      since = now();
    },
  };
}

/**
 * Rows the view holds in one group. The engine lays out and paints a list by walking all its
 * children, so a flat list of thousands of rows makes every frame that adds a batch cost more
 * than the one before; groups that contain their own layout and painting keep a frame's cost to
 * the batch it adds.
 */
export const ROW_GROUP = 50;

/** The groups of the first `shown` rows: each group's first row and the row after its last. */
export function rowGroups(shown: number, size = ROW_GROUP): { start: number; end: number }[] {
  const groups: { start: number; end: number }[] = [];
  for (let start = 0; start < shown; start += size) groups.push({ start, end: Math.min(shown, start + size) });
  return groups;
}

/** The source characters rendered between two looks at the pace: a short task each. */
export const PART_CHARS = 4000;

/**
 * The blocks of a Markdown source, the same as `blocksFromHtml(renderMarkdown(source))`, with
 * the page's turn between parts: the document is rendered in parts of whole top-level blocks
 * of about `partChars` characters of source (lexed part by part after its block structure),
 * and each part's HTML is cut into compare blocks as it comes.
 */
export async function markdownBlocksInSteps(source: string, steps: Pace, partChars = PART_CHARS): Promise<CompareBlock[]> {
  const blocks: CompareBlock[] = [];
  for (const part of renderMarkdownParts(source, partChars, partChars)) {
    blocks.push(...blocksFromHtml(joinSegments(part.html)));
    if (steps.due()) await steps.pause();
  }
  return blocks;
}

/**
 * Renders Markdown off the page's thread in parts of whole top-level blocks, each part's
 * sanitised HTML handed to `onPart` in order; `restart` says the part replaces every part
 * before it. Settles true once every part arrived, false when the rendering was given up.
 */
export type PartsRenderer = (source: string, onPart: (html: string, restart: boolean) => void) => Promise<boolean>;

/**
 * The blocks of a Markdown source rendered by `render`, each part cut into compare blocks as
 * it arrives (the page's work per part stays short); null when the rendering was given up.
 */
export async function markdownBlocksFromParts(source: string, render: PartsRenderer): Promise<CompareBlock[] | null> {
  let blocks: CompareBlock[] = [];
  const complete = await render(source, (html, restart) => {
    const cut = blocksFromHtml(html);
    if (restart) blocks = cut;
    else for (const block of cut) blocks.push(block);
  });
  return complete ? blocks : null;
}

/**
 * The rows to put in during the next frame: the last batch scaled by how the frame that
 * laid it out compares with `target`; at least `MIN_ROW_BATCH`, at most twice the last batch.
 */
export function nextRowBatch(lastBatch: number, frameMs: number, target = ROW_FRAME_MS): number {
  const last = Math.max(MIN_ROW_BATCH, Math.floor(lastBatch));
  if (!(frameMs > 0)) return last * 2;
  return Math.max(MIN_ROW_BATCH, Math.min(last * 2, Math.floor((last * target) / frameMs)));
}
