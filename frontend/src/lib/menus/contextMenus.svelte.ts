// The window's one open context menu. Opening a menu replaces the one that was open; each menu
// keeps the target it was opened for until it closes, and its items receive that target.

import { overlays, type SurfaceName } from '$lib/notices/overlays';
import type { ContextHit, ContextMenuKind } from './contextRegion';

export interface OpenContextMenu extends ContextHit {
  x: number;
  y: number;
  /** A non-blank text selection existed when the menu opened (body menu). */
  hasSelection?: boolean;
}

/** The Escape layer of each kind; the toolbar menu is not closed by Escape. */
const LAYER: Partial<Record<ContextMenuKind, SurfaceName>> = { body: 'bodyMenu', outline: 'outlineMenu', tab: 'tabMenu' };

export class ContextMenus {
  current = $state.raw<OpenContextMenu | null>(null);
  private unregister: (() => void) | null = null;

  /**
   * Opens a menu at the pointer, closing any other. None opens while a modal surface is up (a
   * dialog, the image viewer, a busy overlay): its rows would act on the page behind it.
   */
  open(menu: OpenContextMenu): void {
    if (overlays.modalOpen()) return;
    this.dropLayer();
    this.current = menu;
    const layer = LAYER[menu.kind];
    if (layer) this.unregister = overlays.add(layer, () => this.close(menu.kind));
  }

  /** The open menu of that kind, or null. */
  of(kind: ContextMenuKind): OpenContextMenu | null {
    return this.current?.kind === kind ? this.current : null;
  }

  /** Closes the menu of that kind (any menu without a kind). */
  close(kind?: ContextMenuKind): void {
    if (!this.current || (kind && this.current.kind !== kind)) return;
    this.dropLayer();
    this.current = null;
  }

  /**
   * An item's action: the menu closes first, then the action runs with the target the menu was
   * opened for (the menu's own state is gone by then).
   */
  choose(kind: ContextMenuKind, action: (menu: OpenContextMenu) => unknown): void {
    const menu = this.of(kind);
    if (!menu) return;
    this.close(kind);
    void Promise.resolve(action(menu)).catch((error) => console.error('[context-menu]', kind, error));
  }

  private dropLayer(): void {
    this.unregister?.();
    this.unregister = null;
  }
}
