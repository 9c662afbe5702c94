// A window's open documents: opening every kind of file, switching, closing with the
// unsaved-changes question and its queue, untitled tabs and the session list; saving is
// `TabSaving` (saving.ts). Everything the page or the native side provides comes in through
// `WorkspaceDeps` (hooks.ts), so the whole life cycle runs under unit tests with fakes.
import { documentKindFor, OPEN_FILTERS } from '$lib/common/documentKind';
import { baseName, dialogStartFolder, parentFolder } from '$lib/common/paths';
import { errorText } from '$lib/common/errors';
import { DocumentTab } from './document-tab.svelte';
import type { OpeningDocument, TabHooks, WorkspaceDeps } from './hooks';
import { SaveCancelled, TabSaving } from './saving';
import { TabText } from './tab-text';

export type CloseAnswer = 'save' | 'discard' | 'cancel';

export class Workspace {
  tabs = $state.raw<DocumentTab[]>([]);
  activeId = $state<number | null>(null);
  /** Window-wide in-place editing mode (clicking a block edits it); written only by `setInlineMode`. */
  inlineMode = $state(false);
  /** The tab the close-tab dialog asks about, or null. */
  closePrompt = $state<DocumentTab | null>(null);
  /** Progress of a multi-file open. */
  batch = $state<{ done: number; total: number } | null>(null);
  /** The folder a file or folder was last chosen in by an open dialog of this window. */
  private lastDialogFolder = '';
  /**
   * Documents whose first screen shows while the rest of the file is read. While one of them
   * is shown, `activeId` is its id and there is no active tab: what acts on the active tab
   * (saving, editing modes, find, closing, exports) finds none, as on the start page.
   */
  opening = $state.raw<OpeningDocument[]>([]);

  private nextId = 0;
  private closeQueue: number[] | null = null;
  /** Opens in flight by path: a second open of the same path waits for the first. */
  private inFlight = new Map<string, Promise<boolean>>();
  /** Waiting for opening documents to become tabs, by their ids: told whether they did. */
  private openingWaiters = new Map<number, ((opened: boolean) => void)[]>();

  /** The one owner of every tab's text: writers and readers go through it (see `TabText`). */
  readonly text: TabText<DocumentTab>;
  private readonly saving: TabSaving;

  constructor(private deps: WorkspaceDeps) {
    this.text = new TabText<DocumentTab>({
      renderForKind: deps.renderForKind,
      renderReady: deps.renderReady,
      settle: deps.settle,
      isActive: (tab) => this.activeId === tab.id,
      afterRender: (tab) => this.hooks.afterRender?.(tab),
      renderInParts: (tab) => this.hooks.renderInParts?.(tab) ?? null,
    });
    this.saving = new TabSaving({
      deps,
      text: this.text,
      hooks: () => this.hooks,
      active: () => this.active,
      tabs: () => this.tabs,
      isUnsaved: (tab) => this.isUnsaved(tab),
      closeTab: (id) => this.closeTab(id),
      storeSession: () => this.storeSession(),
      readMtime: (path) => this.readMtime(path),
      writeTab: (tab, options) => this.writeTab(tab, options),
    });
  }

  get active(): DocumentTab | null {
    const id = this.activeId;
    return id === null ? null : (this.tabs.find((t) => t.id === id) ?? null);
  }

  tab(id: number): DocumentTab | undefined {
    return this.tabs.find((t) => t.id === id);
  }

  /** The opening document shown in place of a tab, or null. */
  get shownOpening(): OpeningDocument | null {
    const id = this.activeId;
    return id === null ? null : (this.opening.find((o) => o.id === id) ?? null);
  }

  get dirtyTabs(): DocumentTab[] {
    return this.tabs.filter((t) => t.dirty);
  }

  /** The tabs with unsaved edits, counting text an editor has not passed on yet. */
  unsavedTabs(): DocumentTab[] {
    this.text.readAll(this.tabs);
    return this.dirtyTabs;
  }

  /** Whether the tab holds unsaved edits, counting text an editor has not passed on yet. */
  isUnsaved(tab: DocumentTab): boolean {
    this.text.read(tab);
    return tab.dirty;
  }

  private get hooks(): TabHooks {
    return this.deps.hooks ?? {};
  }

  // ---- opening -------------------------------------------------------------------------

  /** Opens a path as a tab, or switches to the tab that holds it; true when it is open. */
  async openDocument(path: string, options: { silent?: boolean } = {}): Promise<boolean> {
    const existing = this.tabs.find((t) => t.filePath === path);
    if (existing) {
      this.switchToTab(existing.id);
      return true;
    }
    const pending = this.inFlight.get(path);
    if (pending) {
      if (!(await pending)) return false;
      const opened = this.tabs.find((t) => t.filePath === path);
      if (opened) this.switchToTab(opened.id);
      return opened !== undefined;
    }
    const load = this.loadDocument(path, options.silent ?? false);
    this.inFlight.set(path, load);
    try {
      return await load;
    } finally {
      this.inFlight.delete(path);
    }
  }

  private async loadDocument(path: string, silent: boolean): Promise<boolean> {
    // The first screen of a large file, shown once it is rendered while the rest is read; the
    // tab that takes over from it keeps its id and takes the same first screen.
    let early: OpeningDocument | null = null;
    let previousId: number | null = null;
    let read = false;
    const firstScreen = (html: string) => {
      if (read || early) return;
      early = { id: ++this.nextId, filePath: path, fileName: baseName(path), html };
      previousId = this.activeId;
      this.opening = [...this.opening, early];
      this.switchToTab(early.id);
    };
    try {
      const kind = documentKindFor(path);
      // The file's time is asked for beside the read (not after it): a change made while the
      // file is read then shows as a newer time later, never as one already seen.
      const mtime = this.readMtime(path);
      let source: string;
      let encoding = '';
      if (kind === 'md') {
        source = await (this.deps.readMarkdown
          ? this.deps.readMarkdown(path, firstScreen)
          : this.deps.invoke<string>('read_markdown_file', { path }));
        read = true;
      } else {
        const decoded = await this.deps.invoke<{ text: string; encoding?: string }>('read_text_file', { path });
        source = decoded.text;
        encoding = decoded.encoding ?? '';
      }
      if (kind !== 'code') {
        this.hooks.willRender?.(source);
        await this.deps.renderReady?.(source);
      }
      const renderLater = kind !== 'code' && this.hooks.renderDocument !== undefined;
      const opening = early as OpeningDocument | null;
      const tab = new DocumentTab(opening?.id ?? ++this.nextId, {
        filePath: path,
        kind,
        source,
        encoding,
        html: renderLater ? '' : this.deps.renderForKind(kind, source),
      });
      this.text.stored(tab, source);
      const annotations = this.hooks.loadAnnotations?.(tab);
      tab.mtime = await mtime;
      await annotations;
      this.tabs = [...this.tabs, tab];
      if (opening) {
        // The tab takes the opening document's place (its first screen goes in with it, in
        // this task, when the renderer finds it equal to the whole text's).
        this.opening = this.opening.filter((o) => o !== opening);
        if (this.activeId === opening.id) this.activateTab(tab);
        else this.switchToTab(tab.id);
        this.settleOpening(opening.id, true);
      } else this.switchToTab(tab.id);
      this.hooks.recordRecent?.(path);
      this.storeSession();
      await this.deps.settle();
      if (renderLater && !(await this.hooks.renderDocument!(tab))) return this.tabs.includes(tab);
      if (tab.kind !== 'code') await this.hooks.afterRender?.(tab);
      return true;
    } catch (error) {
      read = true;
      const opening = early as OpeningDocument | null;
      if (opening) this.dropOpening(opening, previousId);
      if (!silent) this.deps.showError(`无法打开「${baseName(path)}」：${errorText(error)}`);
      return false;
    }
  }

  /**
   * Resolves once the opening document `id` is a tab (true), or could not be opened (false):
   * with `complete`, once its tab's opening has also finished (its article rendered whole and
   * the steps after rendering done). At once for a tab already open.
   */
  whenOpened(id: number, { complete = false }: { complete?: boolean } = {}): Promise<boolean> {
    const opening = this.opening.find((o) => o.id === id);
    const settled = (): boolean => this.tab(id) !== undefined;
    const tabbed = opening
      ? new Promise<boolean>((resolve) => this.openingWaiters.set(id, [...(this.openingWaiters.get(id) ?? []), resolve]))
      : Promise.resolve(settled());
    if (!complete) return tabbed;
    return tabbed.then(async (opened) => {
      const load = opening && this.inFlight.get(opening.filePath);
      if (opened && load) await load.catch(() => false);
      return settled();
    });
  }

  private settleOpening(id: number, opened: boolean): void {
    const waiters = this.openingWaiters.get(id);
    this.openingWaiters.delete(id);
    for (const waiter of waiters ?? []) waiter(opened);
  }

  /** An opening document whose file could not be read goes; the tab shown before it is again. */
  private dropOpening(opening: OpeningDocument, previousId: number | null): void {
    if (!this.opening.includes(opening)) return;
    this.settleOpening(opening.id, false);
    this.opening = this.opening.filter((o) => o !== opening);
    if (this.activeId !== opening.id) return;
    const previous = (previousId === null ? undefined : this.tab(previousId)) ?? this.tabs.at(-1) ?? null;
    this.activateTab(previous);
  }

  private async readMtime(path: string): Promise<number | null> {
    try {
      const mtime = await this.deps.invoke<number>('get_file_mtime', { path });
      return typeof mtime === 'number' ? mtime : null;
    } catch {
      return null;
    }
  }

  /** Where the open dialogs start (the active document's folder, else the last one chosen). */
  dialogFolder(): string | undefined {
    return dialogStartFolder(this.active?.filePath, this.lastDialogFolder);
  }

  /** Notes the folder a file or folder was chosen in, where the next dialog starts without a document. */
  noteDialogFolder(folder: string): void {
    if (folder !== '') this.lastDialogFolder = folder;
  }

  /** The open dialog with its three filters; several paths open one after the other. */
  async openFilesDialog(): Promise<void> {
    let chosen: string | string[] | null;
    try {
      const defaultPath = this.dialogFolder();
      chosen = await this.deps.openDialog({ multiple: true, filters: OPEN_FILTERS, ...(defaultPath ? { defaultPath } : {}) });
    } catch (error) {
      this.deps.showError(errorText(error));
      return;
    }
    if (chosen === null) return;
    const paths = Array.isArray(chosen) ? chosen : [chosen];
    if (paths.length === 0) return;
    this.noteDialogFolder(parentFolder(paths[0]));
    if (paths.length === 1) {
      await this.openDocument(paths[0]);
      return;
    }
    let failed = 0;
    this.batch = { done: 0, total: paths.length };
    try {
      for (const path of paths) {
        if (!(await this.openDocument(path))) failed++;
        this.batch = { done: this.batch.done + 1, total: paths.length };
      }
    } finally {
      this.batch = null;
    }
    if (failed > 1) this.deps.showError(`有 ${failed} 个文件打开失败`);
  }

  /** A new, never saved Markdown tab, opened straight into split editing. */
  newUntitledTab(): DocumentTab {
    const tab = new DocumentTab(++this.nextId, {
      filePath: '',
      kind: 'md',
      source: '',
      html: this.deps.renderForKind('md', ''),
    });
    this.text.stored(tab, '');
    tab.mode = 'edit';
    this.tabs = [...this.tabs, tab];
    this.switchToTab(tab.id);
    this.setInlineMode(true);
    return tab;
  }

  // ---- switching -----------------------------------------------------------------------

  /** The one writer of the in-place editing mode. */
  setInlineMode(on: boolean): void {
    this.inlineMode = on;
  }

  /** Shows a tab, or a document still opening (its first screen). */
  switchToTab(id: number): void {
    if (this.activeId === id) return;
    const target = this.tab(id);
    if (!target && !this.opening.some((o) => o.id === id)) return;
    const current = this.active;
    if (current) {
      this.hooks.hiding?.(current);
      this.hooks.leaveTab?.(current);
    }
    if (target) this.activateTab(target);
    else this.activeId = id;
  }

  activateTab(tab: DocumentTab | null): void {
    this.activeId = tab ? tab.id : null;
    if (tab) this.hooks.activated?.(tab);
  }

  // ---- closing -------------------------------------------------------------------------

  /** Closes a clean tab at once; a dirty one opens the close-tab dialog. */
  requestCloseTab(id: number): void {
    const tab = this.tab(id);
    if (!tab) return;
    // An open editor's text (an in-place block typed into a clean tab) counts before the question.
    if (this.isUnsaved(tab)) {
      this.closePrompt = tab;
      return;
    }
    this.closeTab(id);
  }

  closeTab(id: number): void {
    const index = this.tabs.findIndex((t) => t.id === id);
    if (index < 0) return;
    const tab = this.tabs[index];
    const wasActive = this.activeId === id;
    if (wasActive) this.hooks.leaveTab?.(tab);
    const rest = this.tabs.filter((t) => t.id !== id);
    this.tabs = rest;
    if (wasActive) {
      const next = rest[index] ?? rest[index - 1] ?? null;
      // With no tab left, a document still opening shows.
      const coming = next === null ? this.opening.at(-1) : undefined;
      if (coming) this.activeId = coming.id;
      else this.activateTab(next);
    }
    this.text.closed(tab.id);
    if (tab.filePath !== '') this.hooks.dropDraft?.(tab.filePath);
    this.hooks.closed?.(tab);
    this.storeSession();
  }

  /** Closes the tabs one after the other, asking about each dirty one. */
  closeTabsInTurn(ids: number[]): void {
    this.closeQueue = [...ids];
    this.continueQueue();
  }

  private continueQueue(): void {
    const queue = this.closeQueue;
    while (queue && queue.length > 0) {
      const id = queue.shift()!;
      const tab = this.tab(id);
      if (!tab) continue;
      if (this.isUnsaved(tab)) {
        this.closePrompt = tab;
        return;
      }
      this.closeTab(id);
    }
    this.closeQueue = null;
  }

  /** The close-tab dialog's answer. */
  async answerClosePrompt(answer: CloseAnswer): Promise<void> {
    const tab = this.closePrompt;
    this.closePrompt = null;
    if (!tab) return;
    if (answer === 'cancel') {
      this.closeQueue = null;
      return;
    }
    if (answer === 'save') {
      try {
        await this.writeTab(tab);
        this.closeTab(tab.id);
      } catch (error) {
        if (error instanceof SaveCancelled) {
          // Called off: the tab and the tabs after it stay open.
          this.closeQueue = null;
          return;
        }
        this.deps.showError(errorText(error));
      }
    } else {
      this.closeTab(tab.id);
    }
    this.continueQueue();
  }

  // ---- saving --------------------------------------------------------------------------

  /**
   * Writes a tab to its path and marks it clean; rejects with the native message, or with
   * `SaveCancelled` when the file changed on disk and the user chose not to overwrite it
   * (`guard` false skips that question: the automatic save has its own check).
   */
  writeTab(tab: DocumentTab, options: { guard?: boolean } = {}): Promise<void> {
    return this.saving.writeTab(tab, options);
  }

  /** Saves the active tab; silent saves (auto-save) report nothing. True when written. */
  saveActiveTab(silent = false): Promise<boolean> {
    return this.saving.saveActiveTab(silent);
  }

  /** Saves the active tab under a path chosen in the save dialog. */
  saveActiveTabAs(): Promise<boolean> {
    return this.saving.saveActiveTabAs();
  }

  // ---- session -------------------------------------------------------------------------

  /** Window "main" keeps the paths of its tabs, in tab order, in the preferences. */
  storeSession(): void {
    if (!this.deps.isMain()) return;
    this.deps.saveSession(this.tabs.map((t) => t.filePath).filter((p) => p !== ''));
  }

  /** Reopens the stored session paths silently, skipping empty and already open ones. */
  async restoreSession(paths: readonly string[]): Promise<void> {
    for (const path of paths) {
      if (path === '' || this.tabs.some((t) => t.filePath === path)) continue;
      await this.openDocument(path, { silent: true });
    }
  }
}
