// The window's closable layers that Escape reaches, in their order of precedence. A layer
// registers while it is open (a context menu, a dialog, a panel) and unregisters when it
// closes; the global key handler closes the first open one.

export const LAYER_ORDER = [
  'updateDialog',
  'shortcuts',
  'settings',
  'bodyMenu',
  'outlineMenu',
  'tabMenu',
  'directorySearch',
  'find',
] as const;
export type LayerName = (typeof LAYER_ORDER)[number];

/** Layers whose Escape keeps the browser's default. */
const KEEP_DEFAULT: ReadonlySet<LayerName> = new Set([
  'settings',
  'bodyMenu',
  'outlineMenu',
  'tabMenu',
  'directorySearch',
  'find',
]);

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
    for (const name of LAYER_ORDER) {
      const close = this.open.get(name);
      if (close) return { name, close, keepDefault: KEEP_DEFAULT.has(name) };
    }
    return null;
  }
}

/** The page's one set of layers (each window is its own page). */
export const escapeLayers = new EscapeLayers();
