// The compare picker's state: whether it shows, its two picks (an open tab, or a file chosen in
// the open dialog and read at once), and its two ways on: a compare in the window, or a compare
// window of the two paths. The compare lends the sides it reads and its start.

import { errorText } from '$lib/common/errors';
import { UNSAVED_SUB, type CompareSide, type CompareTab, type Pick } from './sides';
import type { Invoke } from '$lib/native';

export const POP_OUT_FAILED = '创建独立窗口失败：';

export interface PickerHost {
  invoke: Invoke;
  /** The open dialog; one path or null. */
  openDialog(options: { multiple: false; filters: { name: string; extensions: string[] }[] }): Promise<string | string[] | null>;
  tabs(): CompareTab[];
  activeTab(): CompareTab | null;
  showError(text: string): void;
  /** The extensions of the code-language registry (for the dialog's filter). */
  codeExtensions: readonly string[];
  /** A file read from disk as a side; rejects when unreadable. */
  fileSide(path: string): Promise<CompareSide>;
  /** A tab as it stands now as a side. */
  tabSide(tab: CompareTab): Promise<CompareSide>;
  /** Opens the compare view of two sides (and closes the picker). */
  startCompare(left: CompareSide, right: CompareSide): Promise<void>;
}

export class PickerState {
  open = $state(false);
  left = $state.raw<Pick | null>(null);
  right = $state.raw<Pick | null>(null);
  error = $state('');

  constructor(private readonly host: PickerHost) {}

  /** Opens the picker; for a tab other than the active one, active left and that tab right. */
  show(tabId?: number): void {
    const active = this.host.activeTab();
    if (tabId !== undefined && active && tabId !== active.id && this.host.tabs().some((t) => t.id === tabId)) {
      this.left = { from: 'tab', tabId: active.id };
      this.right = { from: 'tab', tabId };
    }
    this.error = '';
    this.open = true;
  }

  close(): void {
    this.open = false;
  }

  /** Both picks go (the compare they led to was closed). */
  forget(): void {
    this.left = this.right = null;
  }

  pick(which: 'left' | 'right', pick: Pick): void {
    this[which] = pick;
  }

  pickActiveTab(which: 'left' | 'right'): void {
    const active = this.host.activeTab();
    if (active) this.pick(which, { from: 'tab', tabId: active.id });
  }

  /** "浏览…": one file from the open dialog, read at once. */
  async browse(which: 'left' | 'right'): Promise<void> {
    let chosen: string | string[] | null;
    try {
      chosen = await this.host.openDialog({
        multiple: false,
        filters: [{ name: 'Markdown / 文本 / 代码', extensions: ['md', 'markdown', 'mdown', 'txt', ...this.host.codeExtensions] }],
      });
    } catch (error) {
      this.host.showError(errorText(error));
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    try {
      this.pick(which, { from: 'file', side: await this.host.fileSide(path) });
    } catch (error) {
      this.host.showError(errorText(error));
    }
  }

  /** What the picker shows of a pick: name and path, or nothing. */
  pickInfo(pick: Pick | null): { name: string; path: string; source: string } | null {
    if (!pick) return null;
    if (pick.from === 'file') return { name: pick.side.name, path: pick.side.sub, source: '磁盘文件' };
    const tab = this.host.tabs().find((t) => t.id === pick.tabId);
    return tab ? { name: tab.fileName, path: tab.filePath || UNSAVED_SUB, source: '已打开标签' } : null;
  }

  private pickPath(pick: Pick | null): string {
    const info = this.pickInfo(pick);
    return !info || info.path === UNSAVED_SUB ? '' : info.path;
  }

  get canPopOut(): boolean {
    return this.pickPath(this.left) !== '' && this.pickPath(this.right) !== '';
  }

  get canCompare(): boolean {
    return this.pickInfo(this.left) !== null && this.pickInfo(this.right) !== null;
  }

  /** "在独立窗口打开": a compare window of the two picked paths. */
  async openInWindow(): Promise<void> {
    const left = this.pickPath(this.left);
    const right = this.pickPath(this.right);
    if (!left || !right) return;
    try {
      await this.host.invoke('open_diff_window', { left, right });
      this.open = false;
    } catch (error) {
      this.error = POP_OUT_FAILED + errorText(error);
    }
  }

  /** "窗口内对比". */
  async compare(): Promise<void> {
    if (!this.left || !this.right) return;
    const [left, right] = await Promise.all([this.sideOfPick(this.left), this.sideOfPick(this.right)]);
    if (left && right) await this.host.startCompare(left, right);
  }

  private async sideOfPick(pick: Pick): Promise<CompareSide | null> {
    if (pick.from === 'file') return pick.side;
    const tab = this.host.tabs().find((t) => t.id === pick.tabId);
    return tab ? this.host.tabSide(tab) : null;
  }
}
