// The compare's long work done a slice at a time, so that the page keeps painting: a side's
// blocks are rendered and cut a slice of blocks at a time, and the view puts its rows in a
// batch per frame, each batch sized from how long the last frame took.

import { markdownBlockSources, renderMarkdown } from '$lib/render';
import { blocksFromHtml, type CompareBlock } from './blockDiff';

/** Longest stretch of a side's rendering between two turns of the page, in ms. */
export const SLICE_BUDGET_MS = 12;
/** Rows the view shows at once when a comparison is done: more than a screen. */
export const FIRST_ROWS = 40;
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
 * The blocks of a Markdown source, the same as `blocksFromHtml(renderMarkdown(source))`, with
 * the page's turn between slices of blocks: the document's top-level blocks are rendered one
 * by one and the HTML of each slice is cut into compare blocks before the pause. A source
 * holding HTML of its own is sanitised as a whole, in one step.
 */
export async function markdownBlocksInSteps(source: string, steps: Pace): Promise<CompareBlock[]> {
  const document = markdownBlockSources(source);
  if (document.sanitize) return blocksFromHtml(renderMarkdown(source));
  const blocks: CompareBlock[] = [];
  let html = '';
  for (const block of document.blocks) {
    html += block.render().html;
    if (!steps.due()) continue;
    blocks.push(...blocksFromHtml(html));
    html = '';
    await steps.pause();
  }
  if (html) blocks.push(...blocksFromHtml(html));
  return blocks;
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
