// The one loader of the html2canvas library. It is a chunk of its own, fetched when the first
// capture needs it (the long image, and the Word export's pictures of diagrams and formulas),
// and shared by every later capture.

export type Html2Canvas = typeof import('html2canvas').default;
export type Html2CanvasOptions = NonNullable<Parameters<Html2Canvas>[1]>;

let loading: Promise<Html2Canvas> | null = null;

/** The library's render function; a failed load is tried again on the next call. */
export function loadHtml2Canvas(): Promise<Html2Canvas> {
  loading ??= import('html2canvas').then(
    (module) => module.default,
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}
