// Connects the giving back of memory to a window: a closed tab and a released article
// each ask for a collection of what they left behind, and the reader's input puts it off.

import * as native from '$lib/native';
import type { ReadingAttachment } from '$lib/reading/attach';
import type { TabHooks } from '$lib/tabs/hooks';
import { GiveBack, INPUT_EVENTS, isReaderInput } from './giveBack';

/** `hooks`: its step in the tab life cycle, a closed tab asking for a collection. */
export function attachMemory(reading: ReadingAttachment): { giveBack: GiveBack | null; hooks: TabHooks; detach(): void } {
  if (!native.isNative()) return { giveBack: null, hooks: {}, detach: () => {} };
  const giveBack = new GiveBack({ collect: () => native.invoke('plugin:webview|release_memory') });
  reading.onArticleReleased(() => giveBack.request());
  // Scrolling does not bubble: the capture phase sees every scrolled element's.
  const input = (event: Event) => {
    if (isReaderInput(event as PointerEvent)) giveBack.input();
  };
  for (const type of INPUT_EVENTS) window.addEventListener(type, input, { capture: true, passive: true });
  return {
    giveBack,
    hooks: { closed: () => giveBack.request() },
    detach: () => {
      for (const type of INPUT_EVENTS) window.removeEventListener(type, input, { capture: true });
      giveBack.dispose();
    },
  };
}
