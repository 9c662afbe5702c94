// Connects the settings dialog and the shortcut editor to a window: the menus' `openSettings`
// and `openShortcuts`, the key handler's recording hand-off, and Escape for both dialogs.
import * as native from '$lib/native';
import { loadShortcuts, saveShortcuts } from '$lib/prefs/shortcuts';
import { overlays } from '$lib/notices/overlays';
import type { Shell } from '$lib/shell/shell.svelte';
import type { UpdateFlow } from '$lib/updates/flow.svelte';
import { SettingsState } from './settings.svelte';

export interface SettingsAttachment {
  settings: SettingsState;
  detach(): void;
}

export function attachSettings(shell: Shell, updates: () => UpdateFlow): SettingsAttachment {
  const settings = new SettingsState({
    invoke: native.invoke,
    reveal: native.revealItemInDir,
    makerSite: native.makerSite,
    showError: (text) => shell.showError(text),
    loadShortcuts,
    saveShortcuts,
    shortcuts: () => shell.shortcuts,
    setShortcuts: (map) => (shell.shortcuts = map),
    opened: () => updates().settingsOpened(),
  });
  shell.slots.openSettings = () => settings.openSettings();
  shell.slots.openShortcuts = () => settings.openShortcuts();
  shell.keySlots.recordingShortcut = () => settings.recording !== null;
  shell.keySlots.endRecording = (combo) => settings.endRecording(combo);

  const detach = $effect.root(() => {
    $effect(() => {
      if (settings.open) return overlays.add('settings', () => settings.closeSettings());
    });
    $effect(() => {
      if (settings.shortcutsOpen) return overlays.add('shortcuts', () => settings.closeShortcuts());
    });
  });
  return { settings, detach };
}
