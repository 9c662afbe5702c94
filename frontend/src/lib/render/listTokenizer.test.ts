import { afterEach, describe, expect, it, vi } from 'vitest';
import { lexLinear } from './linearLexer';
import { endsWithBlankLine } from './listTokenizer';
import { marked as appMarked, MAX_NESTING } from './markdownSyntax';
import { CONFIGS, expectSameLexing, randomTexts } from './sameLexing';

describe('the list rule gives marked’s own tokens', () => {
  // Lines that start, continue, interrupt or nest list items, lazily or indented, with tabs,
  // tasks, blank lines and would-be setext underlines, in every order.
  const LINES = [
    '- a', '* b', '+ c', '1. x', '2) y', '0. z', '-', '- ', '- [ ] task', '- [x] done', '  - [X] nested task', '-  [ ] two blanks',
    'lazy text', '  indented', '    four in', '      six in', '\tTab line', '  \tmixed', '- \ttab after', '-\tx', ' 1.  wide',
    '', '   ', '===', '---', '  ---', '- - -', '***', '# h', '  ## h2', '```', '  ~~~', '<div>', '> q', '  > q2', '- > q3', '- # h3', '- ```',
    '[r]: /u', '| a | b |', '$$', '  - - x', '   -\ty', '10. ten',
  ];
  const texts = randomTexts(LINES, 500, 24, 29);
  it.each(CONFIGS)('on random texts of list lines (%s)', (_name, instance) => {
    for (const [n, text] of texts.entries()) {
      try {
        expectSameLexing(instance, text);
      } catch (error) {
        throw new Error(`text ${n} ${JSON.stringify(text)}: ${(error as Error).message}`);
      }
    }
  }, 120_000);

  it.each([
    ['a list nested a level deeper on every line, past the nesting limit', Array.from({ length: MAX_NESTING + 40 }, (_, i) => ' '.repeat(2 * i) + '- a').join('\n')],
    ['the same, each level a loose item with a paragraph', Array.from({ length: 80 }, (_, i) => `${' '.repeat(2 * i)}- a${i}\n\n${' '.repeat(2 * i + 2)}text ${i}\n`).join('\n')],
    ['an item whose lines alternate lazy and indented', '- a\n' + Array.from({ length: 300 }, (_, i) => (i % 2 ? `  in ${i}` : `lazy ${i}`)).join('\n')],
    ['a task item of many lines in a loose list', '- [x] a\n' + Array.from({ length: 300 }, (_, i) => `  line ${i}`).join('\n') + '\n\n- b\n'],
  ])('on %s', (_name, src) => {
    for (const [, instance] of CONFIGS) expectSameLexing(instance, src);
  });
});

describe('a list item of many lines', () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  const lines = (count: number, line: (i: number) => string) => Array.from({ length: count }, (_, i) => line(i)).join('\n');
  // Each text the lexer asks whether it ends with or holds something costs its length (the
  // engine first copies a text built by appending into one piece): a
  // growing item text or raw source asked at every line is a cost of its square.
  it.each([
    ['lazy lines', '- a\n' + lines(3000, (i) => `line ${i} of the item`)],
    ['indented lines', '- a\n' + lines(3000, (i) => `  line ${i} of the item`)],
    ['lazy and indented lines in turn', '- a\n' + lines(3000, (i) => (i % 2 ? `  line ${i}` : `line ${i}`))],
    ['lines of a quoted item', '> - a\n' + lines(3000, (i) => `> line ${i}`)],
  ])('of %s reads each line a few times only, with marked’s tokens', (_name, src) => {
    let read = 0;
    for (const method of ['endsWith', 'includes'] as const) {
      const original = String.prototype[method] as (this: string, ...args: unknown[]) => boolean;
      vi.spyOn(String.prototype, method).mockImplementation(function (this: string, ...args: unknown[]) {
        read += this.length;
        return original.apply(this, args);
      });
    }
    const ours = lexLinear(src, appMarked.defaults);
    const counted = read;
    vi.restoreAllMocks();
    expect(ours).toStrictEqual(appMarked.lexer(src));
    expect(counted).toBeLessThan(50 * src.length);
  });
});

describe('a blank line at an item’s end', () => {
  it.each(['a\n\n', 'a\n \t\n\t ', '\n\n', 'a\n\nb', 'a\n', 'a \n \n', 'a\n\t\n', 'a\r\n\r\n', '', '\n', ' \n \n '])('%j as the pattern says', (text) => {
    expect(endsWithBlankLine(text)).toBe(/\n[ \t]*\n[ \t]*$/.test(text));
  });
});
