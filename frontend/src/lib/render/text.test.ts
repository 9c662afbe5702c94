import { describe, expect, it } from 'vitest';
import { LruCache } from './lru';
import { cjkRatio, renderPlainText } from './plainText';
import { renderForKind } from './index';

describe('plain text', () => {
  it('makes one paragraph per non-empty line when the text is mostly CJK', () => {
    expect(renderPlainText('第一段文字\r\n第二段 文字\r\n\r\n\r\n  第三段  \rlast 行')).toBe(
      '<p>第一段文字</p><p>第二段 文字</p><p>第三段</p><p>last 行</p>',
    );
  });

  it('joins runs of lines between blank lines in other text and escapes it', () => {
    expect(renderPlainText('One line\r\n  wrapped <here> & "there"\n\n\n Second\n')).toBe(
      '<p>One line wrapped &lt;here&gt; &amp; &quot;there&quot;</p><p>Second</p>',
    );
    expect(renderPlainText('')).toBe('');
    expect(renderPlainText(' \n\t\n')).toBe('');
  });

  it('decides the mode from the first 20,000 characters only', () => {
    const text = 'a b\nc d\n'.repeat(2500) + '中文\n'.repeat(20000);
    expect(renderPlainText(text).startsWith('<p>a b c d a b')).toBe(true);
  });

  it.each([
    ['', 0], [' \n ', 0], ['中文', 1], ['中文ab', 0.5], ['かなカナ한글', 1], ['中 a b c', 0.25], ['😀中', 1 / 3],
  ])('cjkRatio(%j) is %j', (text, ratio) => {
    expect(cjkRatio(text)).toBeCloseTo(ratio);
  });
});

it('renders by document kind', () => {
  expect(renderForKind('txt', '# not a heading')).toBe('<p># not a heading</p>');
  expect(renderForKind('code', '# x')).toBe('');
  expect(renderForKind('md', '# x')).toContain('<h1 data-src-start="0"');
});

it('the bounded cache weighs keys and values in bytes and drops the least recently used first', () => {
  // Each entry below weighs 2 bytes of key and 2 × its value's length.
  const cache = new LruCache<string>(20);
  cache.set('a', 'xxxx'); // 10
  cache.set('b', 'yy'); // 6
  expect(cache.get('a')).toBe('xxxx'); // a is now the most recent
  cache.set('c', 'z'); // 4: 20 in all, within the bound
  expect([cache.size, cache.bytes]).toEqual([3, 20]);
  cache.set('d', 'w'); // 24 > 20: b, the least recent, goes
  expect([cache.get('a'), cache.get('b'), cache.get('c'), cache.get('d'), cache.bytes]).toEqual(['xxxx', undefined, 'z', 'w', 18]);
  // Setting a key again replaces its weight; an entry above the whole bound is not kept.
  cache.set('a', 'x');
  expect(cache.bytes).toEqual(12);
  cache.set('e', 'v'.repeat(10));
  expect([cache.get('e'), cache.size, cache.bytes]).toEqual([undefined, 3, 12]);
  // A value measured by the cache's own rule.
  const sized = new LruCache<number[]>(100, (list) => list.length * 8);
  sized.set('k', [1, 2, 3]);
  expect(sized.bytes).toBe(26);
});
