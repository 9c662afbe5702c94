// `MenuController`: the page's link to the native menu. It hands every "menu_event" to the one
// command handler and pushes item states and the recent submenu; none of its native calls is
// awaited by the page, and their failures only reach the console.

import { NATIVE_CHECK_IDS } from './ids';
import type { Invoke } from '$lib/native';

export interface MenuControllerDeps {
  invoke: Invoke;
  listen(event: string, handler: (e: { payload: unknown }) => void): Promise<() => void>;
  /** The one command handler every "menu_event" id goes to. */
  run(id: string): unknown;
  /**
   * The page's checked state of a native check item. A native check item flips its own mark
   * when clicked, so after the page has handled such a click the mark is set again from here:
   * a command that changed nothing leaves no false tick.
   */
  checkedStateOf(id: string): boolean | undefined;
  console?: Pick<Console, 'debug' | 'error'>;
}

/** One native item state: undefined members are not pushed. */
export interface MenuItemState {
  id: string;
  enabled?: boolean;
  checked?: boolean;
}

/** The id a "menu_event" payload names: a text, else an object's `id`, else its `menu_id`. */
export function menuEventId(payload: unknown): string | null {
  if (typeof payload === 'string') return payload;
  if (typeof payload === 'object' && payload !== null) {
    const { id, menu_id: menuId } = payload as { id?: unknown; menu_id?: unknown };
    if (typeof id === 'string') return id;
    if (typeof menuId === 'string') return menuId;
  }
  return null;
}

export class MenuController {
  private started = false;
  private unlisten: (() => void) | null = null;
  /** What was last pushed per item, so a state rule can send only what changed. */
  private pushed = new Map<string, { enabled?: boolean; checked?: boolean }>();

  constructor(private readonly deps: MenuControllerDeps) {}

  private get console(): Pick<Console, 'debug' | 'error'> {
    return this.deps.console ?? console;
  }

  /** Listens to "menu_event" on the first call; later calls do nothing. */
  async initMenuController(): Promise<void> {
    if (this.started) return;
    this.started = true;
    try {
      this.unlisten = await this.deps.listen('menu_event', (e) => void this.dispatch(e.payload));
    } catch {
      // Without the event the in-window menus still work.
    }
  }

  /** Runs the handler for one event payload; resolves when the command has acted. */
  async dispatch(payload: unknown): Promise<void> {
    const id = menuEventId(payload);
    if (id === null) return;
    try {
      await this.deps.run(id);
    } catch (error) {
      this.console.error('[menu-controller] handler threw for', id, error);
    }
    if (NATIVE_CHECK_IDS.has(id)) {
      const checked = this.deps.checkedStateOf(id);
      if (typeof checked === 'boolean') this.setChecked(id, checked);
    }
  }

  setEnabled(id: string, enabled: boolean): void {
    this.remember(id, { enabled });
    this.deps.invoke('set_menu_item_enabled', { id, enabled }).catch((error) => {
      this.console.debug('[menu-controller] setEnabled failed for', id, error);
    });
  }

  setChecked(id: string, checked: boolean): void {
    this.remember(id, { checked });
    this.deps.invoke('set_menu_item_checked', { id, checked }).catch((error) => {
      this.console.debug('[menu-controller] setChecked failed for', id, error);
    });
  }

  /** Pushes the rows whose members differ from what was last pushed. */
  pushStates(rows: readonly MenuItemState[]): void {
    for (const row of rows) {
      const last = this.pushed.get(row.id);
      if (row.enabled !== undefined && last?.enabled !== row.enabled) this.setEnabled(row.id, row.enabled);
      if (row.checked !== undefined && last?.checked !== row.checked) this.setChecked(row.id, row.checked);
    }
  }

  /** Refills the native recent submenu with [path, label] pairs. */
  updateRecentMenu(items: [string, string][]): void {
    this.deps.invoke('update_recent_menu', { items }).catch((error) => {
      this.console.debug('[menu-controller] updateRecentMenu failed:', error);
    });
  }

  stop(): void {
    this.unlisten?.();
    this.unlisten = null;
  }

  private remember(id: string, state: { enabled?: boolean; checked?: boolean }): void {
    this.pushed.set(id, { ...this.pushed.get(id), ...state });
  }
}
