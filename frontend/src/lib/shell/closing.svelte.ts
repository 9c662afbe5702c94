// What happens when a window is asked to close. Window "main" never closes: it quits the
// application or hides to the tray, after asking about unsaved tabs. Quitting also ends every
// further window, so their unsaved tabs are counted in the question and kept as drafts that
// the next start applies again, or, when the user chose to save, saved by their windows: the
// application quits only when every save succeeded. A further window asks only when it holds
// unsaved tabs.
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import type { Workspace } from '$lib/tabs/workspace.svelte';
import { SaveCancelled } from '$lib/tabs/saving';
import { errorText } from '$lib/common/errors';
import type { Invoke } from '$lib/native';

export type CloseAction = 'quit' | 'tray';
export type PromptAnswer = 'save' | 'discard' | 'cancel';

/** How window "main" reaches the other windows' unsaved tabs (see `unsaved-relay.ts`). */
export interface OtherWindows {
  /** How many unsaved tabs the other windows hold. */
  countUnsaved(): Promise<number>;
  /**
   * Asks the other windows to keep their unsaved tabs as drafts (with `discard`, to drop their
   * drafts: the user chose not to save); resolves when they did.
   */
  keepAsDrafts(discard?: boolean): Promise<void>;
  /** Asks the other windows that hold unsaved tabs to save them; resolves with every failure. */
  saveAll(): Promise<SaveFailure[]>;
}

/** A tab that could not be saved: its name and why. */
export interface SaveFailure {
  name: string;
  error: string;
}

/** Why a tab saved for another window's quit was not written. */
export const CHANGED_ON_DISK_TEXT = '文件已在外部被修改，未覆盖';

/** The error box's text for failed saves: each file with its reason. */
export function failureText(failures: SaveFailure[]): string {
  return failures.map((f) => `${f.name}：${f.error}`).join('；');
}

export interface ClosingDeps {
  isMain: boolean;
  workspace: Workspace;
  closeToTray(): boolean;
  /** Whether a tray icon is really shown (a desktop without a tray host shows none). */
  trayShown(): Promise<boolean>;
  invoke: Invoke;
  showError(text: string): void;
  destroyWindow(): Promise<void>;
  others: OtherWindows;
  /** Whether the tab's file is as the tab last read or wrote it (absent: no check). */
  unchangedOnDisk?(tab: DocumentTab): Promise<boolean> | boolean;
  /** Removes the draft of a path (the user chose not to save its edits). */
  dropDraft?(path: string): void;
  /** Keeps a draft of a path's unsaved text, edited from the file's version `base`. */
  keepDraft?(path: string, source: string, base: number | null): void;
}


export const mainPromptTexts = (action: CloseAction, count: number) =>
  action === 'quit'
    ? {
        title: '退出 Norva',
        text: `有 ${count} 个标签有未保存的修改，是否保存后退出？`,
        save: '保存并退出',
        discard: '不保存退出',
      }
    : {
        title: '最小化到托盘',
        text: `有 ${count} 个标签有未保存的修改，是否保存后最小化到托盘？`,
        save: '保存',
        discard: '不保存',
      };

export class WindowCloser {
  /** The main-close dialog: its action and the number of unsaved tabs it names. */
  mainPrompt = $state<{ action: CloseAction; count: number } | null>(null);
  /** The window-close dialog of a further window. */
  windowPrompt = $state<{ count: number } | null>(null);
  /** Set while the quit question asks on behalf of another action (an update's install). */
  private quitAnswer: ((answer: 'save' | 'discard' | null) => void) | null = null;

  constructor(private deps: ClosingDeps) {}

  /** The close-request hook. Must call `preventDefault` before its first wait. */
  onCloseRequested(event: { preventDefault(): void }): Promise<void> | void {
    const dirty = this.deps.workspace.unsavedTabs().length;
    if (this.deps.isMain) {
      event.preventDefault();
      return this.requestMainClose();
    }
    if (dirty > 0) {
      event.preventDefault();
      this.windowPrompt = { count: dirty };
    }
  }

  private async requestMainClose(): Promise<void> {
    // Without a tray icon to bring it back, a hidden window would be lost: it quits instead.
    const action: CloseAction = this.deps.closeToTray() && (await this.deps.trayShown()) ? 'tray' : 'quit';
    let count = this.deps.workspace.unsavedTabs().length;
    // Hiding to the tray ends no other window; quitting ends them all.
    if (action === 'quit') count += await this.deps.others.countUnsaved().catch(() => 0);
    if (count > 0) {
      this.mainPrompt = { action, count };
      return;
    }
    await this.finish(action);
  }

  private async finish(action: CloseAction, discard = false): Promise<void> {
    try {
      if (action === 'quit') {
        if (discard) this.dropDrafts();
        await this.deps.others.keepAsDrafts(discard).catch(() => {});
        await this.deps.invoke('quit_app');
      } else {
        await this.deps.invoke('hide_to_tray');
      }
    } catch (error) {
      this.deps.showError(errorText(error));
    }
  }

  /**
   * A quit that asks nothing (the tray's "退出"): the editors are flushed and the unsaved text
   * of every window is kept as drafts, which the next start brings back as after a crash; then
   * the application ends.
   */
  async quitKeepingDrafts(): Promise<void> {
    for (const tab of this.deps.workspace.unsavedTabs()) if (tab.filePath !== '') this.deps.keepDraft?.(tab.filePath, tab.source, tab.mtime);
    await this.deps.others.keepAsDrafts(false).catch(() => {});
    await this.deps.invoke('quit_app').catch((error: unknown) => this.deps.showError(errorText(error)));
  }

  /** "不保存退出": the drafts of this window's unsaved tabs go, so no later start brings them back. */
  private dropDrafts(): void {
    for (const tab of this.deps.workspace.unsavedTabs()) if (tab.filePath !== '') this.deps.dropDraft?.(tab.filePath);
  }

  /**
   * Saves every dirty tab in tab order; stops at the first failure with the file and the
   * reason shown, or when the user keeps a file that changed on disk.
   */
  private async saveAll(tabs: DocumentTab[]): Promise<boolean> {
    for (const tab of tabs) {
      try {
        await this.deps.workspace.writeTab(tab);
      } catch (error) {
        if (!(error instanceof SaveCancelled)) this.deps.showError(failureText([{ name: tab.fileName, error: errorText(error) }]));
        return false;
      }
    }
    return true;
  }

  /** This window's and, when quitting, every other window's unsaved tabs saved; false when any failed. */
  private async saveEverywhere(quitting: boolean): Promise<boolean> {
    if (!(await this.saveAll(this.deps.workspace.unsavedTabs()))) return false;
    if (!quitting) return true;
    const failures = await this.deps.others.saveAll().catch((error: unknown) => [{ name: '', error: errorText(error) }]);
    if (failures.length === 0) return true;
    this.deps.showError(failureText(failures));
    return false;
  }

  /**
   * Another window quits after "保存并退出": saves every unsaved tab of this window, without
   * questions, and reports each that failed. A file changed on disk is not overwritten.
   */
  async saveForQuit(): Promise<SaveFailure[]> {
    const failures: SaveFailure[] = [];
    for (const tab of this.deps.workspace.unsavedTabs()) {
      try {
        if ((await this.deps.unchangedOnDisk?.(tab)) === false) {
          failures.push({ name: tab.fileName, error: CHANGED_ON_DISK_TEXT });
          continue;
        }
        await this.deps.workspace.writeTab(tab, { guard: false });
      } catch (error) {
        failures.push({ name: tab.fileName, error: errorText(error) });
      }
    }
    if (failures.length > 0) this.deps.showError(failureText(failures));
    return failures;
  }

  /**
   * Before something that ends the application other than quitting (installing an update):
   * counts the unsaved tabs of this and every other window and, when there are any, asks the
   * quit question. True to go on, after saving (when asked) and after the other windows kept
   * their unsaved tabs as drafts; false when the user cancelled or saving failed.
   */
  async confirmQuit(): Promise<boolean> {
    if (this.quitAnswer || this.mainPrompt) return false;
    const count = this.deps.workspace.unsavedTabs().length + (await this.deps.others.countUnsaved().catch(() => 0));
    if (count === 0) return true;
    const answer = await new Promise<'save' | 'discard' | null>((resolve) => {
      this.quitAnswer = resolve;
      this.mainPrompt = { action: 'quit', count };
    });
    if (answer === null) return false;
    if (answer === 'discard') this.dropDrafts();
    await this.deps.others.keepAsDrafts(answer === 'discard').catch(() => {});
    return true;
  }

  async answerMainPrompt(answer: PromptAnswer): Promise<void> {
    const prompt = this.mainPrompt;
    const onBehalf = this.quitAnswer;
    this.mainPrompt = null;
    this.quitAnswer = null;
    if (!prompt || answer === 'cancel') {
      onBehalf?.(null);
      return;
    }
    if (answer === 'save' && !(await this.saveEverywhere(prompt.action === 'quit'))) {
      onBehalf?.(null);
      return;
    }
    if (onBehalf) onBehalf(answer);
    else await this.finish(prompt.action, answer === 'discard');
  }

  async answerWindowPrompt(answer: PromptAnswer): Promise<void> {
    const prompt = this.windowPrompt;
    this.windowPrompt = null;
    if (!prompt || answer === 'cancel') return;
    if (answer === 'save' && !(await this.saveAll(this.deps.workspace.unsavedTabs()))) return;
    await this.deps.destroyWindow().catch(() => {});
  }
}
