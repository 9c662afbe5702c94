// Connects the clean-up prompt to a window's shell: window "main" runs the detection as a
// step of its start-up, right after the shell-integration check.
import * as native from '$lib/native';
import type { Shell } from '$lib/shell/shell.svelte';
import { LegacyCleanupPrompt } from './prompt.svelte';

export function attachLegacy(shell: Shell): LegacyCleanupPrompt {
  const prompt = new LegacyCleanupPrompt({
    invoke: native.invoke,
    migrated: () => shell.prefs.prefs.legacyMigrated,
    markMigrated: () => void shell.prefs.setPref('legacyMigrated', true),
  });
  if (shell.isMain) shell.mainStartupStep = () => prompt.startupDetection();
  return prompt;
}
