// The loaders of the html2canvas library. It is a chunk of its own, fetched when the first
// capture needs it (the long image, and the Word export's pictures of diagrams and formulas),
// and shared by every later capture. The long image draws through the stepped drawing built
// from the library's parts (steppedCanvas.ts).

export type Html2Canvas = typeof import('html2canvas').default;
export type Html2CanvasOptions = NonNullable<Parameters<Html2Canvas>[1]>;

/** A loader that loads once; a failed load is tried again on the next call. */
function once<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () =>
    (loading ??= load().catch((error: unknown) => {
      loading = null;
      throw error;
    }));
}

/** The library's render function. */
export const loadHtml2Canvas = once(() => import('html2canvas').then((module) => module.default));

/** The library's drawing in steps that give the page its turn. */
export const loadSteppedCanvas = once(() => import('./steppedCanvas').then((module) => module.drawInSteps));
