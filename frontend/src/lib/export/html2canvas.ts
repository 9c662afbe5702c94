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

/**
 * Makes the formula library's stretched pictures (a tall bracket, a bar, an arrow) fill their
 * boxes exactly. The library gives such a picture a view box of its box's own proportions and
 * leaves the default fit, which keeps the proportions: html2canvas draws the picture from an
 * image of whole pixels, so a bracket 13 px wide and 930 px high came out a few per cent short
 * and centred, starting a row low. Filled without keeping proportions it draws as on screen.
 * A picture that names its fit (a root sign cut to its box) keeps it.
 */
export function fillFormulaPictures(root: ParentNode): void {
  for (const svg of root.querySelectorAll('.katex svg:not([preserveAspectRatio])')) svg.setAttribute('preserveAspectRatio', 'none');
}
