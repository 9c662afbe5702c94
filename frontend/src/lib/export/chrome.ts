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

/** The in-place editor's parts, which an open block holds beside the rendering of its text. */
const INLINE_EDITOR_SELECTOR = '.inline-editor-host, .inline-bar, .inline-math-preview';

/**
 * The element's HTML as an export takes it. A block open in the in-place editor holds the
 * editor's parts (a hidden `div` among them) beside the rendering of its text: a paragraph
 * serialised with a `div` inside is parsed back as two blocks, its text left loose between
 * them, so each such block is serialised without the editor's parts.
 */
export function exportHtmlOf(element: Element): string {
  const html = element.innerHTML;
  const blocks = new Set<Element>();
  for (const part of element.querySelectorAll(INLINE_EDITOR_SELECTOR)) {
    const block = part.parentElement;
    if (block && block !== element && !isReadingChrome(block)) blocks.add(block);
  }
  let out = html;
  for (const block of blocks) {
    const copy = block.cloneNode(true) as Element;
    stripReadingChrome(copy);
    out = out.replace(block.outerHTML, () => copy.outerHTML);
  }
  return out;
}
