import { describe, expect, it } from 'vitest';
import { UpdateFlow } from './flow.svelte';
import { PortableUpdateFlow, type PortableDeps } from './portable.svelte';
import { fakeInvoke } from '$lib/native/fakeInvoke';

const manifest = { version: '0.8.0', url: 'https://norva.example.org/dl/Norva_0.8.0_x64-portable.exe', signature: 'c2ln' };

function setup(over: Partial<PortableDeps> = {}, body: unknown = manifest) {
  const calls: string[] = [];
  const notices: string[] = [];
  const events: string[] = [];
  let downloads: { resolve(p: string): void; reject(e: unknown): void }[] = [];
  const deps: PortableDeps = {
    fetchManifest: async () => {
      calls.push('fetch');
      return { ok: true, text: async () => (typeof body === 'string' ? body : JSON.stringify(body)) };
    },
    getVersion: async () => '0.7.21',
    invoke: fakeInvoke((cmd, args) => {
      calls.push(`${cmd}:${JSON.stringify(args)}`);
      return new Promise((resolve, reject) => downloads.push({ resolve, reject }));
    }),
    reveal: async (p) => void calls.push(`reveal:${p}`),
    openPath: async (p) => void calls.push(`open:${p}`),
    programName: () => 'norva',
    checkEnabled: () => true,
    showNotice: (t) => notices.push(t),
    recordUsageEvent: (n, r) => void events.push(`${n}:${r}`),
    ...over,
  };
  const portable = new PortableUpdateFlow(deps);
  return { portable, calls, notices, events, downloads: () => downloads, reset: () => (downloads = []) };
}

describe('portable start-up check', () => {
  it('stores a newer manifest, shows the notice and records the find', async () => {
    const s = setup();
    await s.portable.startupCheck();
    expect(s.portable.manifest).toEqual(manifest);
    expect(s.portable.pillShown).toBe(true);
    expect(s.notices).toEqual(['绿色版有新版本 v0.8.0，点击胶囊查看']);
    expect(s.events).toEqual(['update_detected:0.8.0-portable']);
  });

  it.each([
    ['switched off', { checkEnabled: () => false }, manifest, 0],
    ['not newer', {}, { version: '0.7.21', url: 'x' }, 1],
    ['not JSON', {}, '{oops', 1],
    ['no version', {}, { version: '' }, 1],
    ['a failing status', { fetchManifest: async () => ({ ok: false, text: async () => '{}' }) }, manifest, 0],
    ['no network', { fetchManifest: async () => Promise.reject(new TypeError('Load failed')) }, manifest, 0],
    ['no version answer', { getVersion: async () => Promise.reject('no') }, manifest, 0],
  ])('stays silent: %s', async (_name, over, body, fetches) => {
    const s = setup(over, body);
    await s.portable.startupCheck();
    expect([s.portable.manifest, s.notices, s.events]).toEqual([null, [], []]);
    expect(s.calls.filter((c) => c === 'fetch').length).toBe(fetches);
  });
});

describe('portable dialog', () => {
  it('shows its views in order of precedence; a background download that fails leaves the dialog closed', async () => {
    const s = setup();
    await s.portable.startupCheck();
    expect(s.portable.view).toBe('available');
    s.portable.openDialog();
    const first = s.portable.downloadPortable();
    expect(s.portable.view).toBe('downloading');
    expect(s.calls.at(-1)).toBe(
      `download_file:${JSON.stringify({ url: manifest.url, saveDir: null, signature: 'c2ln', version: manifest.version })}`,
    );
    void s.portable.downloadPortable(); // refused while one runs
    expect(s.downloads().length).toBe(1);
    s.portable.closeDialog(); // "后台下载"
    s.downloads()[0].reject('下载失败: 签名校验失败');
    await first;
    expect([s.portable.dialogShown, s.portable.view, s.portable.pillShown]).toEqual([false, 'failed', true]);
    expect(s.portable.downloadError).toBe('下载失败: 签名校验失败');

    // The pill opens the failed view; "重试" goes back to downloading, then succeeds.
    s.portable.openDialog();
    const retry = s.portable.downloadPortable();
    expect([s.portable.view, s.portable.downloadError, s.portable.steps]).toEqual(['downloading', null, null]);
    s.portable.closeDialog();
    s.downloads()[1].resolve('/opt/norva/Norva_0.8.0_x64-portable.exe');
    await retry;
    expect([s.portable.dialogShown, s.portable.view, s.portable.pillShown]).toEqual([true, 'downloaded', false]);
    expect(s.portable.steps).toEqual([
      '关闭 Norva → 把旧的 norva 重命名为 norva.old → 把新下载的',
      'Norva_0.8.0_x64-portable.exe 改名为 norva → 重新打开即可。',
    ]);
  });

  it('passes an empty signature when the manifest has none', async () => {
    const s = setup({}, { version: '0.8.0', url: 'https://norva.example.org/x.exe' });
    await s.portable.startupCheck();
    void s.portable.downloadPortable();
    expect(s.calls.at(-1)).toContain('"signature":""');
  });

  it.each([
    ['reveal works', async () => {}, async () => {}, ['reveal']],
    ['falls back to opening the folder', async () => Promise.reject('no file manager'), async () => {}, ['open:C:/Apps/Norva']],
    ['both fail silently', async () => Promise.reject('no'), async () => Promise.reject('no'), []],
  ])('revealDownload: %s', async (_name, reveal, openPath, expected) => {
    const done: string[] = [];
    const s = setup({
      reveal: async (p) => {
        await reveal();
        done.push('reveal');
        void p;
      },
      openPath: async (p) => {
        await openPath();
        done.push(`open:${p}`);
      },
    });
    await s.portable.revealDownload(); // nothing downloaded: nothing happens
    expect(done).toEqual([]);
    s.portable.downloadedPath = 'C:\\Apps\\Norva\\Norva_0.8.0_x64-portable.exe';
    await expect(s.portable.revealDownload()).resolves.toBeUndefined();
    expect(done).toEqual(expected);
  });
});

describe('the check dialog on a portable copy', () => {
  function flowWith(s: ReturnType<typeof setup>) {
    const flow = new UpdateFlow({
      service: { check: async () => null, download: async () => 0, install: async () => {}, restart: async () => {} },
      portable: s.portable,
      installChannel: async () => 'portable',
      writeBackup: async () => {},
      prefs: () => ({ autoDownloadUpdate: true, lastVersion: null }),
      runningVersion: () => '0.7.21',
      showNotice: () => {},
      recordUsageEvent: () => {},
      flushUsageEvents: async () => {},
      confirmInstall: async () => true,
      closeAbout: () => {},
    });
    flow.installChannel = 'portable';
    return flow;
  }

  it.each([
    ['a newer build opens the portable dialog', {}, manifest, null, true],
    ['up to date', {}, { version: '0.7.21' }, { status: 'latest', version: '0.7.21' }, false],
    ['an unreachable manifest is an error, not "latest"', { fetchManifest: async () => Promise.reject('x') }, manifest, { status: 'error' }, false],
    ['a manifest that is not JSON is an error', {}, 'oops', { status: 'error' }, false],
    ['switched off', { checkEnabled: () => false }, manifest, { status: 'disabled' }, false],
  ])('%s', async (_name, over, body, check, dialog) => {
    const s = setup(over, body);
    const flow = flowWith(s);
    await flow.checkUpdatesInDialog();
    expect(flow.updateCheck).toEqual(check);
    expect(s.portable.dialogShown).toBe(dialog);
  });

  it('reopens a known manifest without fetching, and a closed check stores nothing', async () => {
    const s = setup();
    const flow = flowWith(s);
    const closed = flow.checkUpdatesInDialog();
    flow.closeUpdateCheck();
    await closed;
    expect(s.portable.manifest).toBeNull();
    await flow.checkUpdatesInDialog();
    const fetches = s.calls.filter((c) => c === 'fetch').length;
    s.portable.closeDialog();
    await flow.checkUpdatesInDialog();
    expect(s.calls.filter((c) => c === 'fetch').length).toBe(fetches);
    expect([flow.updateCheck, s.portable.dialogShown]).toEqual([null, true]);
  });
});
