import { describe, expect, it } from 'vitest';
import { EMPTY_PROGRESS, pageOffset, readingProgress, stripOffset } from './progress';

const view = (scrollTop: number, scrollHeight = 2500, clientHeight = 1000) => ({ scrollTop, scrollHeight, clientHeight });

describe('reading progress', () => {
  it.each([
    { at: 0, current: 1, percent: 0, atTop: true, atBottom: false },
    { at: 999, current: 1, percent: 67, atTop: false, atBottom: false },
    { at: 1000, current: 2, percent: 67, atTop: false, atBottom: false },
    { at: 1499, current: 3, percent: 100, atTop: false, atBottom: true },
    { at: 1500, current: 3, percent: 100, atTop: false, atBottom: true },
  ])('1000 px over 2500 px at $at: page $current of 3', ({ at, current, percent, atTop, atBottom }) => {
    expect(readingProgress(view(at))).toMatchObject({ total: 3, current, percent, atTop, atBottom, scrollable: true });
  });

  it.each([null, view(0, 0), view(0, 100, 0)])('is empty without measurements (%o)', (el) => {
    expect(readingProgress(el)).toEqual(EMPTY_PROGRESS);
  });

  it('a document that fits is not scrollable', () => {
    expect(readingProgress(view(0, 1001, 1000))).toMatchObject({ scrollable: false, total: 2, current: 1, atBottom: false });
    expect(readingProgress(view(0, 800, 1000))).toMatchObject({ scrollable: false, total: 1, ratio: 0 });
  });

  it.each([
    { page: 2, offset: 1000 },
    { page: 9, offset: 1500 },
    { page: 0, offset: 0 },
    { page: 2.9, offset: 1000 },
    { page: Number.NaN, offset: null },
    { page: Infinity, offset: null },
  ])('page jump to $page goes to $offset', ({ page, offset }) => {
    expect(pageOffset(view(700), page)).toBe(offset);
  });

  it('maps a strip press to a share of the scroll range', () => {
    expect(stripOffset(view(0), 150, 100, 200)).toBe(375);
    expect(stripOffset(view(0), 0, 100, 200)).toBe(0);
    expect(stripOffset(view(0), 900, 100, 200)).toBe(1500);
    expect(stripOffset(view(0), 150, 100, 0)).toBeNull();
  });
});
