// Connects the block compare to a window's shell: the picker command,
// the keys of an open compare view, the refresh after saves, and in a compare window the
// loading of its two files and their refresh on "diff:refresh".

import * as native from '$lib/native';
import { CODE_EXTENSIONS } from '$lib/common/languages';
import { backgroundRenderer, joinSegments, renderForKind, renderMarkdown, renderReady } from '$lib/render';
import type { TabHooks } from '$lib/tabs/hooks';
import type { CommandMap } from '$lib/menus/commandMap';
import type { Shell } from '$lib/shell/shell.svelte';
import { CompareState } from './compare.svelte';

export const DIFF_REFRESH_EVENT = 'diff:refresh';

export interface CompareAttachment {
  state: CompareState;
  /** Its step in the tab life cycle: a saved document refreshes an open view. */
  hooks: TabHooks;
  /** After a save or reload: an open view refreshes and every window hears "diff:refresh". */
  documentChanged(): void;
  commands: Pick<CommandMap, 'openComparePicker'>;
  detach(): void;
}

const compareList = () => document.querySelector<HTMLElement>('.compare-view .compare-list');

export function attachCompare(shell: Shell): CompareAttachment {
  const ws = shell.workspace;
  const state = new CompareState({
    invoke: native.invoke,
    openDialog: native.openDialog,
    renderMarkdown,
    renderReady,
    // The window's rendering worker: a side's Markdown and formulas are rendered there, and
    // the page only cuts each part it sends back into blocks.
    renderParts: (source, onPart) =>
      backgroundRenderer(renderForKind).render('md', source, (html, _progress, restart) => onPart(joinSegments(html), restart)).done,
    tabs: () => ws.tabs,
    activeTab: () => ws.active,
    showError: (text) => shell.showError(text),
    windowSize: () => ({ w: window.innerWidth, h: window.innerHeight }),
    revealRow: (index) =>
      requestAnimationFrame(() =>
        document
          .querySelector(`.compare-view [data-diff-row="${index}"]`)
          ?.scrollIntoView({ block: 'center', behavior: 'smooth' }),
      ),
    listScroll: {
      get: () => compareList()?.scrollTop ?? 0,
      set: (top) => {
        const list = compareList();
        if (list) list.scrollTop = top;
      },
    },
    codeExtensions: CODE_EXTENSIONS,
  });
  const cleanups: (() => void)[] = [() => state.destroy()];

  const documentChanged = () => {
    if (state.viewOpen && !shell.compare) void state.refreshCompare();
    native.emit(DIFF_REFRESH_EVENT).catch(() => {});
  };

  if (shell.compare) {
    const { left, right } = shell.query;
    void state.loadCompareWindow(left, right);
    // A compare window follows its files when a window saved or reloaded one of them.
    native
      .listen(DIFF_REFRESH_EVENT, () => void state.loadCompareWindow(left, right))
      .then((stop) => cleanups.push(stop), () => {});
  }
  const hooks: TabHooks = shell.compare ? {} : { saved: () => documentChanged() };

  // F7, Shift+F7 and Escape while the view is open: the compare view takes its keys here, not
  // through the window's key table.
  const onKey = (e: KeyboardEvent) => {
    if (!state.viewOpen || e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === 'F7') {
      e.preventDefault();
      if (e.shiftKey) state.prevDiff();
      else state.nextDiff();
    } else if (e.key === 'Escape' && !shell.compare && !state.picker.open) {
      // In a compare window the comparison is the window's only view: Escape leaves it.
      // An open in-window menu takes Escape first (it marks the event); look once every
      // listener has seen it.
      setTimeout(() => {
        if (!e.defaultPrevented && state.viewOpen) state.closeCompare();
      });
    }
  };
  window.addEventListener('keydown', onKey);
  cleanups.push(() => window.removeEventListener('keydown', onKey));

  return {
    state,
    hooks,
    documentChanged,
    // A compare window has no tabs, so only a document window ever opens the picker.
    commands: {
      openComparePicker: (tabId) => state.picker.show(tabId),
    },
    detach: () => {
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}
