// The page's spine: one instance per window. It fixes the window's role, runs the start-up
// sequence, listens to the native events, keeps the title, the error box, the notices and the
// busy overlays, and owns the window's tabs and the closing of the window.
import { tick } from 'svelte';
import * as native from '$lib/native';
import { DraftStore } from '$lib/library/drafts';
import { draftsRestoredText, DRAFTS_RESTORED_TOAST_MS, recoverDrafts } from '$lib/library/autosave';
import { loadFavorites } from '$lib/library/favorites';
import { RecentFilesStore, syncRecentToTray, type RecentEntry } from '$lib/library/recent';
import { defaultShortcuts, loadShortcuts, readRaw, renameStored, writeRaw, type ShortcutMap } from '$lib/prefs';
import { ReactivePreferencesStore } from '$lib/prefs/reactive.svelte';
import { MenuController } from '$lib/menus/controller';
import { ContextMenus } from '$lib/menus/contextMenus.svelte';
import type { MenuCommandHandler } from '$lib/menus/commands';
import type { KeySlots } from '$lib/keys/globalKeys';
import { Workspace, type TabHooks } from '$lib/tabs/workspace.svelte';
import { errorText } from '$lib/common/errors';
import { baseName } from '$lib/common/paths';
import { isReadOnlyTab, type DocumentTab } from '$lib/tabs/document-tab.svelte';
import { ShellIntegration } from '$lib/desktop/integration.svelte';
import { WindowCloser } from './closing.svelte';
import { checkLayout } from './layout-check';
import { TimedNotice } from '$lib/notices/timedNotice.svelte';
import { markdownNameFor, readMarkdown, renderForKind, renderReady, samePath } from './renderer';
import { parseQuery, windowRole, type PageQuery, type WindowRole } from './roles';
import { MaximizeToggle } from './titlebar';
import { COMPARE_WINDOW_TITLE, modeOf, windowTitle } from './title';
import { furtherWindowRelay, mainWindowRelay } from './unsaved-relay';

/** The configured version, fixed at build time: the running version until the framework answers. */
export const DEFAULT_VERSION: string = __NORVA_VERSION__;
export const TRAY_NOTIFIED_KEY = 'velloran.trayNotified';

const ignore = () => {};

/** What a window's composition root hands the shell as it makes it. */
export interface ShellWiring {
  /** The one command handler of menu ids, toolbar buttons and keys. */
  menuCommand: MenuCommandHandler;
  /** The page's checked state of a native check item (see `MenuControllerDeps.checkedStateOf`). */
  checkedStateOf(id: string): boolean | undefined;
  /** Told of every change of the preference `telemetryEnabled`. */
  telemetryChanged(enabled: boolean): void;
}

/** The states of the page's features that the start-up sequence reads. */
export interface StartPage {
  annotationSidebarShown(): boolean;
  /** Window "main"'s step after the shell-integration check, waited for (the legacy detection). */
  mainStartupStep?(): Promise<void>;
}

/** Calls a command whose failure the page ignores; resolves with its reply or undefined. */
async function quietly<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
  try {
    return await native.invoke<T>(cmd, args);
  } catch {
    return undefined;
  }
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
  busy = $state({ pdf: false, print: false, word: false, image: false });
  version = $state(DEFAULT_VERSION);
  deviceId = $state('');
  maximized = $state(false);
  /** A block is being edited in place / pencil mode; set by the features that own them. */
  blockEditing = $state(false);
  inkMode = $state(false);
  immersive = $state(false);
  /** The recent-files list, newest first (the start page shows it). */
  recent = $state.raw<RecentEntry[]>([]);
  favorites = $state.raw<string[]>([]);
  /** The outline sidebar is shown (always at start). */
  outlineShown = $state(true);
  /**
   * The file the command line or a second launch asked for while the window started: it is
   * the tab shown once the last session and the drafts are back.
   */
  private askedFor: string | null = null;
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
  /** Features add their steps here before `start` (afterRender, annotations, recent list...). */
  readonly hooks: TabHooks = {};
  /** The link to the native menu: "menu_event" in, item states and the recent submenu out. */
  readonly menus: MenuController;
  /** The one command handler of menu ids, toolbar buttons and keys. */
  readonly menuCommand: MenuCommandHandler;
  /** The key handler's entries a mounted component lends (see `KeySlots`). */
  readonly keySlots: KeySlots = {};
  /** The window's one open context menu (tab, toolbar, outline or body). */
  readonly contextMenus = new ContextMenus();

  private cleanups: (() => void)[] = [];
  private leaveRelay: () => void = ignore;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private otherWindows: Awaited<ReturnType<typeof mainWindowRelay>> | null = null;

  constructor(wiring: ShellWiring, label = native.currentWindowLabel(), address = typeof location === 'undefined' ? '' : location.href) {
    this.menuCommand = wiring.menuCommand;
    this.prefs = new ReactivePreferencesStore(undefined, wiring.telemetryChanged);
    this.menus = new MenuController({
      invoke: native.invoke,
      listen: native.listen,
      run: wiring.menuCommand,
      checkedStateOf: wiring.checkedStateOf,
    });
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
      hooks: this.hooks,
    });
    // A saved or closed tab no longer needs its draft.
    this.hooks.dropDraft = (path) => this.drafts.drop(path);
    // Every open and save-as puts the path first in the recent list and tells the tray.
    this.hooks.recordRecent = (path) => {
      this.recent = this.recentStore.pushRecent(path);
      void syncRecentToTray(this.recent, native.invoke);
    };
    this.closer = new WindowCloser({
      isMain: this.isMain,
      workspace: this.workspace,
      closeToTray: () => this.prefs.reload().closeToTray,
      invoke: native.invoke,
      showError: (text) => this.showError(text),
      destroyWindow: () => {
        this.leaveRelay();
        return native.currentWindow.destroy();
      },
      others: {
        countUnsaved: () => this.otherWindows?.countUnsaved() ?? Promise.resolve(0),
        keepAsDrafts: (discard) => this.otherWindows?.keepAsDrafts(discard) ?? Promise.resolve(),
        saveAll: () => this.otherWindows?.saveAll() ?? Promise.resolve([]),
      },
      // The automatic save's check: the file is as the tab last read or wrote it.
      unchangedOnDisk: (tab) => this.hooks.mayAutoSave?.(tab) ?? true,
      dropDraft: (path) => this.drafts.drop(path),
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

  // ---- derived state -------------------------------------------------------------------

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
    this.workspace.inlineMode = true;
  }

  async toggleMaximize(): Promise<void> {
    const flag = await this.maximize.toggle();
    if (flag !== null) this.maximized = flag;
  }

  /** Opens a path from a recent list; a failed open drops it from the list (not the tray's). */
  async openFromRecent(path: string): Promise<void> {
    if (!(await this.workspace.openDocument(path))) this.recent = this.recentStore.removeRecent(path);
  }

  // ---- start-up ------------------------------------------------------------------------

  /**
   * Runs once as the page appears; every step's native failure is skipped quietly. The window's
   * own file opens first; the questions to the native side that do not depend on each other go
   * out together, and the initial file opens beside them; the session and the drafts wait for all.
   * `page` answers the states of the page's features the native menu shows from the start.
   */
  async start(page: StartPage = { annotationSidebarShown: () => false }): Promise<void> {
    const ws = this.workspace;
    // The stored session as this start found it: every open below rewrites the stored list.
    const session = [...this.prefs.prefs.sessionTabs];
    if (!this.compare && this.query.openFile) await ws.openDocument(this.query.openFile);
    this.secondary = !this.compare && this.label !== 'main';
    const asked: Promise<unknown>[] = [
      // Native menu clicks reach the command handler.
      this.menus.initMenuController(),
      this.followMaximized(),
    ];
    this.pushMenuStates(page);
    this.watchLayout();
    asked.push(...this.readIdentity());
    this.loadLists();
    asked.push(this.integration.startupCheck());
    if (this.isMain && page.mainStartupStep) asked.push(page.mainStartupStep());
    asked.push(this.listenToEvents());
    const initialOpened = this.isMain ? this.openInitialFile() : null;
    this.refuseDrops();
    this.hookCloseRequest();
    await Promise.all(asked);

    if (this.isMain) await this.reopenSession(session, initialOpened);
    this.started = true;
    // The native side makes the tray and its other desktop parts once the first document is up.
    void quietly('page_started');
  }

  /** The maximised flag, kept current on resize. */
  private followMaximized(): Promise<void> {
    const first = quietly<boolean>('plugin:window|is_maximized').then((flag) => {
      this.maximized = flag ?? false;
    });
    this.onWindow('resize', () => {
      void quietly<boolean>('plugin:window|is_maximized').then((flag) => {
        if (typeof flag === 'boolean') this.maximized = flag;
      });
    });
    return first;
  }

  /** The native menu's check marks and its recent submenu. */
  private pushMenuStates(page: StartPage): void {
    const prefs = this.prefs.prefs;
    this.menus.setChecked('view_statusbar', prefs.showStatusBar);
    this.menus.setChecked('view_wordwrap', prefs.autoWrap);
    this.menus.setChecked('annot_sidebar', page.annotationSidebarShown());
    this.menus.updateRecentMenu(this.recentStore.loadRecent().map((e) => [e.path, baseName(e.path)]));
  }

  /** The layout check on resize and load, and once after 1.5 s. */
  private watchLayout(): void {
    const layout = () =>
      checkLayout(
        {
          iw: window.innerWidth,
          ih: window.innerHeight,
          sw: document.documentElement.scrollWidth,
          sh: document.documentElement.scrollHeight,
          dpr: window.devicePixelRatio,
        },
        { getItem: readRaw, setItem: (key, text) => void writeRaw(key, text) },
        Date.now(),
      );
    this.onWindow('resize', layout);
    this.onWindow('load', layout);
    this.later(layout, 1500);
  }

  /**
   * The shortcuts and preferences read again, the running version (remembered as the one that
   * last ran) and the device identity; answers the native questions to wait for.
   */
  private readIdentity(): Promise<unknown>[] {
    this.shortcuts = loadShortcuts();
    this.prefs.reload();
    const version = quietly<string>('plugin:app|version').then((text) => {
      this.version = text || DEFAULT_VERSION;
    });
    return [
      quietly<string>('get_device_id').then((id) => {
        this.deviceId = typeof id === 'string' ? id : '';
      }),
      version.then(() => {
        if (this.prefs.prefs.lastVersion !== this.version) this.prefs.setPref('lastVersion', this.version);
      }),
    ];
  }

  /** The favourites (moved once from their earlier key), the outline shown, the recent list sent to the tray. */
  private loadLists(): void {
    renameStored('norva.favorites', 'velloran.favorites');
    this.favorites = loadFavorites();
    this.outlineShown = true;
    this.recent = this.recentStore.loadRecent();
    void syncRecentToTray(this.recent, native.invoke);
  }

  /**
   * Window "main" opens the file it was started with, without waiting for the chain of
   * integration calls. The bridge names it from the start, so its read goes out before the
   * page's first frame rather than after a round trip behind it.
   */
  private openInitialFile(): Promise<void> {
    const given = native.initialFile();
    return (given !== undefined ? Promise.resolve(given) : quietly<string | null>('get_initial_file')).then(async (initial) => {
      if (typeof initial === 'string' && initial !== '') {
        this.askedFor = initial;
        await this.workspace.openDocument(initial, { silent: true });
      }
    });
  }

  /**
   * Files dropped on the page are not opened by the page (window "main" gets drops through the
   * native drop handler), and the view must never navigate to them.
   */
  private refuseDrops(): void {
    const cancel = (e: Event) => e.preventDefault();
    this.onWindow('dragover', cancel);
    this.onWindow('drop', cancel);
  }

  /** The close request goes to the closer; a further window that closes leaves the unsaved-tab relay, so main stops waiting for it. */
  private hookCloseRequest(): void {
    if (this.compare) return;
    const onClose = (e: { preventDefault(): void }) => {
      let kept = false;
      const done = this.closer.onCloseRequested({ preventDefault: () => ((kept = true), e.preventDefault()) });
      if (!kept) this.leaveRelay();
      return done;
    };
    this.cleanups.push(native.currentWindow.onCloseRequested(onClose));
  }

  /** Window "main": the initial file, the last session and the drafts, then the asked-for file in front. */
  private async reopenSession(session: string[], initialOpened: Promise<void> | null): Promise<void> {
    const ws = this.workspace;
    await initialOpened;
    if (this.prefs.prefs.sessionRestore && !this.compare) await ws.restoreSession(session);
    await this.recoverDrafts();
    const asked = ws.tabs.find((t) => t.filePath === this.askedFor);
    if (asked) ws.switchToTab(asked.id);
  }

  private async recoverDrafts(): Promise<void> {
    const ws = this.workspace;
    const applied = await recoverDrafts<DocumentTab>({
      drafts: this.drafts,
      sessionRestore: this.prefs.prefs.sessionRestore,
      findTab: (path) => ws.tabs.find((t) => t.filePath === path),
      openSilently: (path) => ws.openDocument(path, { silent: true }),
      apply: (tab, source) => ws.text.write(tab, source, { dirty: true }),
    });
    if (applied > 0) this.reloadNotice.show(draftsRestoredText(applied), DRAFTS_RESTORED_TOAST_MS);
  }

  private async listenToEvents(): Promise<void> {
    const ws = this.workspace;
    // Drops, second launches and the tray reach every window; only window "main" acts on
    // them, or a dropped file would open in every window at once.
    const mainOnly = this.isMain;
    const listen = async <T>(event: string, handler: (payload: T) => void) => {
      this.cleanups.push(await native.listen<T>(event, (e) => handler(e.payload)).catch(() => ignore));
    };
    await Promise.all([
      listen<unknown>('tray-open-file', () => {
        if (mainOnly) void ws.openFilesDialog();
      }),
      listen<unknown>('tray-open-recent', (path) => {
        if (mainOnly && typeof path === 'string') void this.openFromRecent(path);
      }),
      listen<unknown>('window-hidden', () => {
        if (mainOnly) void this.notifyHiddenOnce();
      }),
      listen<unknown>('open-file-in-tab', (path) => {
        if (!mainOnly || typeof path !== 'string') return;
        if (!this.started) this.askedFor = path;
        void ws.openDocument(path);
      }),
      this.compare ? null : this.joinRelays(),
    ]);
  }

  /**
   * A window asks the others about their unsaved tabs before the application ends (window
   * "main" quitting, any window installing an update), and answers their questions.
   */
  private async joinRelays(): Promise<void> {
    const ws = this.workspace;
    const bus = { emit: native.emit, emitTo: native.emitTo, listen: native.listen };
    this.otherWindows = await mainWindowRelay(bus, { label: this.label }).catch(() => null);
    if (this.otherWindows) this.cleanups.push(() => this.otherWindows?.stop());
    const stop = await furtherWindowRelay(
      bus,
      this.label,
      () => ws.unsavedTabs(),
      (path, source) => this.drafts.keep(path, source),
      () => this.closer.saveForQuit(),
      (path) => this.drafts.drop(path),
    ).catch(() => ignore);
    this.leaveRelay = () => {
      this.leaveRelay = ignore;
      stop();
    };
    this.cleanups.push(() => this.leaveRelay());
  }

  /** The one-time notice that window "main" went to the tray. */
  private async notifyHiddenOnce(): Promise<void> {
    if (readRaw(TRAY_NOTIFIED_KEY) !== null || !writeRaw(TRAY_NOTIFIED_KEY, '1')) return;
    await quietly('show_tray_notification', { title: 'Norva', body: '已最小化到托盘，双击图标恢复' });
  }

  private onWindow(event: string, handler: (e: Event) => void): void {
    window.addEventListener(event, handler);
    this.cleanups.push(() => window.removeEventListener(event, handler));
  }

  private later(fn: () => void, ms: number): void {
    this.timers.push(setTimeout(fn, ms));
  }

  /** Removes listeners and timers when the page goes away. */
  destroy(): void {
    for (const timer of this.timers) clearTimeout(timer);
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.menus.stop();
    this.notice.clear();
    this.reloadNotice.clear();
    this.saveFlash.clear();
  }
}

