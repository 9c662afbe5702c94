// The page's one stacking order. Everything that floats over the page takes its z-index from
// here through a CSS custom property (`z-index: var(--z-dialog)`, or `calc(var(--z-panel) + 1)`
// for a popover of a layer's own), so what shows above what is decided in this table and nowhere
// else. The rule behind it: whatever is open (a dialog, the diagram editor, the image viewer, a
// context menu), a question or an error raised meanwhile shows above it, and the error box above
// any question. Which open surface is on top and owns the keys is decided by the page's one
// overlay stack (`overlays.ts`), from this table.

/** The layers from bottom to top, with their z-index. */
export const LAYERS = {
  /** The pencil's drawing surface over the article. */
  ink: 5,
  /** What stands over the article in its own flow: the reading progress strip, annotation marks, the change banner. */
  raised: 20,
  /** The external-change banner and the change bar of the notice strip. */
  banner: 30,
  /** The immersive mode's outline and its buttons. */
  sidebar: 50,
  /** Find panel, folder search, toolbars, the compare view and popovers of the reading area. */
  panel: 60,
  /** Toasts and the "已保存" flash. */
  toast: 70,
  /** The menu bar's menus and the reading comfort overlays (zoom, auto-scroll, gestures). */
  chrome: 80,
  /** Dialogs: settings, shortcuts, about, feedback, themes, compare picker, update and download. */
  dialog: 90,
  /** Editors that cover the window (the diagram editor). */
  editorPanel: 95,
  /** The image viewer. */
  viewer: 96,
  /** Context menus (the body, tab, outline and toolbar menus, the image viewer's menu). */
  menu: 98,
  /** Every question: closing, leaving split editing, reloading, quitting or installing, overwriting. */
  question: 100,
  /** The error box. */
  error: 110,
  /** The busy overlay of an export or print. */
  busy: 1100,
} as const;

export type Layer = keyof typeof LAYERS;

/**
 * Orders inside an article, which stacks on its own (document.css: nothing in it is ordered
 * against the layers above): the highest order a document's own content may ask for (its
 * higher orders are lowered to it when it is rendered), and the order of the app's parts
 * there (copy buttons, diagram toolbars, the in-place editor and its bar) and of the blocks
 * that hold them, above it.
 */
export const ARTICLE_LAYERS = {
  document: 1_000_000,
  appParts: 1_000_001,
} as const;

/** The custom property of the app's parts inside an article. */
export const ARTICLE_PARTS_PROPERTY = '--z-article-parts';

/** The custom property of a layer: "dialog" → "--z-dialog", "editorPanel" → "--z-editor-panel". */
export function layerProperty(layer: Layer): string {
  return `--z-${layer.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;
}

/** Whether `upper` shows above `lower`. */
export function isAbove(upper: Layer, lower: Layer): boolean {
  return LAYERS[upper] > LAYERS[lower];
}

/** Puts every layer's custom property on the root element (once, before the page renders). */
export function applyLayers(root: { style: { setProperty(name: string, value: string): void } }): void {
  for (const layer of Object.keys(LAYERS) as Layer[]) root.style.setProperty(layerProperty(layer), String(LAYERS[layer]));
  root.style.setProperty(ARTICLE_PARTS_PROPERTY, String(ARTICLE_LAYERS.appParts));
}

/** The modal surfaces' elements: questions, dialogs, the diagram editor. */
export const MODAL_SELECTOR = '[role="dialog"][aria-modal="true"]';
