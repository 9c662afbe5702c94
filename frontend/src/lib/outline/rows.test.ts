import { describe, expect, it } from 'vitest';
import { ALL_ROWS_UP_TO, indexOfRow, rowRange, scrollForRow } from './rows';

describe('rowRange', () => {
  it.each([
    ['a short outline is built whole', ALL_ROWS_UP_TO, 25, 5000, 500, { start: 0, end: ALL_ROWS_UP_TO }],
    ['at the top: the visible rows and those beyond the bottom edge', 2000, 25, 0, 500, { start: 0, end: 60 }],
    ['in the middle: both sides', 2000, 25, 10_000, 500, { start: 360, end: 460 }],
    ['a row cut at the top edge is built', 2000, 25, 10_010, 500, { start: 360, end: 461 }],
    ['at the end: nothing past the last row', 2000, 25, 49_500, 500, { start: 1940, end: 2000 }],
    ['scrolled past the end (a shrunk list): the last rows', 2000, 25, 80_000, 500, { start: 1960, end: 2000 }],
    ['a negative offset counts as the top', 2000, 25, -40, 500, { start: 0, end: 60 }],
    ['no height measured yet: every row', 2000, 0, 0, 500, { start: 0, end: 2000 }],
    ['a hidden list (no view height): the rows around its offset', 2000, 25, 1000, 0, { start: 0, end: 80 }],
  ])('%s', (_name, count, rowHeight, scrollTop, viewHeight, expected) => {
    expect(rowRange(count, rowHeight, scrollTop, viewHeight, 40)).toEqual(expected);
  });

  it('every visible row is built, wherever the list is scrolled', () => {
    for (let scrollTop = 0; scrollTop < 26_000; scrollTop += 37) {
      const { start, end } = rowRange(1000, 25, scrollTop, 480);
      const firstVisible = Math.floor(scrollTop / 25);
      const lastVisible = Math.min(999, Math.floor((scrollTop + 479) / 25));
      expect(start).toBeLessThanOrEqual(firstVisible);
      expect(end).toBeGreaterThan(Math.min(lastVisible, 999));
      expect(end - start).toBeLessThanOrEqual(20 + 2 * 40 + 2);
    }
  });
});

describe('scrollForRow', () => {
  it.each([
    ['a row wholly in view stays', 10, 25, 0, 500, 'nearest', null],
    ['a row above the view comes to its top edge', 10, 25, 1000, 500, 'nearest', 250],
    ['a row below the view comes to its bottom edge', 100, 25, 0, 500, 'nearest', 2025],
    ['a row cut at the bottom edge comes up to it', 19, 25, 0, 490, 'nearest', 10],
    ['centred', 100, 25, 0, 500, 'center', 2262.5],
    ['centred near the top: no negative offset', 2, 25, 400, 500, 'center', 0],
    ['already centred: no scroll', 100, 25, 2262.5, 500, 'center', null],
  ] as const)('%s', (_name, index, rowHeight, scrollTop, viewHeight, block, expected) => {
    expect(scrollForRow(index, rowHeight, scrollTop, viewHeight, block)).toBe(expected);
  });
});

describe('indexOfRow', () => {
  const rows = ['intro', 'a', 'b', 'a', 'end'].map((id) => ({ id }));
  it.each([
    ['the first row', 'intro', 0],
    ['the last row', 'end', 4],
    ['of two equal ids, the first', 'a', 1],
    ['an id not listed', 'missing', -1],
  ])('%s', (_name, id, expected) => {
    expect(indexOfRow(rows, id)).toBe(expected);
  });

  it('answers for the list it is given: a new list (folded, filtered) is indexed anew', () => {
    expect(indexOfRow(rows, 'b')).toBe(2);
    const folded = rows.filter((row) => row.id !== 'a');
    expect(indexOfRow(folded, 'b')).toBe(1);
    expect(indexOfRow(folded, 'a')).toBe(-1);
    expect(indexOfRow(rows, 'b')).toBe(2);
  });
});
