// One window's update flow: the start-up check of window "main", the check dialog of the Help
// menu, the settings check, the download with its backup and progress, and the install. A
// portable copy's checks go to the portable flow.
import {
  checkForUpdate,
  downloadUpdate,
  installUpdate,
  recordPendingUpdate,
  restartApp,
  type UpdateRecord,
  type UpdaterService,
} from './client';
import type { PortableUpdateFlow } from './portable.svelte';
import { backupContent, backupFileName } from './versions';
import { errorText } from '$lib/common/errors';

export type InstallChannel = 'portable' | 'installed';

export type UpdateDownload =
  | { status: 'downloading'; update: UpdateRecord; progress: number | null }
  | { status: 'ready'; update: UpdateRecord }
  | { status: 'error'; error: string };

export type UpdateCheck = {
  status: 'checking' | 'latest' | 'available' | 'disabled' | 'error';
  version?: string;
};

export interface UpdateFlowDeps {
  service: UpdaterService;
  portable: PortableUpdateFlow;
  /** "portable" or "installed"; a rejection leaves the channel unknown. */
  installChannel(): Promise<InstallChannel>;
  writeBackup(fileName: string, content: string): Promise<unknown>;
  prefs(): { autoDownloadUpdate: boolean; lastVersion: string | null };
  runningVersion(): string;
  showNotice(text: string): void;
  recordUsageEvent(name: string, reason: string): void;
  flushUsageEvents(): Promise<void>;
  /** Asks about unsaved tabs of every window; false when the user cancels. */
  confirmInstall(): Promise<boolean>;
  closeAbout(): void;
  now?(): Date;
}

export const AUTO_DOWNLOAD_MS = 10_000;
export const STARTUP_CHECK_MS = 3_000;


export class UpdateFlow {
  availableUpdate = $state.raw<UpdateRecord | null>(null);
  updateDownload = $state.raw<UpdateDownload | null>(null);
  downloadDialogOpen = $state(false);
  updateCheck = $state.raw<UpdateCheck | null>(null);
  installChannel = $state<InstallChannel | null>(null);
  settingsCheck = $state({ busy: false, message: '', upToDate: false });
  /** An install is under way (a second "立即更新" does nothing). */
  installing = $state(false);

  private checkGeneration = 0;
  private startupTimer: ReturnType<typeof setTimeout> | null = null;
  private autoTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private deps: UpdateFlowDeps) {}

  get portable(): PortableUpdateFlow {
    return this.deps.portable;
  }

  /** Window "main" arms this once its start-up has opened its files. */
  armStartupCheck(ms = STARTUP_CHECK_MS): void {
    if (this.startupTimer) clearTimeout(this.startupTimer);
    this.startupTimer = setTimeout(() => {
      this.startupTimer = null;
      void this.startupUpdateCheck();
    }, ms);
  }

  async startupUpdateCheck(): Promise<void> {
    try {
      this.installChannel = await this.deps.installChannel();
    } catch {
      this.installChannel = null;
    }
    if (this.installChannel === 'portable') {
      await this.deps.portable.startupCheck();
      return;
    }
    await checkForUpdate(this.deps.service, {
      onAvailable: (record) => {
        this.found(record);
        this.scheduleAutoDownload();
      },
    });
  }

  /** A check found `record`: the first find of this window is recorded as a usage event. */
  private found(record: UpdateRecord): void {
    if (this.availableUpdate === null) this.deps.recordUsageEvent('update_detected', record.version);
    this.availableUpdate = record;
  }

  scheduleAutoDownload(): void {
    if (!this.deps.prefs().autoDownloadUpdate || !this.availableUpdate) return;
    if (this.autoTimer) clearTimeout(this.autoTimer);
    this.autoTimer = setTimeout(() => {
      this.autoTimer = null;
      if (this.deps.prefs().autoDownloadUpdate && this.updateDownload === null)
        void this.startUpdateDownload(this.availableUpdate);
    }, AUTO_DOWNLOAD_MS);
  }

  private holds(record: UpdateRecord): boolean {
    const d = this.updateDownload;
    return d !== null && d.status !== 'error' && d.update === record;
  }

  async startUpdateDownload(record: UpdateRecord | null): Promise<void> {
    if (!record) return;
    const d = this.updateDownload;
    if (d && d.status !== 'error' && d.update === record) return;
    const now = this.deps.now?.() ?? new Date();
    void this.deps.writeBackup(backupFileName(this.deps.prefs().lastVersion, now), backupContent()).catch(() => {});
    this.updateDownload = { status: 'downloading', update: record, progress: null };
    const ok = await downloadUpdate(this.deps.service, record, {
      onProgress: (progress) => {
        if (this.holds(record)) this.updateDownload = { status: 'downloading', update: record, progress };
      },
      onError: (error) => {
        const text = errorText(error);
        if (this.holds(record)) this.updateDownload = { status: 'error', error: `下载失败：${text}` };
        this.deps.recordUsageEvent('update_download_result', `err:${text}`);
      },
    });
    if (!ok) return;
    this.deps.recordUsageEvent('update_download_result', 'ok');
    if (this.holds(record)) {
      this.updateDownload = { status: 'ready', update: record };
      if (!this.downloadDialogOpen) this.deps.showNotice(`新版本 v${record.version} 已下载，点右上角「立即更新」完成安装`);
    }
  }

  openUpdateDownload(): void {
    const record = this.availableUpdate;
    if (!record) return;
    const d = this.updateDownload;
    if (d && d.status !== 'error' && d.update === record) {
      this.downloadDialogOpen = true;
      this.deps.closeAbout();
      return;
    }
    this.deps.closeAbout();
    this.downloadDialogOpen = true;
    void this.startUpdateDownload(record);
  }

  onUpdatePillClick(): void {
    const record = this.availableUpdate;
    if (!record) return;
    this.deps.recordUsageEvent('update_pill_click', record.version);
    const status = this.updateDownload?.status;
    if (status === 'ready') void this.installDownloadedUpdate();
    else if (status === 'downloading') this.downloadDialogOpen = true;
    else this.openUpdateDownload();
  }

  async installDownloadedUpdate(): Promise<void> {
    const d = this.updateDownload;
    if (!d || d.status !== 'ready' || this.installing) return;
    this.installing = true;
    try {
      if (!(await this.deps.confirmInstall())) return;
      recordPendingUpdate(this.deps.runningVersion(), d.update.version);
      await this.deps.flushUsageEvents().catch(() => {});
      if (await installUpdate(this.deps.service, d.update)) await restartApp(this.deps.service);
      else this.updateDownload = { status: 'error', error: '安装失败，请稍后重试' };
    } finally {
      this.installing = false;
    }
  }

  async checkUpdatesInDialog(): Promise<void> {
    const generation = ++this.checkGeneration;
    const current = () => generation === this.checkGeneration;
    this.updateCheck = { status: 'checking' };
    if (this.installChannel === 'portable') {
      const portable = this.deps.portable;
      const result = await portable.dialogCheck();
      if (!current()) return;
      if (result.kind === 'known' || result.kind === 'found') {
        if (result.kind === 'found') portable.manifest = result.manifest;
        this.updateCheck = null;
        portable.openDialog();
      } else if (result.kind === 'latest') this.updateCheck = { status: 'latest', version: result.version };
      else this.updateCheck = { status: result.kind };
      return;
    }
    await checkForUpdate(this.deps.service, {
      onAvailable: (record) => {
        if (!current()) return;
        this.found(record);
        this.updateCheck = { status: 'available', version: record.version };
      },
      onUpToDate: () => {
        if (current()) this.updateCheck = { status: 'latest', version: this.deps.runningVersion() };
      },
      onError: () => {
        if (current()) this.updateCheck = { status: 'error' };
      },
    });
  }

  closeUpdateCheck(): void {
    this.checkGeneration++;
    this.updateCheck = null;
  }

  /** The check dialog's "立即更新". */
  updateFromCheck(): void {
    this.updateCheck = null;
    this.openUpdateDownload();
  }

  async checkUpdatesFromSettings(): Promise<void> {
    if (this.settingsCheck.busy) return;
    this.settingsCheck = { busy: true, message: '', upToDate: false };
    await checkForUpdate(this.deps.service, {
      onAvailable: (record) => this.found(record),
      onUpToDate: () => {
        this.settingsCheck = { busy: true, message: '已是最新版本', upToDate: true };
      },
      onError: () => {
        this.settingsCheck = { busy: true, message: '检查失败，请稍后重试', upToDate: false };
      },
    });
    this.settingsCheck = { ...this.settingsCheck, busy: false };
  }

  /** Opening the settings dialog empties the check's message (the up-to-date flag stays). */
  settingsOpened(): void {
    this.settingsCheck = { ...this.settingsCheck, message: '' };
  }

  destroy(): void {
    if (this.startupTimer) clearTimeout(this.startupTimer);
    if (this.autoTimer) clearTimeout(this.autoTimer);
    this.startupTimer = this.autoTimer = null;
  }
}
