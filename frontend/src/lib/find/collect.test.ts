// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { buildFindRegex, listMatches } from './engine';
import { FindState, SKIPPED, type FindDeps, type FindTab } from './find.svelte';
import { paintedSpan } from './paint';
import { buildTextMap, buildTextMapSteps, FIND_STEP_CHARS, findInMap, findInMapSteps, HeldTextIndexes, MAP_STEP_NODES, matchOrder, TextMapCache } from './textMap';
import { blockForLine } from './folderSearch.svelte';
import { addCopyButtons } from '$lib/reading/copyButtons';

const literal = (query: string, caseSensitive = false) => buildFindRegex(query, { useRegex: false, caseSensitive })!;

function article(html: string) {
  const root = document.createElement('article');
  root.innerHTML = html;
  return root;
}

/** Each hit as [the tag holding it, the text it covers]. */
function found(root: Element, regex: RegExp, asLiteral: boolean) {
  const map = buildTextMap(root, SKIPPED);
  return findInMap(map, regex, asLiteral).map((h) => [map.nodes[h.node].parentElement?.tagName, map.nodes[h.node].data.slice(h.start, h.end)]);
}

describe('finding in the text map', () => {
  it('maps the text to its non-empty, searched nodes', () => {
    const root = article('<p>ab<b>c</b></p><span class="katex"><i>x</i>y</span><p></p><p>de</p>');
    root.querySelector('p:nth-child(3)')!.append(document.createTextNode(''));
    const map = buildTextMap(root, SKIPPED);
    expect([map.text, map.starts, map.ends, map.nodes.map((n) => n.data)]).toEqual(['abcxyde', [0, 2, 5], [2, 3, 7], ['ab', 'c', 'de']]);
  });

  it.each([
    ['a match never spans two nodes', '<p>ab</p><p>cd</p>', 'bc', []],
    ['after a match crossing into the next node, the next node is searched from its start', '<p>a</p><p>aa</p>', 'aa', [['P', 'aa']]],
    ['a match ending at a node end is kept', '<p>xaa</p><p>a</p>', 'aa', [['P', 'aa']]],
    ['matches do not overlap', '<p>aaaa</p>', 'aa', [['P', 'aa'], ['P', 'aa']]],
    ['letter case is ignored', '<h1>Word</h1><p>WORD</p>', 'word', [['H1', 'Word'], ['P', 'WORD']]],
    ['a word split by bold is not found', '<p>a wo<b>rd</b> split</p>', 'word', []],
    [
      'formulas, diagrams, scripts and styles are not searched',
      '<p>word</p><span class="katex">word</span><span class="katex-display"><span class="katex">word</span></span>' +
        '<div class="mermaid-wrap"><p>word</p></div><div class="drawio-canvas">word</div><script>word</script><style>.word{}</style><p>word</p>',
      'word',
      [['P', 'word'], ['P', 'word']],
    ],
    [
      "the reading view's controls inside the article are not searched",
      '<pre><code>word</code><button class="copy-btn">word</button></pre><div class="mermaid-toolbar"><button>word</button></div>' +
        '<div class="drawio-toolbar">word</div><p>word<span class="inline-bar">word</span></p><div class="tbl-bar"><button>word</button></div>',
      'word',
      [['CODE', 'word'], ['P', 'word']],
    ],
    ["a copy button's label is not found, the code's own text is", '<pre><code>复制</code><button class="copy-btn">复制</button></pre><pre><code>x</code><button class="copy-btn">复制</button></pre>', '复制', [['CODE', '复制']]],
    ['a match running into a formula is not found', '<p>wo<span class="katex">rd</span></p>', 'word', []],
    [
      'skipped elements holding several nodes, and nested ones, are skipped whole',
      '<span class="katex"><i>wo</i>rd word</span><div class="mermaid-wrap"><span class="katex">x</span><p>word</p></div><p>a word</p><span class="katex">word</span>',
      'word',
      [['P', 'word']],
    ],
  ])('%s', (_name, html, query, hits) => {
    expect(found(article(html), literal(query), true)).toEqual(hits);
  });

  /** Every match as [node, start, end], one pass per text node, testing each node's ancestors. */
  function perNode(root: Element, regex: RegExp) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const hits: [Node, number, number][] = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.parentElement?.closest(SKIPPED)) continue;
      for (const m of listMatches((node as Text).data, regex)) if (m.end > m.start) hits.push([node, m.start, m.end]);
    }
    return hits;
  }

  it('finds exactly what a pass per node finds, in one pass for text and per node for expressions', () => {
    // Small random articles over two letters in two cases, where matches often reach node edges.
    let seed = 7;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    for (let round = 0; round < 300; round++) {
      const parts: string[] = [];
      for (let n = random(6) + 1; n > 0; n--) {
        const text = Array.from({ length: random(5) }, () => 'aAb'[random(3)]).join('');
        parts.push(random(3) === 0 ? `<b>${text}</b>` : random(4) === 0 ? `<span class="katex">${text}</span>` : text);
      }
      const root = article(`<p>${parts.join('')}</p>`);
      const map = buildTextMap(root, SKIPPED);
      const patterns = ['a', 'aa', 'ab', 'aba', 'bb'].flatMap((query) => [literal(query), literal(query, true)]);
      for (const [regex, asLiteral] of [...patterns.map((r) => [r, true] as const), [/a+|^b|b$/g, false] as const]) {
        const hits = findInMap(map, regex, asLiteral).map((h): [Node, number, number] => [map.nodes[h.node], h.start, h.end]);
        expect(hits, `${root.innerHTML} ${regex}`).toEqual(perNode(root, regex));
      }
    }
  });

  it('finds in held parts exactly what it finds once they are in, in order after the shown ones', () => {
    let seed = 11;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    const word = () => Array.from({ length: random(5) }, () => 'aAb'[random(3)]).join('');
    for (let round = 0; round < 200; round++) {
      // Whole top-level blocks, some with bold, formulas or a code block (which gets a copy button).
      const blocks = Array.from({ length: random(6) + 1 }, () => {
        const kind = random(4);
        if (kind === 0) return `<pre><code>${word()}</code></pre>`;
        const inner = [word(), random(2) ? `<b>${word()}</b>` : `<span class="katex">${word()}</span>`, word()].join('');
        return kind === 1 ? `<h2>${inner}</h2>` : `<p>${inner}</p>`;
      });
      const shown = random(blocks.length + 1);
      const ready = (content: ParentNode) => addCopyButtons(content, async () => {});
      const root = article(blocks.slice(0, shown).join(''));
      ready(root);
      const whole = article(blocks.join(''));
      ready(whole);
      const indexes = new HeldTextIndexes(SKIPPED, ready);
      const held = blocks.slice(shown);
      const map = buildTextMap(root, SKIPPED);
      const wholeMap = buildTextMap(whole, SKIPPED);
      // Each held part's nodes follow the shown ones in the whole article's map.
      const firstNode = held.map((_, part) => map.nodes.length + held.slice(0, part).reduce((n, html) => n + indexes.get(html).starts.length, 0));
      for (const [regex, asLiteral] of [[literal('ab'), true], [literal('a', true), true], [literal('复制'), true], [/a+|^b|b$/g, false]] as const) {
        const hits = [
          ...findInMap(map, regex, asLiteral).map((h) => [h.node, h.start, h.end]),
          ...indexes.find(held, regex, asLiteral).map((h) => [firstNode[h.part] + h.node, h.start, h.end]),
        ];
        expect(hits, `${blocks.join('')} ${shown} ${regex}`).toEqual(findInMap(wholeMap, regex, asLiteral).map((h) => [h.node, h.start, h.end]));
      }
    }
  });

  it('finds in held parts as the list changes: parts going in, a part changed, parts without text', () => {
    const indexes = new HeldTextIndexes(SKIPPED);
    const perPart = (parts: string[], regex: RegExp) =>
      parts.flatMap((html, part) => findInMap(new HeldTextIndexes(SKIPPED).get(html), regex, true).map((h) => ({ part, ...h })));
    const regex = literal('ab');
    const lists = [
      ['<p>ab x</p>', '<p>a</p><p>b ab</p>', '<hr>', '<p><span class="katex">ab</span>ab</p>'],
      // The first part went in: the part indexes count from the new first part.
      ['<p>a</p><p>b ab</p>', '<hr>', '<p><span class="katex">ab</span>ab</p>'],
      // A part changed in place (the list has the same length).
      ['<p>a</p><p>b ab</p>', '<hr>', '<p>ab ab</p>'],
      ['<hr>', '<p>ab ab</p>'],
      [],
    ];
    for (const parts of lists) expect(indexes.find(parts, regex, true), parts.join('')).toEqual(perPart(parts, regex));
    // A match never joins the end of one part's text with the start of the next.
    expect(indexes.find(['<p>xa</p>', '<p>b</p>'], regex, true)).toEqual([]);
  });

  it('a search after held parts went in reads the last search\'s matches, parsing nothing again', () => {
    // A bound that keeps no index: any search that does not reuse parses every part again.
    let parsed = 0;
    const indexes = new HeldTextIndexes(SKIPPED, () => void parsed++, 1);
    const fresh = (parts: string[], regex: RegExp) =>
      parts.flatMap((html, part) => findInMap(new HeldTextIndexes(SKIPPED).get(html), regex, true).map((h) => ({ part, ...h })));
    const [a, b, c, d] = ['<p>ab x ab</p>', '<p>none</p>', '<p>x</p><p>ab</p>', '<p>ab <span class="katex">ab</span></p>'];
    const ab = literal('ab');
    const cases: [string, string[], RegExp, number][] = [
      ['the first search parses each part', [a, b, c, d, a], ab, 5],
      ['the same list again', [a, b, c, d, a], ab, 0],
      ['a part in the middle went in', [a, b, d, a], ab, 0],
      ['the first and the last went in', [b, d], ab, 0],
      ['another pattern searches again', [b, d], literal('x'), 2],
      ['back to the first pattern over the same list: its joined text is kept', [b, d], ab, 0],
      ['a part changed in place', [b, c], ab, 2],
      ['a part that was not held before', [a, b, c], ab, 3],
      ['one of two equal parts went in', [b, c], ab, 0],
      ['every part went in', [], ab, 0],
    ];
    for (const [name, parts, regex, parses] of cases) {
      parsed = 0;
      expect(indexes.find(parts, regex, true), name).toEqual(fresh(parts, regex));
      expect(parsed, name).toBe(parses);
    }
    // Step by step too: a reused search ends at its first step.
    indexes.find([a, b, c, a], ab, true);
    parsed = 0;
    const steps = indexes.findInSteps([b, c, a], ab, true);
    const first = steps.next();
    expect(first.done).toBe(true);
    expect(first.value).toEqual(fresh([b, c, a], ab));
    expect(parsed).toBe(0);
  });

  it('a pass over a long text in steps finds what the pass in one piece finds, literal or not', () => {
    // Nodes of some thousand characters with matches at their edges and across two of them.
    const nodes = Array.from({ length: 200 }, (_, i) => `ab${'x'.repeat(700 + (i % 7) * 150)}a${i % 3 === 0 ? '' : 'b'}`);
    const starts: number[] = [];
    const ends: number[] = [];
    let text = '';
    for (const node of nodes) {
      starts.push(text.length);
      text += node;
      ends.push(text.length);
    }
    const map = { text, starts, ends };
    expect(text.length).toBeGreaterThan(3 * FIND_STEP_CHARS);
    for (const [regex, asLiteral] of [[literal('ab'), true], [literal('aba'), true], [/b$/g, false], [/x+a/g, false]] as [RegExp, boolean][]) {
      const steps = findInMapSteps(map, regex, asLiteral);
      let count = 0;
      let next = steps.next();
      for (; !next.done; next = steps.next()) count++;
      expect(count, String(regex)).toBeGreaterThanOrEqual(2);
      expect(next.value, String(regex)).toEqual(findInMap(map, regex, asLiteral));
      expect(next.value.length, String(regex)).toBe(regex.source === 'ab' ? 200 + 133 : regex.source === 'aba' ? 0 : regex.source === 'b$' ? 133 : 200);
    }
    // Held parts joined: searched a slice per step, the same matches as the passes per part.
    const indexes = new HeldTextIndexes(SKIPPED);
    const parts = nodes.map((node) => `<p>${node}</p>`);
    indexes.join(parts);
    const joined = indexes.findInSteps(parts, literal('ab'), true);
    let next = joined.next();
    let steps = 0;
    for (; !next.done; next = joined.next()) steps++;
    expect(steps).toBeGreaterThanOrEqual(2);
    expect(next.value).toEqual(parts.flatMap((html, part) => findInMap(new HeldTextIndexes(SKIPPED).get(html), literal('ab'), true).map((h) => ({ part, ...h }))));
  });

  it('keeps the indexes of held parts within a bound in bytes, the least recently used going first', () => {
    // Each part weighs 70 bytes (a 17-unit key, a 10-unit text and one node's two offsets): ten fit.
    let parsed = 0;
    const indexes = new HeldTextIndexes(SKIPPED, () => void parsed++, 700);
    const part = (i: number) => `<p>part ${i} ab</p>`;
    const parses = (i: number) => {
      const before = parsed;
      indexes.get(part(i));
      return parsed - before;
    };
    for (let i = 10; i < 20; i++) parses(i);
    expect([parses(10), parses(20), parses(10), parses(11), parses(19)]).toEqual([0, 1, 0, 1, 0]);
    // A list of parts heavier than the bound is still searched whole.
    const parts = Array.from({ length: 40 }, (_, i) => part(i + 30));
    const regex = literal('ab');
    const hits = indexes.find(parts, regex, true);
    expect(hits).toEqual(parts.map((_, i) => ({ part: i, node: 0, start: 8, end: 10 })));
  });

  it('runs an expression per node: anchors hold at each node, empty matches are skipped', () => {
    const root = article('<p>ab</p><p>ac</p>');
    expect(found(root, /^a./g, false)).toEqual([['P', 'ab'], ['P', 'ac']]);
    expect(found(root, /x*/g, false)).toEqual([]);
    expect(found(article('<p>ab</p>'), /b/, true)).toEqual([]);
  });
});

describe('the text map cache', () => {
  const flush = () => new Promise((resolve) => setTimeout(resolve));

  it('keeps the map until the text changes; typeset formulas and comments keep it', async () => {
    const root = article('<p>one <span class="katex" data-formula="inline">x</span></p><p>two</p>');
    const cache = new TextMapCache(SKIPPED);
    const first = cache.get(root);
    expect(cache.get(root)).toBe(first);

    // A formula typeset in place of its stand-in, a change inside it, a comment.
    const formula = root.querySelector('.katex')!;
    const typeset = document.createElement('span');
    typeset.className = 'katex';
    typeset.innerHTML = '<span><span>x</span></span>';
    formula.replaceWith(typeset);
    typeset.querySelector('span span')!.textContent = 'y';
    root.append(document.createComment('note'));
    await flush();
    expect(cache.get(root)).toBe(first);

    // Changes seen before the observer reports them: the map is built again at once.
    const cases: [string, () => void, string][] = [
      ['text edited', () => ((root.querySelector('p:nth-child(2)')!.firstChild as Text).data = 'three'), 'one ythree'],
      ['a block added', () => root.append(Object.assign(document.createElement('p'), { textContent: 'four' })), 'one ythreefour'],
      ['a mark wrapping text', () => root.querySelector('p:nth-child(2)')!.replaceChildren(Object.assign(document.createElement('mark'), { textContent: 'three' })), 'one ythreefour'],
    ];
    let previous = first;
    for (const [name, change, text] of cases) {
      change();
      const map = cache.get(root);
      expect(map, name).not.toBe(previous);
      expect(map.text, name).toBe(text);
      previous = map;
    }
    // The same change reported by the observer drops the map; another article gets its own.
    const kept = cache.get(root);
    root.append('five');
    await flush();
    expect(cache.holds(kept)).toBe(false);
    const other = article('<p>other</p>');
    expect(cache.get(other).text).toBe('other');
    expect(cache.holds(cache.get(root))).toBe(true);
  });

  /** An article of `blocks` paragraphs, each a bold word, a formula and a word: three text nodes a block, one skipped. */
  const large = (blocks: number) =>
    article(Array.from({ length: blocks }, (_, i) => `<p><b>w${i}</b> <span class="katex">x</span> end</p>`).join(''));
  /** Runs steps to their end; how many times they stopped, and their value. */
  const stepsOf = <T,>(steps: Generator<void, T>): [number, T] => {
    let stops = 0;
    let next = steps.next();
    for (; !next.done; next = steps.next()) stops++;
    return [stops, next.value];
  };

  it('builds a large map in steps that each walk a bounded number of nodes, equal to the map built at once', () => {
    for (const blocks of [1, MAP_STEP_NODES / 4, MAP_STEP_NODES]) {
      const root = large(blocks);
      const [stops, map] = stepsOf(buildTextMapSteps(root, SKIPPED));
      const whole = buildTextMap(root, SKIPPED);
      expect([map.text, map.starts, map.ends, map.nodes], `${blocks}`).toEqual([whole.text, whole.starts, whole.ends, whole.nodes]);
      // Five nodes walked a block (the formula found, then four text nodes, its own met and
      // jumped over): a stop per MAP_STEP_NODES of them.
      expect(stops, `${blocks}`).toBe(Math.floor((blocks * 5) / MAP_STEP_NODES));
    }
  });

  it('keeps a map built in steps only when the article did not change meanwhile, and a map asked for at once finishes those steps', () => {
    const root = large(MAP_STEP_NODES);
    const cache = new TextMapCache(SKIPPED);
    // A block added between two steps: the steps begin again and end with the article as it is.
    const steps = cache.getInSteps(root);
    steps.next();
    root.append(Object.assign(document.createElement('p'), { textContent: 'added' }));
    const [, map] = stepsOf(steps);
    expect(map.text.endsWith('added')).toBe(true);
    expect(cache.get(root)).toBe(map);

    // Asked for at once while steps are under way (a key typed while the panel prepares): the
    // same steps end, and what is left of them ends at once.
    root.lastElementChild!.remove();
    const preparing = cache.getInSteps(root);
    preparing.next();
    const now = cache.get(root);
    expect(now.text.endsWith('end')).toBe(true);
    expect(preparing.next().done).toBe(true);
    expect(cache.get(root)).toBe(now);
  });
});

describe('matchOrder', () => {
  // Two shown paragraphs with two matches each; spacers stand for held parts 0 (before both),
  // 1 (between them); part 2 stands after everything shown (no node).
  function shown() {
    const root = article('<div class="held0"></div><p>x x</p><div class="held1"></div><p>x x</p>');
    const map = buildTextMap(root, SKIPPED);
    const hits = findInMap(map, literal('x'), true);
    const places = [root.querySelector('.held0'), root.querySelector('.held1'), null];
    return { map, hits, places };
  }
  const held = (...parts: number[]) => parts.map((part) => ({ part, node: 0, start: 0, end: 1 }));

  it.each([
    ['no held matches', [], [0, 1, 2, 3]],
    ['held before everything', [0, 0], [-1, -2, 0, 1, 2, 3]],
    ['held between the paragraphs', [1], [0, 1, -1, 2, 3]],
    ['held after everything', [2, 2], [0, 1, 2, 3, -1, -2]],
    ['held in every place', [0, 1, 1, 2], [-1, 0, 1, -2, -3, 2, 3, -4]],
  ])('%s', (_case, parts, expected) => {
    const { map, hits, places } = shown();
    expect(hits).toHaveLength(4);
    expect(matchOrder(hits, map.nodes, held(...parts), places)).toEqual(expected);
  });

  it('puts held matches in order when nothing is shown', () => {
    expect(matchOrder([], [], held(0, 2), [null, null, null])).toEqual([-1, -2]);
  });
});

describe('paintedSpan', () => {
  /** Paragraphs of 100 px each holding one match, in a scroller showing 500 px from `top`. */
  function laidOut(n: number, top: number) {
    const scroller = document.createElement('div');
    scroller.style.overflowY = 'auto';
    const article = document.createElement('article');
    scroller.append(article);
    document.body.append(scroller);
    scroller.getBoundingClientRect = () => ({ top: 0, bottom: 500, height: 500 }) as DOMRect;
    for (let i = 0; i < n; i++) {
      const p = document.createElement('p');
      p.textContent = `match ${i}`;
      p.getBoundingClientRect = () => ({ top: i * 100 - top, bottom: (i + 1) * 100 - top, height: 100 }) as DOMRect;
      article.append(p);
    }
    const paragraphs = [...article.children];
    return { article, holderOf: (i: number) => paragraphs[i] };
  }

  it.each([
    [0, [0, 11]], // visible 0..500, one screen below: up to 1000 (a box touching the edge counts)
    [2000, [14, 31]], // visible 2000..2500: from 1500 to 3000
    [9600, [90, 100]], // near the end
  ])('scrolled to %i px: %j', (top, span) => {
    const { article, holderOf } = laidOut(100, top);
    expect(paintedSpan(100, holderOf, article)).toEqual(span);
  });

  it('paints every match when the area has no size', () => {
    const { article, holderOf } = laidOut(5, 0);
    (article.parentElement as HTMLElement).getBoundingClientRect = () => ({ top: 0, bottom: 0, height: 0 }) as DOMRect;
    expect(paintedSpan(5, holderOf, article)).toEqual([0, 5]);
  });
});

describe('blockForLine', () => {
  it('takes the block starting at the line, else the last one before it', () => {
    const root = document.createElement('article');
    root.innerHTML = '<h1 data-src-start="0"></h1><p data-src-start="2" id="p2"></p><ul data-src-start="5" id="ul"><li data-src-start="6" id="li"></li></ul>';
    expect(blockForLine(root, 0)?.tagName).toBe('H1');
    expect(blockForLine(root, 3)?.id).toBe('p2');
    expect(blockForLine(root, 9)?.id).toBe('li');
    root.innerHTML = '<p data-src-start="4"></p>';
    expect(blockForLine(root, 1)).toBeNull();
  });
});

/** A find panel over `root` (put in the page), with `deps` added. */
function findIn(root: HTMLElement, deps: Partial<FindDeps<FindTab>> = {}) {
  document.body.append(root);
  Element.prototype.scrollIntoView ??= () => {};
  const tab = { id: 1, kind: 'md', source: '', dirty: false, html: '' };
  return new FindState({
    activeTab: () => tab,
    tabById: () => tab,
    articleOf: () => root,
    showError: () => {},
    readText: () => '',
    writeText: async () => {},
    ...deps,
  });
}

describe('moving between matches after the article changed', () => {
  it('collects the matches again before moving, so no offset points past its node', () => {
    const root = article('<p>apple apple apple</p>');
    const find = findIn(root);
    find.query = 'apple';
    find.refreshFind(false);
    find.findNext();
    find.findNext();
    expect(find.countText).toBe('3 / 3');
    // An annotation mark takes the paragraph's text apart without a new render.
    root.querySelector('p')!.innerHTML = 'apple <mark>x</mark>';
    find.findPrevious();
    expect(find.countText).toBe('1 / 1');
    root.remove();
  });
});

describe('finding in an article that holds back its rest', () => {
  it('counts the held parts without putting them in; a match in one puts in that part alone and shows that match', () => {
    const blocks = ['<p>apple one</p>', '<pre><code>apple()</code></pre>', '<p>no fruit</p>', '<p>apple <b>apple</b></p>', '<p>last apple</p>'];
    const root = article(blocks[0]);
    // Each held part waits behind a marker at its place, as the page's spacers stand in for them.
    const held = blocks.slice(1).map((html) => ({ html, slot: root.appendChild(document.createComment('held')) }));
    const revealed: string[] = [];
    const find = findIn(root, {
      heldParts: () => held.map((part) => part.html),
      heldPlaces: () => held.map((part) => part.slot),
      revealHeld: (_article, k) => {
        const [part] = held.splice(k, 1);
        if (!part) return null;
        const content = article(part.html);
        addCopyButtons(content, async () => {});
        const nodes = [...content.children];
        part.slot.replaceWith(...content.childNodes);
        revealed.push(part.html);
        return nodes;
      },
      prepareHeld: (content) => addCopyButtons(content, async () => {}),
    });
    // The current match's holder is scrolled into view.
    let holder: Element | null = null;
    const scroll = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) {
      holder = this;
    };
    find.query = 'apple';
    find.refreshFind(false);
    expect([find.countText, held.length]).toEqual(['1 / 5', 4]);
    // A held code block's copy button (added as the part is readied) is not the document's
    // text: nothing is found and the part stays held.
    find.query = '复制';
    find.refreshFind(false);
    expect([find.countText, held.length, root.querySelector('button')]).toEqual(['无结果', 4, null]);

    find.query = 'apple';
    find.refreshFind(false);
    // Backwards from the first match wraps to the last one, in the last part: only it goes in.
    find.findPrevious();
    expect([find.countText, held.length, revealed.at(-1), holder!.textContent]).toEqual(['5 / 5', 3, blocks[4], 'last apple']);
    // The second match of a part held between: that part goes in, and the match shown is its
    // second (the bold one), not its first.
    find.findPrevious();
    expect([find.countText, held.length, revealed.at(-1), holder!.tagName]).toEqual(['4 / 5', 2, blocks[3], 'B']);
    find.findPrevious();
    expect([find.countText, holder!.textContent]).toEqual(['3 / 5', 'apple apple']);
    find.findNext();
    find.findNext();
    find.findNext();
    expect([find.countText, holder!.textContent]).toEqual(['1 / 5', 'apple one']);
    Element.prototype.scrollIntoView = scroll;
    root.remove();
  });
});

describe('a typed query in an article that holds back its rest', () => {
  /** A panel over one shown paragraph and `held` parts, its count's later steps run by hand. */
  function typing(held: string[], keySliceMs = 0) {
    const root = article('<p>apple pie</p>');
    const steps: { step: () => void; afterFrame: boolean }[] = [];
    const parsed: string[] = [];
    const find = findIn(root, {
      heldParts: () => held,
      later: (step, afterFrame) => void steps.push({ step, afterFrame }),
      prepareHeld: (content) => void parsed.push(content.textContent ?? ''),
      keySliceMs,
    });
    const type = (query: string) => {
      find.query = query;
      find.typed();
    };
    const runSteps = () => {
      for (let next = steps.shift(); next; next = steps.shift()) next.step();
    };
    return { root, find, steps, parsed, type, runSteps };
  }

  it('searches what is shown at once; the count over the held parts follows after the frame, then the match', () => {
    const t = typing(['<p>apple one</p>', '<p>no fruit</p>', '<p>crab apple</p>']);
    t.find.query = 'pie';
    t.find.refreshFind(false);
    expect(t.find.countText).toBe('1 / 1');
    t.parsed.length = 0;
    t.type('apple');
    // The key parsed no held part and left the count as it was; its first step waits for the frame.
    expect([t.find.countText, t.parsed, t.steps.map((s) => s.afterFrame)]).toEqual(['1 / 1', [], [true]]);
    t.runSteps();
    expect(t.find.countText).toBe('1 / 3');
    t.root.remove();
  });

  it('a newer key ends the count of the older query; a step between matches finishes a count first', () => {
    const t = typing(['<p>apple one</p>', '<p>crab apple</p>', '<p>pineapple</p>']);
    t.type('pi');
    t.type('apple');
    // The older query's step ends without counting ("pi" has two matches).
    t.steps.shift()!.step();
    expect(t.find.countText).not.toBe('1 / 2');
    t.runSteps();
    expect(t.find.countText).toBe('1 / 4');
    t.type('crab');
    expect(t.find.countText).toBe('1 / 4');
    // Stepping does not wait for the count's steps: it counts, then moves.
    t.find.findNext();
    expect(t.find.countText).toBe('1 / 1');
    t.runSteps();
    expect(t.find.countText).toBe('1 / 1');
    t.type('apple pie');
    t.runSteps();
    expect(t.find.countText).toBe('1 / 1');
    t.root.remove();
  });

  it('a count that fits in a slice ends in the key\'s own task; one that does not follows after the frame', () => {
    const t = typing(['<p>apple one</p>', '<p>no fruit</p>', '<p>crab apple</p>'], 1000);
    t.type('apple');
    expect([t.find.countText, t.steps]).toEqual(['1 / 3', []]);
    t.root.remove();
    // Each step takes longer than a slice: the first runs with the key, the rest after the frame.
    const clock = vi.spyOn(performance, 'now');
    let now = 0;
    clock.mockImplementation(() => (now += 5));
    const slow = typing(['<p>apple one</p>', '<p>no fruit</p>', '<p>crab apple</p>'], 4);
    slow.type('apple');
    expect([slow.find.countText, slow.parsed.length, slow.steps.map((s) => s.afterFrame)]).toEqual(['无结果', 1, [true]]);
    slow.runSteps();
    clock.mockRestore();
    expect(slow.find.countText).toBe('1 / 3');
    slow.root.remove();
  });

  it('the panel\'s opening indexes the held parts a slice at a time; a key typed meanwhile counts over the index built so far', () => {
    const parts = ['<p>apple one</p>', '<p>no fruit</p>', '<p>crab apple</p>', '<p>apple pie</p>'];
    const t = typing(parts, 1000);
    const clock = vi.spyOn(performance, 'now');
    let now = 0;
    clock.mockImplementation(() => (now += 5));
    t.find.openFind();
    t.find.prepare();
    // Two parts in the first slice; the rest wait for their turn.
    expect([t.parsed.length, t.steps.length]).toEqual([2, 1]);
    clock.mockRestore();
    t.type('apple');
    t.runSteps();
    expect(t.find.countText).toBe('1 / 4');
    // Every part was parsed once, by the preparation or by the count.
    expect([...t.parsed].sort()).toEqual(['apple one', 'apple pie', 'crab apple', 'no fruit']);
    t.find.closeFind();
    t.root.remove();
  });

  it('held parts going in as the article scrolls: the map is built again a slice at a time, then their matches are painted', () => {
    const held = ['<p>crab apple</p>', '<p>apple one</p>'];
    const t = typing(held, 1000);
    // Enough nodes for the map to take several steps.
    t.root.insertAdjacentHTML('beforeend', '<p>filler</p>'.repeat(2 * MAP_STEP_NODES));
    const globals = globalThis as { CSS?: unknown; Highlight?: unknown };
    const saved = [globals.CSS, globals.Highlight];
    const registry = new Map<string, { ranges: AbstractRange[] }>();
    globals.CSS = { highlights: registry };
    globals.Highlight = class {
      ranges: AbstractRange[] = [];
      add(range: AbstractRange) {
        this.ranges.push(range);
      }
    };
    const painted = () => (registry.get('find-all')?.ranges ?? []).map((range) => range.startContainer.parentElement?.textContent);
    // The page's clock: standing still while the key is typed (its count fits its slice however
    // slow the machine), then 5 ms a reading, so the map's rebuild takes several slices.
    const clock = vi.spyOn(performance, 'now');
    let now = 0;
    let tick = 0;
    clock.mockImplementation(() => (now += tick));
    try {
      t.find.openFind();
      t.type('apple');
      expect([t.find.countText, painted()]).toEqual(['1 / 3', ['apple pie']]);
      // The first held part goes in below what is shown, as the view comes near it.
      t.root.insertAdjacentHTML('beforeend', held.shift()!);
      tick = 5;
      t.find.paintNearScreen();
      // Nothing is collected in the scroll's own task: the matches painted stay those collected before.
      expect([t.find.countText, painted(), t.steps.length]).toEqual(['1 / 3', ['apple pie'], 1]);
      let slices = 0;
      for (let next = t.steps.shift(); next; next = t.steps.shift(), slices++) next.step();
      expect(slices).toBeGreaterThan(1);
      expect([t.find.countText, painted()]).toEqual(['1 / 3', ['apple pie', 'crab apple']]);
      // A second scroll with nothing new in starts nothing.
      t.find.paintNearScreen();
      expect(t.steps).toEqual([]);
    } finally {
      clock.mockRestore();
      [globals.CSS, globals.Highlight] = saved;
      t.find.closeFind();
      t.root.remove();
    }
  });

  it('without held parts a key counts at once', () => {
    const t = typing([]);
    t.type('apple');
    expect([t.find.countText, t.steps]).toEqual(['1 / 1', []]);
    t.root.remove();
  });
});

