// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown';
import { LIGHT_FORMULAS_MIN_CHARS, LIGHT_FORMULAS_MIN_DOLLARS } from './markdownSyntax';
import { formulaPlaceholder, formulaText, renderDisplayMath } from './math';
import { typesetAll, typesetAllInSteps, typesetByOrdinal, typesetElements, typesetOrdinals, PENDING_SELECTOR } from './formulas';

const dom = (html: string) => {
  const root = document.createElement('div');
  root.innerHTML = html;
  return root;
};

const FORMULAS: [string, boolean][] = [
  ['x^2', false],
  ['a < b \\& c > d', false],
  ['\\text{"it\'s"}', false],
  ['\\frac{x^2 + 1}{\\sqrt{y}}', true],
  ['\\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}', true],
  ['\\hat{x} \\vec{v} \\overrightarrow{AB}', false],
  ['中文 \\alpha', false],
];

describe('formula stand-ins', () => {
  it.each(FORMULAS)('%j (display %s) shows the text of its typeset formula in one element', (tex, display) => {
    const typeset = dom(renderDisplayMath(tex, display));
    const standIn = dom(formulaPlaceholder(tex, display));
    expect(formulaText(renderDisplayMath(tex, display))).toBe(typeset.textContent);
    expect(standIn.textContent).toBe(typeset.textContent);
    expect(standIn.querySelectorAll('*').length).toBe(display ? 2 : 1);
    expect(standIn.querySelector(display ? '.katex-display > .katex' : '.katex')).not.toBeNull();
    typesetAll(standIn);
    expect(standIn.innerHTML).toBe(typeset.innerHTML);
  });

  it('keeps the error rendering of a formula KaTeX cannot parse', () => {
    expect(formulaPlaceholder('\\frac{', false)).toBe(renderDisplayMath('\\frac{', false));
  });

  const source = Array.from({ length: 16 }, (_, i) => `## S${i}\n\nText $x_{${i}}^2$ and more.\n\n$$\n\\frac{${i}}{2}\n$$\n\n- item $\\sqrt{${i}}$\n`).join('\n');

  it('typeset everywhere, a document with stand-ins is the document rendered with its formulas typeset', () => {
    const light = dom(renderMarkdown(source, true));
    const typeset = dom(renderMarkdown(source, false));
    expect(light.querySelectorAll(PENDING_SELECTOR).length).toBe(48);
    expect(light.querySelectorAll('*').length).toBeLessThan(typeset.querySelectorAll('*').length / 3);
    expect(light.textContent).toBe(typeset.textContent);
    expect(typesetAll(light)).toBe(48);
    expect(light.innerHTML).toBe(typeset.innerHTML);
  });

  it('typeset in steps, the document is the same; the page gets its turns, and stand-ins typeset or added meanwhile are handled', async () => {
    const light = dom(renderMarkdown(source, true));
    const typeset = dom(renderMarkdown(source, false));
    const stray = light.querySelectorAll(PENDING_SELECTOR)[30];
    let turns = 0;
    // The page typesets one stand-in near the screen at its first turn and adds one at its second.
    const between = async () => {
      turns++;
      if (turns === 1) typesetElements([stray]);
      if (turns === 2) light.insertAdjacentHTML('beforeend', `<p>late ${formulaPlaceholder('y', false)}</p>`);
    };
    expect(await typesetAllInSteps(light, between, 0)).toBe(49);
    expect(turns).toBe(6);
    expect(light.querySelector(PENDING_SELECTOR)).toBeNull();
    typeset.insertAdjacentHTML('beforeend', `<p>late ${renderDisplayMath('y', false)}</p>`);
    expect(light.innerHTML).toBe(typeset.innerHTML);
  });

  it('are used from the large-document size on, or in a document of many formulas', () => {
    const small = renderMarkdown('a $x$ b');
    const large = renderMarkdown('a $x$ b\n\n' + 'text '.repeat(LIGHT_FORMULAS_MIN_CHARS / 5));
    expect([dom(small).querySelector(PENDING_SELECTOR), dom(large).querySelector(PENDING_SELECTOR)?.getAttribute('data-tex')]).toEqual([null, 'x']);
    const formulas = (count: number) => '$$a$$ '.repeat(count / 4);
    const few = dom(renderMarkdown(formulas(LIGHT_FORMULAS_MIN_DOLLARS - 4)));
    const many = dom(renderMarkdown(formulas(LIGHT_FORMULAS_MIN_DOLLARS)));
    expect([few.querySelectorAll(PENDING_SELECTOR).length, many.querySelectorAll(PENDING_SELECTOR).length]).toEqual([0, LIGHT_FORMULAS_MIN_DOLLARS / 4]);
  });

  it('typeset by ordinal: the same formulas again, in content that arrives in parts', () => {
    const light = dom(renderMarkdown(source, true));
    const chosen = [...light.querySelectorAll(PENDING_SELECTOR)].filter((_, i) => i % 7 === 3 || i === 0 || i === 47);
    typesetElements(chosen);
    const ordinals = typesetOrdinals(light);
    expect(ordinals).toEqual([0, 3, 10, 17, 24, 31, 38, 45, 47]);
    // Rebuild from the light HTML in two parts, typesetting the recorded ordinals.
    const blocks = [...dom(renderMarkdown(source, true)).childNodes];
    const half = Math.floor(blocks.length / 2);
    const first = document.createElement('div');
    const second = document.createElement('div');
    first.append(...blocks.slice(0, half));
    second.append(...blocks.slice(half));
    const set = new Set(ordinals);
    const seen = typesetByOrdinal(first, 0, set);
    typesetByOrdinal(second, seen, set);
    expect(first.innerHTML + second.innerHTML).toBe(light.innerHTML);
  });
});
