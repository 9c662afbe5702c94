// Pauses between the steps of a long sequence on the page's thread (the post-render sequence
// of an article): quick steps go on in the same task, and once they have run for a slice the
// window gets a frame before the next one.

import { afterNextFrame, atMost } from './next';

/** How long the post-render sequence runs before it lets the window paint. */
export const STEP_SLICE_MS = 16;
/** The longest a pause waits for a frame (a window not shown may have none). */
const FRAME_WAIT_MS = 100;

/** Resolves after the window's next frame (or `FRAME_WAIT_MS` when none comes). */
export function afterFrame(): Promise<void> {
  return atMost(afterNextFrame(), FRAME_WAIT_MS);
}

/**
 * A pause between the steps of a sequence: once the steps since the last pause have run
 * `STEP_SLICE_MS`, the window gets a frame before the next one (the outline of a large
 * document, the page's update of it and the features' steps together held the window for a
 * fifth of a second); quick steps go on in the same task. `since`: when the steps started
 * (now by default; 0 when work before them had no frame, so the first pause gives one).
 */
export function longStepPause(nextFrame: () => Promise<void> = afterFrame, now: () => number = () => performance.now(), since = now()): () => Promise<void> {
  return async () => {
    if (now() - since < STEP_SLICE_MS) return;
    await nextFrame();
    since = now();
  };
}
