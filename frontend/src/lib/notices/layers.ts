// The page's one stacking order. Everything that floats over the page takes its z-index from
// here through a CSS custom property (`z-index: var(--z-dialog)`), so what shows above what is
// decided in this table and nowhere else. The rule behind it: whatever a dialog raises (a
// question, an error) shows above that dialog, and the error box above any question.

/** The layers from bottom to top, with their z-index. */
export const LAYERS = {
  /** The external-change banner, the change bar: above the document, in the page's flow. */
  banner: 30,
  /** Find panel, folder search, toolbars and popovers of the reading area. */
  panel: 60,
  /** Toasts and the "已保存" flash. */
  toast: 70,
  /** Dialogs: settings, shortcuts, about, feedback, themes, compare picker, update and download. */
  dialog: 85,
  /** Editors that cover the window (the diagram editor). */
  editorPanel: 95,
  /** Every question: closing, leaving split editing, reloading, quitting or installing, overwriting. */
  question: 100,
  /** The error box. */
  error: 110,
  /** Context menus and the image viewer. */
  menu: 1000,
  /** The busy overlay of an export or print. */
  busy: 1100,
} as const;

export type Layer = keyof typeof LAYERS;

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
}
