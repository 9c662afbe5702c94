// The app's own parts inside an article (copy buttons, diagram toolbars, the in-place editor)
// stay above whatever the document draws there: the block holding a part stacks above the
// document's content (document.css), and so does every element of the document between that
// block and the article, which a document's style could otherwise make a stacking context
// of its own that its other content covers.

/** The class of a document's element that holds one of the app's parts. */
export const HOLDS_APP_PART = 'holds-app-part';

/**
 * Marks the elements between `block` (which holds an app part) and its article. An element
 * marked already has its own elements above it marked, so each element is marked once.
 */
export function liftAppPart(block: Element): void {
  if (!block.parentElement?.closest('.markdown-body')) return;
  for (let el: Element | null = block.parentElement; el && !el.classList.contains('markdown-body'); el = el.parentElement) {
    if (el.classList.contains(HOLDS_APP_PART)) return;
    el.classList.add(HOLDS_APP_PART);
  }
}

/** The class of the elements between the open in-place editor's block and its article. */
export const HOLDS_OPEN_EDITOR = 'holds-open-editor';

/**
 * Marks the path from the open in-place editor's block to its article: it stacks above every
 * other block holding a part (one of those later in the article could hold document content
 * drawn back over the editor). `lowerOpenEditor` takes the marks off when the editor closes.
 */
export function raiseOpenEditor(block: Element): void {
  if (!block.parentElement?.closest('.markdown-body')) return;
  for (let el: Element | null = block.parentElement; el && !el.classList.contains('markdown-body'); el = el.parentElement) el.classList.add(HOLDS_OPEN_EDITOR);
}

export function lowerOpenEditor(block: Element): void {
  for (let el: Element | null = block.parentElement; el && !el.classList.contains('markdown-body'); el = el.parentElement) el.classList.remove(HOLDS_OPEN_EDITOR);
}
