import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeStorage } from '$lib/prefs/fakeStorage';
import { useStorage } from '$lib/prefs';
import { PENDING_UPDATE_KEY, type DownloadEvent, type UpdateInfo, type UpdaterService } from './client';
import { AUTO_DOWNLOAD_MS, UpdateFlow, type UpdateFlowDeps } from './flow.svelte';
import { PortableUpdateFlow } from './portable.svelte';
import { fakeInvoke } from '$lib/native/fakeInvoke';

const info = (version: string, rid = 1): UpdateInfo => ({ rid, version, currentVersion: '0.7.21', date: '', body: '', rawJson: {} });

/** A service whose downloads the test finishes by hand. */
function fakeService() {
  const downloads: { rid: number; onEvent: (e: DownloadEvent) => void; resolve(b: number): void; reject(e: unknown): void }[] = [];
  let offer: UpdateInfo | null = info('9.9.9');
  let checkError: unknown = null;
  const calls: string[] = [];
  const service: UpdaterService = {
    check: async () => {
      calls.push('check');
      if (checkError) throw checkError;
      return offer;
    },
    download: (rid, onEvent) =>
      new Promise((resolve, reject) => {
        calls.push(`download:${rid}`);
        downloads.push({ rid, onEvent, resolve, reject });
      }),
    install: async (u, b) => void calls.push(`install:${u}:${b}`),
    restart: async () => void calls.push('restart'),
  };
  return {
    service,
    downloads,
    calls,
    offer: (o: UpdateInfo | null) => (offer = o),
    failChecks: (e: unknown) => (checkError = e),
  };
}

function setup(over: Partial<UpdateFlowDeps> = {}) {
  const fake = fakeService();
  const events: [string, string][] = [];
  const notices: string[] = [];
  const backups: string[] = [];
  const prefs = { autoDownloadUpdate: true, lastVersion: '0.7.21' as string | null };
  const portable = new PortableUpdateFlow({
    fetchManifest: async () => ({ ok: false, text: async () => '' }),
    getVersion: async () => '0.7.21',
    invoke: fakeInvoke(async () => null),
    reveal: async () => {},
    openPath: async () => {},
    programName: () => 'norva',
    checkEnabled: () => true,
    showNotice: () => {},
    recordUsageEvent: () => {},
  });
  const flow = new UpdateFlow({
    service: fake.service,
    portable,
    installChannel: async () => 'installed',
    writeBackup: async (name) => void backups.push(name),
    prefs: () => prefs,
    runningVersion: () => '0.7.21',
    showNotice: (t) => notices.push(t),
    recordUsageEvent: (n, r) => void events.push([n, r]),
    flushUsageEvents: async () => void fake.calls.push('flush'),
    confirmInstall: async () => true,
    closeAbout: () => void fake.calls.push('close-about'),
    now: () => new Date(Date.UTC(2026, 11, 14)),
    ...over,
  });
  return { flow, fake, events, notices, backups, prefs, portable };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('update download', () => {
  let store: FakeStorage;
  beforeEach(() => {
    store = new FakeStorage();
    useStorage(store);
  });
  afterEach(() => {
    useStorage(undefined);
    vi.useRealTimers();
  });

  it('goes downloading → ready with a backup first, and a notice only while the dialog is closed', async () => {
    const { flow, fake, events, notices, backups } = setup();
    await flow.checkUpdatesFromSettings();
    flow.openUpdateDownload();
    expect(backups).toEqual(['norva-config-0.7.21-20261214.json']);
    expect(flow.updateDownload).toMatchObject({ status: 'downloading', progress: null });
    fake.downloads[0].onEvent({ event: 'Started', data: { contentLength: 4 } });
    fake.downloads[0].onEvent({ event: 'Progress', data: { chunkLength: 1 } });
    expect(flow.updateDownload).toMatchObject({ progress: 0.25 });
    fake.downloads[0].resolve(9);
    await settle();
    expect(flow.updateDownload?.status).toBe('ready');
    expect(notices).toEqual([]); // the dialog is open
    expect(events).toEqual([
      ['update_detected', '9.9.9'],
      ['update_download_result', 'ok'],
    ]);
  });

  it('drops a superseded download\'s progress and end, but records its outcome', async () => {
    const { flow, fake, events } = setup();
    await flow.checkUpdatesFromSettings();
    const first = flow.availableUpdate!;
    flow.openUpdateDownload();
    fake.offer(info('9.9.10', 2));
    await flow.checkUpdatesFromSettings();
    flow.openUpdateDownload(); // another record: a new download
    expect(fake.calls.filter((c) => c.startsWith('download'))).toEqual(['download:1', 'download:2']);
    fake.downloads[0].onEvent({ event: 'Progress', data: { chunkLength: 5 } });
    fake.downloads[0].reject('late failure');
    await settle();
    expect(flow.updateDownload).toMatchObject({ status: 'downloading', progress: null });
    expect((flow.updateDownload as { update: unknown }).update).not.toBe(first);
    fake.downloads[1].reject('network down');
    await settle();
    expect(flow.updateDownload).toEqual({ status: 'error', error: '下载失败：network down' });
    expect(events.filter(([n]) => n === 'update_download_result')).toEqual([
      ['update_download_result', 'err:late failure'],
      ['update_download_result', 'err:network down'],
    ]);
    // Only the first find of the window is recorded.
    expect(events.filter(([n]) => n === 'update_detected')).toEqual([['update_detected', '9.9.9']]);
    // After an error the pill starts a new download (with a new backup).
    flow.onUpdatePillClick();
    expect(flow.updateDownload?.status).toBe('downloading');
    expect(fake.downloads.length).toBe(3);
  });

  it('finishing with the dialog closed shows the notice; the pill then installs at once', async () => {
    const { flow, fake, notices } = setup();
    await flow.checkUpdatesFromSettings();
    flow.openUpdateDownload();
    flow.downloadDialogOpen = false;
    fake.downloads[0].resolve(9);
    await settle();
    expect(notices).toEqual(['新版本 v9.9.9 已下载，点右上角「立即更新」完成安装']);
    flow.onUpdatePillClick();
    await settle();
    expect(fake.calls.slice(-3)).toEqual(['flush', 'install:1:9', 'restart']);
    expect(JSON.parse(store.values.get(PENDING_UPDATE_KEY)!)).toMatchObject({ from: '0.7.21', to: '9.9.9', starts: 0 });
  });

  it('auto-downloads 10 s after the start-up find, unless switched off or already started', async () => {
    vi.useFakeTimers();
    for (const [name, act, expectDownload] of [
      ['plain', () => {}, true],
      ['switched off meanwhile', (s: ReturnType<typeof setup>) => (s.prefs.autoDownloadUpdate = false), false],
      ['started by hand', (s: ReturnType<typeof setup>) => s.flow.openUpdateDownload(), false],
    ] as const) {
      const s = setup();
      await s.flow.startupUpdateCheck();
      expect(s.flow.availableUpdate?.version, name).toBe('9.9.9');
      act(s);
      const before = s.fake.downloads.length;
      await vi.advanceTimersByTimeAsync(AUTO_DOWNLOAD_MS - 1);
      expect(s.fake.downloads.length, name).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(s.fake.downloads.length - before, name).toBe(expectDownload ? 1 : 0);
      expect(s.flow.downloadDialogOpen, name).toBe(name === 'started by hand');
    }
  });

  it('asks about unsaved tabs before installing, installs once on a double click, and shows a failed install', async () => {
    let answer = false;
    const asked: number[] = [];
    const { flow, fake } = setup({
      confirmInstall: async () => {
        asked.push(1);
        await settle();
        return answer;
      },
    });
    await flow.checkUpdatesFromSettings();
    flow.openUpdateDownload();
    fake.downloads[0].resolve(9);
    await settle();
    await flow.installDownloadedUpdate(); // cancelled
    expect(fake.calls.some((c) => c.startsWith('install'))).toBe(false);
    expect(store.values.has(PENDING_UPDATE_KEY)).toBe(false);

    answer = true;
    await Promise.all([flow.installDownloadedUpdate(), flow.installDownloadedUpdate()]);
    expect(asked.length).toBe(2);
    expect(fake.calls.filter((c) => c.startsWith('install'))).toEqual(['install:1:9']);

    const failing = setup();
    failing.fake.service.install = async () => Promise.reject('denied');
    await failing.flow.checkUpdatesFromSettings();
    failing.flow.openUpdateDownload();
    failing.fake.downloads[0].resolve(3);
    await settle();
    await failing.flow.installDownloadedUpdate();
    expect(failing.flow.updateDownload).toEqual({ status: 'error', error: '安装失败，请稍后重试' });
  });
});

describe('check dialog', () => {
  it('drops the answer of a check that was closed or superseded', async () => {
    const { flow, fake, events } = setup();
    const closed = flow.checkUpdatesInDialog();
    expect(flow.updateCheck).toEqual({ status: 'checking' });
    flow.closeUpdateCheck();
    await closed;
    expect([flow.updateCheck, flow.availableUpdate, events]).toEqual([null, null, []]);

    const older = flow.checkUpdatesInDialog();
    fake.offer(null);
    const newer = flow.checkUpdatesInDialog();
    await Promise.all([older, newer]);
    expect(flow.updateCheck).toEqual({ status: 'latest', version: '0.7.21' });

    fake.failChecks('offline');
    await flow.checkUpdatesInDialog();
    expect(flow.updateCheck).toEqual({ status: 'error' });
  });

  it('"立即更新" closes the check dialog and opens the download', async () => {
    const { flow } = setup();
    await flow.checkUpdatesInDialog();
    expect(flow.updateCheck).toEqual({ status: 'available', version: '9.9.9' });
    flow.updateFromCheck();
    expect([flow.updateCheck, flow.downloadDialogOpen, flow.updateDownload?.status]).toEqual([null, true, 'downloading']);
  });

  it('the settings check reports up to date and failures', async () => {
    const { flow, fake } = setup();
    fake.offer(null);
    await flow.checkUpdatesFromSettings();
    expect(flow.settingsCheck).toEqual({ busy: false, message: '已是最新版本', upToDate: true });
    flow.settingsOpened();
    expect(flow.settingsCheck).toEqual({ busy: false, message: '', upToDate: true });
    fake.failChecks('offline');
    await flow.checkUpdatesFromSettings();
    expect(flow.settingsCheck).toEqual({ busy: false, message: '检查失败，请稍后重试', upToDate: false });
  });
});
