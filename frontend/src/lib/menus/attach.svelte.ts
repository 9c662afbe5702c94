// Connects the menus to a window's shell: builds the command handler over the shell's
// operations and the feature slots, and registers it with the native menu controller.

import * as native from '$lib/native';
import { toggleFavorite } from '$lib/library/favorites';
import type { Shell } from '$lib/shell/shell.svelte';
import { createMenuCommandHandler, type MenuCommandDeps, type MenuCommandHandler } from './commands';

/** The rendered document of the active tab. */
function visibleArticle(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.content-wrap article.markdown-body:not(.hidden), .content-wrap .code-viewer:not(.hidden)');
}

/** The page's landed operations as the command handler needs them. */
export function menuCommandDeps(shell: Shell): MenuCommandDeps {
  const ws = shell.workspace;
  return {
    slots: shell.slots,
    activeTab: () => ws.active,
    tabIds: () => ws.tabs.map((t) => t.id),
    recentPaths: () => shell.recent.map((e) => e.path),
    openDocument: (path) => ws.openDocument(path),
    newUntitledTab: () => ws.newUntitledTab(),
    openFilesDialog: () => ws.openFilesDialog(),
    saveActiveTab: () => ws.saveActiveTab(),
    saveActiveTabAs: () => ws.saveActiveTabAs(),
    requestCloseTab: (id) => ws.requestCloseTab(id),
    closeTabsInTurn: (ids) => ws.closeTabsInTurn(ids),
    closeWindow: () => native.currentWindow.close().catch(() => {}),
    toggleFavorite: (path) => {
      shell.favorites = toggleFavorite(shell.favorites, path);
      return shell.favorites.includes(path);
    },
    outlineShown: () => shell.outlineShown,
    setOutlineShown: (shown) => (shell.outlineShown = shown),
    immersive: () => shell.immersive,
    toggleInlineMode: () => {
      if (ws.inlineMode) ws.inlineMode = false;
      else shell.enterInlineMode();
    },
    prefs: () => shell.prefs.prefs,
    setPref: (key, value) => shell.prefs.setPref(key, value),
    openNewWindow: () => native.invoke('open_new_window'),
    showError: (text) => shell.showError(text),
    pageSelectionText: () => document.getSelection()?.toString() ?? '',
    copyPageSelection: () => void document.execCommand('copy'),
    selectDocument: () => {
      const article = visibleArticle();
      const selection = document.getSelection();
      if (!article || !selection) return;
      const range = document.createRange();
      range.selectNodeContents(article);
      selection.removeAllRanges();
      selection.addRange(range);
    },
    readClipboardText: () => navigator.clipboard.readText(),
    writeClipboardText: (text) => navigator.clipboard.writeText(text),
    setChecked: (id, checked) => shell.menus.setChecked(id, checked),
    notice: (text) => shell.notice.show(text),
    log: (...args) => console.log(...args),
    warn: (...args) => console.warn(...args),
    now: () => new Date(),
  };
}

export interface MenusAttachment {
  handle: MenuCommandHandler;
}

/** Installs the command handler; call while the page is created, before the shell starts. */
export function attachMenus(shell: Shell): MenusAttachment {
  const handle = createMenuCommandHandler(menuCommandDeps(shell));
  shell.menuCommand = handle;
  shell.menus.setMenuHandler(handle);
  return { handle };
}
