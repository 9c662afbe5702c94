// Formulas as native Word equations: a formula's TeX is typeset again by KaTeX as MathML, and
// the MathML tree is walked into the docx library's math objects, which the packer writes as
// Office Math (m:oMath, m:f, m:rad, m:sSup, m:nary, m:d, ...). Only the common core of school
// and engineering mathematics is covered; any other MathML element fails the whole formula,
// and the Word export then embeds a picture of it instead.

import { katexLibrary } from '$lib/render/math';
import type * as DocxLib from 'docx';

export type Docx = typeof DocxLib;
type MathPart = DocxLib.MathComponent;

/** A formula that cannot be written as a Word equation; the caller falls back to a picture. */
export class OmmlUnsupportedError extends Error {
  constructor(what: string) {
    super(`OMML 不支持的公式结构：${what}`);
    this.name = 'OmmlUnsupportedError';
  }
}

const INVISIBLE_OPERATORS = new Set(['\u2061', '\u2062', '\u2063', '\u2064']);
const SUM_LIKE = new Set(['∑', '∏', '∐', '⋃', '⋂', '⨁', '⨂', '⨀']);
const INTEGRALS = new Set(['∫', '∬', '∭', '∮', '∯', '∰']);
const FENCES: Record<string, string> = { '(': ')', '[': ']', '{': '}', '⌈': '⌉', '⌊': '⌋' };
const SLASHES = new Set(['/', '\u2044']);
const LARGE_OPERATOR_HOLDERS = new Set(['munder', 'mover', 'munderover', 'msubsup']);
const SPLICED = new Set(['math', 'mrow', 'mstyle', 'mpadded', 'menclose']);
const TOKENS = new Set(['mi', 'mn', 'mtext', 'ms']);

/**
 * The Word equation of a formula element of the rendered document, or null when it carries no
 * TeX source or cannot be converted. Never throws.
 */
export function formulaToWordMath(docx: Docx, element: Element): DocxLib.Math | null {
  const holder = element.closest('[data-tex]') ?? element.querySelector('[data-tex]');
  const tex = holder?.getAttribute('data-tex');
  if (tex == null) return null;
  const display = element.closest('.katex-display') !== null;
  try {
    return texToWordMath(docx, tex, display);
  } catch {
    return null;
  }
}

/** The Word equation of a TeX text; throws OmmlUnsupportedError when it cannot be built. */
export function texToWordMath(docx: Docx, tex: string, display = true): DocxLib.Math {
  if (tex.trim() === '') throw new OmmlUnsupportedError('空公式');
  const markup = katexLibrary().renderToString(tex, { output: 'mathml', throwOnError: false, displayMode: display });
  const math = new DOMParser().parseFromString(markup, 'text/html').querySelector('math');
  if (!math) throw new OmmlUnsupportedError('无 MathML 输出');
  return new docx.Math({ children: new MathWalk(docx).children(math) });
}

class MathWalk {
  constructor(private readonly docx: Docx) {}

  run(text: string): MathPart {
    return new this.docx.MathRun(text);
  }

  /** The element children (without annotations) in sequence, or else its trimmed text as one run. */
  children(element: Element | undefined): MathPart[] {
    if (!element) return [];
    const kids = [...element.children].filter((k) => k.localName !== 'annotation' && k.localName !== 'annotation-xml');
    if (kids.length === 0) {
      const text = (element.textContent ?? '').trim();
      return text === '' ? [] : [this.run(text)];
    }
    return this.sequence(kids);
  }

  sequence(items: Element[]): MathPart[] {
    const out: MathPart[] = [];
    let i = 0;
    while (i < items.length) {
      const item = items[i];
      const match = this.closingFence(items, i);
      if (match > i) {
        out.push(this.brackets(item.textContent!.trim(), this.sequence(items.slice(i + 1, match))));
        i = match + 1;
        continue;
      }
      const operator = this.largeOperator(item);
      if (operator) {
        const next = items[i + 1];
        const limits = {
          subScript: item.localName === 'mover' ? undefined : this.children(item.children[1]),
          superScript:
            item.localName === 'mover'
              ? this.children(item.children[1])
              : item.localName === 'munder'
                ? undefined
                : this.children(item.children[2]),
          children: next ? this.node(next) : [],
        };
        out.push(INTEGRALS.has(operator) ? new this.docx.MathIntegral(limits) : new this.docx.MathSum(limits));
        i += next ? 2 : 1;
        continue;
      }
      out.push(...this.node(item));
      i++;
    }
    return out;
  }

  /** The index of the `mo` closing the fence opened at `i`, or -1. */
  closingFence(items: Element[], i: number): number {
    if (items[i].localName !== 'mo') return -1;
    const open = (items[i].textContent ?? '').trim();
    const close = FENCES[open];
    if (close === undefined) return -1;
    let depth = 0;
    for (let j = i; j < items.length; j++) {
      if (items[j].localName !== 'mo') continue;
      const text = (items[j].textContent ?? '').trim();
      if (text === open) depth++;
      else if (text === close) depth--;
      if (depth === 0) return j;
    }
    return -1;
  }

  brackets(open: string, children: MathPart[]): MathPart {
    const d = this.docx;
    if (open === '[') return new d.MathSquareBrackets({ children });
    if (open === '{') return new d.MathCurlyBrackets({ children });
    if (open === '⌈' || open === '⌊') return new d.MathAngledBrackets({ children });
    return new d.MathRoundBrackets({ children });
  }

  /** The sum-like or integral operator an under/over/sub-sup element is built on, or null. */
  largeOperator(item: Element): string | null {
    if (!LARGE_OPERATOR_HOLDERS.has(item.localName)) return null;
    const first = item.children[0];
    if (!first || first.localName !== 'mo') return null;
    const text = (first.textContent ?? '').trim();
    return SUM_LIKE.has(text) || INTEGRALS.has(text) ? text : null;
  }

  node(element: Element): MathPart[] {
    const d = this.docx;
    const name = element.localName;
    const kid = (n: number) => element.children[n] as Element | undefined;
    if (SPLICED.has(name)) return this.children(element);
    if (name === 'semantics') return kid(0) ? this.node(kid(0)!) : [];
    if (TOKENS.has(name) || name === 'mo') {
      const text = element.textContent ?? '';
      if (text.trim() === '') return [];
      if (name === 'mo' && INVISIBLE_OPERATORS.has(text)) return [];
      return [SLASHES.has(text.trim()) ? this.run(' / ') : this.run(text)];
    }
    switch (name) {
      case 'mspace':
        return [this.run(' ')];
      case 'mfrac':
        return [new d.MathFraction({ numerator: this.children(kid(0)), denominator: this.children(kid(1)) })];
      case 'msqrt':
        return [new d.MathRadical({ children: this.children(element) })];
      case 'mroot':
        return [new d.MathRadical({ children: this.children(kid(0)), degree: this.children(kid(1)) })];
      case 'msub':
        return [new d.MathSubScript({ children: this.base(kid(0)), subScript: this.children(kid(1)) })];
      case 'msup':
        return [new d.MathSuperScript({ children: this.base(kid(0)), superScript: this.children(kid(1)) })];
      case 'msubsup':
        return [
          new d.MathSubSuperScript({
            children: this.base(kid(0)),
            subScript: this.children(kid(1)),
            superScript: this.children(kid(2)),
          }),
        ];
      default:
        throw new OmmlUnsupportedError(name);
    }
  }

  base(element: Element | undefined): MathPart[] {
    return element ? this.node(element) : [];
  }
}
