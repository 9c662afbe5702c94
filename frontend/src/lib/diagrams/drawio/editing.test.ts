import { describe, expect, it } from 'vitest';
import { distribute, edgeStyleFor, enabledGroups, insertPosition, reshaped, rotated, steppedFontSize, toggledFontStyle } from './editing';

describe('enablement', () => {
  const on = (v: number, e: number) => Object.entries(enabledGroups(v, e)).filter(([, x]) => x).map(([k]) => k).sort();
  it.each([
    [0, 0, []],
    [1, 0, ['fill', 'font', 'layer', 'rotate', 'stroke']],
    [2, 0, ['align', 'layer', 'size', 'text']],
    [3, 0, ['align', 'distribute', 'layer', 'size']],
    [0, 1, ['layer', 'line']],
    [1, 1, ['layer']],
    [0, 2, ['layer']],
  ])('%i vertices, %i edges', (v, e, groups) => expect(on(v, e)).toEqual(groups));
});

describe('style steps', () => {
  it('font size stops at 10 and 32, from 14 when unset', () => {
    expect(steppedFontSize({}, 1)).toBe(15);
    expect(steppedFontSize({ fontSize: 10 }, -1)).toBe(10);
    expect(steppedFontSize({ fontSize: '32' }, 1)).toBe(32);
  });
  it('bold and italic bits; 0 removes the key', () => {
    expect(toggledFontStyle({}, 1)).toBe(1);
    expect(toggledFontStyle({ fontStyle: 3 }, 2)).toBe(1);
    expect(toggledFontStyle({ fontStyle: 2 }, 2)).toBeNull();
  });
  it('four quarter turns remove the rotation key', () => {
    let style: Record<string, unknown> = {};
    const seen: (number | null)[] = [];
    for (let i = 0; i < 4; i++) {
      const r = rotated(style, 90);
      seen.push(r);
      style = r === null ? {} : { rotation: r };
    }
    expect(seen).toEqual([90, 180, 270, null]);
    expect(rotated({}, -90)).toBe(270);
  });
  it('line types of new edges drop an earlier curve', () => {
    expect(edgeStyleFor({ curved: 1, edgeStyle: 'x' }, 'straight')).toEqual({ edgeStyle: 'none' });
    expect(edgeStyleFor({}, 'curved')).toEqual({ edgeStyle: 'none', curved: 1 });
    expect(edgeStyleFor({}, 'orthogonal')).toEqual({ edgeStyle: 'orthogonalEdgeStyle' });
  });
  it('reshaping keeps other base names and drops rounded unless rounded', () => {
    expect(reshaped({ baseStyleNames: ['ellipse', 'mine'], rounded: 1 }, 'rhombus')).toEqual({ baseStyleNames: ['rhombus', 'mine'] });
    expect(reshaped({ rounded: 1 }, 'rect')).toEqual({});
    expect(reshaped({}, 'text')).toEqual({ fillColor: 'none', strokeColor: 'none' });
  });
});

describe('layout', () => {
  it('distributes three boxes with equal gaps, in input order, rounded', () => {
    const boxes = [
      { x: 200, y: 0, width: 10, height: 10 },
      { x: 0, y: 5, width: 20, height: 10 },
      { x: 50, y: 9, width: 31, height: 10 },
    ];
    // span 0..210, widths 61, gap 74.5: 0, 94.5 -> 95 (rounded), 200
    expect(distribute(boxes, 'x')).toEqual([200, 0, 95]);
    expect(distribute(boxes.slice(0, 2), 'x')).toBeNull();
  });
  it('inserts at (40, 40) on an empty diagram, else right of everything on the grid', () => {
    expect(insertPosition([])).toEqual({ x: 40, y: 40 });
    expect(insertPosition([{ x: 12, y: 33, width: 100, height: 10 }, { x: 0, y: 57, width: 30, height: 5 }])).toEqual({ x: 150, y: 30 });
  });
});
