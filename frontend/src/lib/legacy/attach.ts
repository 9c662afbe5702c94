// Connects the clean-up prompt to a window's shell; window "main" runs its detection as a step
// of the start-up, right after the shell-integration check (see `StartPage`).
import * as native from '$lib/native';
import type { Shell } from '$lib/shell/shell.svelte';
import { LegacyCleanupPrompt } from './prompt.svelte';

export function attachLegacy(shell: Shell): LegacyCleanupPrompt {
  const prompt = new LegacyCleanupPrompt({
    invoke: native.invoke,
    migrated: () => shell.prefs.prefs.legacyMigrated,
    markMigrated: () => void shell.prefs.setPref('legacyMigrated', true),
  });
  return prompt;
}
