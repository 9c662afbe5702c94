// The page's one overlay stack. Every surface that floats over the page and takes keys or the
// focus while it is open (questions, dialogs, the diagram editor, the image viewer, context
// menus, the find panels) opens through here, and this object alone decides:
// - what is on top: of the open modal surfaces, the one of the highest layer in `LAYERS` (the
//   later opened of two on one layer) owns the keys; its key handler is the only one the stack
//   calls, ahead of the page's own key handling. A modal surface without a handler of its own
//   (a dialog, the image viewer) keeps every key whose target lies outside its element: such a
//   key (the focus left behind in an editor) acts on nothing, and Escape is handed to the
//   surface as if pressed inside it;
// - a non-modal surface that closes on any other key (a context menu) closes before a key
//   pressed outside it reaches what lies below;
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
  /**
   * Escape closes this modal surface after every closable surface before it in the Escape
   * order, even one that lies under it (the image viewer); any other modal surface keeps
   * Escape from the surfaces behind it.
   */
  escapeAfterOthers?: boolean;
}

/**
 * The surfaces, the closable ones in their Escape order (an open surface earlier in the list
 * is closed by Escape before a later one).
 */
export const SURFACES = {
  /** Any other dialog (about, feedback, themes, the compare picker, the mermaid prompt). */
  dialog: { layer: 'dialog', modal: true },
  /** The busy overlay of an export or print: every key and click is its own while it shows. */
  busy: { layer: 'busy', modal: true },
  updateDialog: { layer: 'dialog', modal: true },
  shortcuts: { layer: 'dialog', modal: true },
  settings: { layer: 'dialog', modal: true, keepDefault: true },
  bodyMenu: { layer: 'menu', modal: false, keepDefault: true },
  outlineMenu: { layer: 'menu', modal: false, keepDefault: true },
  tabMenu: { layer: 'menu', modal: false, keepDefault: true },
  /** The image viewer's own menu. */
  viewerMenu: { layer: 'menu', modal: false },
  /** Any context menu as drawn (the toolbar menu included): it closes on a key pressed outside it. */
  contextMenu: { layer: 'menu', modal: false },
  directorySearch: { layer: 'panel', modal: false, keepDefault: true },
  find: { layer: 'panel', modal: false, keepDefault: true },
  /** The image viewer: the page's keys defer to it while it is open. */
  lightbox: { layer: 'viewer', modal: true, escapeAfterOthers: true },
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
  /** Closes a non-modal surface when a key is pressed outside its element. */
  dismiss?: () => void;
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

  /**
   * What Escape closes now: the first open closable surface in the Escape order, unless it
   * lies behind the top modal surface (a find panel under a dialog); null when none.
   */
  escapeTarget(): EscapeTarget | null {
    const target = this.top();
    const modal = this.topModal();
    if (!target || !modal || target.modal || (SURFACES[modal.name] as SurfaceKind).escapeAfterOthers) return target;
    return LAYERS[SURFACES[target.name].layer] > LAYERS[SURFACES[modal.name].layer] ? target : null;
  }

  /**
   * The one key listener of the stack, ahead of every other handler of the page: the top modal
   * surface's own handler when it has one; else open menus close on a key pressed outside
   * them, and a key pressed outside the top modal surface acts on nothing behind it.
   */
  handleKey(e: KeyboardEvent): void {
    const modal = this.topModal();
    if (modal?.onKey) return modal.onKey(e);
    const target = e.target instanceof Node ? e.target : null;
    if (e.key !== 'Escape' && !MODIFIER_KEYS.has(e.key)) {
      for (const entry of [...this.entries]) if (entry.dismiss && !entry.element?.contains(target)) entry.dismiss();
    }
    if (!modal) return;
    const owners = this.modalElements(modal);
    if (owners.length === 0 || owners.some((el) => el.contains(target))) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const owner = owners[owners.length - 1];
    takeFocus(owner);
    // Escape means the same as when pressed inside the surface: the page's handler closes it.
    if (e.key === 'Escape') owner.dispatchEvent(new KeyboardEvent('keydown', { key: e.key, code: e.code, bubbles: true, cancelable: true }));
  }

  /** The elements of the open modal surfaces on the top modal's layer (or above), in opening order. */
  private modalElements(top: SurfaceParts & { name: SurfaceName }): Element[] {
    const floor = LAYERS[SURFACES[top.name].layer];
    return this.entries
      .filter((e) => SURFACES[e.name].modal && LAYERS[SURFACES[e.name].layer] >= floor && e.element?.isConnected)
      .map((e) => e.element!);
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

/** Keys that only modify the next one: pressing them closes no menu. */
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'Unidentified', 'Process']);

/**
 * Puts the focus inside a modal surface's element, on its dialog box (made focusable without
 * entering the Tab order) unless the focus already lies inside.
 */
export function takeFocus(element: Element): void {
  const doc = element.ownerDocument;
  if (element.contains(doc.activeElement)) return;
  const box = (element.matches('[role="dialog"], [role="status"]') ? element : element.querySelector('[role="dialog"]')) ?? element;
  if (!(box instanceof HTMLElement)) return;
  if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1');
  box.focus({ preventScroll: true });
}

function isFocusable(el: Element | null | undefined): el is HTMLElement {
  return !!el && typeof (el as HTMLElement).focus === 'function' && el !== el.ownerDocument?.body;
}

/** The page's one stack (each window is its own page). */
export const overlays = new OverlayStack();
if (typeof window !== 'undefined') overlays.listenToKeys(window);

/**
 * Svelte action: the element is an open surface of the stack while it is in the page. A modal
 * surface takes the focus as it opens (given back to the element that had it when it closes).
 */
export function overlay(element: Element, parts: SurfaceParts & { name: SurfaceName }): { destroy(): void } {
  const { name, ...rest } = parts;
  const close = overlays.open(name, { ...rest, element });
  if (SURFACES[name].modal) takeFocus(element);
  return { destroy: close };
}
