// Installs the window's one key-down listener: the key context over the shell, the features'
// commands and keys, then `handleGlobalKeyDown` for every key press.

import * as native from '$lib/native';
import type { Shell } from '$lib/shell/shell.svelte';
import { isReadOnlyTab } from '$lib/tabs/document-tab.svelte';
import { errorText } from '$lib/common/errors';
import { selectVisibleDocument } from '$lib/menus/attach.svelte';
import {
  handleGlobalKeyDown,
  keyStepFor,
  OPENING_WAITS,
  type FeatureKeys,
  type KeyCommands,
  type KeyContext,
} from './globalKeys';
import { normalizeKeyEvent } from './normalize';
import { overlays } from '$lib/notices/overlays';

/** The key context of a window: the shell's own entries, the features' commands and keys. */
export function keyContext(shell: Shell, commands: KeyCommands, keys: FeatureKeys): KeyContext {
  const ws = shell.workspace;
  return {
    shortcuts: shell.shortcuts,
    layers: overlays,
    tab: () => {
      const tab = ws.active;
      return tab && { id: tab.id, mode: tab.mode, readOnly: isReadOnlyTab(tab) };
    },
    tabIds: () => ws.tabs.map((t) => t.id),
    switchToTab: (id) => ws.switchToTab(id),
    blockEditing: () => shell.blockEditing,
    focusInEditor: () => !!document.activeElement?.closest('.cm-editor'),
    modalOpen: () => overlays.modalOpen(),
    inkMode: () => shell.inkMode,
    immersive: () => shell.immersive,
    selectDocument: selectVisibleDocument,
    menuCommand: (id) => shell.menuCommand(id),
    toggleInlineMode: () => shell.toggleInlineMode(),
    inlineMode: () => ws.inlineMode,
    toggleDirectorySearch: commands.toggleDirectorySearch,
    findOpen: commands.findOpen,
    openFind: commands.openFind,
    findNext: commands.findNext,
    findPrevious: commands.findPrevious,
    insertImagesFromDialog: commands.insertImagesFromDialog,
    printAction: commands.printAction,
    enterSplitEdit: commands.enterSplitEdit,
    leaveSplitEdit: commands.leaveSplitEdit,
    openSettings: commands.openSettings,
    toggleInkMode: commands.toggleInkMode,
    setImmersive: commands.setImmersive,
    toggleAutoScroll: commands.toggleAutoScroll,
    autoScrolling: commands.autoScrolling,
    ...keys,
  };
}

/**
 * Keys the page takes before the editor they are pressed in: plain F3 in the split editor
 * leaves split editing (the editor's own search would take it as "find next").
 */
export function pageFirst(e: { key: string; ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean; target: EventTarget | null }): boolean {
  const el = e.target as Element | null;
  return (
    e.key === 'F3' && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey && !!el?.closest?.('#editor-host .cm-editor')
  );
}

/** Listens to the window's key presses; returns the function that stops listening. */
export function attachKeys(shell: Shell, commands: KeyCommands, keys: FeatureKeys): () => void {
  const handle = (e: KeyboardEvent): string | null => {
    try {
      // Keys this engine leaves unidentified (Shift+Tab) are read from their code.
      return handleGlobalKeyDown(normalizeKeyEvent(e), keyContext(shell, commands, keys));
    } catch (error) {
      shell.showError(errorText(error));
      return null;
    }
  };
  // A key for the active tab pressed while a document still opening is shown (its first
  // screen, no tab yet) acts on that document once it is open, as if pressed then.
  const waitsForOpening = (e: KeyboardEvent): boolean => {
    const ws = shell.workspace;
    const coming = ws.active ? null : ws.shownOpening;
    if (!coming) return false;
    const context: KeyContext = { ...keyContext(shell, commands, keys), tab: () => ({ id: coming.id, mode: 'read', readOnly: false }) };
    const wait = OPENING_WAITS[keyStepFor(normalizeKeyEvent(e), context) ?? ''];
    if (!wait) return false;
    e.preventDefault();
    void ws.whenOpened(coming.id, wait).then((opened) => {
      if (opened && ws.activeId === coming.id) handle(e);
    });
    return true;
  };
  const down = (e: KeyboardEvent) => {
    // A key a feature's own handler (an editor, an open block) has already used goes no further.
    if (e.defaultPrevented || waitsForOpening(e)) return;
    handle(e);
  };
  const early = (e: KeyboardEvent) => {
    if (!e.defaultPrevented && pageFirst(e) && handle(e) !== null) e.stopPropagation();
  };
  window.addEventListener('keydown', early, true);
  window.addEventListener('keydown', down);
  return () => {
    window.removeEventListener('keydown', early, true);
    window.removeEventListener('keydown', down);
  };
}
