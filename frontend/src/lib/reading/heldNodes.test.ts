// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { BLOCK_ELEMENTS, CUT_ELEMENTS, HeldNodes, LINE_ELEMENTS, LINE_FLOOR, LINE_WORK } from './heldNodes';
import { parseHtml } from './articleParts';

const items = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `<li data-src-start="${from + i}">item ${from + i}</li>\n`).join('');
const rows = (n: number, cells = 1) => Array.from({ length: n }, (_, i) => `<tr>${`<td>r${i}</td>`.repeat(cells)}</tr>\n`).join('');
const elements = (root: ParentNode) => root.querySelectorAll('*').length;
// Blocks of three elements each: a display formula's wrapper and stand-in, and a paragraph.
const formulas = (n: number) => '<div data-block-type="math"><span class="katex-display">a</span></div>\n<p>a</p>\n'.repeat(n);
/** An article in the page holding the start of `html`, and the tail it holds back. */
const cutIntoPage = (html: string) => {
  const article = document.createElement('article');
  document.body.append(article);
  const held = new HeldNodes();
  const content = parseHtml(html);
  expect(held.cutLarge(content, article)).toBe(true);
  article.append(content);
  return { article, held };
};
/** The article, taken out of the page, holds exactly what `html` parses to. */
const expectWhole = (article: Element, html: string) => {
  article.remove();
  const whole = document.createElement('article');
  whole.append(parseHtml(html));
  expect(article.innerHTML).toBe(whole.innerHTML);
};

// Each: HTML of one insertion (top-level blocks), and whether it holds a tail back.
const CASES: [string, string, boolean][] = [
  ['an ordinary list', `<ul>\n${items(100)}</ul>\n<p>after</p>\n`, false],
  ['a block of exactly the limit', `<ul>\n${items(BLOCK_ELEMENTS - 1)}</ul>\n`, false],
  ['a block one element past the limit', `<ul>\n${items(BLOCK_ELEMENTS)}</ul>\n`, true],
  ['a list of 1,500 items and a rule after it', `<ul data-src-start="0">\n${items(1500)}</ul>\n<hr>\n<p>last</p>\n`, true],
  ['an ordered list', `<ol start="3">\n${items(1100)}</ol>\n`, true],
  [
    'a table of 1,000 rows under a wide header, the first rows padded',
    `<p>before</p>\n<div class="table-wrap"><table>\n<thead>\n<tr>${'<th>a</th>'.repeat(90)}</tr>\n</thead>\n<tbody>\n${rows(12, 90)}${rows(1000)}</tbody>\n</table>\n</div>\n<p>after</p>\n`,
    true,
  ],
  ['a paragraph of inline elements past the limit', `<p>${'<em>a</em> '.repeat(1500)}</p>\n<p>next</p>\n`, true],
  ['a list whose late item holds a list past the limit', `<ul>\n${items(1100)}<li>deep<ul>\n${items(1100, 5000)}</ul></li>\n${items(10, 9000)}</ul>\n`, true],
  ['a single row of cells past the limit', `<table><tbody><tr>${'<td>c</td>'.repeat(1500)}</tr></tbody></table>\n`, true],
  ['a big block after small ones', `<p>a</p>\n<p>b</p>\n<ul>\n${items(1100)}</ul>\n<ul>\n${items(1100, 3000)}</ul>\n`, true],
  ['small blocks within the limit in all', formulas(300), false],
  ['small blocks past the limit in all (a formula and a paragraph, over and over)', formulas(600), true],
  ['blocks just under the limit each, many of them', `<ul>\n${items(1000)}</ul>\n`.repeat(3), true],
];

describe('holding the tail of a very large block', () => {
  it.each(CASES)('%s: goes in within the budget each time and ends with the same nodes', (_name, html, cuts) => {
    const whole = document.createElement('article');
    whole.append(parseHtml(html));
    const article = document.createElement('article');
    article.innerHTML = '<p>already in</p>';
    const held = new HeldNodes();
    const content = parseHtml(html);
    expect(held.cutLarge(content, article)).toBe(cuts);
    const first = elements(content);
    article.append(content);
    if (!cuts) {
      expect(held.pending).toBe(false);
      expect(article.innerHTML).toBe('<p>already in</p>' + whole.innerHTML);
      return;
    }
    // The first insertion: the first elements in document order, whatever blocks hold them.
    expect(first).toBe(CUT_ELEMENTS);
    for (let budget = 100, guard = 0; held.pending; budget = budget === 100 ? 700 : 100) {
      const before = elements(article);
      const spent = held.putBack(budget);
      expect(spent).toBeGreaterThan(0);
      // Into lines, a fixed number whatever the budget.
      expect(spent).toBeLessThanOrEqual(Math.max(budget, LINE_ELEMENTS));
      expect(elements(article) - before).toBe(spent);
      expect(++guard).toBeLessThan(1000);
    }
    expect(article.innerHTML).toBe('<p>already in</p>' + whole.innerHTML);
  });

  it('puts a tail back before the node it was held before (a part between held parts)', () => {
    const article = document.createElement('article');
    article.innerHTML = '<p>top</p><div class="held-gap"></div><p>bottom</p>';
    const gap = article.children[1];
    const held = new HeldNodes();
    const html = `<ul>\n${items(1500)}</ul>\n<p>after the list</p>\n`;
    const content = parseHtml(html);
    held.cutLarge(content, article, gap);
    article.insertBefore(content, gap);
    while (held.pending) held.putBack(500);
    const whole = parseHtml(html);
    const expected = document.createElement('article');
    expected.innerHTML = '<p>top</p>';
    expected.append(whole);
    expected.insertAdjacentHTML('beforeend', '<div class="held-gap"></div><p>bottom</p>');
    expect(article.innerHTML).toBe(expected.innerHTML);
  });

  // Each: elements in one insertion, the budget of elements kept, how many go in at first.
  it.each([
    [3000, 1000, 1000],
    [3000, 1600, 1600],
    [1500, 1600, 1500],
    [1500, 100, 100],
    [999, 100, 999],
  ])('content of %i elements with %i kept: %i go in at first, and the rest follows in order', (n, keep, expected) => {
    const html = formulas(n / 3);
    const article = document.createElement('article');
    const held = new HeldNodes();
    const content = parseHtml(html);
    expect(held.cutLarge(content, article, null, keep)).toBe(expected < n);
    article.append(content);
    expect(elements(article)).toBe(expected);
    held.putBack(Infinity);
    const whole = document.createElement('article');
    whole.append(parseHtml(html));
    expect(article.innerHTML).toBe(whole.innerHTML);
  });

  it('puts everything back at once when asked for all of it, and holds nothing after a clear', () => {
    const article = document.createElement('article');
    const held = new HeldNodes();
    const content = parseHtml(`<ul>\n${items(2000)}</ul>\n`);
    held.cutLarge(content, article);
    article.append(content);
    held.putBack(Infinity);
    expect(held.pending).toBe(false);
    expect(article.querySelectorAll('li')).toHaveLength(2000);
    const again = parseHtml(`<ul>\n${items(2000)}</ul>\n`);
    held.cutLarge(again, article);
    held.clear();
    expect(held.pending).toBe(false);
  });

  it.each(CASES)('%s, each block cut in place: the blocks stay, each keeps its first elements, and it ends with the same nodes', (_name, html, cuts) => {
    const whole = document.createElement('article');
    whole.append(parseHtml(html));
    const article = document.createElement('article');
    article.append(parseHtml(html));
    const blocks = [...article.childNodes];
    const size = (b: Node) => (b.nodeType === 1 ? elements(b as Element) + 1 : 0);
    const large = blocks.filter((b) => size(b) > BLOCK_ELEMENTS).length;
    const small = blocks.reduce((sum, b) => sum + (size(b) > BLOCK_ELEMENTS ? 0 : size(b)), 0);
    const held = new HeldNodes();
    const taken = held.cutEach(blocks);
    // Only a block past the limit on its own is cut in place.
    expect(taken.length > 0).toBe(large > 0);
    expect(held.pending).toBe(large > 0);
    // The blocks themselves stay; what was held is no longer under them.
    expect([...article.childNodes]).toEqual(blocks);
    expect(elements(article)).toBe(small + large * CUT_ELEMENTS);
    for (const node of taken) expect(article.contains(node)).toBe(false);
    // The first block's tail goes back first.
    if (large === 2) {
      const lists = article.querySelectorAll('ul');
      const [first, second] = [lists[0].children.length, lists[1].children.length];
      held.putBack(1);
      expect([lists[0].children.length, lists[1].children.length]).toEqual([first + 1, second]);
    }
    while (held.pending) expect(held.putBack(300)).toBeLessThanOrEqual(Math.max(300, LINE_ELEMENTS));
    expect(article.innerHTML).toBe(whole.innerHTML);
  });

  // Each: the HTML of one insertion, and the text of the node put back in its own place at
  // the start of the lines that the held tail goes back into (null: the tail goes back into
  // blocks, and nothing else moves).
  it.each([
    ['a paragraph of struck letters', `<p>${'<del>a</del>b'.repeat(1500)}</p>\n<p>next</p>\n`, 'a'],
    ['a paragraph cut inside its emphasis', `<p>\n  lead <em>${'<code>c</code> '.repeat(1500)}</em> end</p>\n`, '\n  lead '],
    ['a paragraph that begins with an image', `<p><img src="x.png">${'<a href="#u">u</a> '.repeat(1500)}</p>\n`, ''],
    ['a list of items', `<ul>\n${items(1500)}</ul>\n`, null],
    ['a table of rows', `<table><tbody>\n${rows(1500)}</tbody></table>\n`, null],
    ['many small blocks', formulas(600), null],
  ])('%s: the first put-back into lines, and one of everything, has them laid out from their start; the others move nothing', (_name, html, start) => {
    const { article, held } = cutIntoPage(html);
    const observer = new MutationObserver(() => {});
    observer.observe(article, { childList: true, subtree: true });
    const moved = () => {
      const records = observer.takeRecords();
      const removed = records.flatMap((record) => [...record.removedNodes]);
      if (removed.length > 0) {
        // The same node taken out and put back where it was, before anything else goes in.
        expect(removed).toHaveLength(1);
        expect(records[1].addedNodes[0]).toBe(removed[0]);
        expect(records[1].nextSibling).toBe(records[0].nextSibling);
      }
      return removed.map((node) => node.textContent);
    };
    const relaid = start === null ? [] : [start];
    held.putBack(200);
    expect(moved()).toEqual(relaid);
    for (let step = 0; step < 3; step++) {
      held.putBack(200);
      expect(moved()).toEqual([]);
    }
    expect(held.pending).toBe(true);
    held.putBack(Infinity);
    expect(moved()).toEqual(relaid);
    observer.disconnect();
    expectWhole(article, html);
  });

  // Each: the HTML of one insertion, and whether its tail goes into lines (a paragraph's inline
  // elements: the first put-back adds a fixed number, each later one fewer, the more the lines
  // hold) or into blocks (by the budget).
  it.each([
    ['a paragraph of emphasised letters', true, `<p>${'<em>a</em>a'.repeat(4000)}</p>\n<p>next</p>\n`],
    ['a paragraph cut inside a link', true, `<p>lead <a href="#u">${'<code>c</code> '.repeat(3000)}</a> end</p>\n`],
    ['a paragraph of 9,000 struck letters', true, `<p>${'<del>a</del>b'.repeat(9000)}</p>\n`],
    ['a list of items', false, `<ul>\n${items(4000)}</ul>\n`],
    ['a table of rows', false, `<table><tbody>\n${rows(2000)}</tbody></table>\n`],
  ])('%s (into lines: %s): put-backs of 100 and of 2,000 elements stay within their bound, and all of it goes in when unbounded', (_name, lines, html) => {
    const { article, held } = cutIntoPage(html);
    const block = article.querySelector(lines ? 'p' : 'ul, table')!;
    let floor = false;
    // What the block holds, counted once and then by what each put-back answers it added (the
    // last may add blocks after it too).
    let holds = elements(block);
    for (let guard = 0, budget = 100; held.pending; guard++, budget = budget === 100 ? 2000 : 100) {
      const spent = held.putBack(budget);
      const bound = !lines ? budget : guard === 0 ? LINE_ELEMENTS : Math.max(LINE_FLOOR, Math.floor(LINE_WORK / (holds + 1)));
      floor ||= lines && guard > 0 && bound === LINE_FLOOR;
      expect(spent).toBeLessThanOrEqual(bound);
      // Short of it only at the end, or where a node larger than what is left waits.
      if (held.pending) expect(spent).toBeGreaterThan(bound - 8);
      holds += spent;
      expect(guard).toBeLessThan(5000);
    }
    expect(holds).toBe(elements(article) - 1);
    // The longest lines reach the fewest a put-back adds.
    expect(floor).toBe(elements(block) > LINE_WORK / LINE_FLOOR);
    expectWhole(article, html);
    const again = cutIntoPage(html);
    again.held.putBack(Infinity);
    expect(again.held.pending).toBe(false);
    expectWhole(again.article, html);
  });
});
