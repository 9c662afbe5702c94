// Connects the giving back of memory to a window's shell: a closed tab and a released article
// each ask for a collection of what they left behind.

import * as native from '$lib/native';
import type { Shell } from '$lib/shell/shell.svelte';
import { onTabClosed, type ReadingAttachment } from '$lib/reading/attach';
import { GiveBack } from './giveBack';

export function attachMemory(shell: Shell, reading: ReadingAttachment): { giveBack: GiveBack | null; detach(): void } {
  if (!native.isNative()) return { giveBack: null, detach: () => {} };
  const giveBack = new GiveBack({ collect: () => native.invoke('plugin:webview|release_memory') });
  onTabClosed(shell.hooks, () => giveBack.request());
  reading.onArticleReleased(() => giveBack.request());
  return { giveBack, detach: () => giveBack.dispose() };
}
