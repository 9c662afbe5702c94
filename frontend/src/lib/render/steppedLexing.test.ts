import { describe, expect, it } from 'vitest';
import { lexInSteps } from './steppedLexing';
import { lexLinear } from './linearLexer';
import { marked as appMarked } from './markdownSyntax';
import { CONFIGS, DOCUMENTS, GFM_FIXTURES, specExamples } from './sameLexing';
import type { Marked } from 'marked';

describe('lexing in steps gives the same tokens as lexing at once', () => {
  /** Completes the inline content `step` top-level blocks at a time, checking the order of work. */
  function expectSameInSteps(instance: Marked, src: string, step: number): void {
    const stepped = lexInSteps(src, instance.defaults);
    const count = stepped.tokens.length;
    for (let i = step - 1; i < count - 1; i += step) stepped.inlineThrough(i);
    stepped.inlineThrough(count - 1);
    const reference = lexLinear(src, instance.defaults);
    expect(stepped.tokens).toStrictEqual(reference);
    expect(stepped.tokens.links).toStrictEqual(reference.links);
  }

  it.each(CONFIGS)('on every spec example, fixture and document, one block and three blocks at a time (%s)', (_name, instance) => {
    const sources = [
      ...specExamples.map((e) => e.markdown),
      ...GFM_FIXTURES,
      ...DOCUMENTS,
      // Inline state that runs on from block to block (a link opened in raw HTML) and a
      // reference used before its definition.
      'a <a href="x">\n\nwww.inside.org\n\n</a> www.after.org [r]\n\n[r]: /later\n',
    ];
    for (const [n, src] of sources.entries()) {
      try {
        expectSameInSteps(instance, src, 1);
        expectSameInSteps(instance, src, 3);
      } catch (error) {
        throw new Error(`source ${n}: ${(error as Error).message}`);
      }
    }
  }, 120_000);

  it('leaves later blocks without inline content until they are asked for', () => {
    const stepped = lexInSteps('# one *a*\n\ntwo *b*\n', appMarked.defaults);
    const [heading, , paragraph] = stepped.tokens as unknown as { tokens: unknown[] }[];
    stepped.inlineThrough(0);
    expect(heading.tokens.length).toBeGreaterThan(0);
    expect(paragraph.tokens).toEqual([]);
    stepped.inlineThrough(2);
    expect(paragraph.tokens.length).toBeGreaterThan(0);
  });
});
