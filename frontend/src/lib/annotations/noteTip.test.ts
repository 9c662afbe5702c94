import { describe, expect, it } from 'vitest';
import { NOTE_TIP_MAX_WIDTH, noteTipPlace, type Box } from './noteTip';

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });

describe('noteTipPlace', () => {
  const twoLines = [box(300, 100, 700, 120), box(40, 124, 200, 144)];
  it.each([
    ['under the line the pointer is on', twoLines, [100, 130], 800, { x: 40, y: 148, placement: 'below' }],
    ['under the first line when the pointer is on none', twoLines, [5, 5], 800, { x: 300, y: 124, placement: 'below' }],
    ['kept inside the window on the right', [box(900, 100, 990, 120)], [950, 110], 800, { x: 1000 - 8 - NOTE_TIP_MAX_WIDTH, y: 124, placement: 'below' }],
    ['kept inside the window on the left', [box(-30, 100, 20, 120)], [0, 110], 800, { x: 8, y: 124, placement: 'below' }],
    ['above a line near the window foot', [box(40, 700, 200, 720)], [50, 710], 800, { x: 40, y: 696, placement: 'above' }],
    ['below in a window too short for either', [box(40, 60, 200, 80)], [50, 70], 150, { x: 40, y: 84, placement: 'below' }],
  ] as const)('%s', (_, lines, [px, py], height, place) => {
    expect(noteTipPlace(lines, px, py, 1000, height)).toEqual(place);
  });
  it('is nothing for a mark that draws no line', () => {
    expect(noteTipPlace([], 0, 0, 1000, 800)).toBeNull();
  });
});
