import { describe, expect, it } from 'vitest';
import { countWords, formatWordCount } from './wordCount';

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
});
