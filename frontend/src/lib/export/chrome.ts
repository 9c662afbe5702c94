// The reading view's own controls inside a rendered document (the code blocks' copy buttons,
// the diagram toolbars, the in-place editor with its bar and formula preview). They serve the reading view only: no
// export carries them, neither as dead buttons in a file nor as text in a PDF or an image.

export const READING_CHROME_SELECTOR = [
  'button.copy-btn',
  '.mermaid-toolbar',
  '.drawio-toolbar',
  '.inline-bar',
  '.inline-editor-host',
  '.inline-math-preview',
  '.tbl-bar',
].join(', ');

/** Removes every reading-view control under the node. */
export function stripReadingChrome(root: ParentNode): void {
  for (const control of root.querySelectorAll(READING_CHROME_SELECTOR)) control.remove();
}

/** True for an element that is a reading-view control or lies inside one. */
export function isReadingChrome(element: Element): boolean {
  return element.closest(READING_CHROME_SELECTOR) !== null;
}

/** The rendered HTML without its reading-view controls; text without any is returned as it is. */
export function withoutReadingChrome(html: string, doc: Document = document): string {
  if (!/copy-btn|-toolbar|inline-(?:bar|editor-host|math-preview)|tbl-bar/.test(html)) return html;
  const holder = doc.createElement('template');
  holder.innerHTML = html;
  stripReadingChrome(holder.content);
  return holder.innerHTML;
}
