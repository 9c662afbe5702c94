// For the lexer's tests: marked configured as the renderer and in the other configurations a
// rule set exists for, and the check that the linear lexer gives a configuration's own tokens,
// reference links and HTML.

import { Marked } from 'marked';
import { expect } from 'vitest';
import { lexLinear } from './linearLexer';
import { marked as appMarked } from './markdownSyntax';

export const CONFIGS: [string, Marked][] = [
  ['the renderer', appMarked],
  ['plain GFM', new Marked({ gfm: true })],
  ['CommonMark without GFM', new Marked({ gfm: false })],
  ['pedantic', new Marked({ pedantic: true, gfm: false })],
  ['GFM with line breaks', new Marked({ gfm: true, breaks: true })],
];

/** Tokens and reference links compared deeply, then the HTML rendered from each. */
export function expectSameLexing(instance: Marked, src: string): void {
  const reference = instance.lexer(src);
  const ours = lexLinear(src, instance.defaults);
  expect(ours).toStrictEqual(reference);
  expect(ours.links).toStrictEqual(reference.links);
  expect(instance.parser(ours)).toBe(instance.parser(reference));
}

/** `count` texts of lines drawn from `lines` with a fixed seed, each of 1 to `most` lines. */
export function randomTexts(lines: string[], count: number, most: number, seed: number): string[] {
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const texts: string[] = [];
  for (let i = 0; i < count; i++) {
    const picked: string[] = [];
    const length = 1 + Math.floor(random() * most);
    for (let j = 0; j < length; j++) picked.push(lines[Math.floor(random() * lines.length)]);
    texts.push(picked.join('\n') + (random() < 0.5 ? '\n' : ''));
  }
  return texts;
}
