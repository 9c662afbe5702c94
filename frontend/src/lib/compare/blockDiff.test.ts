// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '$lib/render';
import {
  blocksFromHtml,
  blocksFromText,
  compareBlocks,
  diffStats,
  diffSummary,
  nextDifference,
  type CompareBlock,
  type DiffRow,
} from './blockDiff';

const md = (text: string) => blocksFromHtml(renderMarkdown(text));
const block = (text: string): CompareBlock => ({ tag: 'p', html: `<p>${text}</p>`, text });
const types = (rows: DiffRow[] | null) => rows?.map((r) => r.type);

describe('blocksFromHtml', () => {
  it.each([
    ['a rule compares as the dash text', 'a\n\n---\n\nb', ['p:a', 'hr:———', 'p:b']],
    ['an empty code block is a block', '```\n```', ['pre:']],
    ['a paragraph holding only an image is no block', '![x](a.png)\n\ntext', ['p:text']],
    ['white space collapses', '# A   title\n\none\ntwo', ['h1:A title', 'p:one two']],
  ])('%s', (_name, source, expected) => {
    expect(md(source).map((b) => `${b.tag}:${b.text}`)).toEqual(expected);
  });

  it('skips an empty paragraph and keeps each block as its outer HTML', () => {
    const blocks = blocksFromHtml('<p>  </p><p class="x">hi <b>you</b></p><hr class="y">');
    expect(blocks).toEqual([
      { tag: 'p', html: '<p class="x">hi <b>you</b></p>', text: 'hi you' },
      { tag: 'hr', html: '<hr>', text: '———' },
    ]);
  });

  it('a plain text is one escaped pre block', () => {
    expect(blocksFromText('a <b> & c\n\n d')).toEqual([{ tag: 'pre', html: '<pre>a &lt;b&gt; &amp; c\n\n d</pre>', text: 'a <b> & c d' }]);
  });
});

describe('compareBlocks and diffSummary', () => {
  it('identical lists give only "same" rows', () => {
    const blocks = md('# T\n\none\n\ntwo');
    const { rows, stats } = compareBlocks(blocks, md('# T\n\none\n\ntwo'));
    expect(types(rows)).toEqual(['same', 'same', 'same']);
    expect(rows!.map((r) => [r.leftNo, r.rightNo])).toEqual([[1, 1], [2, 2], [3, 3]]);
    expect(diffSummary(stats)).toBe('两份内容一致');
  });

  it('one paragraph replaced by two is a "mod" and an "add" in one hunk', () => {
    const { rows, stats } = compareBlocks(md('# T\n\nold\n\nend'), md('# T\n\nnew one\n\nnew two\n\nend'));
    expect(types(rows)).toEqual(['same', 'mod', 'add', 'same']);
    expect(rows![2]).toMatchObject({ leftNo: null, rightNo: 3, left: null });
    expect(rows![3]).toMatchObject({ leftNo: 3, rightNo: 4 });
    expect(stats).toEqual({ added: 1, removed: 0, modified: 1, hunks: 1, tooLarge: false });
    expect(diffSummary(stats)).toBe('+2 \u22121 \u00b7 1 处差异');
  });

  it('lone removals and additions each count a hunk', () => {
    const [a, b, c, d] = ['a', 'b', 'c', 'd'].map(block);
    const { rows, stats } = compareBlocks([a, b, c], [a, c, d]);
    expect(types(rows)).toEqual(['same', 'del', 'same', 'add']);
    expect(stats).toEqual({ added: 1, removed: 1, modified: 0, hunks: 2, tooLarge: false });
    expect(diffSummary(stats)).toBe('+1 \u22121 \u00b7 2 处差异');
  });

  it('two plain texts differing in one character give one "mod" row with both whole texts', () => {
    const { rows } = compareBlocks(blocksFromText('line one\nline two'), blocksFromText('line one\nline twO'));
    expect(rows).toHaveLength(1);
    expect(rows![0]).toMatchObject({ type: 'mod', left: { text: 'line one line two' }, right: { text: 'line one line twO' } });
  });

  it('more than 20,000 blocks is too large; 20,000 are compared', () => {
    const many = Array.from({ length: 20001 }, (_, i) => block(`p${i}`));
    const over = compareBlocks(many, [block('x')]);
    expect(over).toEqual({ rows: null, stats: { added: 0, removed: 0, modified: 0, hunks: 0, tooLarge: true } });
    expect(diffSummary(over.stats)).toBe('文件过大，仅显示统计');
    expect(compareBlocks(many.slice(1), many.slice(1)).rows).toHaveLength(20000);
  });

  it.each([
    ['a heading and a paragraph appended', (b: CompareBlock[]) => [...b, block('New heading'), block('New paragraph')], { added: 2, removed: 0, modified: 0, hunks: 1 }],
    ['one block changed in the middle', (b: CompareBlock[]) => b.map((x, i) => (i === 15000 ? block('changed') : x)), { added: 0, removed: 0, modified: 1, hunks: 1 }],
    ['one removed and one inserted 10,000 blocks on', (b: CompareBlock[]) => [...b.slice(0, 10000), ...b.slice(10001, 20000), block('in'), ...b.slice(20000)], { added: 1, removed: 1, modified: 0, hunks: 2 }],
  ])('statistics of a change to 30,000 blocks: %s, counted past the limit', (_name, change, counts) => {
    const blocks = Array.from({ length: 30000 }, (_, i) => block(`p${i}`));
    expect(diffStats(blocks, change(blocks))).toEqual({ ...counts, tooLarge: false });
  });

  it('statistics stay too large when what differs between the common ends is beyond the limit', () => {
    const left = Array.from({ length: 20001 }, (_, i) => block(`l${i}`));
    const right = Array.from({ length: 20001 }, (_, i) => block(`r${i}`));
    expect(diffStats([block('same'), ...left], [block('same'), ...right]).tooLarge).toBe(true);
    expect(diffStats(left.slice(0, 3), right.slice(0, 3))).toEqual(compareBlocks(left.slice(0, 3), right.slice(0, 3)).stats);
  });

  it('every second block of 3,500 changed: each change is its own hunk, nothing gives up', () => {
    const left = Array.from({ length: 3500 }, (_, i) => block(`block ${i}`));
    const right = left.map((b, i) => (i % 2 ? block(`${b.text} changed`) : b));
    const { rows, stats } = compareBlocks(left, right);
    expect(stats).toEqual({ added: 0, removed: 0, modified: 1750, hunks: 1750, tooLarge: false });
    expect(diffSummary(stats)).toBe('+1750 \u22121750 \u00b7 1750 处差异');
    expect(rows!.slice(0, 3).map((r) => [r.type, r.leftNo, r.rightNo])).toEqual([['same', 1, 1], ['mod', 2, 2], ['same', 3, 3]]);
  });

  it('two long unrelated sides give one hunk of changed rows', () => {
    const left = Array.from({ length: 3000 }, (_, i) => block(`l${i}`));
    const right = Array.from({ length: 3000 }, (_, i) => block(`r${i}`));
    expect(compareBlocks(left, right).stats).toEqual({ added: 0, removed: 0, modified: 3000, hunks: 1, tooLarge: false });
  });

  it('an empty summary without statistics', () => {
    expect(diffSummary(null)).toBe('');
  });
});

describe('nextDifference', () => {
  const rows = (['same', 'mod', 'same', 'add', 'same'] as const).map(
    (type): DiffRow => ({ type, leftNo: null, rightNo: null, left: null, right: null }),
  );
  it.each([
    ['from the start forwards', -1, 1, 1],
    ['from the start backwards', -1, -1, -1],
    ['forwards past same rows', 1, 1, 3],
    ['past the last difference', 3, 1, -1],
    ['backwards', 3, -1, 1],
    ['backwards past the first difference', 1, -1, -1],
  ] as const)('%s', (_name, current, direction, expected) => {
    expect(nextDifference(rows, current, direction)).toBe(expected);
  });
  it('no rows: none', () => expect(nextDifference(null, -1, 1)).toBe(-1));
});
