// Connects the menus to a window's shell: builds the command handler over the shell's
// operations and the features' command map, registers it with the native menu controller, and
// keeps the native menu's item states following the page.

import { documentSelection, pageSelectionText } from '$lib/clipboard/documentSelection';
import * as native from '$lib/native';
import type { Shell } from '$lib/shell/shell.svelte';
import type { CommandMap } from './commandMap';
import { createMenuCommandHandler, type MenuCommandDeps, type MenuCommandHandler } from './commands';
import { NATIVE_MENU_IDS } from './ids';
import { MenuBarView } from './menubarView.svelte';
import { nativeCheckedState, nativeMenuStates, type MenuInputs } from './states';

/** The rendered document of the active tab. */
export function visibleArticle(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.content-wrap article.markdown-body:not(.hidden), .content-wrap .code-viewer:not(.hidden)');
}

/**
 * Selects the whole visible rendered document (what is in shows selected; copy takes all of
 * it, the parts a very large article holds back included); false when there is none.
 */
export function selectVisibleDocument(): boolean {
  const article = visibleArticle();
  return !!article && documentSelection().selectAll(article);
}

/** The page's own operations and the features' command map as the command handler needs them. */
export function menuCommandDeps(shell: Shell, commands: CommandMap): MenuCommandDeps {
  const ws = shell.workspace;
  return {
    commands,
    activeTab: () => ws.active,
    tabIds: () => ws.tabs.map((t) => t.id),
    recentPaths: () => shell.recent.map((e) => e.path),
    openFromRecent: (path) => shell.openFromRecent(path),
    newUntitledTab: () => ws.newUntitledTab(),
    openFilesDialog: () => ws.openFilesDialog(),
    saveActiveTab: () => ws.saveActiveTab(),
    saveActiveTabAs: () => ws.saveActiveTabAs(),
    requestCloseTab: (id) => ws.requestCloseTab(id),
    closeTabsInTurn: (ids) => ws.closeTabsInTurn(ids),
    closeWindow: () => native.currentWindow.close().catch(() => {}),
    toggleFavorite: (path) => shell.toggleFavorite(path),
    outlineShown: () => shell.outlineShown,
    setOutlineShown: (shown) => shell.setOutlineShown(shown),
    immersive: () => shell.immersive,
    toggleInlineMode: () => shell.toggleInlineMode(),
    prefs: () => shell.prefs.prefs,
    setPref: (key, value) => shell.prefs.setPref(key, value),
    openNewWindow: () => native.invoke('open_new_window'),
    showError: (text) => shell.showError(text),
    pageSelectionText: () => pageSelectionText(),
    copyPageSelection: () => void document.execCommand('copy'),
    selectDocument: () => void selectVisibleDocument(),
    readClipboardText: () => navigator.clipboard.readText(),
    setChecked: (id, checked) => shell.menus.setChecked(id, checked),
    log: (...args) => console.log(...args),
    warn: (...args) => console.warn(...args),
    // Given an argument: the pure-call mark the TypeScript step puts on a bare `new Date()` is
    // misplaced by Svelte's printer and warned about at every build.
    now: () => new Date(Date.now()),
  };
}

/** The page's text selection, kept current from the document's selection changes. */
class PageSelection {
  body = $state(false);

  update(): void {
    this.body = (document.getSelection()?.toString() ?? '') !== '';
  }
}

/** Reads the page state the menus depend on (reactively, inside an effect or derivation). */
export function readMenuInputs(shell: Shell, commands: CommandMap, selection: { body: boolean }): MenuInputs {
  const ws = shell.workspace;
  const tab = ws.active;
  const editor = commands.activeMarkdownEditor();
  return {
    tab: tab && {
      id: tab.id,
      kind: tab.kind,
      filePath: tab.filePath,
      mode: tab.mode,
      hasAnnotations: tab.annotations.length > 0,
      hasActiveHeading: tab.activeHeading !== null && tab.headings.some((h) => h.id === tab.activeHeading),
    },
    tabCount: ws.tabs.length,
    favorite: !!tab?.filePath && shell.favorites.includes(tab.filePath),
    editor: editor && { undo: editor.undoDepth(), redo: editor.redoDepth() },
    selection: { body: selection.body, editor: !!editor && editor.selectedText() !== '' },
    inlineEditing: ws.inlineMode || shell.blockEditing,
    outlineShown: shell.outlineShown,
    immersive: shell.immersive,
    inkMode: shell.inkMode,
    annotationSidebarShown: commands.annotationSidebarShown(),
    autoScrolling: commands.autoScrolling(),
    theme: commands.currentTheme(),
    prefs: shell.prefs.prefs,
  };
}

export interface MenusAttachment {
  handle: MenuCommandHandler;
  /** The page's checked state of a native check item, read after a native click on it. */
  checkedStateOf(id: string): boolean | undefined;
  /** The menu inputs as they stand (reactive when read in an effect or template). */
  inputs(): MenuInputs;
  /** The in-window menu bar. */
  bar: MenuBarView;
  detach(): void;
}

/**
 * Builds the command handler over the window's complete command map (the composition root
 * hands it to the shell and the native menu), and installs the native-state rule; call while
 * the page is created, so the rule's first run comes before the start-up sequence first waits.
 */
export function attachMenus(shell: Shell, commands: CommandMap): MenusAttachment {
  const run = createMenuCommandHandler(menuCommandDeps(shell, commands));
  // Every command sees the active tab's latest text (export, compare, copy, save...).
  const handle: MenuCommandHandler = (id) => {
    const tab = shell.workspace.active;
    if (tab) shell.workspace.text.read(tab);
    return run(id);
  };

  const selection = new PageSelection();
  const inputs = () => readMenuInputs(shell, commands, selection);
  if (native.isNative()) $effect(() => shell.menus.pushStates(nativeMenuStates(inputs())));

  // Automated runs compare the page's id list with the native menu.
  const test = (window as unknown as { __norvaTest?: Record<string, unknown> }).__norvaTest;
  if (test) test.nativeMenuIds = [...NATIVE_MENU_IDS];

  const onSelection = () => selection.update();
  document.addEventListener('selectionchange', onSelection);
  return {
    handle,
    checkedStateOf: (id) => nativeCheckedState(inputs(), id),
    inputs,
    bar: new MenuBarView(shell, handle, inputs),
    detach: () => document.removeEventListener('selectionchange', onSelection),
  };
}
