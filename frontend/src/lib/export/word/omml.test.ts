// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import * as docx from 'docx';
import katex from 'katex';
import { formulaToWordMath, OmmlUnsupportedError, texToWordMath } from './omml';
import { checkDocxPackage } from './testing/docxPackage.mjs';
import { readOmml } from './testing/omml';

const M = 'http://schemas.openxmlformats.org/officeDocument/2006/math';

/** Packs one paragraph per equation and reads each equation's OMML back from the package. */
async function packedEquations(maths: docx.Math[]): Promise<string[]> {
  const doc = new docx.Document({ sections: [{ children: maths.map((m) => new docx.Paragraph({ children: [m] })) }] });
  const pkg = checkDocxPackage(await docx.Packer.toBase64String(doc));
  return [...pkg.xml('word/document.xml').getElementsByTagNameNS(M, 'oMath')].map(readOmml);
}

describe('texToWordMath', () => {
  // [TeX, display, the OMML read back]
  const cases: [string, boolean, string][] = [
    ['x^2+y^2=z^2', true, 'sSup("x"|"2") "+" sSup("y"|"2") "=" sSup("z"|"2")'],
    ['\\frac{a}{b}', true, 'f("a"|"b")'],
    ['\\sqrt{x}', true, 'sqrt("x")'],
    ['\\sqrt[3]{x}', false, 'root("3"|"x")'],
    ['\\left(\\frac{a}{b}\\right)', true, 'd(f("a"|"b"))'],
    ['[a+b]', false, 'd["a" "+" "b"]'],
    ['\\{a\\}', false, 'd{"a"}'],
    ['\\lceil x \\rceil', false, 'd⟨"x"⟩'],
    ['\\lfloor x \\rfloor', false, 'd⟨"x"⟩'],
    // "[" without a "]" after it: both fences stay plain runs.
    ['[0,1)', true, '"[" "0" "," "1" ")"'],
    // Only the same pair counts for nesting; the inner pair is matched inside.
    ['((a)[b])', false, 'd(d("a") d["b"])'],
    ['\\sum_{i=1}^n i^2', true, 'nary[∑ undOvr]("i" "=" "1"|"n"|sSup("i"|"2"))'],
    ['\\sum_{i=1}^n i^2', false, 'nary[∑ undOvr]("i" "=" "1"|"n"|sSup("i"|"2"))'],
    // Inline with only a subscript: a subscripted sign and its body as ordinary objects.
    ['\\sum_i i', false, 'sSub("∑"|"i") "i"'],
    ['\\prod_{i=1}^{n} i', true, 'nary[∑ undOvr]("i" "=" "1"|"n"|"i")'],
    ['\\iint_a^b f', true, 'nary[∫ subSup]("a"|"b"|"f")'],
    ['\\iint_D f', false, 'sSub("∬"|"D") "f"'],
    ['\\int_0^1 f(x)\\,dx', true, 'nary[∫ subSup]("0"|"1"|"f") d("x") "d" "x"'],
    // A sum with nothing after it has an empty body.
    ['\\sum_{k}^{m}', true, 'nary[∑ undOvr]("k"|"m"|)'],
    ['\\sin x', false, '"sin" "x"'],
    ['a/b', false, '"a" " / " "b"'],
    ['\\mathbb{R}', false, '"R"'],
    ['\\color{red}x', false, '"x"'],
    ['x_1', false, 'sSub("x"|"1")'],
    ['x_i^2', false, 'sSubSup("x"|"i"|"2")'],
  ];
  it.each(cases)('%s (display %s) gives %s', async (tex, display, omml) => {
    expect(await packedEquations([texToWordMath(docx, tex, display)])).toEqual([omml]);
  });

  const unsupported: [string, string][] = [
    ['\\hat{x}', 'mover'],
    ['\\overline{x}', 'mover'],
    ['\\lim_{x\\to 0} x', 'munder'],
    ['\\begin{pmatrix}a&b\\\\c&d\\end{pmatrix}', 'mtable'],
    ['\\begin{cases}a&x>0\\\\b&x\\le0\\end{cases}', 'mtable'],
    ['\\begin{aligned}a&=b\\\\c&=d\\end{aligned}', 'mtable'],
    ['   ', '空公式'],
    ['\\frac{', '无 MathML 输出'],
  ];
  it.each(unsupported)('%s fails as a whole (%s)', (tex, what) => {
    let caught: unknown;
    try {
      texToWordMath(docx, tex);
    } catch (error) {
      caught = error;
    }
    expect(caught).toBeInstanceOf(OmmlUnsupportedError);
    expect((caught as Error).name).toBe('OmmlUnsupportedError');
    expect((caught as Error).message).toBe(`OMML 不支持的公式结构：${what}`);
  });
});

describe('formulaToWordMath', () => {
  const rendered = (tex: string, displayMode: boolean) => {
    const host = document.createElement('div');
    host.innerHTML = katex.renderToString(tex, { output: 'html', displayMode });
    host.querySelector('.katex')!.setAttribute('data-tex', tex);
    return host;
  };

  it('reads the TeX from the element, an ancestor or a descendant, and the mode from katex-display', async () => {
    const display = rendered('\\sum_{i=1}^n i', true);
    const inline = rendered('\\sum_{i=1}^n i', false);
    const maths = [
      formulaToWordMath(docx, display.querySelector('.katex-display')!), // descendant holds data-tex
      formulaToWordMath(docx, display.querySelector('.katex-html')!), // ancestor holds it
      formulaToWordMath(docx, inline.querySelector('.katex')!),
    ];
    expect(maths.every((m) => m !== null)).toBe(true);
    expect(await packedEquations(maths as docx.Math[])).toEqual(Array(3).fill('nary[∑ undOvr]("i" "=" "1"|"n"|"i")'));
  });

  it('undoes the attribute escaping and gives null without TeX or for an unsupported formula', async () => {
    const lessThan = rendered('a<b', false);
    expect(await packedEquations([formulaToWordMath(docx, lessThan.querySelector('.katex')!)!])).toEqual(['"a" "<" "b"']);
    const bare = document.createElement('span');
    bare.className = 'katex';
    expect(formulaToWordMath(docx, bare)).toBeNull();
    expect(formulaToWordMath(docx, rendered('\\hat{x}', false).querySelector('.katex')!)).toBeNull();
  });
});
