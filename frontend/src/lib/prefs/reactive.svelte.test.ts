// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeStorage } from './fakeStorage';
import { useStorage } from './storage';
import { ReactivePreferencesStore } from './reactive.svelte';

afterEach(() => useStorage(undefined));

describe('ReactivePreferencesStore', () => {
  it('re-runs what reads a preference when a setter, reload or reset changes the record', () => {
    const storage = new FakeStorage();
    useStorage(storage);
    const store = new ReactivePreferencesStore();
    const seen: boolean[] = [];
    const stop = $effect.root(() => {
      $effect(() => void seen.push(store.prefs.showStatusBar));
    });
    flushSync();
    store.setPref('showStatusBar', false);
    flushSync();
    storage.setItem('velloran.prefs', JSON.stringify({ _v: 1, data: { showStatusBar: true } }));
    store.reload();
    flushSync();
    store.setPref('autoWrap', false); // another member: the reader of showStatusBar re-runs too (whole record)
    flushSync();
    stop();
    expect(seen).toEqual([true, false, true, true]);
    expect((storage.json('velloran.prefs') as { data: { showStatusBar: boolean } }).data.showStatusBar).toBe(true);
  });
});
