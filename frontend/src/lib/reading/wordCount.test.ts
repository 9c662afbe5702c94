import { describe, expect, it } from 'vitest';
import { countWords, countWordsInSlices, formatWordCount, HeldCounts } from './wordCount';

describe('word count', () => {
  it.each([
    { text: '', cjk: 0, words: 0, shown: '0 中文字符' },
    { text: '123 ... !!', cjk: 0, words: 0, shown: '0 中文字符' },
    { text: 'Hello, world中文', cjk: 2, words: 2, shown: '2 中文字符 · 2 英文单词' },
    { text: '# Title\n\n- [x] done_item café', cjk: 0, words: 5, shown: '0 中文字符 · 5 英文单词' },
    { text: 'a中b', cjk: 1, words: 2, shown: '1 中文字符 · 2 英文单词' },
    { text: '\u4e00\u9fff\u3400\u{20000}', cjk: 2, words: 0, shown: '2 中文字符 · 0 英文单词' },
  ])('$text', ({ text, cjk, words, shown }) => {
    const count = countWords(text);
    expect(count).toEqual({ cjk, words });
    expect(formatWordCount(count)).toBe(shown);
  });

  it('groups thousands and truncates fractions', () => {
    expect(formatWordCount(countWords('中'.repeat(12345)))).toBe('12,345 中文字符 · 0 英文单词');
    expect(formatWordCount({ cjk: 1234567.9, words: 0.5 })).toBe('1,234,567 中文字符 · 0 英文单词');
  });

  // Slices cut words, runs of CJK and the characters between anywhere: the counts are the whole text's.
  const text = 'Hello, world中文 a中b\n# Title done_item café\u4e00\u9fff\u3400 end';
  it.each([1, 2, 3, 7, 64])('counts in slices of %i the same as at once, pausing once a task ran its budget', async (slice) => {
    let clock = 0;
    let pauses = 0;
    const count = await countWordsInSlices(text, { slice, budgetMs: 2, now: () => clock++, pause: async () => void pauses++ });
    expect(count).toEqual(countWords(text));
    // The clock moves one per reading: a text of one slice never pauses, a text of many does.
    expect(pauses > 0).toBe(text.length > 3 * slice);
  });

  it('waits for `begin` before the first slice, and stops there when no longer wanted', async () => {
    let readings = 0;
    let started: () => void = () => {};
    let wanted = true;
    const counting = countWordsInSlices(text, { now: () => readings++, wanted: () => wanted, begin: () => new Promise<void>((resolve) => (started = resolve)) });
    await Promise.resolve();
    expect(readings).toBe(0);
    started();
    expect(await counting).toEqual(countWords(text));
    const dropped = countWordsInSlices(text, { now: () => readings++, wanted: () => wanted, begin: async () => void (wanted = false) });
    expect(await dropped).toBeNull();
  });

  it('stops when the count is no longer wanted after a pause', async () => {
    let wanted = true;
    let clock = 0;
    const count = countWordsInSlices(text, { slice: 4, budgetMs: 0, now: () => (clock += 1), wanted: () => wanted, pause: async () => void (wanted = false) });
    expect(await count).toBeNull();
  });

  it('counts a holder’s text once: shown again, its count is there without counting; a new text is counted, its last count shown meanwhile', async () => {
    const counts = new HeldCounts<object>();
    const [a, b] = [{}, {}];
    let readings = 0;
    let wanted = true;
    const options = () => ({ slice: 4, budgetMs: 1000, now: () => readings++, wanted: () => wanted });
    const steps: [object, string, boolean, string][] = [
      [a, 'one two', true, 'one two'],
      [b, '中文', true, '中文'],
      // Back to the first: nothing is counted, its count is the same.
      [a, 'one two', false, 'one two'],
      [a, 'one two three', true, 'one two three'],
    ];
    for (const [holder, text, changed, countOf] of steps) {
      const before = readings;
      expect(await counts.count(holder, text, options())).toBe(changed);
      expect(readings > before).toBe(changed);
      expect(counts.shown(holder)).toEqual(countWords(countOf));
    }
    // A count no longer wanted changes nothing: the last count stays.
    wanted = false;
    expect(await counts.count(a, 'four', { ...options(), budgetMs: 0, pause: async () => {} })).toBe(false);
    expect(counts.shown(a)).toEqual(countWords('one two three'));
    expect(counts.shown({})).toBeNull();
  });

  it('takes a text of the revision counted last as that text, without comparing: a new revision is compared, and counted when changed', async () => {
    const counts = new HeldCounts<object>();
    const holder = {};
    let readings = 0;
    const options = (revision: number) => ({ slice: 4, budgetMs: 1000, now: () => readings++, revision });
    expect(await counts.count(holder, 'one two', options(1))).toBe(true);
    // A text compared would be found changed; of the same revision it is not looked at.
    const before = readings;
    expect(await counts.count(holder, 'one two three', options(1))).toBe(false);
    expect(readings).toBe(before);
    expect(counts.shown(holder)).toEqual(countWords('one two'));
    // Written again unchanged: compared once, not counted, and then known by its revision.
    expect(await counts.count(holder, 'one two', options(2))).toBe(false);
    expect(readings).toBe(before);
    expect(await counts.count(holder, 'one two three', options(2))).toBe(false);
    expect(await counts.count(holder, 'one two three', options(3))).toBe(true);
    expect(counts.shown(holder)).toEqual(countWords('one two three'));
  });
});
