// The page's spine: one instance per window. It fixes the window's role, keeps the window's
// state (title, error box, notices, busy overlays, recent files, favourites, shortcuts), and
// owns the window's tabs, its link to the native menu and the closing of the window. The
// start-up sequence that fills it is `WindowStartup` (startup.ts).
import { tick } from 'svelte';
import * as native from '$lib/native';
import { DraftStore } from '$lib/library/drafts';
import { RecentFilesStore, syncRecentToTray, type RecentEntry } from '$lib/library/recent';
import { defaultShortcuts, type ShortcutMap } from '$lib/prefs';
import { ReactivePreferencesStore } from '$lib/prefs/reactive.svelte';
import { MenuController } from '$lib/menus/controller';
import { ContextMenus } from '$lib/menus/contextMenus.svelte';
import type { MenuCommandHandler } from '$lib/menus/commands';
import { Workspace } from '$lib/tabs/workspace.svelte';
import type { TabHooks } from '$lib/tabs/hooks';
import { errorText } from '$lib/common/errors';
import { isReadOnlyTab } from '$lib/tabs/document-tab.svelte';
import { ShellIntegration } from '$lib/desktop/integration.svelte';
import { WindowCloser } from './closing.svelte';
import { TimedNotice } from '$lib/notices/timedNotice.svelte';
import { readMarkdown, renderForKind, renderReady } from './renderer';
import { markdownNameFor, samePath } from '$lib/common/paths';
import { parseQuery, windowRole, type PageQuery, type WindowRole } from './roles';
import { MaximizeToggle } from './titlebar';
import { COMPARE_WINDOW_TITLE, modeOf, windowTitle } from './title';
import { WindowRelays } from './unsaved-relay';
import { loadFavorites, toggleFavorite } from '$lib/library/favorites';

/** The configured version, fixed at build time: the running version until the framework answers. */
export const DEFAULT_VERSION: string = __NORVA_VERSION__;

const ignore = () => {};

/**
 * What a window's composition root hands the shell once every part is made (`connect`): the
 * parts need the shell to be made, and the shell calls these only once the page runs.
 */
export interface ShellWiring {
  /** The one command handler of menu ids, toolbar buttons and keys. */
  menuCommand: MenuCommandHandler;
  /** The page's checked state of a native check item (see `MenuControllerDeps.checkedStateOf`). */
  checkedStateOf(id: string): boolean | undefined;
  /** Told of every change of the preference `telemetryEnabled`. */
  telemetryChanged(enabled: boolean): void;
  /** The window's tab hooks: the shell's own (`ownHooks`) joined with every feature's. */
  tabHooks: TabHooks;
}


export class Shell {
  readonly label: string;
  readonly query: PageQuery;
  readonly role: WindowRole;
  readonly isMain: boolean;
  /** Role is compare window. */
  readonly compare: boolean;
  /** Not a compare window and not "main": the merge-back commands are offered. */
  secondary = $state(false);

  errorText = $state('');
  /** The start-up sequence has run to its end (native events are heard from here on). */
  started = $state(false);
  /**
   * Window "main" is opening the files it was started with: the start page waits, so that it
   * neither flashes before the document nor weighs on the page's first layout.
   */
  openingNamedFiles = $state(false);
  busy = $state({ pdf: false, print: false, word: false, image: false });
  version = $state(DEFAULT_VERSION);
  deviceId = $state('');
  maximized = $state(false);
  /** A block is being edited in place / pencil mode; set by the features that own them. */
  blockEditing = $state(false);
  inkMode = $state(false);
  immersive = $state(false);
  /** The recent-files list, newest first (the start page shows it); written only by the shell's own methods. */
  recent = $state.raw<RecentEntry[]>([]);
  /** The favourite paths; written only by `loadLists` and `toggleFavorite`. */
  favorites = $state.raw<string[]>([]);
  /** The outline sidebar is shown (always at start); written only by `setOutlineShown`. */
  outlineShown = $state(true);
  /** The shortcut map: the defaults until start-up reads the stored one. */
  shortcuts = $state.raw<ShortcutMap>(defaultShortcuts());

  readonly notice = new TimedNotice(3000);
  readonly reloadNotice = new TimedNotice(1500);
  readonly saveFlash = new TimedNotice(1500);

  readonly prefs: ReactivePreferencesStore;
  readonly drafts = new DraftStore();
  readonly recentStore = new RecentFilesStore();
  readonly workspace: Workspace;
  /** The ".md" association and context-menu states with their settings switches. */
  readonly integration = new ShellIntegration({ invoke: native.invoke, showError: (text) => this.showError(text) });
  readonly closer: WindowCloser;
  readonly maximize: MaximizeToggle;
  /** The shell's own steps in the tab life cycle: the drafts and the recent list. */
  readonly ownHooks: Pick<TabHooks, 'dropDraft' | 'recordRecent'> = {
    // A saved or closed tab no longer needs its draft.
    dropDraft: (path) => this.drafts.drop(path),
    // Every open and save-as puts the path first in the recent list, tells the tray and adds
    // it to the desktop's recently used files.
    recordRecent: (path) => {
      this.setRecent(this.recentStore.pushRecent(path));
      native.invoke('add_recent_document', { path }).catch(() => {});
    },
  };
  private wiring: ShellWiring | null = null;
  /** The link to the native menu: "menu_event" in, item states and the recent submenu out. */
  readonly menus: MenuController;
  /** The window's one open context menu (tab, toolbar, outline or body). */
  readonly contextMenus = new ContextMenus();

  /** The relay of unsaved tabs between windows (joined by the start-up sequence). */
  readonly relays = new WindowRelays();

  constructor(label = native.currentWindowLabel(), address = typeof location === 'undefined' ? '' : location.href) {
    this.prefs = new ReactivePreferencesStore(undefined, (enabled) => this.wired.telemetryChanged(enabled));
    this.menus = new MenuController({
      invoke: native.invoke,
      listen: native.listen,
      run: (id) => this.menuCommand(id),
      checkedStateOf: (id) => this.wired.checkedStateOf(id),
    });
    const hooks = () => this.hooks;
    this.label = label;
    this.query = parseQuery(address);
    this.role = windowRole(label, this.query);
    this.isMain = this.role === 'main';
    this.compare = this.role === 'compare';
    this.workspace = new Workspace({
      invoke: native.invoke,
      readMarkdown,
      openDialog: native.openDialog,
      saveDialog: native.saveDialog,
      renderForKind,
      renderReady,
      markdownNameFor,
      samePath,
      showError: (text) => this.showError(text),
      flashSaved: () => this.saveFlash.show('已保存'),
      isMain: () => this.isMain,
      saveSession: (paths) => this.prefs.setPref('sessionTabs', paths),
      settle: () => tick(),
      get hooks() {
        return hooks();
      },
    });
    this.closer = new WindowCloser({
      isMain: this.isMain,
      workspace: this.workspace,
      closeToTray: () => this.prefs.reload().closeToTray,
      trayShown: () => native.invoke<boolean>('is_tray_shown').then(
        (shown) => shown === true,
        () => false,
      ),
      invoke: native.invoke,
      showError: (text) => this.showError(text),
      destroyWindow: () => {
        this.relays.leave();
        return native.currentWindow.destroy();
      },
      others: this.relays.others,
      // The automatic save's check: the file is as the tab last read or wrote it.
      unchangedOnDisk: (tab) => this.hooks.mayAutoSave?.(tab) ?? true,
      dropDraft: (path) => this.drafts.drop(path),
      keepDraft: (path, source, base) => this.drafts.keep(path, source, base),
    });
    this.maximize = new MaximizeToggle({
      isMaximized: () => native.currentWindow.isMaximized(),
      maximize: () => native.currentWindow.maximize(),
      unmaximize: () => native.currentWindow.unmaximize(),
      scaleFactor: () => native.currentWindow.scaleFactor(),
      outerPosition: () => native.currentWindow.outerPosition(),
      outerSize: () => native.currentWindow.outerSize(),
      setSize: (size) => native.currentWindow.setSize(size),
      setPosition: (position) => native.currentWindow.setPosition(position),
    });
  }

  /** Links the shell to the parts its composition root made (once, before the page runs). */
  connect(wiring: ShellWiring): void {
    if (this.wiring) throw new Error('the shell is connected already');
    this.wiring = wiring;
  }

  private get wired(): ShellWiring {
    if (!this.wiring) throw new Error('the shell is not connected to its parts yet');
    return this.wiring;
  }

  /** The one command handler of menu ids, toolbar buttons and keys. */
  menuCommand(id: string): Promise<void> {
    return this.wired.menuCommand(id);
  }

  // ---- derived state -------------------------------------------------------------------

  /** The window's steps in the tab life cycle, every feature's joined (see `joinTabHooks`). */
  get hooks(): TabHooks {
    return this.wired.tabHooks;
  }

  get fileAssociated(): boolean {
    return this.integration.fileAssociated;
  }

  get contextMenuEnabled(): boolean {
    return this.integration.contextMenuEnabled;
  }

  get mode() {
    return modeOf({
      tab: this.workspace.active,
      blockEditing: this.blockEditing,
      inkMode: this.inkMode,
      inlineMode: this.workspace.inlineMode,
    });
  }

  get title(): string {
    if (this.compare) return COMPARE_WINDOW_TITLE;
    // A document still opening is titled as its tab will be.
    const opening = this.workspace.shownOpening;
    return windowTitle({
      tab: this.workspace.active ?? (opening && { kind: 'md', mode: 'read', dirty: false, fileName: opening.fileName }),
      blockEditing: this.blockEditing,
      inkMode: this.inkMode,
      inlineMode: this.workspace.inlineMode,
    });
  }

  // ---- page operations -----------------------------------------------------------------

  /** Shows a message in the error box (a native message exactly as received). */
  showError(text: string): void {
    this.errorText = text;
  }

  canMoveTab(id: number): boolean {
    const tab = this.workspace.tab(id);
    return !!tab && tab.filePath !== '' && !tab.dirty;
  }

  async moveTabToNewWindow(id: number): Promise<void> {
    if (!this.canMoveTab(id)) return;
    const tab = this.workspace.tab(id)!;
    try {
      await native.invoke('open_file_in_new_window', { path: tab.filePath });
      this.workspace.closeTab(id);
    } catch (error) {
      this.showError(errorText(error));
    }
  }

  async mergeTabIntoMain(id: number): Promise<void> {
    if (!this.secondary || !this.canMoveTab(id)) return;
    const tab = this.workspace.tab(id)!;
    try {
      await native.emitTo('main', 'open-file-in-tab', tab.filePath);
    } catch (error) {
      this.showError(`合并失败：${errorText(error)}`);
      return;
    }
    this.workspace.closeTab(id);
    if (this.workspace.tabs.length === 0) await native.currentWindow.close().catch(ignore);
  }

  /** Turns the window-wide in-place editing mode on (Markdown tabs in reading mode only). */
  enterInlineMode(): void {
    const tab = this.workspace.active;
    if (!tab || isReadOnlyTab(tab) || tab.mode === 'edit' || this.workspace.inlineMode) return;
    this.inkMode = false;
    this.workspace.setInlineMode(true);
  }

  /** The in-place editing mode off when on, else on (as `enterInlineMode` allows). */
  toggleInlineMode(): void {
    if (this.workspace.inlineMode) this.workspace.setInlineMode(false);
    else this.enterInlineMode();
  }

  /** Shows or hides the outline sidebar. */
  setOutlineShown(shown: boolean): void {
    this.outlineShown = shown;
  }

  toggleOutline(): void {
    this.setOutlineShown(!this.outlineShown);
  }

  /** Reads the favourites and the recent list from storage (the tray is told), the outline shown. */
  loadLists(): void {
    this.favorites = loadFavorites();
    this.setOutlineShown(true);
    this.setRecent(this.recentStore.loadRecent());
  }

  /** Switches the path's favourite mark (stored at once); whether it is a favourite now. */
  toggleFavorite(path: string): boolean {
    this.favorites = toggleFavorite(this.favorites, path);
    return this.favorites.includes(path);
  }

  /** Drops a path from the recent list and tells the tray. */
  removeRecent(path: string): void {
    this.setRecent(this.recentStore.removeRecent(path));
  }

  /** Empties the recent list and tells the tray. */
  clearRecent(): void {
    this.setRecent(this.recentStore.clearRecent());
  }

  /** The one writer of the recent list: every change is sent to the tray. */
  private setRecent(list: RecentEntry[]): void {
    this.recent = list;
    void syncRecentToTray(list, native.invoke);
  }

  async toggleMaximize(): Promise<void> {
    const flag = await this.maximize.toggle();
    if (flag !== null) this.maximized = flag;
  }

  /** Opens a path from a recent list; a failed open drops it from the list (not the tray's). */
  async openFromRecent(path: string): Promise<void> {
    if (!(await this.workspace.openDocument(path))) this.recent = this.recentStore.removeRecent(path);
  }

  /** Stops the native menu's link and the notices' timers when the page goes away. */
  destroy(): void {
    this.menus.stop();
    this.notice.clear();
    this.reloadNotice.clear();
    this.saveFlash.clear();
  }
}

