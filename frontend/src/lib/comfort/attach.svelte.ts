// Connects reading comfort to a window: the CSS variables follow the active document's
// effective sizes, the menus' size and auto-scroll slots are filled, and auto-scroll stops on
// tab switches and when editing begins.

import { untrack } from 'svelte';
import type { Shell } from '$lib/shell/shell.svelte';
import type { ReadingView } from '$lib/reading/readingView.svelte';
import type { KeyContext } from '$lib/keys/globalKeys';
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
  const dir = (d: 'up' | 'down') => (d === 'up' ? 1 : -1);
  Object.assign(shell.slots, {
    stepFontSize: (delta: 1 | -1) => comfort.stepFontSize(delta),
    stepLineHeight: (d: 'up' | 'down') => comfort.stepLineHeight(dir(d)),
    zoomWidth: (d: 'up' | 'down') => comfort.zoomWidth(dir(d)),
    resetViewSizes: () => comfort.resetViewSizes(),
    toggleAutoScroll: () => comfort.toggleAutoScroll(),
    autoScrolling: () => comfort.scrollActive,
  });
  return comfort;
}

/** The key handler's entries of reading comfort. */
export function comfortKeys(comfort: ReadingComfort): Partial<KeyContext> {
  return {
    zoomFont: (d) => comfort.zoomFont(d),
    zoomWidth: (d) => comfort.zoomWidth(d),
    stepLineHeight: (d) => comfort.stepLineHeight(d),
    resetZoom: () => comfort.resetZoom(),
    toggleAutoScroll: () => comfort.toggleAutoScroll(),
    autoScrolling: () => comfort.scrollActive,
    stopAutoScroll: () => comfort.stopAutoScroll(),
    changeAutoScrollSpeed: (d) => comfort.changeAutoScrollSpeed(d),
    toggleAutoScrollPause: () => comfort.toggleAutoScrollPause(),
    pageStep: (d) => comfort.pageStep(d),
  };
}
