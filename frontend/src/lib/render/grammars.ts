// The page's highlight.js grammars, each in a chunk of its own, and the table of the names a
// fence may give them by. A document's first screen loads only the grammars its fences name
// (see libraries.ts); the workers register every grammar at once (highlightLibrary.ts).

import type { LanguageFn } from 'highlight.js';

/** Every grammar the reader supports, by its registered name. */
export const GRAMMARS: Record<string, () => Promise<{ default: LanguageFn }>> = {
  javascript: () => import('highlight.js/lib/languages/javascript'),
  typescript: () => import('highlight.js/lib/languages/typescript'),
  python: () => import('highlight.js/lib/languages/python'),
  json: () => import('highlight.js/lib/languages/json'),
  bash: () => import('highlight.js/lib/languages/bash'),
  xml: () => import('highlight.js/lib/languages/xml'),
  css: () => import('highlight.js/lib/languages/css'),
  sql: () => import('highlight.js/lib/languages/sql'),
  markdown: () => import('highlight.js/lib/languages/markdown'),
  rust: () => import('highlight.js/lib/languages/rust'),
  c: () => import('highlight.js/lib/languages/c'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  java: () => import('highlight.js/lib/languages/java'),
  go: () => import('highlight.js/lib/languages/go'),
  yaml: () => import('highlight.js/lib/languages/yaml'),
  php: () => import('highlight.js/lib/languages/php'),
  csharp: () => import('highlight.js/lib/languages/csharp'),
  powershell: () => import('highlight.js/lib/languages/powershell'),
  swift: () => import('highlight.js/lib/languages/swift'),
  kotlin: () => import('highlight.js/lib/languages/kotlin'),
  diff: () => import('highlight.js/lib/languages/diff'),
  lua: () => import('highlight.js/lib/languages/lua'),
  ini: () => import('highlight.js/lib/languages/ini'),
  ruby: () => import('highlight.js/lib/languages/ruby'),
  dockerfile: () => import('highlight.js/lib/languages/dockerfile'),
};

/**
 * The other grammars a grammar highlights parts of its code with (embedded languages): it
 * highlights the same only once they are registered too.
 */
export const EMBEDDED: Record<string, string[]> = {
  dockerfile: ['bash'],
  javascript: ['css', 'xml'],
  markdown: ['xml'],
  typescript: ['css', 'xml'],
  xml: ['css', 'javascript'],
  yaml: ['ruby'],
};

/** The grammars' aliases in lower case, each to its grammar's registered name. */
export const ALIASES: Record<string, string> = {
  js: 'javascript', jsx: 'javascript', mjs: 'javascript', cjs: 'javascript',
  ts: 'typescript', tsx: 'typescript', mts: 'typescript', cts: 'typescript',
  py: 'python', gyp: 'python', ipython: 'python',
  jsonc: 'json', json5: 'json',
  sh: 'bash', zsh: 'bash',
  html: 'xml', xhtml: 'xml', rss: 'xml', atom: 'xml', xjb: 'xml', xsd: 'xml', xsl: 'xml', plist: 'xml', wsf: 'xml', svg: 'xml',
  md: 'markdown', mkdown: 'markdown', mkd: 'markdown',
  rs: 'rust',
  h: 'c',
  cc: 'cpp', 'c++': 'cpp', 'h++': 'cpp', hpp: 'cpp', hh: 'cpp', hxx: 'cpp', cxx: 'cpp',
  jsp: 'java',
  golang: 'go',
  yml: 'yaml',
  cs: 'csharp', 'c#': 'csharp',
  pwsh: 'powershell', ps: 'powershell', ps1: 'powershell',
  kt: 'kotlin', kts: 'kotlin', ktm: 'kotlin', ktx: 'kotlin',
  patch: 'diff',
  pluto: 'lua',
  toml: 'ini',
  rb: 'ruby', gemspec: 'ruby', podspec: 'ruby', thor: 'ruby', irb: 'ruby',
  docker: 'dockerfile',
};

/** The registered name of the grammar a fence's language names (case ignored, as highlight.js does), or null. */
export function grammarFor(language: string): string | null {
  const name = language.toLowerCase();
  if (Object.hasOwn(GRAMMARS, name)) return name;
  return Object.hasOwn(ALIASES, name) ? ALIASES[name] : null;
}

/** `names` with the grammars they embed, and those embed, each once. */
export function withEmbedded(names: Iterable<string>): string[] {
  const all = new Set<string>();
  const add = (name: string) => {
    if (all.has(name)) return;
    all.add(name);
    for (const embedded of EMBEDDED[name] ?? []) add(embedded);
  };
  for (const name of names) add(name);
  return [...all];
}

// What follows three or more backticks or tildes on a line: a fence's info string when the
// run opens a fence (there may be more such runs than fences, never fewer).
const FENCE_INFO = /(?:```|~~~)[`~]*([^\n]*)/g;
// Backslash escapes of punctuation and symbols, which the Markdown lexer drops from an info string.
const ESCAPED_PUNCTUATION = /\\([\p{P}\p{S}])/gu;

/**
 * The grammars the fences of `source` name, as the renderer reads a fence's language (its
 * info string with escapes dropped, trimmed, case ignored); names of no grammar are left out.
 */
export function fenceGrammars(source: string): string[] {
  const names = new Set<string>();
  for (const match of source.matchAll(FENCE_INFO)) {
    const name = grammarFor(match[1].replace(ESCAPED_PUNCTUATION, '$1').trim());
    if (name !== null) names.add(name);
  }
  return [...names];
}
