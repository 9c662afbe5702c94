// Names taken from a path as the page shows them. Paths come from either platform, so "/" and
// "\" both separate.

/** The text after the last "\" or "/", or the whole path when that is empty. */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  const name = path.slice(cut + 1);
  return name === '' ? path : name;
}

/** The folder part of a path: the text before its last separator ("/" for a file at the root, "" without one). */
export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? path.slice(0, 1) : '';
}

/**
 * Where an open dialog starts: the folder of the active document when it has a file, else the
 * folder last used in such a dialog; undefined when neither is known (the dialog's own choice).
 */
export function dialogStartFolder(activePath: string | undefined, lastUsed: string): string | undefined {
  const own = activePath ? parentFolder(activePath) : '';
  return own || lastUsed || undefined;
}
