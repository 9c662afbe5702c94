// The window's closable layers that Escape reaches, in their order of precedence. A layer
// registers while it is open (a context menu, a dialog, a panel) and unregisters when it
// closes; the global key handler closes the first open one.

/** In precedence order; `keepDefault`: Escape keeps the browser's default for that layer. */
const LAYERS = [
  { name: 'updateDialog', keepDefault: false },
  { name: 'shortcuts', keepDefault: false },
  { name: 'settings', keepDefault: true },
  { name: 'bodyMenu', keepDefault: true },
  { name: 'outlineMenu', keepDefault: true },
  { name: 'tabMenu', keepDefault: true },
  { name: 'directorySearch', keepDefault: true },
  { name: 'find', keepDefault: true },
  { name: 'lightbox', keepDefault: false },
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
  top(): { name: LayerName; close: () => void; keepDefault: boolean } | null {
    for (const { name, keepDefault } of LAYERS) {
      const close = this.open.get(name);
      if (close) return { name, close, keepDefault };
    }
    return null;
  }
}

/** The page's one set of layers (each window is its own page). */
export const escapeLayers = new EscapeLayers();
