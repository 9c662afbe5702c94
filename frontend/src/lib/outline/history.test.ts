import { describe, expect, it } from 'vitest';
import { goBack, goForward, pushNavEntry, type NavEntry } from './history';

const e = (scrollTop: number, headingId: string | null = null): NavEntry => ({ scrollTop, headingId });

describe('navigation history', () => {
  it('pushing the same position twice stores one entry and keeps the forward list', () => {
    const first = pushNavEntry([], [e(9)], e(10, 'h1'));
    expect(first).toEqual({ back: [e(10, 'h1')], forward: [] });
    const again = pushNavEntry(first.back, [e(99)], e(10, 'h1'));
    expect(again).toEqual({ back: [e(10, 'h1')], forward: [e(99)] });
    // Same offset under another heading is another position.
    expect(pushNavEntry(first.back, [], e(10, 'h2')).back).toHaveLength(2);
  });

  it('the 51st push drops the oldest entry', () => {
    let back: NavEntry[] = [];
    for (let i = 0; i < 51; i++) back = pushNavEntry(back, [], e(i)).back;
    expect(back).toHaveLength(50);
    expect(back[0]).toEqual(e(1));
    expect(back[49]).toEqual(e(50));
  });

  it('back and forward move positions between the lists', () => {
    const back = [e(1), e(2)];
    const b = goBack(back, [], e(3));
    expect(b).toEqual({ back: [e(1)], forward: [e(3)], target: e(2) });
    const f = goForward(b.back, b.forward, e(2));
    expect(f).toEqual({ back: [e(1), e(2)], forward: [], target: e(3) });
    expect(back).toEqual([e(1), e(2)]);
  });

  it('does nothing on an empty list, and caps the receiving list', () => {
    expect(goBack([], [e(5)], e(1))).toEqual({ back: [], forward: [e(5)], target: null });
    expect(goForward([e(5)], [], e(1))).toEqual({ back: [e(5)], forward: [], target: null });
    const full = Array.from({ length: 50 }, (_, i) => e(i));
    const moved = goBack([e(100)], full, e(200));
    expect(moved.forward).toHaveLength(50);
    expect(moved.forward[0]).toEqual(e(1));
    expect(moved.forward[49]).toEqual(e(200));
  });
});
