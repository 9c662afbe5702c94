import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LEGACY_DEVICE_KEY, Telemetry, type TelemetryDeps } from './telemetry';
import { FakeStorage } from '$lib/prefs/fakeStorage';

interface Sent {
  url: string;
  body: Record<string, unknown>;
  init: RequestInit;
}

function setup(options: { deviceId?: string | null; answer?: () => Promise<Response>; legacy?: string } = {}) {
  const sent: Sent[] = [];
  const fake = new FakeStorage(options.legacy === undefined ? {} : { [LEGACY_DEVICE_KEY]: options.legacy });
  const store = fake.values;
  const deps: TelemetryDeps = {
    getDeviceId: async () => (options.deviceId === undefined ? 'dev-1' : options.deviceId),
    endpoint: () => 'http://127.0.0.1:9/api/telemetry',
    fetch: (url, init) => {
      sent.push({ url, body: JSON.parse(String(init.body)), init });
      return options.answer ? options.answer() : Promise.resolve(new Response('{}', { status: 200 }));
    },
    storage: fake,
  };
  const t = new Telemetry(deps);
  t.configure({ enabled: true, version: '0.7.21' });
  return { t, sent, store };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('Telemetry queue', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('flushes at once at the fourth event, as JSON kept alive', async () => {
    const { t, sent } = setup();
    for (const kind of ['html', 'pdf', 'print']) expect(t.track('export_done', kind)).toBe(true);
    await settle();
    expect(sent).toHaveLength(0);
    t.track('export_done', 'docx');
    await settle();
    expect(sent).toHaveLength(1);
    expect(sent[0].body).toEqual({
      device_id: 'dev-1',
      version: '0.7.21',
      events: ['html', 'pdf', 'print', 'docx'].map((r) => ({ e: 'export_done', r })),
    });
    expect(sent[0].init.keepalive).toBe(true);
    expect(sent[0].init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(t.pending).toEqual([]);
    // The timer started by the first event was cancelled: nothing more is sent.
    await vi.advanceTimersByTimeAsync(6000);
    expect(sent).toHaveLength(1);
  });

  it('sends a lone event 5 s after it was queued, not before', async () => {
    const { t, sent } = setup();
    t.track('share_click', 'about');
    await vi.advanceTimersByTimeAsync(4999);
    expect(sent).toHaveLength(0);
    t.track('export_done', 'png'); // a second event does not restart the timer
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.map((s) => (s.body.events as unknown[]).length)).toEqual([2]);
  });

  it('refuses duplicates, unknown names, and cuts labels to 40 characters', () => {
    const { t } = setup();
    expect(t.track('export_done', 'html')).toBe(true);
    expect(t.track('export_done', 'html')).toBe(false);
    expect(t.track('export_done', 'pdf')).toBe(true);
    expect(t.track('app_open', 'x')).toBe(false);
    const long = 'err:' + 'x'.repeat(60);
    expect(t.track('update_download_result', long)).toBe(true);
    expect(t.track('update_download_result', long.slice(0, 40) + 'different tail')).toBe(false);
    expect(t.pending.map((e) => e.r.length)).toEqual([4, 3, 40]);
  });

  it('sends at most 20 events per request', async () => {
    const { t, sent } = setup();
    // Fill the queue without the size rule firing: events pushed while a flush is pending.
    for (let i = 0; i < 25; i++) (t as unknown as { queue: unknown[] }).queue.push({ e: 'export_done', r: `k${i}` });
    await t.flush();
    expect((sent[0].body.events as unknown[]).length).toBe(20);
    expect(t.pending).toHaveLength(5);
  });

  it('switching off empties the queue and cancels the pending flush; events are then refused', async () => {
    const { t, sent } = setup();
    t.track('share_click', 'about');
    t.configure({ enabled: false, version: '0.7.21' });
    expect(t.pending).toEqual([]);
    expect(t.track('export_done', 'html')).toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent).toHaveLength(0);
    t.configure({ enabled: true, version: '0.7.21' });
    expect(t.track('export_done', 'html')).toBe(true);
  });

  it('drops the taken events without a device identity', async () => {
    const { t, sent } = setup({ deviceId: null });
    t.track('share_click', 'about');
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent).toHaveLength(0);
    expect(t.pending).toEqual([]);
  });

  it('aborts a stalled request after 3 s and stays silent', async () => {
    const { t } = setup();
    let signal: AbortSignal | undefined;
    const deps = (t as unknown as { deps: TelemetryDeps }).deps;
    deps.fetch = (_url, init) =>
      new Promise((_resolve, reject) => {
        signal = init.signal ?? undefined;
        signal?.addEventListener('abort', () => reject(new Error('aborted')));
      });
    const done = t.sendStartRecord('0.7.21');
    await vi.advanceTimersByTimeAsync(2999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(signal?.aborted).toBe(true);
    await expect(done).resolves.toBeUndefined();
  });
});

describe('start record', () => {
  const cases: { name: string; legacy?: string; deviceId?: string | null; version?: string; answer?: unknown; body: unknown; legacyAfter: string | null }[] = [
    { name: 'no legacy id', body: { device_id: 'dev-1', version: '0.7.21' }, legacyAfter: null },
    { name: 'legacy equal to the device', legacy: 'dev-1', body: { device_id: 'dev-1', version: '0.7.21' }, legacyAfter: 'dev-1' },
    { name: 'legacy merged', legacy: 'old-9', answer: { merged: true }, body: { device_id: 'dev-1', version: '0.7.21', legacy_id: 'old-9' }, legacyAfter: null },
    { name: 'legacy not merged', legacy: 'old-9', answer: { merged: false }, body: { device_id: 'dev-1', version: '0.7.21', legacy_id: 'old-9' }, legacyAfter: 'old-9' },
    { name: 'no device identity', deviceId: null, body: undefined, legacyAfter: null },
    { name: 'no version', version: '', body: undefined, legacyAfter: null },
  ];
  for (const c of cases)
    it(c.name, async () => {
      const { t, sent, store } = setup({
        deviceId: c.deviceId,
        legacy: c.legacy,
        answer: async () => new Response(JSON.stringify(c.answer ?? {}), { status: 200 }),
      });
      await t.sendStartRecord(c.version ?? '0.7.21');
      expect(sent[0]?.body).toEqual(c.body);
      expect(store.get(LEGACY_DEVICE_KEY) ?? null).toBe(c.legacyAfter);
    });

  it('an error answer keeps the legacy key', async () => {
    const { t, store } = setup({ legacy: 'old-9', answer: async () => new Response('{"merged":true}', { status: 500 }) });
    await t.sendStartRecord('0.7.21');
    expect(store.get(LEGACY_DEVICE_KEY)).toBe('old-9');
  });
});
