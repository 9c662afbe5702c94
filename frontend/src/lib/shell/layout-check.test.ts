import { describe, expect, it, vi } from 'vitest';
import { checkLayout, LAYOUT_DIAG_KEY } from './layout-check';
import { FakeStorage } from '$lib/prefs/fakeStorage';

describe('layout check', () => {
  it('records nothing when the page fits, and keeps the last 20 overflow records', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = new FakeStorage({ [LAYOUT_DIAG_KEY]: JSON.stringify(Array.from({ length: 20 }, (_, i) => ({ t: i }))) });
    expect(checkLayout({ iw: 800, ih: 600, sw: 800, sh: 600, dpr: 1 }, store, 5)).toBeNull();
    const record = checkLayout({ iw: 800, ih: 600, sw: 801, sh: 600, dpr: 2 }, store, 99);
    expect(record).toEqual({ t: 99, iw: 800, ih: 600, sw: 801, sh: 600, dpr: 2, ox: true, oy: false });
    const list = JSON.parse(store.values.get(LAYOUT_DIAG_KEY)!);
    expect(list).toHaveLength(20);
    expect([list[0].t, list[19].t]).toEqual([1, 99]);
    // Unreadable stored text starts a new list.
    store.values.set(LAYOUT_DIAG_KEY, '{oops');
    checkLayout({ iw: 1, ih: 1, sw: 1, sh: 2, dpr: 1 }, store, 7);
    expect(JSON.parse(store.values.get(LAYOUT_DIAG_KEY)!)).toHaveLength(1);
  });
});
