// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  buildOutlineTree,
  collapsibleIds,
  extractHeadings,
  findActiveHeading,
  flattenOutline,
  outlineAsMarkdown,
  scrollTargetFor,
  stepTarget,
  visibleOutline,
  type HeadingEntry,
} from './headings';

function article(html: string): HTMLElement {
  const el = document.createElement('article');
  el.innerHTML = html;
  return el;
}

const h = (id: string, level: number): Pick<HeadingEntry, 'id' | 'level' | 'text'> => ({ id, level, text: id });

describe('extractHeadings', () => {
  it('numbers non-empty headings in order, skipping empty ones, and writes the ids', () => {
    const el = article('<h1>A</h1><h2>  </h2><p>x</p><h3> B </h3>');
    const entries = extractHeadings(el);
    expect(entries.map(({ id, level, text }) => ({ id, level, text }))).toEqual([
      { id: 'heading-0', level: 1, text: 'A' },
      { id: 'heading-1', level: 3, text: 'B' },
    ]);
    expect(el.querySelector('h2')!.id).toBe('');
    expect(el.querySelector('h3')!.id).toBe('heading-1');
    expect(entries[1].element).toBe(el.querySelector('h3'));
  });

  it('keeps own ids and suffixes a repeated id with its index', () => {
    const el = article('<h2 id="x">One</h2><h2 id="x">Two</h2><h2>Three</h2><h2 id="heading-2">Four</h2>');
    expect(extractHeadings(el).map((e) => e.id)).toEqual(['x', 'x-1', 'heading-2', 'heading-2-3']);
    expect(el.querySelectorAll('h2')[1].id).toBe('x-1');
  });

  it('gives the same ids when run again on the same article', () => {
    const el = article('<h1>A</h1><h2>B</h2>');
    extractHeadings(el);
    expect(extractHeadings(el).map((e) => e.id)).toEqual(['heading-0', 'heading-1']);
  });

  it.each([null, undefined, 42, {}])('yields nothing for %s', (value) => {
    expect(extractHeadings(value)).toEqual([]);
  });
});

describe('outline tree and visible rows', () => {
  it('nests by level: 2, 3, 1, 3 gives two roots with one child each', () => {
    const tree = buildOutlineTree([h('a', 2), h('b', 3), h('c', 1), h('d', 3)]);
    expect(tree.map((n) => [n.id, n.children.map((c) => c.id)])).toEqual([
      ['a', ['b']],
      ['c', ['d']],
    ]);
  });

  it('flattens depth first with depth and parent', () => {
    const flat = flattenOutline(buildOutlineTree([h('a', 1), h('b', 2), h('c', 3), h('d', 2)]));
    expect(flat.map((e) => [e.id, e.depth, e.parent?.id ?? null])).toEqual([
      ['a', 0, null],
      ['b', 1, 'a'],
      ['c', 2, 'b'],
      ['d', 1, 'a'],
    ]);
  });

  const flat = flattenOutline(buildOutlineTree([h('a', 1), h('b', 2), h('c', 3), h('d', 2), h('e', 1), h('f', 4)]));
  it.each([
    { filter: 0, collapsed: [], rows: 'a b c d e f' },
    { filter: 2, collapsed: [], rows: 'a b d e' },
    { filter: 3, collapsed: [], rows: 'a b c d e' },
    { filter: 0, collapsed: ['b'], rows: 'a b d e f' },
    { filter: 2, collapsed: ['a'], rows: 'a e' },
    { filter: 0, collapsed: ['a', 'e'], rows: 'a e' },
    { filter: 0, collapsed: ['c'], rows: 'a b c d e f' },
  ])('filter $filter, collapsed $collapsed', ({ filter, collapsed, rows }) => {
    expect(visibleOutline(flat, new Set(collapsed), filter).map((e) => e.id).join(' ')).toBe(rows);
  });

  it('with nothing left out, is the list itself: what is kept for it outlasts a switch of tabs', () => {
    expect(visibleOutline(flat, new Set(), 0)).toBe(flat);
    expect(visibleOutline(flat, new Set(['c']), 0)).not.toBe(flat);
  });

  it('collapse all names the entries with children; the tree copies as a Markdown list', () => {
    expect([...collapsibleIds(flat)]).toEqual(['a', 'b', 'e']);
    const tree = buildOutlineTree([h('One', 1), h('Two', 2), h('Three', 3), h('Four', 1)]);
    expect(outlineAsMarkdown(tree)).toBe('- One\n  - Two\n    - Three\n- Four');
    expect(outlineAsMarkdown([])).toBe('');
  });
});

describe('findActiveHeading', () => {
  // Headings placed at fixed document positions; the view starts 50 px below the window top.
  const areaTop = 50;
  const at = (id: string, docTop: number, scrollTop: number): HeadingEntry => ({
    id,
    level: 2,
    text: id,
    element: { tagName: 'H2', textContent: id, id, getBoundingClientRect: () => ({ top: docTop - scrollTop + areaTop }) },
  });
  const heads = (scrollTop: number) => [at('h0', 200, scrollTop), at('h1', 1000, scrollTop), at('h2', 1500, scrollTop)];

  it.each([
    { scrollTop: 0, active: 'h0', why: 'no heading reached yet: the first' },
    { scrollTop: 919, active: 'h0', why: 'h1 is 81 px below the top' },
    { scrollTop: 920, active: 'h1', why: 'h1 is 80 px below the top' },
    { scrollTop: 1430, active: 'h2', why: 'every heading reached: the last' },
  ])('at $scrollTop: $why', ({ scrollTop, active }) => {
    expect(findActiveHeading(heads(scrollTop), scrollTop, areaTop)).toBe(active);
  });

  it.each([
    { scrollTop: 1430, held: 1, active: 'h1', why: 'a held heading (no element) is never the answer' },
    { scrollTop: 0, held: 3, active: null, why: 'nothing shown: none' },
    { scrollTop: 1430, gone: 1, active: 'h1', why: 'a heading whose element left the page is never the answer' },
    { scrollTop: 0, gone: 3, active: null, why: 'an article emptied for a new rendering shows none of its old headings: none' },
    { scrollTop: 1430, boxless: 'h2', active: 'h2', why: 'a heading without a box counts as reached' },
    { scrollTop: 919, boxless: 'h0', active: 'h0', why: 'one before the first reached stays the first' },
  ])('$why', ({ scrollTop, held = 0, gone = 0, boxless, active }) => {
    const list = heads(scrollTop).map((entry, i, all) => {
      if (i >= all.length - held) return { ...entry, element: null };
      // An element out of the page measures as a box-less one.
      if (i >= all.length - gone) return { ...entry, element: { ...entry.element!, isConnected: false, getBoundingClientRect: () => ({ top: 0, width: 0, height: 0 }) } };
      if (entry.id !== boxless) return entry;
      return { ...entry, element: { ...entry.element!, getBoundingClientRect: () => ({ top: 0, width: 0, height: 0 }) } };
    });
    expect(findActiveHeading(list, scrollTop, areaTop)).toBe(active);
  });

  it.each([
    { scrollTop: 100, active: 'h0' },
    { scrollTop: 500, active: 'g2' },
    { scrollTop: 920, active: 'h1' },
    { scrollTop: 1430, active: 'h2' },
  ])('headings held between placed ones count as reached with the one before them (at $scrollTop: $active)', ({ scrollTop, active }) => {
    const [h0, h1, h2] = heads(scrollTop);
    const held = (id: string): HeadingEntry => ({ ...at(id, 0, scrollTop), element: null });
    expect(findActiveHeading([h0, held('g0'), held('g1'), held('g2'), h1, h2, held('h3')], scrollTop, areaTop)).toBe(active);
  });

  it('answers as a walk over every heading would, reading few of them', () => {
    // The rule read plainly: the heading before the first placed one below the line.
    const walk = (list: HeadingEntry[], scrollTop: number) => {
      const shown = list.filter((e) => e.element);
      const line = scrollTop + 80;
      for (let i = 0; i < shown.length; i++) {
        const box = shown[i].element!.getBoundingClientRect!();
        if (!(box.width === 0 && box.height === 0) && box.top - areaTop + scrollTop > line) return shown[i === 0 ? 0 : i - 1].id;
      }
      return shown.at(-1)?.id ?? null;
    };
    let seed = 7;
    const random = (n: number) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % n;
    // Rounds with headings without a box (which the search must step over one by one) and
    // rounds without, where a long list is answered from a few reads.
    let fewReadRounds = 0;
    for (let round = 0; round < 300; round++) {
      const count = 1 + random(60);
      const held = random(4) === 0 ? random(count + 1) : 0;
      const withBoxless = random(3) === 0;
      let reads = 0;
      let top = random(300);
      const list: HeadingEntry[] = [];
      const scrollTop = random(60 * 120);
      let hasBoxless = false;
      for (let i = 0; i < count; i++) {
        top += random(2) === 0 ? 0 : random(240);
        const boxless = withBoxless && random(6) === 0;
        if (boxless && i < count - held) hasBoxless = true;
        const docTop = top;
        list.push({
          id: `h${i}`,
          level: 2,
          text: `h${i}`,
          element:
            i >= count - held
              ? null
              : {
                  tagName: 'H2',
                  textContent: '',
                  id: `h${i}`,
                  getBoundingClientRect: () => {
                    reads++;
                    return boxless ? { top: 0, width: 0, height: 0 } : { top: docTop - scrollTop + areaTop, width: 10, height: 10 };
                  },
                },
        });
      }
      const expected = walk(list, scrollTop);
      reads = 0;
      expect(findActiveHeading(list, scrollTop, areaTop), `round ${round}`).toBe(expected);
      if (count - held >= 32 && !hasBoxless) {
        expect(reads, `round ${round}`).toBeLessThan(12);
        fewReadRounds++;
      }
    }
    expect(fewReadRounds).toBeGreaterThan(20);
  });

  it('uses the offset top of elements without a bounding box, and gives none without headings', () => {
    const plain = (id: string, offsetTop: number): HeadingEntry => ({
      id,
      level: 1,
      text: id,
      element: { tagName: 'H1', textContent: id, id, offsetTop },
    });
    expect(findActiveHeading([plain('a', 0), plain('b', 300)], 250, 0)).toBe('b');
    expect(findActiveHeading([plain('a', 0), plain('b', 300)], 100, 0)).toBe('a');
    expect(findActiveHeading([], 0, 0)).toBeNull();
  });
});

describe('scrolling and heading steps', () => {
  it.each([
    { scrollTop: 100, elementTop: 300, areaTop: 50, top: 334, behavior: 'smooth' },
    { scrollTop: 100, elementTop: 20, areaTop: 50, top: 54, behavior: 'smooth' },
    { scrollTop: 0, elementTop: 5, areaTop: 50, top: 0, behavior: 'smooth' },
    { scrollTop: 0, elementTop: 3100, areaTop: 50, top: 3034, behavior: 'instant' },
  ])('element at $elementTop from offset $scrollTop goes to $top', ({ scrollTop, elementTop, areaTop, top, behavior }) => {
    expect(scrollTargetFor(scrollTop, elementTop, areaTop, 1000)).toEqual({ top, behavior });
  });

  const list = ['a', 'b', 'c'].map((id) => ({ id, level: 1, text: id, element: null }));
  it.each([
    { active: 'b', dir: 1, to: 'c' },
    { active: 'c', dir: 1, to: 'c' },
    { active: 'a', dir: -1, to: 'a' },
    { active: null, dir: 1, to: 'a' },
    { active: 'gone', dir: -1, to: 'c' },
  ] as const)('from $active by $dir goes to $to', ({ active, dir, to }) => {
    expect(stepTarget(list, active, dir)?.id).toBe(to);
  });
  it('steps nowhere without headings', () => expect(stepTarget([], null, 1)).toBeNull());
});
