// The window's one usage-event queue and the page-wide door to it. Features record events
// with `recordUsageEvent(name, label)`; the page configures the queue at start and whenever
// the preference `telemetryEnabled` changes (`attachUsage`).

import * as native from '$lib/native';
import { readRaw, removeStored } from '$lib/prefs/storage';
import { Telemetry } from './telemetry';

export { Telemetry, USAGE_EVENT_NAMES, type UsageEventName } from './telemetry';

/** The telemetry endpoint on the maker's server. */
export function telemetryUrl(site: string): string {
  return site ? `${site.replace(/\/+$/, '')}/api/telemetry` : '';
}

/** `get_device_id`; null on failure. */
export async function getDeviceId(): Promise<string | null> {
  if (!native.isNative()) return null;
  try {
    const id = await native.invoke<string>('get_device_id');
    return typeof id === 'string' && id !== '' ? id : null;
  } catch {
    return null;
  }
}

export const telemetry = new Telemetry({
  getDeviceId,
  endpoint: () => telemetryUrl(native.makerSite()),
  fetch: (url, init) => fetch(url, init),
  storage: { getItem: readRaw, removeItem: removeStored },
});

/** Queues a usage event of this window; answers whether it was accepted. */
export function recordUsageEvent(name: string, label: string = ''): boolean {
  return telemetry.track(name, label);
}

/** Sends the queued events now (the installer waits for it). */
export function flushUsageEvents(): Promise<void> {
  return telemetry.flush();
}

/** The recorder as the update flows take it. */
export const usageEvents = {
  record: (name: string, reason: string) => void recordUsageEvent(name, reason),
  flush: flushUsageEvents,
};
