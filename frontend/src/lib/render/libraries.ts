// KaTeX and highlight.js are about a third of the page's script. They are loaded on their
// own, not with the page: the page starts without them and loads them once it runs
// (`ensureRenderLibraries`); a document that has formulas or code awaits them before its
// first rendering. Every path that renders awaits the same promise first.

import { useHighlighter } from './highlight';
import { useKatex } from './math';

let loading: Promise<void> | null = null;
let loaded = false;

/** Loads both libraries once and hands them to the renderer; later calls share the load. */
export function ensureRenderLibraries(): Promise<void> {
  loading ??= Promise.all([import('katex'), import('./highlightLibrary')]).then(
    ([katex, highlight]) => {
      useKatex(katex.default);
      useHighlighter(highlight.hljs);
      loaded = true;
    },
    (error: unknown) => {
      // A failed load is tried again by the next caller.
      loading = null;
      throw error;
    },
  );
  return loading;
}

/**
 * Whether rendering `source` as Markdown may call a library not loaded yet: a formula needs a
 * "$" and highlighted code a fence of backticks or tildes. A source with neither renders
 * without them, so a document like that need not wait for them.
 */
export function needsRenderLibraries(source: string): boolean {
  return !loaded && (source.includes('$') || source.includes('```') || source.includes('~~~'));
}

/**
 * Settles once `source` can be rendered; undefined when it can be now, so that a caller can
 * render in the same task when nothing is missing.
 */
export function renderReady(source: string): Promise<void> | undefined {
  return needsRenderLibraries(source) ? ensureRenderLibraries() : undefined;
}
