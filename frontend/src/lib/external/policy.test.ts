import { describe, expect, it } from 'vitest';
import { decideExternalChange, isStable, nextStableState, type ExternalChangeInput } from './policy';

describe('nextStableState and isStable', () => {
  it.each([
    ['a first change starts a streak', { pendingMtime: null, streak: 0 }, 100, { pendingMtime: 100, streak: 1 }],
    ['the same time again counts up', { pendingMtime: 100, streak: 1 }, 100, { pendingMtime: 100, streak: 2 }],
    ['a missing streak counts 0', { pendingMtime: 100 }, 100, { pendingMtime: 100, streak: 1 }],
    ['another time starts over', { pendingMtime: 100, streak: 5 }, 200, { pendingMtime: 200, streak: 1 }],
    ['a time that is not finite clears', { pendingMtime: 100, streak: 1 }, NaN, { pendingMtime: null, streak: 0 }],
    ['an infinite time clears', { pendingMtime: 100, streak: 1 }, Infinity, { pendingMtime: null, streak: 0 }],
  ])('%s', (_name, state, mtime, expected) => {
    expect(nextStableState(state, mtime)).toEqual(expected);
  });

  it.each([
    [{ pendingMtime: 100, streak: 2 }, true],
    [{ pendingMtime: 100, streak: 1 }, false],
    [{ pendingMtime: 100 }, false],
    [{ pendingMtime: null, streak: 3 }, false],
    [{ pendingMtime: NaN, streak: 3 }, false],
  ])('isStable(%o) is %s', (state, expected) => {
    expect(isStable(state)).toBe(expected);
  });
});

describe('decideExternalChange', () => {
  const base: ExternalChangeInput = { enabled: true, isActive: true, mode: 'read', dirty: false, stable: true };
  it.each([
    ['a still file in reading mode reloads', {}, 'auto-reload'],
    ['a file still changing waits', { stable: false }, 'wait-stable'],
    ['the preference off shows the banner', { enabled: false }, 'show-banner'],
    ['a tab that is not active shows the banner', { isActive: false }, 'show-banner'],
    ['split editing shows the banner', { mode: 'edit' }, 'show-banner'],
    ['unsaved edits in reading mode show the banner at once', { dirty: true, stable: false }, 'show-banner'],
    ['unsaved edits are never reloaded automatically', { dirty: true }, 'show-banner'],
  ] as const)('%s', (_name, change, expected) => {
    expect(decideExternalChange({ ...base, ...change })).toBe(expected);
  });
});
