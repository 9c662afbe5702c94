// Saving a window's tabs: writing a tab to its file (with the question before overwriting a
// change on disk), the save the user asks for, the automatic save's silent one, and save-as,
// which may turn a read-only tab into a Markdown one. The workspace lends what it holds.
import type { SaveDialogOptions } from '$lib/native';
import { baseName } from '$lib/common/paths';
import { errorText } from '$lib/common/errors';
import { isReadOnlyTab, UNTITLED_NAME, type DocumentTab } from './document-tab.svelte';
import type { TabHooks, WorkspaceDeps } from './hooks';
import type { TabText } from './tab-text';

/** Save-as onto a file another tab holds with unsaved edits. */
export const SAVE_AS_OPEN_TEXT = '该文件已在另一个标签中打开且有未保存的修改，请先保存或关闭那个标签';

/** A save the user called off (the file changed on disk and was not to be overwritten). */
export class SaveCancelled extends Error {
  constructor() {
    super('save cancelled');
  }
}

/** What saving reads and calls of the workspace. */
export interface SavingHost {
  readonly deps: WorkspaceDeps;
  readonly text: TabText<DocumentTab>;
  hooks(): TabHooks;
  active(): DocumentTab | null;
  tabs(): readonly DocumentTab[];
  isUnsaved(tab: DocumentTab): boolean;
  closeTab(id: number): void;
  storeSession(): void;
  /** The file's time, or null when it cannot be read. */
  readMtime(path: string): Promise<number | null>;
  /** The workspace's `writeTab` (a save the user asks for goes through it). */
  writeTab(tab: DocumentTab, options?: { guard?: boolean }): Promise<void>;
}

export class TabSaving {
  constructor(private readonly host: SavingHost) {}

  /**
   * Writes a tab to its path and marks it clean; rejects with the native message, or with
   * `SaveCancelled` when the file changed on disk and the user chose not to overwrite it
   * (`guard` false skips that question: the automatic save has its own check).
   */
  async writeTab(tab: DocumentTab, options: { guard?: boolean } = {}): Promise<void> {
    this.host.text.read(tab);
    if ((options.guard ?? true) && (await this.host.hooks().mayOverwrite?.(tab)) === false) throw new SaveCancelled();
    const content = this.host.text.read(tab);
    const path = tab.filePath;
    await this.writing(tab, async () => {
      await this.host.deps.invoke('save_file', { path, content });
      // Edits made while the write was in flight (in an editor too) keep the tab dirty.
      this.host.text.stored(tab, content);
      if (options.guard ?? true) this.host.text.savedByUser(tab);
      tab.mtime = (await this.host.readMtime(path)) ?? tab.mtime;
    });
    this.host.hooks().saved?.(tab);
    if (path !== '' && !tab.dirty) this.host.hooks().dropDraft?.(path);
  }

  /**
   * Runs a write of the tab's file: meanwhile, and for a look at the file's time begun before
   * it ended, the external-change check knows the change on disk is the program's own.
   */
  private async writing<R>(tab: DocumentTab, work: () => Promise<R>): Promise<R> {
    tab.writesInFlight++;
    tab.writeSerial++;
    try {
      return await work();
    } finally {
      tab.writesInFlight--;
      tab.writeSerial++;
    }
  }

  /** Saves the active tab; silent saves (auto-save) report nothing. True when written. */
  async saveActiveTab(silent = false): Promise<boolean> {
    const tab = this.host.active();
    if (!tab || isReadOnlyTab(tab)) return false;
    try {
      await this.host.writeTab(tab, { guard: !silent });
    } catch (error) {
      if (!silent && !(error instanceof SaveCancelled)) this.host.deps.showError(errorText(error));
      return false;
    }
    if (!silent) this.host.deps.flashSaved();
    return true;
  }

  /** Saves the active tab under a path chosen in the save dialog. */
  async saveActiveTabAs(): Promise<boolean> {
    const tab = this.host.active();
    if (!tab) return false;
    const readOnly = isReadOnlyTab(tab);
    const options: SaveDialogOptions = readOnly
      ? { defaultPath: this.host.deps.markdownNameFor(tab.filePath), filters: [{ name: 'Markdown', extensions: ['md'] }] }
      : {
          defaultPath: tab.filePath || UNTITLED_NAME,
          filters: [
            { name: 'Markdown', extensions: ['md'] },
            { name: '所有文件', extensions: ['*'] },
          ],
        };
    try {
      const chosen = await this.host.deps.saveDialog(options);
      if (chosen === null) return false;
      if (readOnly && this.host.deps.samePath(chosen, tab.filePath)) {
        this.host.deps.showError('另存为不能覆盖源文件，请选择其他位置');
        return false;
      }
      const content = this.host.text.read(tab);
      // At most one tab holds a path: another tab of the chosen file gives way to this one.
      const other = this.host.tabs().find((t) => t !== tab && this.host.deps.samePath(t.filePath, chosen));
      if (other && this.host.isUnsaved(other)) {
        this.host.deps.showError(SAVE_AS_OPEN_TEXT);
        return false;
      }
      await this.writing(tab, () => this.host.deps.invoke('save_file', { path: chosen, content }));
      if (other) this.host.closeTab(other.id);
      if (readOnly) {
        this.host.hooks().convertedToMarkdown?.(tab);
        tab.kind = 'md';
        tab.codeLang = '';
        tab.encoding = '';
        await this.host.deps.renderReady?.(tab.source);
        tab.html = this.host.deps.renderForKind('md', tab.source);
        tab.annotations = [];
        tab.resetExternalChange();
      }
      tab.filePath = chosen;
      tab.fileName = baseName(chosen);
      tab.resetExternalChange();
      await this.writing(tab, async () => {
        this.host.text.stored(tab, content);
        tab.mtime = (await this.host.readMtime(chosen)) ?? tab.mtime;
      });
      this.host.hooks().recordRecent?.(chosen);
      this.host.storeSession();
      if (readOnly) {
        await this.host.deps.settle();
        await this.host.hooks().afterRender?.(tab);
      }
      return true;
    } catch (error) {
      console.error('另存为失败:', error);
      this.host.deps.showError(`另存为失败：${errorText(error)}`);
      return false;
    }
  }
}
