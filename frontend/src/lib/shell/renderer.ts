// The shell's door to the renderer module: everything the tabs need from it goes through
// here, so the tab logic does not depend on where the renderer lives.
// TEMPORARY until the renderer module lands: plain escaping in place of Markdown rendering.

const escapeHtml = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

export function renderForKind(kind: string, source: string): string {
  if (kind === 'code') return '';
  return `<pre>${escapeHtml(source)}</pre>`;
}

export function isPlainTextPath(path: string): boolean {
  return path.toLowerCase().endsWith('.txt');
}

export function markdownNameFor(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  const folder = path.slice(0, cut + 1);
  const name = path.slice(cut + 1);
  const dot = name.lastIndexOf('.');
  let stem = dot > 0 ? name.slice(0, dot) : name;
  if (stem === '') stem = name === '' ? '未命名' : name;
  return `${folder}${stem}.md`;
}

export function samePath(a: unknown, b: unknown): boolean {
  if (typeof a !== 'string' || typeof b !== 'string' || a === '' || b === '') return false;
  const norm = (p: string) => p.replace(/\//g, '\\').replace(/\\+/g, '\\').replace(/\\$/, '').toLowerCase();
  return norm(a) === norm(b);
}
