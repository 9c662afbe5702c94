// The updater service as the framework offers it to this page.
import * as native from '$lib/native';
import type { DownloadEvent, UpdateInfo, UpdaterService } from './client';

export const nativeUpdater: UpdaterService = {
  check: () => native.invoke<UpdateInfo | null>('plugin:updater|check'),
  async download(rid, onEvent) {
    const channel = new native.Channel<DownloadEvent>(onEvent);
    try {
      return await native.invoke<number>('plugin:updater|download', { rid, onEvent: channel.toJSON() });
    } finally {
      channel.close();
    }
  },
  install: (updateRid, bytesRid) => native.invoke('plugin:updater|install', { updateRid, bytesRid }),
  restart: () => native.invoke('plugin:process|restart'),
};
