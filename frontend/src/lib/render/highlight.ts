// Syntax highlighting of fenced code with the highlight.js core and the grammars the reader
// supports. Results are cached by language and text, so a re-render only highlights code
// blocks it has not seen. The library is handed in once loaded (see libraries.ts).

import type { HLJSApi } from 'highlight.js';
import { LruCache } from './lru';
import { missingLibrary } from './missing';

let hljs: HLJSApi | null = null;

/** Gives the renderer highlight.js with its grammars registered. */
export function useHighlighter(library: HLJSApi): void {
  hljs = library;
}

/**
 * The bytes of highlighted code kept (keys and results): bounded so that a day of opening and
 * editing documents cannot grow it forever.
 */
export const HIGHLIGHT_CACHE_BYTES = 8 * 1024 * 1024;
const cache = new LruCache<string>(HIGHLIGHT_CACHE_BYTES);

/** Whether highlight.js knows the name or alias (case-insensitive). */
export function isKnownLanguage(name: string): boolean {
  if (name === '') return false;
  if (hljs === null) throw missingLibrary('highlight.js');
  return hljs.getLanguage(name) !== undefined;
}

/** highlight.js's HTML for code in a known language. */
export function highlightCode(language: string, code: string): string {
  const key = language + ':' + code;
  let html = cache.get(key);
  if (html === undefined) {
    if (hljs === null) throw missingLibrary('highlight.js');
    html = hljs.highlight(code, { language, ignoreIllegals: true }).value;
    cache.set(key, html);
  }
  return html;
}
