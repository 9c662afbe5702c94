import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeStorage } from '$lib/prefs/fakeStorage';
import { useStorage } from '$lib/prefs';
import {
  checkForUpdate,
  checkPendingUpdate,
  installUpdate,
  PENDING_UPDATE_KEY,
  progressTracker,
  recordPendingUpdate,
  toRecord,
  type DownloadEvent,
  type UpdaterService,
} from './client';

const started = (contentLength: number | null): DownloadEvent => ({ event: 'Started', data: { contentLength } });
const chunk = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
const finished: DownloadEvent = { event: 'Finished' };

describe('progress rule', () => {
  it.each([
    ['no length: every value null', [started(null), chunk(10), chunk(10), finished], [null, null]],
    ['a length: shares of it', [started(40), chunk(10), chunk(30), finished], [0.25, 1]],
    ['more than announced stays at 1', [started(10), chunk(8), chunk(8), chunk(8)], [0.8, 1, 1]],
    ['the first positive length counts', [started(0), chunk(5), started(20), chunk(5), started(99), chunk(10)], [null, 0.5, 1]],
    ['a chunk without a number adds nothing', [started(10), { event: 'Progress', data: {} } as DownloadEvent, chunk(5)], [0, 0.5]],
  ])('%s', (_name, events, expected) => {
    const track = progressTracker();
    const values = events.map(track).filter((v) => v !== undefined);
    expect(values).toEqual(expected);
  });
});

describe('pending-update record', () => {
  let store: FakeStorage;
  const NOW = Date.UTC(2026, 11, 14, 12);
  const put = (value: unknown) => store.values.set(PENDING_UPDATE_KEY, typeof value === 'string' ? value : JSON.stringify(value));
  beforeEach(() => {
    store = new FakeStorage();
    useStorage(store);
  });
  afterEach(() => useStorage(undefined));

  it('is written with its members in order', () => {
    recordPendingUpdate('0.7.21', '9.9.9', NOW);
    expect(store.values.get(PENDING_UPDATE_KEY)).toBe(`{"from":"0.7.21","to":"9.9.9","ts":${NOW},"starts":0}`);
    recordPendingUpdate(undefined, null, NOW);
    expect(store.json(PENDING_UPDATE_KEY)).toEqual({ from: '', to: '', ts: NOW, starts: 0 });
    store.failWrites = true;
    expect(() => recordPendingUpdate('a', 'b', NOW)).not.toThrow();
  });

  it.each([
    ['nothing stored', undefined, '0.7.21', null, undefined],
    ['the running version is `to`', { from: '0.7.21', to: '9.9.9', ts: NOW, starts: 0 }, '9.9.9', 'ok', undefined],
    ['starts 2 with another version', { from: 'a', to: '9.9.9', ts: NOW, starts: 2 }, '0.7.21', 'not_applied', undefined],
    ['written 25 hours ago', { from: 'a', to: '9.9.9', ts: NOW - 25 * 3_600_000, starts: 0 }, '0.7.21', 'not_applied', undefined],
    ['no ts', { from: 'a', to: '9.9.9', starts: 0 }, '0.7.21', 'not_applied', undefined],
    ['not JSON', '{oops', '0.7.21', null, undefined],
    ['an empty to', { from: 'a', to: '', ts: NOW, starts: 0 }, '0.7.21', null, undefined],
    [
      'a first start with another version counts it and keeps unknown members',
      { from: 'a', to: '9.9.9', ts: NOW, starts: 0, extra: 1 },
      '0.7.21',
      null,
      '{"from":"a","to":"9.9.9","ts":' + NOW + ',"starts":1,"extra":1}',
    ],
  ])('%s', (_name, stored, running, outcome, after) => {
    if (stored !== undefined) put(stored);
    expect(checkPendingUpdate(running, NOW)).toBe(outcome);
    expect(store.values.get(PENDING_UPDATE_KEY)).toBe(after);
  });

  it('gives nothing twice with starts 0, then starts is 2', () => {
    put({ from: 'a', to: '9.9.9', ts: NOW, starts: 0 });
    expect([checkPendingUpdate('0.7.21', NOW), checkPendingUpdate('0.7.21', NOW)]).toEqual([null, null]);
    expect(store.json(PENDING_UPDATE_KEY)).toMatchObject({ starts: 2 });
    expect(checkPendingUpdate('0.7.21', NOW)).toBe('not_applied');
  });
});

describe('service calls', () => {
  const info = { rid: 4, version: '9.9.9', currentVersion: '0.7.21', date: '', body: 'notes', rawJson: {} };
  const service = (over: Partial<UpdaterService> = {}): UpdaterService => ({
    check: async () => info,
    download: async () => 7,
    install: async () => {},
    restart: async () => {},
    ...over,
  });

  it('passes a throwing callback to onError', async () => {
    const errors: unknown[] = [];
    await checkForUpdate(service(), {
      onAvailable: () => {
        throw new Error('boom');
      },
      onError: (e) => errors.push(e),
    });
    expect(errors).toEqual([new Error('boom')]);
    const up: string[] = [];
    await checkForUpdate(service({ check: async () => null }), { onUpToDate: () => up.push('latest') });
    await checkForUpdate(service({ check: async () => Promise.reject('offline') }), { onError: (e) => up.push(String(e)) });
    expect(up).toEqual(['latest', 'offline']);
  });

  it('installs only a downloaded record, and empties its handle afterwards', async () => {
    const install = vi.fn(async () => {});
    const record = toRecord(info);
    expect(await installUpdate(service({ install }), record)).toBe(false);
    expect(install).not.toHaveBeenCalled();
    record.bytesRid = 7;
    expect(await installUpdate(service({ install }), record)).toBe(true);
    expect(install).toHaveBeenCalledWith(4, 7);
    expect(record.bytesRid).toBeNull();
    record.bytesRid = 8;
    expect(await installUpdate(service({ install: async () => Promise.reject('nope') }), record)).toBe(false);
    expect(record.bytesRid).toBe(8);
  });
});
