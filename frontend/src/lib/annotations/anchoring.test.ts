// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { renderMarkdown } from '$lib/render';
import { anchorInBlocks, anchorTextAnnotation, inDocumentOrder, applyAnnotations, applyAnnotationsInSlices, applyAnnotationsShown, RECORDS_PER_SLICE, clearMarks, findAnnotationMark, passagePattern, refreshBubbles, unwrapMarks } from './anchoring';

function body(html: string): HTMLElement {
  const el = document.createElement('article');
  el.innerHTML = html;
  document.body.replaceChildren(el);
  return el;
}

const rec = (id: string, text: unknown, extra: Record<string, unknown> = {}) =>
  ({ id, type: 'highlight', text, note: '', color: 'green', createdAt: 1, updatedAt: 1, ...extra }) as Record<string, unknown>;

const marks = (el: HTMLElement) => [...el.querySelectorAll<HTMLElement>('mark.annotation')];

describe('anchoring a passage', () => {
  it('wraps the first occurrence, and moves to an earlier copy once one is added', () => {
    const record = rec('ann-1', 'twice');
    const el = body('<p>one twice</p><p>two twice</p>');
    anchorTextAnnotation(el, record);
    expect(record.invalid).toBe(false);
    expect(marks(el).map((m) => m.parentElement!.textContent)).toEqual(['one twice']);

    const edited = body('<p>zero twice</p><p>one twice</p><p>two twice</p>');
    anchorTextAnnotation(edited, record);
    expect(marks(edited)).toHaveLength(1);
    expect(marks(edited)[0].parentElement!.textContent).toBe('zero twice');
  });

  it('crosses two paragraphs as two marks with one id when white space separates them; invalid without it', () => {
    const record = rec('ann-2', 'end of one\n\nstart of two');
    const el = body(renderMarkdown('The end of one\n\nstart of two here\n'));
    anchorTextAnnotation(el, record);
    expect(record.invalid).toBe(false);
    const found = marks(el);
    expect(found.map((m) => m.textContent)).toEqual(['end of one', 'start of two']);
    expect(new Set(found.map((m) => m.dataset.annotationId))).toEqual(new Set(['ann-2']));

    const joined = body('<p>The end of one</p><p>start of two here</p>');
    anchorTextAnnotation(joined, record);
    expect(record.invalid).toBe(true);
    expect(marks(joined)).toHaveLength(0);
  });

  it('matches characters that are special in patterns literally', () => {
    const text = 'a+b (c) [d] $x ^y {z} a|b c.d e*f g?h \\i';
    expect(passagePattern(text).test(`before ${text} after`)).toBe(true);
    expect(passagePattern('a+b').test('aab')).toBe(false);
    const el = body(`<p>before <em>a+b</em> (c) [d] $x</p>`);
    const record = rec('ann-3', 'a+b (c) [d] $x');
    anchorTextAnnotation(el, record);
    expect(record.invalid).toBe(false);
    expect(marks(el).map((m) => m.textContent).join('')).toBe('a+b (c) [d] $x');
  });

  it('matches across a formula and a drawing without putting marks inside them', () => {
    // The drawing stands for a diagram the app draws into the article after rendering.
    const el = body(renderMarkdown('Energy $E=mc^2$ holds.\n') + '<svg><text>label inside</text></svg>\n');
    const katexBefore = el.querySelector('.katex')!.innerHTML;
    const svgBefore = el.querySelector('svg')!.innerHTML;
    const records = [rec('ann-4', 'Energy'), rec('ann-5', 'holds'), rec('ann-6', 'label inside')];
    applyAnnotations(el, records);
    expect(records.map((r) => r.invalid)).toEqual([false, false, false]);
    expect(el.querySelector('.katex')!.innerHTML).toBe(katexBefore);
    expect(el.querySelector('svg')!.innerHTML).toBe(svgBefore);
    expect(marks(el).map((m) => m.textContent)).toEqual(['Energy', 'holds']);
  });

  it('skips records it cannot use without touching them', () => {
    const el = body('<p>text 42</p>');
    const list: unknown[] = [42, null, 'text', rec('ann-7', 42), rec('ann-8', ''), { type: 'ink', anchorLine: 0, points: 'x' }];
    const copy = JSON.parse(JSON.stringify(list));
    expect(() => applyAnnotations(el, list)).not.toThrow();
    expect(list).toEqual(copy);
    expect(marks(el)).toHaveLength(0);
    // No text nodes at all: invalid.
    const empty = rec('ann-9', 'text');
    anchorTextAnnotation(body(''), empty);
    expect(empty.invalid).toBe(true);
  });

  it('sets the attributes, refreshes bubbles, and unwraps back to the original text', () => {
    const el = body('<p>alpha beta gamma</p>');
    const note = rec('ann-10', 'beta', { type: 'note', color: 'yellow', note: 'hm', replies: [{ id: 'rp-1', text: 'a', createdAt: 1 }] });
    anchorTextAnnotation(el, note);
    const mark = findAnnotationMark(el, 'ann-10')!;
    expect([mark.dataset.annType, mark.dataset.color, mark.dataset.note, mark.dataset.bubble]).toEqual(['highlight', 'yellow', 'hm', '2']);
    note.note = '';
    note.replies = [];
    refreshBubbles(el, [note]);
    expect(mark.hasAttribute('data-note')).toBe(false);
    expect(mark.hasAttribute('data-bubble')).toBe(false);
    unwrapMarks(el, 'ann-10');
    expect(el.innerHTML).toBe('<p>alpha beta gamma</p>');
    expect(el.querySelector('p')!.childNodes).toHaveLength(1);
    expect(findAnnotationMark(el, 'ann-10')).toBeNull();
  });

  it('anchoring again on the same body after clearing gives the same marks', () => {
    const el = body('<p>one two three</p>');
    const list = [rec('ann-11', 'two'), rec('ann-12', 'one two')];
    applyAnnotations(el, list);
    const first = el.innerHTML;
    clearMarks(el);
    expect(el.innerHTML).toBe('<p>one two three</p>');
    applyAnnotations(el, list);
    expect(el.innerHTML).toBe(first);
  });
});

/** The earlier anchoring, one pattern per record over the body's text joined again: the oracle. */
function anchorByPattern(body: HTMLElement, record: Record<string, unknown>): void {
  if (typeof record.text !== 'string' || record.text === '') return;
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text);
  const starts: number[] = [];
  let joined = '';
  for (const n of nodes) {
    starts.push(joined.length);
    joined += n.data;
  }
  const match = nodes.length > 0 ? passagePattern(record.text).exec(joined) : null;
  record.invalid = !match;
  if (!match) return;
  const [begin, end] = [match.index, match.index + match[0].length];
  let first = 0;
  for (let i = 0; i < nodes.length && starts[i] <= begin; i++) first = i;
  const segments: [Text, number, number][] = [];
  for (let i = first; i < nodes.length && starts[i] < end; i++) {
    const from = Math.max(begin, starts[i]) - starts[i];
    const to = Math.min(end, starts[i] + nodes[i].data.length) - starts[i];
    if (to > from) segments.push([nodes[i], from, to]);
  }
  for (const [node, from, to] of segments.reverse()) {
    if (node.parentElement?.closest('svg, .katex, .katex-display') || /^\s*\n\s*$/.test(node.data)) continue;
    const mark = document.createElement('mark');
    mark.className = 'annotation';
    mark.dataset.annotationId = String(record.id);
    mark.textContent = node.data.slice(from, to);
    const parts: Node[] = [];
    if (from > 0) parts.push(document.createTextNode(node.data.slice(0, from)));
    parts.push(mark);
    if (to < node.data.length) parts.push(document.createTextNode(node.data.slice(to)));
    node.replaceWith(...parts);
  }
}

describe('anchoring reads the body once', () => {
  // A small random generator with a fixed seed: the same cases on every run.
  function random(seed: number) {
    return () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
  }
  const ALPHABET = ['a', 'b', 'ab', ' ', '  ', '\n', '\u00a0', '\t', '.', '*', '文'];

  it('places every passage where one pattern per record placed it, overlaps and nesting included', () => {
    const next = random(51);
    const pick = <T,>(list: T[]) => list[Math.floor(next() * list.length)];
    const words = (n: number) => Array.from({ length: n }, () => pick(ALPHABET)).join('');
    for (let round = 0; round < 60; round++) {
      const html = Array.from({ length: 1 + Math.floor(next() * 4) }, () => `<p>${words(6)}<em>${words(3)}</em>${words(5)}</p>`).join('\n');
      const list = Array.from({ length: 1 + Math.floor(next() * 5) }, (_, i) => rec(`ann-${i}`, words(1 + Math.floor(next() * 4))));
      const oracle = list.map((r) => ({ ...r }));
      const expected = body(html);
      for (const r of oracle) anchorByPattern(expected, r);
      const want = [expected.innerHTML, oracle.map((r) => r.invalid)];
      const el = body(html);
      applyAnnotations(el, list);
      for (const m of marks(el)) for (const name of ['data-ann-type', 'data-color']) m.removeAttribute(name);
      expect([el.innerHTML, list.map((r) => r.invalid)], `${html}\n${JSON.stringify(list.map((r) => r.text))}`).toEqual(want);
    }
  });

  it('places or refuses hostile passages without a pattern: long, repetitive, unplaceable by the thousand', () => {
    const words = Array.from({ length: 20000 }, (_, i) => (i % 7 === 0 ? 'a' : 'a\n')).join(' ');
    const el = body(`<p>${words}</p><p>${'a'.repeat(50000)}b</p>`);
    const list = [
      rec('ann-long', words),
      rec('ann-periodic', 'a'.repeat(40000) + 'b'),
      rec('ann-absent', 'a'.repeat(40000) + 'c'),
      ...Array.from({ length: 5000 }, (_, i) => rec(`ann-x${i}`, `missing passage ${i} `.repeat(20))),
    ];
    applyAnnotations(el, list);
    expect(list.slice(0, 3).map((r) => r.invalid)).toEqual([false, false, true]);
    expect(list.slice(3).every((r) => r.invalid === true)).toBe(true);
    expect(findAnnotationMark(el, 'ann-long')!.textContent).toBe(el.querySelector('p')!.textContent);
    expect(findAnnotationMark(el, 'ann-periodic')!.textContent).toBe('a'.repeat(40000) + 'b');
  });
});

describe('anchoring in slices', () => {
  // Paragraphs "word 0." to "word 999."; records for every third, and some placed nowhere.
  const html = Array.from({ length: 1000 }, (_, i) => `<p>word ${i}. <em>stressed ${i}</em></p>`).join('');
  const list = () =>
    Array.from({ length: 1000 }, (_, i) => (i % 4 === 3 ? rec(`ann-${i}`, `absent ${i}`) : rec(`ann-${i}`, i % 2 ? `word ${i}.` : `${i}. stressed ${i}`)));

  it('marks exactly what anchoring at once marks, every record placed or invalid, pausing between slices', async () => {
    const whole = body(html);
    const expected = list();
    applyAnnotations(whole, expected);
    const el = body(html);
    const records = list();
    let pauses = 0;
    expect(await applyAnnotationsInSlices(el, records, async () => void pauses++, () => false)).toBe(true);
    expect(pauses).toBe(Math.floor(records.length / RECORDS_PER_SLICE));
    expect(el.innerHTML).toBe(whole.innerHTML);
    expect(records.map((r) => r.invalid)).toEqual(expected.map((r) => r.invalid));
    // Marks stand in the records' order through the body, none lost.
    const placed = records.filter((r) => r.invalid === false).map((r) => r.id);
    expect(placed.length).toBe(750);
    expect([...new Set(marks(el).map((m) => m.dataset.annotationId))]).toEqual(placed);
  });

  it('stops after a pause once told to, leaving the records after it as they were', async () => {
    const el = body(html);
    const records = list();
    let pauses = 0;
    expect(await applyAnnotationsInSlices(el, records, async () => void pauses++, () => pauses === 2)).toBe(false);
    expect(records.filter((r) => r.invalid !== undefined)).toHaveLength(2 * RECORDS_PER_SLICE);
  });
});

const idsOf = (list: unknown[]) => list.map((r) => (r as { id: unknown }).id);

describe('anchoring as held parts go in', () => {
  // Six parts of two blocks each; passages repeated in several parts, in one only, and in none.
  const parts = [
    '<h2>Start</h2><p>first words here</p>',
    '<p>shared phrase in one</p><p>alpha only</p>',
    '<p>middle <em>text</em> block</p><p>shared phrase in two</p>',
    '<p>beta only</p><p>gamma part</p>',
    '<p>shared phrase in four</p><p>middle text again</p>',
    '<h2>End</h2><p>last words here</p>',
  ];
  const list = () => [
    rec('a', 'shared phrase'),
    rec('b', 'middle text'),
    rec('c', 'beta only'),
    rec('d', 'last words'),
    rec('e', 'nowhere at all'),
    rec('f', 'first words'),
  ];
  const whole = () => {
    const el = body(parts.join(''));
    applyAnnotations(el, list());
    return el.innerHTML;
  };

  /** Parts shown at first, then the order the others go in (each put before the next part in). */
  const orders: [string, number[], number[]][] = [
    ['top down', [0], [1, 2, 3, 4, 5]],
    ['a jump to the end, then the spacer from its lower edge', [0, 5], [4, 3, 2, 1]],
    ['a jump to the middle, then below, then above', [3], [4, 5, 2, 1, 0]],
  ];
  it.each(orders)('ends with the marks of the whole body: %s', (_name, first, rest) => {
    const el = body('');
    const blocksOf = new Map<number, Element[]>();
    const put = (k: number) => {
      const holder = document.createElement('template');
      holder.innerHTML = parts[k];
      const blocks = [...holder.content.children];
      const next = [...blocksOf.keys()].filter((j) => j > k).sort((x, y) => x - y)[0];
      el.insertBefore(holder.content, next === undefined ? null : blocksOf.get(next)![0]);
      blocksOf.set(k, blocks);
      return blocks;
    };
    first.forEach(put);
    const records = list();
    let waiting = new Set(idsOf(applyAnnotationsShown(el, records)));
    expect(records.filter((r) => waiting.has(r.id)).every((r) => r.invalid === undefined)).toBe(true);
    for (const k of rest) waiting = new Set(idsOf(anchorInBlocks(el, put(k), records, waiting)));
    expect(el.innerHTML).toBe(whole());
    expect([...waiting]).toEqual(['e']);
  });

  it('reads blocks put in next to each other as one text, and never across a part still held', () => {
    const el = body('<p>zero</p>');
    const records = [rec('x', 'end of one start of two'), rec('y', 'zero start')];
    const waiting = new Set(idsOf(applyAnnotationsShown(el, records)));
    const holder = document.createElement('template');
    holder.innerHTML = '<p>the end of one</p>\n<p>start of two</p>';
    const added = [...holder.content.children];
    el.append(holder.content);
    // The second block is first in the list: the blocks are read in the document's order.
    expect(idsOf(anchorInBlocks(el, added.reverse(), records, waiting))).toEqual(['y']);
    expect(marks(el).map((m) => m.textContent)).toEqual(['end of one', 'start of two']);
  });
});

describe('blocks in the document\'s order', () => {
  // Blocks b0..b9 of one body, with an element of another parent; each case lists indices.
  const cases: [string, number[], number[]][] = [
    ['in order already', [0, 1, 2, 3], [0, 1, 2, 3]],
    ['reversed', [3, 2, 1, 0], [0, 1, 2, 3]],
    ['two runs apart, interleaved', [8, 1, 9, 2, 7, 3], [1, 2, 3, 7, 8, 9]],
    ['single blocks apart', [9, 0, 5], [0, 5, 9]],
    ['a block listed twice', [4, 3, 4], [3, 4]],
    ['none', [], []],
  ];
  it.each(cases)('%s', (_name, given, expected) => {
    const el = body(Array.from({ length: 10 }, (_, i) => `<p>b${i}</p>`).join('\n'));
    const blocks = [...el.children];
    expect(inDocumentOrder(given.map((i) => blocks[i])).map((b) => b.textContent)).toEqual(expected.map((i) => `b${i}`));
  });

  it('compares only the first blocks of runs, not every block (the engine walks siblings to compare them)', () => {
    const el = body(Array.from({ length: 2000 }, (_, i) => `<p>b${i}</p>`).join(''));
    const blocks = [...el.children];
    // Two runs given shuffled: 1000..1999, then 0..499.
    const given = [...blocks.slice(1000), ...blocks.slice(0, 500)].reverse();
    const compare = vi.spyOn(Node.prototype, 'compareDocumentPosition');
    try {
      const ordered = inDocumentOrder(given);
      expect(ordered).toEqual([...blocks.slice(0, 500), ...blocks.slice(1000)]);
      expect(compare.mock.calls.length).toBeLessThanOrEqual(2);
    } finally {
      compare.mockRestore();
    }
  });

  it('reads no block when no record has a passage', () => {
    const el = body('<p>zero</p>');
    const holder = document.createElement('template');
    holder.innerHTML = '<p>one</p><p>two</p>';
    const added = [...holder.content.children];
    el.append(holder.content);
    const compare = vi.spyOn(Node.prototype, 'compareDocumentPosition');
    try {
      expect(anchorInBlocks(el, added.reverse(), [rec('x', '')], new Set(['x']))).toEqual([]);
      expect(compare).not.toHaveBeenCalled();
    } finally {
      compare.mockRestore();
    }
  });
});
