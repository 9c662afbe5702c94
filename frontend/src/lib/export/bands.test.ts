// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { BAND_CSS_PX, bandCopy, blocksInBand, HIDDEN_RUN_ATTRIBUTE, hideOutside, placeBandBlocks, planBands, type LayoutReader } from './bands';
import { planSlices } from './longImage';

/**
 * A layout for jsdom: an element lies where its data-top / data-bottom say; a range over a
 * preformatted text lies on its lines, 20 px each from the text's data-top.
 */
const fakeLayout: LayoutReader = {
  reach(node) {
    if (node instanceof Element) return { top: Number(node.getAttribute('data-top')), bottom: Number(node.getAttribute('data-bottom')) };
    const text = node.startContainer as Text;
    const top = Number(text.parentElement!.getAttribute('data-top'));
    const line = text.data.slice(0, node.startOffset).split('\n').length - 1;
    return { top: top + line * 20, bottom: top + (line + 1) * 20 };
  },
  range: () => document.createRange(),
};

/** Elements by their data-top / data-bottom; a range on the line its start is on in the block (its newlines before it), line i at 8 + 20 i. */
function lineLayout(block: Element): LayoutReader {
  document.body.appendChild(block);
  return {
    reach(node) {
      if (node instanceof Element) return fakeLayout.reach(node);
      const before = document.createRange();
      before.setStart(block, 0);
      before.setEnd(node.startContainer, node.startOffset);
      const line = before.toString().split('\n').length - 1;
      return { top: 8 + line * 20, bottom: 28 + line * 20 };
    },
    range: () => document.createRange(),
  };
}

function element(html: string): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder.firstElementChild as HTMLElement;
}

/** Hidden itself or inside a hidden element (html2canvas draws neither). */
function hidden(e: Element | null): boolean {
  for (; e; e = e.parentElement) if ((e as HTMLElement).style.visibility === 'hidden') return true;
  return false;
}

describe('bands', () => {
  it('cut each slice into bands of at most the band height, none across a slice edge', () => {
    const plan = planSlices(800, 10000, 2);
    for (const height of [BAND_CSS_PX, 997]) {
      const bands = planBands(plan, height);
      expect(bands.every((b) => b.height <= height)).toBe(true);
      expect(bands.reduce((sum, b) => (expect(b.top).toBe(sum), sum + b.height), 0)).toBe(10000);
      expect(bands.some((b) => b.top < 4096 && b.top + b.height > 4096)).toBe(false);
    }
  });

  it('hold only the blocks reaching into them, after a spacer that keeps their place', () => {
    const boxes = [
      { top: 40, bottom: 100, marginTop: 0 },
      { top: 120, bottom: 900, marginTop: 16 },
      { top: 916, bottom: 1000, marginTop: 16 },
      { top: 1016, bottom: 2400, marginTop: 16 },
    ];
    const reach = (top: number, height: number) => blocksInBand(boxes, { top, height });
    expect([reach(0, 100), reach(500, 100), reach(920, 60), reach(950, 100), reach(1500, 100), reach(2500, 100)]).toEqual([[0, 0], [1, 1], [2, 2], [2, 3], [3, 3], null]);
    const shell = document.createElement('article');
    shell.className = 'markdown-body';
    const blocks = ['a', 'b', 'c', 'd'].map((text) => {
      const copy = Object.assign(document.createElement('p'), { textContent: text });
      return { original: copy.cloneNode(true) as Element, copy };
    });
    const part = bandCopy(shell, blocks, boxes, 40, { top: 920, height: 60 }, fakeLayout);
    expect(part.className).toBe('markdown-body');
    expect([...part.children].map((c) => c.textContent || (c as HTMLElement).style.height)).toEqual(['860px', 'c']);
    // The copies stay where they were.
    expect(blocks.every((b) => b.copy.parentNode === null)).toBe(true);
  });

  it('hide the rows of a long table that lie wholly outside the band', () => {
    const rows = Array.from({ length: 8 }, (_, i) => `<tr data-top="${40 + i * 30}" data-bottom="${70 + i * 30}"><td data-top="${40 + i * 30}" data-bottom="${70 + i * 30}">row ${i}</td></tr>`);
    const original = element(
      `<div class="table-wrap" data-top="0" data-bottom="280"><table data-top="0" data-bottom="280">` +
        `<thead data-top="0" data-bottom="40"><tr data-top="0" data-bottom="40"><th data-top="0" data-bottom="40">head</th></tr></thead>` +
        `<tbody data-top="40" data-bottom="280">${rows.join('')}</tbody></table></div>`,
    );
    const shown = (band: { top: number; bottom: number }) => {
      const copy = original.cloneNode(true) as Element;
      hideOutside(original, copy, band, fakeLayout);
      // Every row stays in the copy, so the table keeps its layout.
      expect(copy.querySelectorAll('tr')).toHaveLength(9);
      return [...copy.querySelectorAll('tr')].filter((tr) => !hidden(tr)).map((tr) => tr.textContent);
    };
    expect(shown({ top: 95, bottom: 165 })).toEqual(['row 1', 'row 2', 'row 3', 'row 4']);
    expect(shown({ top: 0, bottom: 70 })).toEqual(['head', 'row 0']);
    expect(shown({ top: 250, bottom: 400 })).toEqual(['row 7']);
  });

  it('hide the lines of a long code block above the band and leave out those below it, without measuring them', () => {
    const lines = Array.from({ length: 400 }, (_, i) => `line ${i}\n`);
    const original = element(`<pre data-top="0" data-bottom="8016"><button class="copy-btn" data-top="0" data-bottom="20">复制</button><code data-top="8" data-bottom="8008">${lines.join('')}</code></pre>`);
    let measured = 0;
    const counting: LayoutReader = { reach: (node) => (measured++, fakeLayout.reach(node)), range: fakeLayout.range };
    const copy = original.cloneNode(true) as Element;
    copy.querySelector('button')!.remove();
    const band = { top: 60, bottom: 110 };
    expect(hideOutside(original, copy, band, counting, true)).toBe(true);
    const runs = (copy: Element) => [...copy.querySelector('code')!.childNodes].map((n) => [n instanceof Element && hidden(n), n.textContent]);
    // Lines 0-1 end at 48 and 68 (line 2 reaches past 60); 3-4 are in; 5 starts at 108; 6 starts
    // at 128, below the band, and ends the copy.
    expect(runs(copy)).toEqual([
      [true, 'line 0\nline 1\n'],
      [false, 'line 2\nline 3\nline 4\nline 5\n'],
    ]);
    expect(measured).toBeLessThan(12);
    expect(copy.querySelector('button')).toBeNull();
    // A block others may depend on (in a list or a table cell) keeps the lines below, hidden.
    const whole = original.cloneNode(true) as Element;
    whole.querySelector('button')!.remove();
    expect(hideOutside(original, whole, band, fakeLayout)).toBe(false);
    expect(runs(whole)).toEqual([...runs(copy), [true, lines.slice(6).join('')]]);
  });

  it('gather the highlighted pieces of a code block above the band into hidden runs, and end it below the band', () => {
    // Line i lies at 8 + 20 i; a comment runs over lines 6 to 8.
    const at = (line: number, last = line) => `data-top="${8 + line * 20}" data-bottom="${28 + last * 20}"`;
    const lines = Array.from({ length: 6 }, (_, i) => `<span class="hljs-keyword" ${at(i)}>const</span> v${i} = <span class="hljs-number" ${at(i)}>${i}</span>;\n`);
    const code = `${lines.join('')}<span class="hljs-comment" ${at(6, 8)}>/* six\nseven\neight */</span>\nlast();\n`;
    const original = element(`<pre data-top="0" data-bottom="216"><code data-top="8" data-bottom="208">${code}</code></pre>`);
    const layout = lineLayout(original);
    const shown = (band: { top: number; bottom: number }) => {
      const copy = original.cloneNode(true) as Element;
      hideOutside(original, copy, band, layout, true);
      // The copy is the block's text up to the band's last line, its lines where they were.
      const text = copy.textContent!;
      expect(original.textContent!.startsWith(text)).toBe(true);
      // Whatever is hidden is inside a run, and a run holds no drawn piece.
      for (const e of copy.querySelectorAll('code *')) expect(hidden(e)).toBe(e.closest(`[${HIDDEN_RUN_ATTRIBUTE}]`) !== null);
      const runs = [...copy.querySelectorAll(`[${HIDDEN_RUN_ATTRIBUTE}]`)].map((run) => run.textContent);
      const drawn = [...copy.querySelectorAll('code span')].filter((e) => !hidden(e)).map((e) => e.textContent);
      return { runs, drawn, lines: text.split('\n').length - 1 };
    };
    // Lines 2 to 4 reach into it (line 2 ends at 68, line 5 starts at 108).
    expect(shown({ top: 60, bottom: 108 })).toEqual({ runs: ['const v0 = 0;\nconst v1 = 1;\n'], drawn: ['const', '2', 'const', '3', 'const', '4'], lines: 5 });
    // Across the comment: its line inside is drawn, the rest of it and what follows left out.
    expect(shown({ top: 130, bottom: 146 })).toEqual({
      runs: ['const v0 = 0;\nconst v1 = 1;\nconst v2 = 2;\nconst v3 = 3;\nconst v4 = 4;\nconst v5 = 5;\n'],
      drawn: ['/* six\n'],
      lines: 7,
    });
    // Wholly inside: nothing hidden or left out.
    expect(shown({ top: 0, bottom: 400 })).toMatchObject({ runs: [], lines: 10 });
  });

  it('hold the highlighted lines above the band as text, given back their pieces when the drawn lines would move', () => {
    // Line i lies at 8 + 20 i, each beginning with a highlighted piece.
    const at = (line: number) => `data-top="${8 + line * 20}" data-bottom="${28 + line * 20}"`;
    const text = Array.from({ length: 18 }, (_, i) => `const v${i} = ${i};\n`).join('');
    const lines = Array.from({ length: 40 }, (_, i) => `<span class="hljs-keyword" ${at(i)}>const</span> v${i} = <span class="hljs-number" ${at(i)}>${i}</span>;\n`);
    const original = element(`<pre data-top="0" data-bottom="816"><code data-top="8" data-bottom="808">${lines.join('')}</code></pre>`);
    const boxes = [{ top: 0, bottom: 816, marginTop: 0 }];
    const shell = document.createElement('article');
    const layout = lineLayout(original);
    // The copy lies where its nodes' data-top say, from the pre's; a text by the line its parent starts on.
    const top = (e: Element | null) => Number(e?.closest('[data-top]')?.getAttribute('data-top') ?? 0);
    const rect = (t: number) => ({ top: t, bottom: t + 20, left: 0, right: 0, width: 0, height: 20, x: 0, y: t, toJSON: () => ({}) }) as DOMRect;
    const stubs = [
      [HTMLElement.prototype, function (this: Element) { return rect(top(this)); }],
      [Range.prototype, function (this: Range) { return rect(top(this.startContainer.parentElement)); }],
    ] as const;
    const saved = stubs.map(([proto]) => Object.getOwnPropertyDescriptor(proto, 'getBoundingClientRect'));
    for (const [proto, read] of stubs) Object.defineProperty(proto, 'getBoundingClientRect', { value: read, configurable: true });
    try {
      const drawn = (shift: number) => {
        const part = bandCopy(shell, [{ original, copy: original.cloneNode(true) as Element }], boxes, 0, { top: 400, height: 40 }, layout);
        const code = part.querySelector('code')!;
        const run = code.firstElementChild!;
        // Lines 0-17 end by 384 (400 less the slack); lines 18 to 22 are drawn (23 starts at 468, past 456).
        expect([run.hasAttribute(HIDDEN_RUN_ATTRIBUTE), run.childElementCount, run.textContent]).toEqual([true, 0, text]);
        const probe = run.nextElementSibling!;
        probe.setAttribute('data-top', String(top(probe) + shift));
        placeBandBlocks(part, document, 800, null);
        return { pieces: run.childElementCount, text: run.textContent, lines: code.textContent!.split('\n').length - 1 };
      };
      expect(drawn(0)).toEqual({ pieces: 0, text, lines: 23 });
      expect(drawn(3)).toEqual({ pieces: 36, text, lines: 23 });
    } finally {
      stubs.forEach(([proto], i) => (saved[i] ? Object.defineProperty(proto, 'getBoundingClientRect', saved[i]!) : delete (proto as { getBoundingClientRect?: unknown }).getBoundingClientRect));
    }
  });

  it('draw a formula across the band whole, whatever its pieces\' boxes say', () => {
    // KaTeX hangs a lower limit off a box of no height above it, and a denominator below.
    const original = element(
      `<p data-top="0" data-bottom="200"><span class="katex-display" data-top="40" data-bottom="140"><span class="katex" data-top="40" data-bottom="140">` +
        `<span class="vlist" data-top="40" data-bottom="60"><span class="limit" data-top="0" data-bottom="0">i=1</span><span class="op" data-top="40" data-bottom="60">∑</span></span>` +
        `<span class="frac" data-top="150" data-bottom="150">den</span></span></span><span class="after" data-top="180" data-bottom="200">after</span></p>`,
    );
    const copy = original.cloneNode(true) as Element;
    hideOutside(original, copy, { top: 50, bottom: 100 }, fakeLayout);
    expect([...copy.querySelectorAll('.katex-display, .katex *')].filter(hidden)).toEqual([]);
    expect(hidden(copy.querySelector('.after'))).toBe(true);
  });

  it('number the items drawn after hidden ones as the list numbers them', () => {
    const items = Array.from({ length: 6 }, (_, i) => `<li data-top="${i * 20}" data-bottom="${(i + 1) * 20}">item ${i}</li>`);
    const original = element(`<ol start="3" data-top="0" data-bottom="120">${items.join('')}</ol>`);
    const copy = original.cloneNode(true) as Element;
    hideOutside(original, copy, { top: 45, bottom: 85 }, fakeLayout);
    const drawn = [...copy.children].filter((li) => !hidden(li));
    expect(drawn.map((li) => [li.textContent, li.getAttribute('value')])).toEqual([
      ['item 2', '5'],
      ['item 3', '6'],
      ['item 4', '7'],
    ]);
  });
});
