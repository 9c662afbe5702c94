// Waiting points shared by the long jobs that hand the page back between their steps.

/** Resolves in a task of its own: what is pending (input, a frame, messages) may run first. */
export const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

/** Resolves in the task after the window's next frame. */
export const afterNextFrame = (): Promise<void> => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
