// Path helpers of the renderer's callers: which files are shown as plain text, the Markdown
// name a plain-text or source file is saved as, and path equality as the platform sees it.

/** Extensions (lower case, without the dot) of files rendered as plain text. */
export const PLAIN_TEXT_EXTENSIONS = ['txt'];

export function isPlainTextPath(path: unknown): boolean {
  if (typeof path !== 'string') return false;
  const lower = path.toLowerCase();
  return PLAIN_TEXT_EXTENSIONS.some((ext) => lower.endsWith('.' + ext));
}

/** The same folder and file name with the last extension replaced by ".md". */
export function markdownNameFor(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  const folder = path.slice(0, cut + 1);
  const name = path.slice(cut + 1);
  const dot = name.lastIndexOf('.');
  let stem = dot >= 0 ? name.slice(0, dot) : name;
  if (!stem) stem = name;
  if (!stem) stem = '未命名';
  return folder + stem + '.md';
}

/** The path with repeated "/" written once and no "/" at the end (but for the root). */
function normalizePath(path: string): string {
  const folded = path.replace(/\/+/g, '/');
  return folded.length > 1 ? folded.replace(/\/$/, '') : folded;
}

/**
 * Whether two paths name the same file as this platform compares them: "/" is the only
 * separator (a repeated or trailing one does not count) and case counts ("Notes.txt" and
 * "notes.txt" are two files).
 */
export function samePath(a: unknown, b: unknown): boolean {
  if (typeof a !== 'string' || typeof b !== 'string' || !a || !b) return false;
  return normalizePath(a) === normalizePath(b);
}
