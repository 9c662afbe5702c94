// Connects reading comfort to a window: the CSS variables follow the active document's
// effective sizes and auto-scroll stops on tab switches and when editing begins; the menus'
// size and auto-scroll commands and the reading keys come from here.

import { untrack } from 'svelte';
import type { Shell } from '$lib/shell/shell.svelte';
import type { ReadingView } from '$lib/reading/readingView.svelte';
import type { FeatureKeys } from '$lib/keys/globalKeys';
import type { CommandMap } from '$lib/menus/commandMap';
import { ReadingComfort } from './comfort.svelte';

export function attachComfort(shell: Shell, view: ReadingView<any>): ReadingComfort {
  const comfort = new ReadingComfort(shell, view);
  $effect(() => comfort.applyVariables());
  $effect(() => {
    // Any tab switch or mode change ends auto-scrolling.
    void shell.workspace.activeId;
    void shell.mode.key;
    untrack(() => comfort.stopAutoScroll());
  });
  return comfort;
}

export type ComfortCommands = Pick<
  CommandMap,
  'stepFontSize' | 'stepLineHeight' | 'zoomWidth' | 'resetViewSizes' | 'toggleAutoScroll' | 'autoScrolling'
>;

/** The menus' reading-size and auto-scroll commands. */
export function comfortCommands(comfort: ReadingComfort): ComfortCommands {
  const dir = (d: 'up' | 'down') => (d === 'up' ? 1 : -1);
  return {
    stepFontSize: (delta) => comfort.stepFontSize(delta),
    stepLineHeight: (d) => comfort.stepLineHeight(dir(d)),
    zoomWidth: (d) => comfort.zoomWidth(dir(d)),
    resetViewSizes: () => comfort.resetViewSizes(),
    toggleAutoScroll: () => comfort.toggleAutoScroll(),
    autoScrolling: () => comfort.scrollActive,
  };
}

export type ComfortKeys = Pick<
  FeatureKeys,
  'zoomFont' | 'zoomWidth' | 'stepLineHeight' | 'resetZoom' | 'stopAutoScroll' | 'changeAutoScrollSpeed' | 'toggleAutoScrollPause' | 'pageStep' | 'scrollToEdge'
>;

/** The key handler's entries of reading comfort. */
export function comfortKeys(comfort: ReadingComfort): ComfortKeys {
  return {
    zoomFont: (d) => comfort.zoomFont(d),
    zoomWidth: (d) => comfort.zoomWidth(d),
    stepLineHeight: (d) => comfort.stepLineHeight(d),
    resetZoom: () => comfort.resetZoom(),
    stopAutoScroll: () => comfort.stopAutoScroll(),
    changeAutoScrollSpeed: (d) => comfort.changeAutoScrollSpeed(d),
    toggleAutoScrollPause: () => comfort.toggleAutoScrollPause(),
    pageStep: (d) => comfort.pageStep(d),
    scrollToEdge: (edge) => comfort.scrollToEdge(edge),
  };
}
