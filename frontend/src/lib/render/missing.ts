/**
 * The error of a rendering asked for before its library was loaded: every path that renders
 * a document first awaits `ensureRenderLibraries`, so this is a fault in that path.
 */
export function missingLibrary(name: string): Error {
  return new Error(`${name} is not loaded yet: await ensureRenderLibraries() before rendering`);
}
