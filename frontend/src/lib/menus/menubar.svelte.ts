// The in-window menu bar's state and its window-wide keys: which menu is open, the Alt key
// armed on its own, and whether the clipboard holds text (read once each time a menu opens).

import type { MenuCommandRow, MenuDef } from './model';

export interface MenuBarDeps {
  menus(): readonly MenuDef[];
  immersive(): boolean;
  /** The command handler. */
  run(id: string): unknown;
  readClipboardText(): Promise<string>;
  /** Once the open menu is drawn: focus its first enabled row. */
  focusFirstRow(): void;
  /** The focus is inside the menu bar. */
  hasFocus(): boolean;
  /** Takes the focus out of the menu bar. */
  releaseFocus(): void;
  /** Resolves once the page shows the current state. */
  settle(): Promise<void>;
  error?(...args: unknown[]): void;
}

interface KeyLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  preventDefault(): void;
}

export class MenuBarState {
  /** Index of the open menu, or null. */
  open = $state<number | null>(null);
  clipboardHasText = $state(false);
  /** Alt was pressed alone and nothing else since. */
  altArmed = false;
  private readingClipboard = false;
  /** The menu the pointer opened by moving onto its title, until it leaves the title. */
  private hoverOpened: number | null = null;

  constructor(private readonly deps: MenuBarDeps) {}

  /** Opens a menu (the index taken modulo the number of menus) and focuses its first row. */
  async openMenu(index: number): Promise<void> {
    const count = this.deps.menus().length;
    if (count === 0) return;
    this.open = ((index % count) + count) % count;
    this.probeClipboard();
    await this.deps.settle();
    this.deps.focusFirstRow();
  }

  closeMenus(): void {
    this.open = null;
    if (this.deps.hasFocus()) this.deps.releaseFocus();
  }

  /**
   * A click on a title: opens its menu, or closes it when it is the open one. A menu that the
   * pointer opened on its way onto this title stays open: the click that follows is meant for it.
   */
  toggleMenu(index: number): void {
    const openedByHover = this.hoverOpened === index;
    this.hoverOpened = null;
    if (this.open === index && !openedByHover) this.closeMenus();
    else if (this.open !== index) void this.openMenu(index);
  }

  /** The pointer moved onto a title: while a menu is open, that one opens instead. */
  hoverMenu(index: number): void {
    if (this.open === null || this.open === index) return;
    this.hoverOpened = index;
    void this.openMenu(index);
  }

  /** The pointer left a title. */
  leaveMenu(): void {
    this.hoverOpened = null;
  }

  activateMenuItem(item: MenuCommandRow | null | undefined): void {
    if (!item || item.disabled) return;
    this.closeMenus();
    const label = item.id ?? item.label;
    try {
      const result = item.run ? item.run() : item.id !== undefined ? this.deps.run(item.id) : undefined;
      void Promise.resolve(result).catch((error) => this.reportError(label, error));
    } catch (error) {
      this.reportError(label, error);
    }
  }

  /** Window key down: F10, Alt alone, Alt + a mnemonic, Escape with a menu open. True when used. */
  keyDown(e: KeyLike): boolean {
    if (e.key === 'Alt') {
      this.altArmed = !e.shiftKey;
      return false;
    }
    this.altArmed = false;
    const plain = !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
    if (e.key === 'F10' && plain && !this.deps.immersive()) {
      e.preventDefault();
      if (this.open !== null) this.closeMenus();
      else void this.openMenu(0);
      return true;
    }
    if (e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && [...e.key].length === 1 && !this.deps.immersive()) {
      const wanted = e.key.toLowerCase();
      const index = this.deps.menus().findIndex((m) => m.mnemonic.toLowerCase() === wanted);
      if (index >= 0) {
        e.preventDefault();
        void this.openMenu(index);
        return true;
      }
      return false;
    }
    if (e.key === 'Escape' && this.open !== null) {
      e.preventDefault();
      this.closeMenus();
      return true;
    }
    return false;
  }

  /** Window key up: Alt released alone opens the first menu, or closes the open one. */
  keyUp(e: KeyLike): boolean {
    if (e.key !== 'Alt' || !this.altArmed) return false;
    this.altArmed = false;
    if (this.deps.immersive()) return false;
    e.preventDefault();
    if (this.open !== null) this.closeMenus();
    else void this.openMenu(0);
    return true;
  }

  /**
   * Losing the window's focus, and any pointer press or wheel turn while Alt is held (Alt+click,
   * Alt+drag, Alt+wheel belong to the document and the editors), disarm Alt: only Alt pressed and
   * released on its own opens the menu bar.
   */
  disarm(): void {
    this.altArmed = false;
  }

  /** Reads the clipboard once per opening; a read in flight is not repeated. */
  private probeClipboard(): void {
    if (this.readingClipboard) return;
    this.readingClipboard = true;
    this.deps
      .readClipboardText()
      .then(
        (text) => (this.clipboardHasText = text !== ''),
        () => (this.clipboardHasText = true),
      )
      .finally(() => (this.readingClipboard = false));
  }

  private reportError(id: string, error: unknown): void {
    (this.deps.error ?? console.error)('[menu-controller] handler threw for', id, error);
  }
}
