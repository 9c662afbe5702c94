// A window's start-up sequence and the listeners it leaves running: the window's own file, the
// native questions asked together (version, identity, association states, the maximised flag),
// the native menu's first states, the native events (drops, second launches, the tray, the
// window going to the tray), the relay of unsaved tabs between windows, then window "main"'s
// last session and drafts. The composition root has window "main"'s own files asked for while it
// makes the page, runs the rest once the page is in the document and stops it with the page.
import * as native from '$lib/native';
import { draftsRestoredText, DRAFTS_RESTORED_TOAST_MS, recoverDrafts } from '$lib/library/autosave';
import { loadShortcuts, readRaw, renameStored, writeRaw } from '$lib/prefs';
import { baseName } from '$lib/common/paths';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import { checkLayout } from './layout-check';
import { DEFAULT_VERSION, type Shell } from './shell.svelte';

export const TRAY_NOTIFIED_KEY = 'velloran.trayNotified';
/** The native side's event of the tray's "退出" to window "main". */
export const QUIT_KEEPING_DRAFTS_EVENT = 'quit-keeping-drafts';

const ignore = () => {};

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

export class WindowStartup {
  /**
   * The file the command line or a second launch asked for last while the window started: it
   * is the tab shown once the last session and the drafts are back.
   */
  private askedFor: string | null = null;
  /**
   * Files a second launch forwarded open one after the other, in the order named: the last
   * one asked for waits for the others, and none waits when nothing is opening.
   */
  private forwarded: Promise<unknown> = Promise.resolve();
  private forwardsOpening = 0;
  private cleanups: (() => void)[] = [];
  private timers: ReturnType<typeof setTimeout>[] = [];
  /** The stored session as the start found it, before any open rewrote it. */
  private session: string[] | null = null;
  /** Window "main"'s own files opening, once asked for. */
  private initialOpened: Promise<void> | null = null;

  constructor(private readonly shell: Shell) {}

  /**
   * Window "main" asks for its own files (with their times, as every open does) while the page
   * is still being made: the native replies are then waiting when the page's code is done,
   * rather than coming after its first layout. `run` goes on with that opening.
   */
  askForInitialFiles(): void {
    if (!this.shell.isMain || this.shell.compare || this.initialOpened) return;
    this.session ??= [...this.shell.prefs.prefs.sessionTabs];
    this.initialOpened = this.openInitialFile();
  }

  /**
   * Runs once as the page appears; every step's native failure is skipped quietly. The window's
   * own file opens first; the questions to the native side that do not depend on each other go
   * out together, and the initial file opens beside them; the session and the drafts wait for all.
   * `page` answers the states of the page's features the native menu shows from the start.
   */
  async run(page: StartPage = { annotationSidebarShown: () => false }): Promise<void> {
    const ws = this.shell.workspace;
    // The stored session as this start found it: every open below rewrites the stored list.
    const session = this.session ?? [...this.shell.prefs.prefs.sessionTabs];
    if (!this.shell.compare && this.shell.query.openFile) await ws.openDocument(this.shell.query.openFile);
    this.shell.secondary = !this.shell.compare && this.shell.label !== 'main';
    // Window "main"'s own file is asked for first (unless it was already): its read goes out
    // ahead of the questions below.
    const initialOpened = this.shell.isMain ? (this.initialOpened ??= this.openInitialFile()) : null;
    const asked: Promise<unknown>[] = [
      // Native menu clicks reach the command handler.
      this.shell.menus.initMenuController(),
      this.followMaximized(),
    ];
    this.pushMenuStates(page);
    this.watchLayout();
    asked.push(...this.readIdentity());
    this.loadLists();
    asked.push(this.shell.integration.startupCheck());
    if (this.shell.isMain && page.mainStartupStep) asked.push(page.mainStartupStep());
    asked.push(this.listenToEvents());
    this.refuseDrops();
    this.hookCloseRequest();
    await Promise.all(asked);

    if (this.shell.isMain) await this.reopenSession(session, initialOpened);
    this.shell.started = true;
    native.markStartup('start sequence done');
    // The native side makes the tray and its other desktop parts once the first document is up.
    void quietly('page_started');
  }

  /** The maximised flag, kept current on resize. */
  private followMaximized(): Promise<void> {
    const first = quietly<boolean>('plugin:window|is_maximized').then((flag) => {
      this.shell.maximized = flag ?? false;
    });
    this.onWindow('resize', () => {
      void quietly<boolean>('plugin:window|is_maximized').then((flag) => {
        if (typeof flag === 'boolean') this.shell.maximized = flag;
      });
    });
    return first;
  }

  /** The native menu's check marks and its recent submenu. */
  private pushMenuStates(page: StartPage): void {
    const prefs = this.shell.prefs.prefs;
    this.shell.menus.setChecked('view_statusbar', prefs.showStatusBar);
    this.shell.menus.setChecked('view_wordwrap', prefs.autoWrap);
    this.shell.menus.setChecked('annot_sidebar', page.annotationSidebarShown());
    this.shell.menus.updateRecentMenu(this.shell.recentStore.loadRecent().map((e) => [e.path, baseName(e.path)]));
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
    this.shell.shortcuts = loadShortcuts();
    this.shell.prefs.reload();
    const version = quietly<string>('plugin:app|version').then((text) => {
      this.shell.version = text || DEFAULT_VERSION;
    });
    return [
      quietly<string>('get_device_id').then((id) => {
        this.shell.deviceId = typeof id === 'string' ? id : '';
      }),
      version.then(() => {
        if (this.shell.prefs.prefs.lastVersion !== this.shell.version) this.shell.prefs.setPref('lastVersion', this.shell.version);
      }),
    ];
  }

  /** The favourites (moved once from their earlier key), the outline shown, the recent list sent to the tray. */
  private loadLists(): void {
    renameStored('norva.favorites', 'velloran.favorites');
    this.shell.loadLists();
  }

  /**
   * Window "main" opens the files it was started with, in order, without waiting for the chain
   * of integration calls; the last one named is the one shown. The bridge names them from the
   * start, so the first read goes out before the page's first frame rather than after a round
   * trip behind it.
   */
  private openInitialFile(): Promise<void> {
    const open = async (initial: string[]) => {
      if (initial.length === 0) return;
      this.askedFor = initial[initial.length - 1];
      native.markStartup('document asked');
      this.shell.openingNamedFiles = true;
      try {
        for (const path of initial) await this.shell.workspace.openDocument(path, { silent: true });
      } finally {
        this.shell.openingNamedFiles = false;
      }
      native.markStartup('document opened');
      native.markStartup('document painted', { painted: true });
    };
    // Files the bridge names are asked for at once, before this call returns.
    const given = native.initialFiles();
    if (given !== undefined) return open(given);
    return quietly<string | null>('get_initial_file').then((path) => open(typeof path === 'string' && path !== '' ? [path] : []));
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
    if (this.shell.compare) return;
    const onClose = (e: { preventDefault(): void }) => {
      let kept = false;
      const done = this.shell.closer.onCloseRequested({ preventDefault: () => ((kept = true), e.preventDefault()) });
      if (!kept) this.shell.relays.leave();
      return done;
    };
    this.cleanups.push(native.currentWindow.onCloseRequested(onClose));
  }

  /** Window "main": the initial file, the last session and the drafts, then the asked-for file in front. */
  private async reopenSession(session: string[], initialOpened: Promise<void> | null): Promise<void> {
    const ws = this.shell.workspace;
    await initialOpened;
    if (this.shell.prefs.prefs.sessionRestore && !this.shell.compare) await ws.restoreSession(session);
    await this.recoverDrafts();
    const asked = ws.tabs.find((t) => t.filePath === this.askedFor);
    if (asked) ws.switchToTab(asked.id);
  }

  private async recoverDrafts(): Promise<void> {
    const ws = this.shell.workspace;
    const applied = await recoverDrafts<DocumentTab>({
      drafts: this.shell.drafts,
      sessionRestore: this.shell.prefs.prefs.sessionRestore,
      findTab: (path) => ws.tabs.find((t) => t.filePath === path),
      openSilently: (path) => ws.openDocument(path, { silent: true }),
      apply: (tab, source) => ws.text.write(tab, source, { dirty: true }),
    });
    if (applied > 0) this.shell.reloadNotice.show(draftsRestoredText(applied), DRAFTS_RESTORED_TOAST_MS);
  }

  private async listenToEvents(): Promise<void> {
    const ws = this.shell.workspace;
    // Drops, second launches and the tray reach every window; only window "main" acts on
    // them, or a dropped file would open in every window at once.
    const mainOnly = this.shell.isMain;
    const listen = async <T>(event: string, handler: (payload: T) => void) => {
      this.cleanups.push(await native.listen<T>(event, (e) => handler(e.payload)).catch(() => ignore));
    };
    await Promise.all([
      listen<unknown>('tray-open-file', () => {
        if (mainOnly) void ws.openFilesDialog();
      }),
      listen<unknown>('tray-open-recent', (path) => {
        if (mainOnly && typeof path === 'string') void this.shell.openFromRecent(path);
      }),
      // The tray's "退出": nothing is asked, and the unsaved text stays as drafts.
      listen<unknown>(QUIT_KEEPING_DRAFTS_EVENT, () => {
        if (mainOnly) void this.shell.closer.quitKeepingDrafts();
      }),
      listen<unknown>('window-hidden', () => {
        if (mainOnly) void this.notifyHiddenOnce();
      }),
      listen<unknown>('open-file-in-tab', (path) => {
        if (!mainOnly || typeof path !== 'string') return;
        if (!this.shell.started) this.askedFor = path;
        this.openForwarded(path);
      }),
      this.shell.compare ? null : this.joinRelays(),
    ]);
  }

  private openForwarded(path: string): void {
    const open = () =>
      this.shell.workspace
        .openDocument(path)
        .catch(ignore)
        .finally(() => this.forwardsOpening--);
    this.forwardsOpening++;
    this.forwarded = this.forwardsOpening === 1 ? open() : this.forwarded.then(open);
  }

  /**
   * A window asks the others about their unsaved tabs before the application ends (window
   * "main" quitting, any window installing an update), and answers their questions.
   */
  private async joinRelays(): Promise<void> {
    const ws = this.shell.workspace;
    const relays = this.shell.relays;
    this.cleanups.push(() => relays.stop());
    await relays.join({ emit: native.emit, emitTo: native.emitTo, listen: native.listen }, this.shell.label, {
      unsaved: () => ws.unsavedTabs(),
      keepDraft: (path, source, base) => this.shell.drafts.keep(path, source, base),
      saveUnsaved: () => this.shell.closer.saveForQuit(),
      dropDraft: (path) => this.shell.drafts.drop(path),
    });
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

  /** Removes the listeners and timers the sequence left, and leaves the relay. */
  stop(): void {
    for (const timer of this.timers) clearTimeout(timer);
    for (const cleanup of this.cleanups.splice(0)) cleanup();
  }
}
