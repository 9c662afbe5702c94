// A document's kind by its path, decided here alone: plain text ("txt"), a source file of the
// language registry ("code"), else Markdown. The open dialog's filters and the folder panel's
// list take their extensions from here too.

import { CODE_EXTENSIONS, languageForPath } from './languages';

export type DocumentKind = 'md' | 'txt' | 'code';

/** Extensions (lower case, without the dot) of Markdown files. */
export const MARKDOWN_EXTENSIONS: readonly string[] = ['md', 'markdown', 'mdown'];
/** Extensions (lower case, without the dot) of files rendered as plain text. */
export const PLAIN_TEXT_EXTENSIONS: readonly string[] = ['txt'];

export function isPlainTextPath(path: unknown): boolean {
  if (typeof path !== 'string') return false;
  const lower = path.toLowerCase();
  return PLAIN_TEXT_EXTENSIONS.some((ext) => lower.endsWith('.' + ext));
}

/** "txt" for plain text, "code" for an extension of the code-language registry, else "md". */
export function documentKindFor(path: string): DocumentKind {
  if (isPlainTextPath(path)) return 'txt';
  if (languageForPath(path) !== null) return 'code';
  return 'md';
}

/** A file the reader lists and opens from a folder: Markdown, plain text or source. */
export function isReadableFile(path: string): boolean {
  const lower = path.toLowerCase();
  return MARKDOWN_EXTENSIONS.some((ext) => lower.endsWith('.' + ext)) || documentKindFor(path) !== 'md';
}

/** The open dialog's filters, one per kind. */
export const OPEN_FILTERS: { name: string; extensions: string[] }[] = [
  { name: 'Markdown', extensions: [...MARKDOWN_EXTENSIONS] },
  { name: '纯文本', extensions: [...PLAIN_TEXT_EXTENSIONS] },
  { name: '代码文件', extensions: [...CODE_EXTENSIONS] },
];
