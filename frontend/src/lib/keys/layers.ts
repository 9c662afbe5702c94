// The window's closable layers that Escape reaches, in their order of precedence. A layer
// registers while it is open (a context menu, a dialog, a panel) and unregisters when it
// closes; the global key handler closes the first open one.

/**
 * In precedence order; `keepDefault`: Escape keeps the browser's default for that layer;
 * `modal`: the layer is a modal dialog (Escape reaches it while it is open, and nothing behind it).
 */
const LAYERS = [
  { name: 'updateDialog', keepDefault: false, modal: true },
  { name: 'shortcuts', keepDefault: false, modal: true },
  { name: 'settings', keepDefault: true, modal: true },
  { name: 'bodyMenu', keepDefault: true, modal: false },
  { name: 'outlineMenu', keepDefault: true, modal: false },
  { name: 'tabMenu', keepDefault: true, modal: false },
  { name: 'directorySearch', keepDefault: true, modal: false },
  { name: 'find', keepDefault: true, modal: false },
  { name: 'lightbox', keepDefault: false, modal: false },
] as const;
export type LayerName = (typeof LAYERS)[number]['name'];

export class EscapeLayers {
  private readonly open = new Map<LayerName, () => void>();

  /** Marks the layer open with its closer; returns the function that unregisters it. */
  add(name: LayerName, close: () => void): () => void {
    this.open.set(name, close);
    return () => {
      if (this.open.get(name) === close) this.open.delete(name);
    };
  }

  /** The first open layer in precedence order, or null. */
  top(): { name: LayerName; close: () => void; keepDefault: boolean; modal: boolean } | null {
    for (const { name, keepDefault, modal } of LAYERS) {
      const close = this.open.get(name);
      if (close) return { name, close, keepDefault, modal };
    }
    return null;
  }
}

/** The page's one set of layers (each window is its own page). */
export const escapeLayers = new EscapeLayers();
