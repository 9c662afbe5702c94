// Waiting points shared by the long jobs that hand the page back between their steps.

/** Resolves in a task of its own: what is pending (input, a frame, messages) may run first. */
export const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

/** Resolves in the task after the window's next frame. */
export const afterNextFrame = (): Promise<void> => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));

/** Resolves when `wait` does, or after `ms` if that comes first (a window not shown draws no frame). */
export function atMost(wait: Promise<unknown>, ms: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
  return Promise.race([wait.then(() => {}), limit]).finally(() => clearTimeout(timer));
}
