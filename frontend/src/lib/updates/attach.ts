// Connects the update flows to a window's shell: the pending-update record at every start,
// the 3-second start-up check of window "main", the Help menu's check, Escape for the check
// dialog, and the install question about unsaved tabs.
import * as native from '$lib/native';
import type { CommandMap } from '$lib/menus/commandMap';
import type { Shell } from '$lib/shell/shell.svelte';
import { checkPendingUpdate } from './client';
import { UpdateFlow, type InstallChannel } from './flow.svelte';
import { PortableUpdateFlow } from './portable.svelte';
import { nativeUpdater } from './service';
import { portableManifestUrl } from './versions';
import { usageEvents } from '$lib/usage';

/** The usage-event recorder as far as the update flows use it. */
export interface UsageEvents {
  record(name: string, reason: string): void;
  flush(): Promise<void>;
}

export interface UpdatesOptions {
  /** Where the install channel comes from ("portable" or "installed"). */
  installChannel?: () => Promise<InstallChannel>;
  usage?: UsageEvents;
  /** Closes the about dialog (the update link acts from there). */
  closeAbout?: () => void;
}

export interface UpdatesAttachment {
  flow: UpdateFlow;
  portable: PortableUpdateFlow;
  commands: Pick<CommandMap, 'checkForUpdates'>;
  /** Runs once the shell's start-up sequence has finished. */
  started(): void;
  detach(): void;
}

/** The install channel as the native side decides it. */
export async function nativeInstallChannel(): Promise<InstallChannel> {
  const channel = await native.invoke<string>('get_install_channel');
  if (channel !== 'portable' && channel !== 'installed') throw `unknown install channel: ${channel}`;
  return channel;
}

export function attachUpdates(shell: Shell, options: UpdatesOptions = {}): UpdatesAttachment {
  const usage = options.usage ?? usageEvents;
  const portable = new PortableUpdateFlow({
    fetchManifest: () => fetch(portableManifestUrl(native.makerSite()), { cache: 'no-store' }),
    getVersion: () => native.getVersion(),
    invoke: native.invoke,
    reveal: native.revealItemInDir,
    openPath: native.openPath,
    programName: native.programName,
    checkEnabled: () => shell.prefs.reload().portableCheckUpdate,
    showNotice: (text) => shell.notice.show(text),
    recordUsageEvent: (name, reason) => usage.record(name, reason),
  });
  const flow = new UpdateFlow({
    service: nativeUpdater,
    portable,
    installChannel: options.installChannel ?? nativeInstallChannel,
    writeBackup: (fileName, content) => native.invoke('write_config_backup', { fileName, content }),
    prefs: () => shell.prefs.reload(),
    runningVersion: () => shell.version,
    showNotice: (text) => shell.notice.show(text),
    recordUsageEvent: (name, reason) => usage.record(name, reason),
    flushUsageEvents: () => usage.flush(),
    confirmInstall: () => shell.closer.confirmQuit(),
    closeAbout: () => options.closeAbout?.(),
  });

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && !e.defaultPrevented && flow.updateCheck) {
      e.preventDefault();
      flow.closeUpdateCheck();
    }
  };
  window.addEventListener('keydown', onKey);

  return {
    flow,
    portable,
    // The Help menu's "检查更新…".
    commands: {
      checkForUpdates: () => flow.checkUpdatesInDialog(),
    },
    started() {
      const outcome = checkPendingUpdate(shell.version);
      if (outcome) usage.record('update_install_result', outcome);
      if (shell.isMain) flow.armStartupCheck();
    },
    detach() {
      window.removeEventListener('keydown', onKey);
      flow.destroy();
    },
  };
}
