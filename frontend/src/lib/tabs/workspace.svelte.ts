// A window's open documents: switching, closing with the unsaved-changes question and its
// queue, untitled tabs and the session list; opening a file is `TabOpening` (opening.svelte.ts)
// and saving is `TabSaving` (saving.ts). Everything the page or the native side provides comes
// in through `WorkspaceDeps` (hooks.ts), so the whole life cycle runs under unit tests with fakes.
import { OPEN_FILTERS } from '$lib/common/documentKind';
import { dialogStartFolder, parentFolder } from '$lib/common/paths';
import { errorText } from '$lib/common/errors';
import { DocumentTab } from './document-tab.svelte';
import type { OpeningDocument, TabHooks, WorkspaceDeps } from './hooks';
import { TabOpening } from './opening.svelte';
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

  private nextId = 0;
  private closeQueue: number[] | null = null;

  /** The one owner of every tab's text: writers and readers go through it (see `TabText`). */
  readonly text: TabText<DocumentTab>;
  private readonly saving: TabSaving;
  private readonly openings: TabOpening;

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
    this.openings = new TabOpening({
      deps,
      text: this.text,
      hooks: () => this.hooks,
      tabs: () => this.tabs,
      activeId: () => this.activeId,
      newId: () => ++this.nextId,
      addTab: (tab) => (this.tabs = [...this.tabs, tab]),
      switchToTab: (id) => this.switchToTab(id),
      activateTab: (tab) => this.activateTab(tab),
      readMtime: (path) => this.readMtime(path),
      storeSession: () => this.storeSession(),
    });
  }

  /**
   * Documents whose first screen shows while the rest of the file is read (see `TabOpening`):
   * while one of them is shown, `activeId` is its id and there is no active tab.
   */
  get opening(): readonly OpeningDocument[] {
    return this.openings.opening;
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
  openDocument(path: string, options: { silent?: boolean } = {}): Promise<boolean> {
    return this.openings.open(path, options);
  }

  /**
   * Resolves once the opening document `id` is a tab (true), or could not be opened (false):
   * with `complete`, once its tab's opening has also finished (its article rendered whole and
   * the steps after rendering done). At once for a tab already open.
   */
  whenOpened(id: number, options: { complete?: boolean } = {}): Promise<boolean> {
    return this.openings.whenOpened(id, options);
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
