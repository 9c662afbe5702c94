// Usage events: a start record per start of window "main" and named events queued per window
// and posted in small batches to the maker's server. Everything is anonymous (the device
// identity and the version) and everything fails silently; nothing is stored or retried.

/** The names the queue accepts; every other name is refused. */
export const USAGE_EVENT_NAMES = [
  'update_detected',
  'update_pill_click',
  'update_download_result',
  'update_install_result',
  'share_click',
  'export_done',
] as const;
export type UsageEventName = (typeof USAGE_EVENT_NAMES)[number];

export const FLUSH_AT = 4;
export const FLUSH_DELAY_MS = 5000;
export const BATCH_LIMIT = 20;
export const LABEL_LIMIT = 40;
export const REQUEST_TIMEOUT_MS = 3000;
/** The device identity of an earlier program line, merged once the server confirms it. */
export const LEGACY_DEVICE_KEY = 'velloran.deviceId';

export interface UsageEvent {
  e: string;
  r: string;
}

export interface TelemetryDeps {
  /** The device identity; null when unknown. */
  getDeviceId(): Promise<string | null>;
  /** The telemetry endpoint ("" when there is no server address). */
  endpoint(): string;
  fetch(url: string, init: RequestInit): Promise<Response>;
  storage: { getItem(key: string): string | null; removeItem(key: string): void };
}

const ignore = () => {};

/** Posts JSON kept alive past page unload and aborted after 3 s; resolves with the answer or null. */
async function postJson(deps: TelemetryDeps, body: unknown): Promise<Response | null> {
  const url = deps.endpoint();
  if (!url) return null;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_TIMEOUT_MS);
  try {
    return await deps.fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      keepalive: true,
      signal: abort.signal,
    });
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export class Telemetry {
  private enabled = true;
  private version = '';
  private queue: UsageEvent[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly deps: TelemetryDeps;

  constructor(deps: TelemetryDeps) {
    this.deps = deps;
  }

  /** The events waiting to be sent (a copy). */
  get pending(): UsageEvent[] {
    return this.queue.map((e) => ({ ...e }));
  }

  /** At window start and at every change of the preference; off empties the queue at once. */
  configure({ enabled, version }: { enabled: boolean; version: string }): void {
    this.enabled = enabled;
    this.version = version;
    if (!enabled) {
      this.cancelTimer();
      this.queue = [];
    }
  }

  /** Queues an event; false when off, the name is unknown, or the same event is queued. */
  track(name: string, label: unknown = ''): boolean {
    if (!this.enabled || !(USAGE_EVENT_NAMES as readonly string[]).includes(name)) return false;
    const r = String(label ?? '').slice(0, LABEL_LIMIT);
    if (this.queue.some((e) => e.e === name && e.r === r)) return false;
    this.queue.push({ e: name, r });
    if (this.queue.length >= FLUSH_AT) {
      this.cancelTimer();
      void this.flush();
    } else if (this.timer === null) {
      this.timer = setTimeout(() => {
        this.timer = null;
        void this.flush();
      }, FLUSH_DELAY_MS);
    }
    return true;
  }

  /** Sends up to 20 queued events now; they are dropped without a device identity. */
  async flush(): Promise<void> {
    this.cancelTimer();
    if (!this.enabled) {
      this.queue = [];
      return;
    }
    const events = this.queue.splice(0, BATCH_LIMIT);
    if (events.length === 0) return;
    const deviceId = await this.deps.getDeviceId().catch(() => null);
    if (!deviceId) return;
    await postJson(this.deps, { device_id: deviceId, version: this.version, events });
  }

  /** The start record; nothing without a device identity or a version. Never fails. */
  async sendStartRecord(version: string): Promise<void> {
    try {
      const deviceId = await this.deps.getDeviceId().catch(() => null);
      if (!deviceId || !version) return;
      const body: Record<string, string> = { device_id: deviceId, version };
      const legacy = this.deps.storage.getItem(LEGACY_DEVICE_KEY);
      if (legacy && legacy !== deviceId) body.legacy_id = legacy;
      const answer = await postJson(this.deps, body);
      if (!body.legacy_id || !answer?.ok) return;
      const reply = (await answer.json().catch(() => null)) as { merged?: unknown } | null;
      if (reply?.merged === true) this.deps.storage.removeItem(LEGACY_DEVICE_KEY);
    } catch {
      ignore();
    }
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
