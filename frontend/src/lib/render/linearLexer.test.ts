import { Lexer, Tokenizer, type Tokens } from 'marked';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lexerRules, lexLinear, linearLexer, maySetextHeading } from './linearLexer';
import { marked as appMarked } from './markdownSyntax';
import { renderMarkdown } from './markdown';
import { isStartAnchored, StickyRule } from './stickyRules';
import { largeDocument } from './testDocuments';
import { CONFIGS, DOCUMENTS, expectSameLexing, GFM_FIXTURES, randomTexts, specExamples } from './sameLexing';

describe('linear lexing gives marked’s own tokens and HTML', () => {
  it.each(CONFIGS)('on every CommonMark spec example (%s)', (_name, instance) => {
    expect(specExamples.length).toBeGreaterThan(600);
    for (const example of specExamples) {
      try {
        expectSameLexing(instance, example.markdown);
      } catch (error) {
        throw new Error(`example ${example.number}: ${(error as Error).message}`);
      }
    }
  }, 120_000);

  it.each(CONFIGS)('on GFM fixtures and real-ish documents (%s)', (_name, instance) => {
    for (const src of [...GFM_FIXTURES, ...DOCUMENTS]) expectSameLexing(instance, src);
  });

  // Shapes whose inline rules once looked ahead through the whole block at every position,
  // alone and with what those rules look for ("@", "-->", "](", ")", "][") somewhere in them.
  const HOSTILE = ['_a', '<!--', '[', '*a', '~~a', '[a](', '[r]', ']'].map((unit) => unit.repeat(300));
  const FOUND = ['', ' a@b.co', ' x -->', ' [l](u)', ' [x][r]', '\n\n[r]: /u', ' mailto:a@b.co www.x.org'];
  it.each(CONFIGS)('on hostile shapes, with and without what their rules look for (%s)', (_name, instance) => {
    for (const shape of HOSTILE) for (const found of FOUND) for (const src of [shape + found, found.trim() + ' ' + shape]) expectSameLexing(instance, src);
  }, 120_000);

  // Block texts lexed one after the other at one depth (list items, quotes) share what the
  // lexer keeps per block text: nothing of one may answer for the next, such as the pipes of
  // a line that ends as far from the text's end as the next text's table header does.
  it.each([
    ['list items', '- |||x|\n  -|-\n  z\n- ab|cd\n  -|-\n  z\n'],
    ['block quotes', '> |||x|\n> -|-\n> z\n\npara\n\n> ab|cd\n> -|-\n> z\n'],
    ['items inside a quote', '> - |||x|\n>   -|-\n>   z\n> - ab|cd\n>   -|-\n>   z\n'],
  ])('on tables in %s lexed in turn', (_name, src) => {
    expectSameLexing(appMarked, src);
  });

  it('on a large generated document, with CR LF line ends and a byte-order mark', () => {
    const doc = largeDocument(60 * 1024);
    expectSameLexing(appMarked, doc);
    expectSameLexing(appMarked, '\ufeff' + doc.replace(/\n/g, '\r\n'));
  }, 120_000);
});

describe('the renderer lexes with the sticky copies', () => {
  const shared = [Lexer.rules.block.gfm, Lexer.rules.inline.gfm] as unknown as Record<string, unknown>[];
  afterEach(() => {
    for (const rules of shared) for (const rule of Object.values(rules)) if (rule instanceof RegExp) delete (rule as { exec?: unknown }).exec;
    vi.restoreAllMocks();
  });

  it('never runs marked’s shared anchored rules, and runs the copies of the slow ones', () => {
    // Any use of a shared start-anchored rule (exec, test, match, replace) goes through its exec.
    for (const rules of shared) {
      for (const [name, rule] of Object.entries(rules)) {
        if (!isStartAnchored(rule)) continue;
        Object.defineProperty(rule, 'exec', {
          configurable: true,
          value: () => {
            throw new Error(`shared rule ${name} was used`);
          },
        });
      }
    }
    const used = new Set<string>();
    const exec = StickyRule.prototype.exec;
    vi.spyOn(StickyRule.prototype, 'exec').mockImplementation(function (this: StickyRule, input: string) {
      used.add(this.source);
      return exec.call(this, input);
    });
    const html = renderMarkdown(DOCUMENTS.join('\n\n') + '\n\n' + GFM_FIXTURES.join('\n\n') + '\n\n---\n\nlast <http://x.y> www.a.org');
    expect(html).toContain('data-block-type="heading"');
    const block = Lexer.rules.block.gfm as unknown as Record<string, RegExp>;
    const inline = Lexer.rules.inline.gfm as unknown as Record<string, RegExp>;
    for (const rule of [block.hr, block.paragraph, block.table, block.blockquote, block.html, block.lheading, inline.url]) {
      expect(isStartAnchored(rule)).toBe(true);
      expect(used.has(rule.source)).toBe(true);
    }
  });
});

describe('texts without a delimiter of emphasis or strikethrough', () => {
  afterEach(() => vi.restoreAllMocks());

  it('are lexed without their masked copy, and the renderer’s own rules come back for the next text', () => {
    const lexer = linearLexer(appMarked.defaults);
    const { tokenizer } = lexer as unknown as { tokenizer: Tokenizer };
    const rules = lexerRules(lexer);
    const ownRules = [tokenizer.emStrong, tokenizer.del];
    expect(ownRules).not.toContain(Tokenizer.prototype.emStrong);
    expect(ownRules).not.toContain(Tokenizer.prototype.del);
    // The masked copy is made with the pattern of links, code spans and tags.
    const masked = vi.spyOn(rules.inline.blockSkip as RegExp, 'exec');
    lexer.inlineTokens('a [link](u) and `code` <b>tag</b>');
    expect(masked).not.toHaveBeenCalled();
    expect([tokenizer.emStrong, tokenizer.del]).toEqual(ownRules);
    const text = 'a ~~struck~~ [*link*](u) and ~single~';
    expect(lexer.inlineTokens(text)).toEqual((appMarked.lexer(text)[0] as Tokens.Paragraph).tokens);
    expect(masked).toHaveBeenCalled();
  });
});

describe('the setext-heading guard', () => {
  it.each([
    ['Title\n===', true],
    ['Title\n  ---\nmore', true],
    ['a\nb\nc\n=', true],
    ['Title\n\n===', false],
    ['Title\n \t\n---', false],
    ['Title\n    ===', false],
    ['item\n  - nested item', false],
    ['Title\n--- x', false],
    ['Title\n- - -\n\nmore', false],
    ['Title\n=== \t', true],
    ['plain paragraph\nsecond line', false],
    ['\n===', false],
    ['x', false],
  ])('%j → %s', (input, may) => {
    expect(maySetextHeading(input)).toBe(may);
  });
});

describe('searches through the rest of a block text made once per text', () => {
  // Texts of lines that start, end or interrupt blocks, in every order: inside list items and
  // quotes the lexer takes a line a step, and every step asks whether a setext heading or a
  // display formula starts ahead.
  const LINES = ['- a', '  b', '1. x', 'text', '===', '---', '  ===', '', '$$', '$$x$$', 'a $$ b', '> q', '[r]: /u', '    code', '```', '# h', '<div>', 'a | b', '|-|-|', '  - c', '\t- d'];
  const texts = randomTexts(LINES, 300, 30, 11);
  it.each(CONFIGS)('give marked’s tokens on texts of block lines (%s)', (_name, instance) => {
    for (const text of texts) expectSameLexing(instance, text);
  }, 120_000);

  const lines = (count: number, line: (i: number) => string) => Array.from({ length: count }, (_, i) => line(i)).join('\n');
  it.each([
    ['a list item of many lazy lines', '- a\n' + lines(2000, (i) => `line ${i}`)],
    ['a list item of many indented lines', '- a\n' + lines(2000, (i) => `  line ${i}`)],
    ['a list item of many lines, then an underline', '- a\n' + lines(2000, (i) => `  line ${i}`) + '\n  ---\n'],
    ['a list item of many lines, then a display formula', '- a\n' + lines(2000, (i) => `  line ${i}`) + '\n  $$x$$\n'],
  ])('%s: the same tokens, each search run a few times only', (_name, src) => {
    const setext: number[] = [];
    const exec = RegExp.prototype.exec;
    const indexOf = String.prototype.indexOf;
    let blankSearches = 0;
    vi.spyOn(RegExp.prototype, 'exec').mockImplementation(function (this: RegExp, input: string) {
      if (this.source.startsWith('\\n(?:[ \\t]*\\n| {0,3}(?:=+|-+)')) setext.push(1);
      return exec.call(this, input);
    });
    vi.spyOn(String.prototype, 'indexOf').mockImplementation(function (this: string, search: string, from?: number) {
      if (search === '\n\n' || search === '$$') blankSearches++;
      return indexOf.call(this, search, from);
    });
    const ours = lexLinear(src, appMarked.defaults);
    vi.restoreAllMocks();
    expect(ours).toStrictEqual(appMarked.lexer(src));
    expect(setext.length).toBeLessThan(20);
    expect(blankSearches).toBeLessThan(20);
  });
});

describe('hostile shapes that once cost their square', () => {
  const repeatTo = (unit: string, chars: number) => unit.repeat(Math.max(1, Math.round(chars / unit.length)));
  const table = (columns: number, rows: number) => '|' + 'a|'.repeat(columns) + '\n|' + '-|'.repeat(columns) + '\n' + '|x\n'.repeat(rows);
  // Each shape as a function of about how many characters it has.
  const SHAPES: [string, (chars: number) => string][] = [
    ['"_*a"', (n) => repeatTo('_*a', n)],
    ['"*_a"', (n) => repeatTo('*_a', n)],
    ['"_**a"', (n) => repeatTo('_**a', n)],
    ['"_*a "', (n) => repeatTo('_*a ', n)],
    ['"- " on one line', (n) => repeatTo('- ', n) + 'x'],
    ['"- a" lines and a rule', (n) => repeatTo('- a\n', n) + '---'],
    ['"$$a"', (n) => repeatTo('$$a', n)],
    // A line the lexer steps through (a display formula ends inside it), a delimiter row below.
    ['"$$a|" then a delimiter row', (n) => repeatTo('$$a|', n) + '\n|-|\n'],
    ['"$$a|b|" then a delimiter row of two cells', (n) => repeatTo('$$a|b|', n) + '\n|-|-|\n|x|y|\n'],
    // Half of it the header and delimiter rows, half one-cell rows: marked pads each row to the header.
    ['one-cell rows under a header as wide', (n) => table(Math.round(n / 8), Math.round(n / 6))],
  ];

  it.each(CONFIGS)('give marked’s tokens at a small size (%s)', (_name, instance) => {
    for (const [, make] of SHAPES.slice(0, -1)) expectSameLexing(instance, make(600));
    // A table padded within its bound, and rows past the header's count.
    expectSameLexing(instance, table(8, 30) + '|a|b|c|d|e|f|g|h|i|j|\n');
    // A table whose header is the rest of a line after a display formula, escaped pipes and all.
    for (const text of ['$$a$$ b|c\n|-|-|\n|x|y|', '$$a$$b|c|\n|-|-|', '$$a$$ x\\|y|z\n|-|-|\n1|2', '$$a|$$b|c\n|-|-|', '$$a|$$b|c|d\n-|-|-', '$$a|$$|b|c|d|\n|-|'])
      expectSameLexing(instance, text);
  });

  /**
   * The work of lexing and rendering a source: every regular expression run counts one, and one
   * that searches its input (one that is not sticky) counts the characters it searched as well:
   * up to the end of its match, or to the end of its input when it found none; and so does
   * every search for a string.
   */
  function renderWork(src: string): number {
    let work = 0;
    const exec = RegExp.prototype.exec;
    vi.spyOn(RegExp.prototype, 'exec').mockImplementation(function (this: RegExp, input: string) {
      const from = this.global ? this.lastIndex : 0;
      const match = exec.call(this, input);
      if (!this.sticky) work += (match ? match.index + match[0].length : String(input).length) - from;
      work++;
      return match;
    });
    const indexOf = String.prototype.indexOf;
    vi.spyOn(String.prototype, 'indexOf').mockImplementation(function (this: string, search: string, from = 0) {
      const at = indexOf.call(this, search, from);
      work += 1 + (at < 0 ? this.length : at + search.length) - Math.max(0, from);
      return at;
    });
    try {
      renderMarkdown(src);
    } finally {
      vi.restoreAllMocks();
    }
    return work;
  }

  it('never run the thematic-break rule on a line of list markers', () => {
    // Its counted group runs in the page's regexp interpreter: a run on the line at every level
    // of the lists it opens cost seconds there.
    const hr = (Lexer.rules.block.gfm as unknown as { hr: RegExp }).hr.source;
    const inputs: number[] = [];
    const exec = RegExp.prototype.exec;
    vi.spyOn(RegExp.prototype, 'exec').mockImplementation(function (this: RegExp, input: string) {
      if (this.source === hr) inputs.push(input.length);
      return exec.call(this, input);
    });
    const html = renderMarkdown('- '.repeat(4000) + 'x\n\n- - -\n\n  ***\n');
    vi.restoreAllMocks();
    expect(html.match(/<hr>/g)).toHaveLength(2);
    expect(Math.max(...inputs)).toBeLessThan(20);
  });

  it.each(SHAPES)('%s: eight times the source is at most ten times the work', (_name, make) => {
    const small = renderWork(make(1024));
    const large = renderWork(make(8 * 1024));
    expect(large / small).toBeLessThanOrEqual(10);
  }, 120_000);
});
