import { diffArrays } from 'diff';
import { describe, expect, it } from 'vitest';
import { ADD, DEL, diffIds, SAME, type Runs } from './idDiff';

const KIND = ['=', '-', '+'];
const show = (runs: Runs) => {
  const out: string[] = [];
  for (let i = 0; i < runs.length; i += 2) out.push(`${KIND[runs[i]]}${runs[i + 1]}`);
  return out.join(' ');
};

/** Applies the runs to a and checks that they give b with every kept item equal. */
function apply(a: number[], b: number[], runs: Runs): void {
  let i = 0;
  let j = 0;
  for (let k = 0; k < runs.length; k += 2) {
    const n = runs[k + 1];
    expect(n).toBeGreaterThan(0);
    if (runs[k] === SAME) {
      expect(a.slice(i, i + n)).toEqual(b.slice(j, j + n));
      i += n;
      j += n;
    } else if (runs[k] === DEL) i += n;
    else j += n;
  }
  expect([i, j]).toEqual([a.length, b.length]);
}

const changed = (runs: Runs) => {
  let n = 0;
  for (let k = 0; k < runs.length; k += 2) if (runs[k] !== SAME) n += runs[k + 1];
  return n;
};

describe('diffIds', () => {
  it.each([
    ['identical', [1, 2, 3], [1, 2, 3], '=3'],
    ['both empty', [], [], ''],
    ['all added', [], [1, 2], '+2'],
    ['all removed', [1, 2], [], '-2'],
    ['one replaced in the middle', [1, 2, 3], [1, 9, 3], '=1 -1 +1 =1'],
    ['one replaced by two', [1, 2, 3], [1, 8, 9, 3], '=1 -1 +2 =1'],
    ['a lone removal and a lone addition', [1, 2, 3], [1, 3, 4], '=1 -1 =1 +1'],
    ['every second changed', [1, 2, 3, 4, 5], [1, 7, 3, 8, 5], '=1 -1 +1 =1 -1 +1 =1'],
    ['a moved unique block stays in one place', [1, 2, 3, 4], [2, 3, 4, 1], '-1 =3 +1'],
    ['a unique block anchors between repeated ones', [5, 5, 6, 5], [5, 6, 5, 5], '=1 -1 =1 +1 =1'],
    ['repeated blocks without anchors: a shortest diff', [5, 6, 5, 6], [6, 5, 6, 5], '-1 =3 +1'],
    ['nothing in common', [1, 2], [3, 4, 5], '-2 +3'],
    ['one block kept among new ones', [1, 2, 3], [1, 9, 2, 8, 3], '=1 +1 =1 +1 =1'],
    ['one block kept among removed ones', [1, 9, 2, 8, 3], [1, 2, 3], '=1 -1 =1 -1 =1'],
    ['one block against others', [1, 2, 3], [1, 8, 9, 3], '=1 -1 +2 =1'],
  ])('%s', (_name, a, b, expected) => {
    const runs = diffIds(a, b);
    apply(a, b, runs);
    expect(show(runs)).toBe(expected);
  });

  it('random sequences: the runs always rebuild the right side, every change is one removal then one addition', () => {
    let seed = 7;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
    for (let round = 0; round < 300; round++) {
      const alphabet = 2 + random(12);
      const a = Array.from({ length: random(40) }, () => random(alphabet));
      const b = Array.from({ length: random(40) }, () => random(alphabet));
      const runs = diffIds(a, b);
      apply(a, b, runs);
      for (let k = 0; k + 2 < runs.length; k += 2) {
        expect(runs[k] === runs[k + 2] || (runs[k] === ADD && runs[k + 2] === DEL)).toBe(false);
      }
      // Without unique blocks to anchor on, the diff is a shortest one.
      if (alphabet <= 3 && a.length > 20 && b.length > 20) {
        const shortest = diffArrays(a, b).reduce((n, part) => n + (part.added || part.removed ? part.count ?? 0 : 0), 0);
        expect(changed(runs)).toBeLessThanOrEqual(shortest);
      }
    }
  });
});
