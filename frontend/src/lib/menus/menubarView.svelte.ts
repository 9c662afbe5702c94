// The in-window menu bar as the window holds it: its state (`MenuBarState`), the menus it
// shows, built from the page's menu inputs, and the element it is drawn in while mounted. The
// window's key table reaches F10, Alt and the mnemonics through `keyDown`; a window that draws
// no menu bar (a compare window) leaves those keys alone.
import { tick } from 'svelte';
import type { Shell } from '$lib/shell/shell.svelte';
import type { MenuCommandHandler } from './commands';
import { MenuBarState } from './menubar.svelte';
import { focusFirstRow } from './menubarKeys';
import { buildMenuModel, type MenuDef } from './model';
import type { MenuInputs } from './states';

export class MenuBarView {
  /** The element the menu bar is drawn in, while it is mounted (its component binds it). */
  root: HTMLElement | null | undefined = null;
  readonly bar: MenuBarState;
  /** The menus, their rows and their states, as the page stands. */
  readonly model: MenuDef[] = $derived.by(() =>
    buildMenuModel(
      {
        ...this.inputs(),
        clipboardHasText: this.bar.clipboardHasText,
        recent: this.shell.recent.map((e) => e.path),
        shortcuts: this.shell.shortcuts,
      },
      {
        openFromRecent: (path) => this.shell.openFromRecent(path),
        clearRecent: () => this.shell.clearRecent(),
      },
    ),
  );

  constructor(
    private readonly shell: Shell,
    handle: MenuCommandHandler,
    private readonly inputs: () => MenuInputs,
  ) {
    this.bar = new MenuBarState({
      menus: () => this.model,
      immersive: () => shell.immersive,
      run: (id) => handle(id),
      readClipboardText: () => navigator.clipboard.readText(),
      focusFirstRow: () => void (this.root && focusFirstRow(this.root)),
      hasFocus: () => !!this.root?.contains(document.activeElement),
      releaseFocus: () => (document.activeElement as HTMLElement | null)?.blur(),
      settle: () => tick(),
    });
  }

  /** F10, Alt and Alt+mnemonic (and Escape with an open menu); true when the menu bar used the key. */
  keyDown(e: Parameters<MenuBarState['keyDown']>[0]): boolean {
    return !!this.root && this.bar.keyDown(e);
  }
}
