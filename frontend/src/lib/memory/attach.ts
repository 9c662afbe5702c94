// Connects the giving back of memory to a window's shell: a closed tab and a released article
// each ask for a collection of what they left behind, and the reader's input puts it off.

import * as native from '$lib/native';
import type { Shell } from '$lib/shell/shell.svelte';
import { onTabClosed, type ReadingAttachment } from '$lib/reading/attach';
import { GiveBack } from './giveBack';

const INPUT = ['keydown', 'pointerdown', 'wheel', 'scroll'] as const;

export function attachMemory(shell: Shell, reading: ReadingAttachment): { giveBack: GiveBack | null; detach(): void } {
  if (!native.isNative()) return { giveBack: null, detach: () => {} };
  const giveBack = new GiveBack({ collect: () => native.invoke('plugin:webview|release_memory') });
  onTabClosed(shell.hooks, () => giveBack.request());
  reading.onArticleReleased(() => giveBack.request());
  // Scrolling does not bubble: the capture phase sees every scrolled element's.
  const input = () => giveBack.input();
  for (const type of INPUT) window.addEventListener(type, input, { capture: true, passive: true });
  return {
    giveBack,
    detach: () => {
      for (const type of INPUT) window.removeEventListener(type, input, { capture: true });
      giveBack.dispose();
    },
  };
}
