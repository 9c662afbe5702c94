// Connects the usage-event queue to a window: configured after the start-up sequence (the
// version is known then) and again at every change of `telemetryEnabled`; window "main"
// sends the start record while the preference is on.
import type { Shell } from '$lib/shell/shell.svelte';
import { telemetry } from './index';

export function attachUsage(shell: Shell): { started(): void; telemetryChanged(enabled: boolean): void } {
  return {
    telemetryChanged: (enabled) => telemetry.configure({ enabled, version: shell.version }),
    started() {
      const enabled = shell.prefs.prefs.telemetryEnabled;
      if (shell.isMain && enabled) void telemetry.sendStartRecord(shell.version);
      telemetry.configure({ enabled, version: shell.version });
    },
  };
}
