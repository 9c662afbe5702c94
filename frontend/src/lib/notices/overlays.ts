// The page's one overlay stack. Every surface that floats over the page and takes keys or the
// focus while it is open (questions, dialogs, the diagram editor, the image viewer, context
// menus, the find panels) opens through here, and this object alone decides:
// - what is on top: of the open modal surfaces, the one of the highest layer in `LAYERS` (the
//   later opened of two on one layer) owns the keys; its key handler is the only one the stack
//   calls, ahead of the page's own key handling;
// - what Escape closes when no modal surface handles it: the first open closable surface in
//   the Escape order below (the image viewer closes after the panels and menus over it);
// - where the focus goes: a modal surface that took the focus gives it back on closing to the
//   element that had it (an in-place block, the split editor), unless another surface holds it.
//
// How to call it:
//
//   const close = overlays.open('question', { element, onKey });   // a component's root element
//   const close = overlays.open('find', { close: () => find.closeFind() });
//   <div use:overlay={{ name: 'dialog' }}>                         // the Svelte action form

import { LAYERS, type Layer } from './layers';

interface SurfaceKind {
  layer: Layer;
  /** A modal surface keeps every key and click from what lies behind it. */
  modal: boolean;
  /** Escape keeps the browser's default for this surface (a text field inside it). */
  keepDefault?: boolean;
}

/**
 * The surfaces, the closable ones in their Escape order (an open surface earlier in the list
 * is closed by Escape before a later one).
 */
export const SURFACES = {
  updateDialog: { layer: 'dialog', modal: true },
  shortcuts: { layer: 'dialog', modal: true },
  settings: { layer: 'dialog', modal: true, keepDefault: true },
  bodyMenu: { layer: 'menu', modal: false, keepDefault: true },
  outlineMenu: { layer: 'menu', modal: false, keepDefault: true },
  tabMenu: { layer: 'menu', modal: false, keepDefault: true },
  directorySearch: { layer: 'panel', modal: false, keepDefault: true },
  find: { layer: 'panel', modal: false, keepDefault: true },
  lightbox: { layer: 'viewer', modal: false },
  /** Any other dialog (about, feedback, themes, the compare picker, the mermaid prompt). */
  dialog: { layer: 'dialog', modal: true },
  diagramEditor: { layer: 'editorPanel', modal: true },
  question: { layer: 'question', modal: true },
} as const satisfies Record<string, SurfaceKind>;

export type SurfaceName = keyof typeof SURFACES;
const ESCAPE_ORDER = Object.keys(SURFACES) as SurfaceName[];

export interface SurfaceParts {
  /** The surface's element: what it holds for clicks and focus. */
  element?: Element | null;
  /** What Escape does to it when it is the first closable surface. */
  close?: () => void;
  /** Its own key handler, called for every key press while it is the top modal surface. */
  onKey?: (e: KeyboardEvent) => void;
}

interface Entry extends SurfaceParts {
  name: SurfaceName;
  serial: number;
  /** The element that had the focus when a modal surface opened. */
  focusBefore: HTMLElement | null;
}

export interface EscapeTarget {
  name: SurfaceName;
  close: () => void;
  keepDefault: boolean;
  modal: boolean;
}

type FocusDocument = Pick<Document, 'activeElement'>;

/**
 * How an element takes the focus back with its own caret. A rich editor's `focus()` puts the
 * caret where the editor had it; the element's plain `focus()` lets the browser put the caret at
 * the start, which the editor may then take for a place the user chose.
 */
const focusTakers = new WeakMap<HTMLElement, () => void>();

/** Gives the focus back to `element` through `focus` when a modal surface closes. */
export function takesFocusThrough(element: HTMLElement, focus: () => void): void {
  focusTakers.set(element, focus);
}

export class OverlayStack {
  private entries: Entry[] = [];
  private serial = 0;
  private listening = false;

  constructor(private readonly doc: () => FocusDocument | null = () => (typeof document === 'undefined' ? null : document)) {}

  /** Opens a surface; the returned function closes it (once). */
  open(name: SurfaceName, parts: SurfaceParts = {}): () => void {
    const active = this.doc()?.activeElement;
    const focusBefore = SURFACES[name].modal && isFocusable(active) ? active : null;
    const entry: Entry = { ...parts, name, serial: ++this.serial, focusBefore };
    this.entries.push(entry);
    return () => this.remove(entry);
  }

  /** Marks a closable surface open with its closer (Escape's form of `open`). */
  add(name: SurfaceName, close: () => void): () => void {
    return this.open(name, { close });
  }

  /** The modal surface shown on top (highest layer, the later opened of two on one), or null. */
  topModal(): (SurfaceParts & { name: SurfaceName }) | null {
    let top: Entry | null = null;
    for (const entry of this.entries) {
      if (!SURFACES[entry.name].modal) continue;
      if (!top || LAYERS[SURFACES[entry.name].layer] >= LAYERS[SURFACES[top.name].layer]) top = entry;
    }
    return top;
  }

  /** Whether a modal surface is open. */
  modalOpen(): boolean {
    return this.entries.some((e) => SURFACES[e.name].modal);
  }

  /** Whether the node lies inside an open surface's element. */
  holds(node: Node | null | undefined): boolean {
    return !!node && this.entries.some((e) => e.element?.contains(node));
  }

  /** The first open closable surface in the Escape order, or null. */
  top(): EscapeTarget | null {
    for (const name of ESCAPE_ORDER) {
      const entry = [...this.entries].reverse().find((e) => e.name === name && e.close);
      const kind: SurfaceKind = SURFACES[name];
      if (entry) return { name, close: entry.close!, keepDefault: kind.keepDefault ?? false, modal: kind.modal };
    }
    return null;
  }

  /** Hands a key press to the top modal surface's own handler (the one key listener of the stack). */
  handleKey(e: KeyboardEvent): void {
    this.topModal()?.onKey?.(e);
  }

  private remove(entry: Entry): void {
    const at = this.entries.indexOf(entry);
    if (at < 0) return;
    this.entries.splice(at, 1);
    const before = entry.focusBefore;
    if (!before?.isConnected) return;
    // The focus goes back unless it moved on (to another surface, or where the user clicked).
    const now = this.doc()?.activeElement ?? null;
    const lost = !now || now === now.ownerDocument?.body || !now.isConnected || !!entry.element?.contains(now);
    if (lost) (focusTakers.get(before) ?? (() => before.focus()))();
  }

  /**
   * Installs the stack's one key listener on the window, in the capture phase: installed when
   * the page's modules load, it runs ahead of every other key handler of the page (editors,
   * the diagram editor, the global keys).
   */
  listenToKeys(target: Pick<Window, 'addEventListener'>): void {
    if (this.listening) return;
    this.listening = true;
    target.addEventListener('keydown', (e) => this.handleKey(e as KeyboardEvent), true);
  }
}

function isFocusable(el: Element | null | undefined): el is HTMLElement {
  return !!el && typeof (el as HTMLElement).focus === 'function' && el !== el.ownerDocument?.body;
}

/** The page's one stack (each window is its own page). */
export const overlays = new OverlayStack();
if (typeof window !== 'undefined') overlays.listenToKeys(window);

/** Svelte action: the element is an open surface of the stack while it is in the page. */
export function overlay(element: Element, parts: SurfaceParts & { name: SurfaceName }): { destroy(): void } {
  const { name, ...rest } = parts;
  const close = overlays.open(name, { ...rest, element });
  return { destroy: close };
}
