// The window's sidebar and immersive mode: the selected panel, the width, the folder panel's
// root and tree with its periodic refresh, and the immersive outline and exit button.

import * as native from '$lib/native';
import { readRaw, readVersioned, STORAGE_KEYS, writeRaw, writeVersioned } from '$lib/prefs/storage';
import type { Shell } from '$lib/shell/shell.svelte';
import { errorText } from '$lib/common/errors';
import { loadNode, refreshTree, rootNode, type DirEntry, type FolderNode } from './folderTree';
import { clampExitPos, readTocWidth } from './layout';

export type SidebarTab = 'toc' | 'favorites' | 'history' | 'folder';
export const FOLDER_REFRESH_MS = 3000;

export class SidebarState {
  tab = $state<SidebarTab>('toc');
  width = $state(readTocWidth(readRaw(STORAGE_KEYS.tocWidth)));
  folderRoot = $state('');
  root = $state<FolderNode | null>(null);
  folderError = $state('');
  /** Immersive outline shown / pinned. */
  tocShown = $state(false);
  tocPinned = $state(false);
  /** The exit button's place (x from the right edge, y from the top), clamped to the window. */
  exitPos = $state({ x: 20, y: 20 });
  private refreshing = false;

  constructor(private readonly shell: Shell) {}

  private listDir = (path: string) => native.invoke<DirEntry[]>('list_dir', { path });

  storeWidth(): void {
    writeRaw(STORAGE_KEYS.tocWidth, String(this.width));
  }

  // ---- folder panel ---------------------------------------------------------------------

  async openFolder(): Promise<void> {
    let chosen: string | string[] | null;
    try {
      const defaultPath = this.shell.workspace.dialogFolder();
      chosen = await native.openDialog({ directory: true, multiple: false, ...(defaultPath ? { defaultPath } : {}) });
    } catch (error) {
      this.folderError = errorText(error);
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path !== 'string' || path === '') return;
    this.shell.workspace.noteDialogFolder(path);
    this.folderRoot = path;
    writeVersioned(STORAGE_KEYS.folderRoot, path);
    this.folderError = '';
    this.shell.setOutlineShown(true);
    this.tab = 'folder';
    await this.load();
  }

  /** A fresh root node for the current root, loaded. */
  async refreshFolder(): Promise<void> {
    await this.load();
  }

  private async load(): Promise<boolean> {
    this.root = rootNode(this.folderRoot);
    let failed = false;
    await loadNode(this.root, this.listDir, (text) => {
      this.folderError = text;
      if (text) failed = true;
    });
    return !failed;
  }

  /** At window start: the stored root, forgotten when it cannot be listed. */
  async restoreFolderRoot(): Promise<void> {
    const stored = readVersioned(STORAGE_KEYS.folderRoot, '');
    if (typeof stored !== 'string' || stored === '') return;
    this.folderRoot = stored;
    if (!(await this.load())) {
      this.folderRoot = '';
      this.root = null;
      writeVersioned(STORAGE_KEYS.folderRoot, '');
      this.folderError = '';
    }
  }

  async toggleNode(node: FolderNode): Promise<void> {
    node.expanded = !node.expanded;
    if (node.expanded) await loadNode(node, this.listDir, (text) => (this.folderError = text));
  }

  /** One tick of the automatic refresh. */
  async refreshTick(): Promise<void> {
    if (!this.root || this.tab !== 'folder' || document.hidden || this.refreshing) return;
    this.refreshing = true;
    try {
      await refreshTree(this.root, this.listDir);
    } finally {
      this.refreshing = false;
    }
  }

  // ---- immersive mode -----------------------------------------------------------------------

  setImmersive(on: boolean): void {
    this.shell.immersive = on;
    if (!on) {
      this.tocShown = false;
      this.tocPinned = false;
    }
  }

  showToc(pinned: boolean): void {
    this.tocShown = true;
    this.tocPinned = pinned;
  }

  hideToc(): void {
    this.tocShown = false;
    this.tocPinned = false;
  }

  toggleToc(): void {
    if (this.tocShown) this.hideToc();
    else this.showToc(false);
  }

  /** Pointer moves while immersive: the left edge shows the outline, far right of it hides it. */
  pointerAt(x: number): void {
    if (!this.shell.immersive) return;
    if (x <= 10 && !this.tocShown) this.showToc(false);
    else if (x > 260 && this.tocShown && !this.tocPinned) this.hideToc();
  }

  placeExit(stored: { x: number; y: number }): void {
    this.exitPos = clampExitPos(stored, window.innerWidth, window.innerHeight);
  }

  storeExit(): void {
    this.shell.prefs.setPref('immersiveExitPos', { ...this.exitPos });
  }
}
