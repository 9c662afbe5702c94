// The app's own parts inside an article (copy buttons, diagram toolbars, the in-place editor)
// stay above whatever the document draws there: they stack in the article's own order, above
// every order a document may ask for (document.css). So neither the block holding a part nor
// any element of the document between that block and the article may be a stacking context,
// which would stack the part only among that element's content, below a later block's
// content drawn back over it; the elements marked here are kept from being one.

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
 * Marks the path from the open in-place editor's block to its article, kept from being a
 * stacking context as the path to any part is (the editor's parts stack above every other
 * part). `lowerOpenEditor` takes the marks off when the editor closes.
 */
export function raiseOpenEditor(block: Element): void {
  if (!block.parentElement?.closest('.markdown-body')) return;
  for (let el: Element | null = block.parentElement; el && !el.classList.contains('markdown-body'); el = el.parentElement) el.classList.add(HOLDS_OPEN_EDITOR);
}

export function lowerOpenEditor(block: Element): void {
  for (let el: Element | null = block.parentElement; el && !el.classList.contains('markdown-body'); el = el.parentElement) el.classList.remove(HOLDS_OPEN_EDITOR);
}
