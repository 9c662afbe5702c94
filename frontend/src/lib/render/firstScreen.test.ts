// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { dropStart, firstScreenDrawn, linesFilling, offerStart, renderFirstScreen, screenLines, takeFirstScreen } from './firstScreen';

// A long document whose first screen uses a link reference defined far below it, and holds
// some HTML of its own: the first screen covers the first 4,000 characters and up to the next
// blank line.
const para = (i: number) => `Paragraph ${i} with a [reference][far] and <b onclick="x()">bold</b> text. ${'word '.repeat(30)}\n\n`;
const whole = '\uFEFF# Title\n\n```js\nconst x = 1;\n```\n\n' + Array.from({ length: 200 }, (_, i) => para(i)).join('') + '[far]: https://example.org/far\n';
const blank = whole.indexOf('\n\n', 4000);

/** Offers starts of the text as a read would, until one is taken; the first screen once rendered. */
async function readEarly(starts: string[]): Promise<boolean[]> {
  const taken: boolean[] = [];
  for (const start of starts) {
    taken.push(offerStart(start));
    if (taken.at(-1)) break;
  }
  // Until the start last offered has been rendered (or replaced, or failed) and drawn.
  await firstScreenDrawn(60_000);
  return taken;
}

describe('the first screen rendered from the start of a file', () => {
  it('is taken once the start reaches past its source, and is what the whole renders', async () => {
    // Cut before, inside and right after the blank line that ends the first screen's source.
    const taken = await readEarly([whole.slice(0, 3000), whole.slice(0, blank + 1), whole.slice(0, blank + 2), whole.slice(0, 9000)]);
    expect(taken).toEqual([false, false, true]);
    const html = takeFirstScreen(whole);
    expect(html).toBe(renderFirstScreen(whole));
    // The reference defined far below is not known to the first screen, from the start or the whole.
    expect(html).toContain('[reference][far]');
    expect(html).not.toContain('onclick');
    expect(html).toContain('<h1');
    // Taken once only.
    expect(takeFirstScreen(whole)).toBeUndefined();
  });

  it.each([
    ['a text that starts otherwise (the file changed between the reads)', whole.replace('Paragraph 3 ', 'Paragraph three ')],
    ['a text whose first screen reaches further (its blank line came later)', whole.slice(0, blank) + 'more\n' + whole.slice(blank)],
    ['another document', '# Other\n\n' + whole.slice(9)],
  ])('is not taken for %s', async (_name, text) => {
    expect(await readEarly([whole.slice(0, 9000)])).toEqual([true]);
    expect(takeFirstScreen(text)).toBeUndefined();
    // Nor kept for a later open of the document it came from.
    expect(takeFirstScreen(whole)).toBeUndefined();
  });

  // Short paragraphs of three lines each: their first 4,000 characters are some 600 lines.
  const dense = '# Dense\n\n' + Array.from({ length: 400 }, (_, i) => `Line ${i} one\nline two\n\n`).join('');
  const paragraphs = (html: string | null | undefined) => (html ?? '').match(/<p\b/g)?.length ?? 0;
  const setScreen = (height: number, font: string) => {
    Object.defineProperty(window, 'innerHeight', { value: height, configurable: true });
    document.documentElement.style.setProperty('--content-font-size', font);
  };

  it.each([
    // Lines of source that fill the window, its height in reading font sizes: the heading and
    // its blank line (4.67 + 0.75), then 3.25 a paragraph (its first line 1.75, the next one
    // and the blank line 0.75 each).
    [768, '', 42],
    [384, '16px', 19],
    [768, '32px', 19],
    [600, '10px', 53],
  ])('covers the lines that fill a window %ipx high (font size %j): %i', async (height, font, lines) => {
    setScreen(height, font);
    try {
      expect(screenLines(dense)).toBe(lines);
      // The heading and its blank line, then three lines a paragraph: the paragraphs that reach
      // those lines, and at most the one after them (up to the blank line after the last line).
      const html = renderFirstScreen(dense);
      const reach = Math.ceil((lines - 2) / 3);
      expect(paragraphs(html)).toBeGreaterThanOrEqual(reach);
      expect(paragraphs(html)).toBeLessThanOrEqual(reach + 1);
      // Offered from the start of the file, then taken for the whole text after the window has
      // changed meanwhile: what was shown is what the tab takes.
      expect(await readEarly([dense.slice(0, 6000)])).toEqual([true]);
      setScreen(height * 2, font);
      expect(takeFirstScreen(dense)).toBe(html);
    } finally {
      setScreen(768, '');
    }
  });

  it.each([
    // [what, source, height in font sizes, line height, lines that fill it]
    ['hard-wrapped prose: the first line of a paragraph a line height, the next and the blank line 0.75', 'One\ntwo\n\n'.repeat(5), 9.75, 1.75, 9],
    ['the same, a line short', 'One\ntwo\n\n'.repeat(5), 9.76, 1.75, 10],
    ['table rows a line height each, the rule 0.75', '| a | b |\n|---|:--:|\n| 1 | 2 |\n| 3 | 4 |\n\nafter\n', 6, 1.75, 4],
    ['a rule ending in CR LF', '| a |\r\n| --- |\r\n| 1 |\r\n\nafter\n', 3.5, 1.75, 3],
    ['code lines 0.85 of a line height, the fences 0.75', '```js\nx\ny\n```\nafter\n', 4.1, 2, 3],
    ['a fence of another mark inside code is code', '~~~\n```\nz\n~~~\n\n', 4.1, 2, 3],
    ['a heading: a line height of its size and its least margin (h1 4.67)', '# A\n###### F\ntext\n', 4.6, 1.75, 1],
    ['an h6 after it (2.34)', '# A\n###### F\ntext\n', 7, 1.75, 2],
    ['list items a line height each, even in a run', '- a\n- b\n  - c\n1. d\n', 7, 1.75, 4],
    ['a source whose first 4,000 characters do not fill it', '# Short\n\n' + 'long line '.repeat(500) + '\nmore\n', 100, 1.75, Infinity],
  ])('reckons %s', (_name, source, height, lineHeight, lines) => {
    expect(linesFilling(source, height, lineHeight)).toBe(lines);
  });

  it('is dropped with its read, and replaced by a later offer', async () => {
    await readEarly([whole.slice(0, 9000)]);
    dropStart();
    expect(takeFirstScreen(whole)).toBeUndefined();
    const other = whole.replace('# Title', '# Second');
    offerStart(whole.slice(0, 9000));
    await readEarly([other.slice(0, 9000)]);
    expect(takeFirstScreen(whole)).toBeUndefined();
    await readEarly([other.slice(0, 9000)]);
    expect(takeFirstScreen(other)).toBe(renderFirstScreen(other));
  });

  it('is handed to whoever offered the start once rendered, unless a later offer replaced it', async () => {
    const other = whole.replace('# Title', '# Second');
    const handed: string[] = [];
    offerStart(whole.slice(0, 9000), (html) => handed.push(`first ${html}`));
    offerStart(other.slice(0, 9000), (html) => handed.push(`second ${html}`));
    await readEarly([]);
    expect(handed).toEqual([`second ${renderFirstScreen(other)}`]);
    // What the page was handed is what the tab takes.
    expect(takeFirstScreen(other)).toBe(renderFirstScreen(other));
  });

  it('is drawn (the wait before the rest of the file loads) only after it was handed on, or at the limit', async () => {
    const steps: string[] = [];
    offerStart(whole.slice(0, 9000), () => steps.push('handed'));
    await firstScreenDrawn(5000).then(() => steps.push('drawn'));
    expect(steps).toEqual(['handed', 'drawn']);
    // With nothing offered there is nothing to wait for; a start still rendering is waited
    // for no longer than the limit.
    takeFirstScreen(whole);
    await firstScreenDrawn(5000);
    steps.length = 0;
    offerStart(whole.slice(0, 9000), () => steps.push('handed'));
    await firstScreenDrawn(0).then(() => steps.push('drawn'));
    await readEarly([]);
    expect(steps).toEqual(['drawn', 'handed']);
  });

  it('is not there before it has been rendered', () => {
    offerStart(whole.slice(0, 9000));
    expect(takeFirstScreen(whole)).toBeUndefined();
  });
});
