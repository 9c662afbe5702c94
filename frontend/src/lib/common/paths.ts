// The one home of path helpers. Names taken from a path as the page shows them: paths come
// from either platform, so "/" and "\" both separate. The Markdown name a plain-text or source
// file is saved as. Path equality as this platform sees it ("/" alone separates, case counts).
// A document's kind by its path is `documentKind.ts`.

/** Where the last "\" or "/" stands (-1 without one). */
function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
}

/** The text after the last "\" or "/" ("" when the path ends with one). */
export function lastSegment(path: string): string {
  return path.slice(lastSeparator(path) + 1);
}

/** The text after the last "\" or "/", or the whole path when that is empty. */
export function baseName(path: string): string {
  return lastSegment(path) || path;
}

/** The folder part of a path: the text before its last separator ("/" for a file at the root, "" without one). */
export function parentFolder(path: string): string {
  const cut = lastSeparator(path);
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? path.slice(0, 1) : '';
}

/** The file `name` in the folder of `path` (its separator kept); `name` alone when the path has no folder. */
export function besideFile(path: string, name: string): string {
  return path.slice(0, lastSeparator(path) + 1) + name;
}

/** The text after the last "." of the last segment, lower-cased; "" without a dot. */
export function extensionOf(path: string): string {
  const name = lastSegment(path);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/**
 * Where an open dialog starts: the folder of the active document when it has a file, else the
 * folder last used in such a dialog; undefined when neither is known (the dialog's own choice).
 */
export function dialogStartFolder(activePath: string | undefined, lastUsed: string): string | undefined {
  const own = activePath ? parentFolder(activePath) : '';
  return own || lastUsed || undefined;
}

/** The same folder and file name with the last extension replaced by ".md". */
export function markdownNameFor(path: string): string {
  const name = lastSegment(path);
  const dot = name.lastIndexOf('.');
  let stem = dot >= 0 ? name.slice(0, dot) : name;
  if (!stem) stem = name;
  if (!stem) stem = '未命名';
  return besideFile(path, stem + '.md');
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
