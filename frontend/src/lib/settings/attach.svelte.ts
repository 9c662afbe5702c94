// Connects the settings dialog and the shortcut editor to a window: the menus' `openSettings`
// and `openShortcuts`, the key handler's recording hand-off, and Escape for both dialogs.
import * as native from '$lib/native';
import { loadShortcuts, saveShortcuts } from '$lib/prefs/shortcuts';
import { overlays } from '$lib/notices/overlays';
import type { FeatureKeys } from '$lib/keys/globalKeys';
import type { CommandMap } from '$lib/menus/commandMap';
import type { Shell } from '$lib/shell/shell.svelte';
import type { UpdateFlow } from '$lib/updates/flow.svelte';
import { SettingsState, type LegacyCleanupEntry } from './settings.svelte';

export interface SettingsAttachment {
  settings: SettingsState;
  commands: Pick<CommandMap, 'openSettings' | 'openShortcuts'>;
  keys: Pick<FeatureKeys, 'recordingShortcut' | 'endRecording'>;
  detach(): void;
}

/** `legacyCleanup`: the settings' and about entries of the clean-up of an older installation. */
export function attachSettings(shell: Shell, updates: UpdateFlow, legacyCleanup: LegacyCleanupEntry): SettingsAttachment {
  const settings = new SettingsState({
    invoke: native.invoke,
    reveal: native.revealItemInDir,
    makerSite: native.makerSite,
    showError: (text) => shell.showError(text),
    loadShortcuts,
    saveShortcuts,
    shortcuts: () => shell.shortcuts,
    setShortcuts: (map) => (shell.shortcuts = map),
    opened: () => updates.settingsOpened(),
  });
  settings.legacyCleanup = legacyCleanup;
  const detach = $effect.root(() => {
    $effect(() => {
      if (settings.open) return overlays.add('settings', () => settings.closeSettings());
    });
    $effect(() => {
      if (settings.shortcutsOpen) return overlays.add('shortcuts', () => settings.closeShortcuts());
    });
  });
  return {
    settings,
    commands: {
      openSettings: () => settings.openSettings(),
      openShortcuts: () => settings.openShortcuts(),
    },
    keys: {
      recordingShortcut: () => settings.recording !== null,
      endRecording: (combo) => settings.endRecording(combo),
    },
    detach,
  };
}
