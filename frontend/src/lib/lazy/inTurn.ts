// The parts of the page loaded after its first paint: each in a task of its own, so that the
// page answers input between them, and none in the way of what the user asked for meanwhile.

/** A task's turn: the page handles waiting input and draws before the next load starts. */
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Loads each part in turn, one after the other; settles once every load has ended. A part that
 * fails to load is left for its first use, which loads it again and reports the failure.
 */
export async function loadInTurn(loads: readonly (() => Promise<unknown>)[]): Promise<void> {
  for (const load of loads) {
    await nextTask();
    await load().catch(() => {});
  }
}
