import { describe, expect, it } from 'vitest';
import { errorText } from './errors';

describe('the text of a failure', () => {
  it.each([
    ['a native message', '打开 .md 键失败: x', '打开 .md 键失败: x'],
    ['an Error, without its "Error: " prefix', new Error('boom'), 'boom'],
    ['an Error subclass', new TypeError('bad'), 'bad'],
    ['an empty message', '', ''],
    ['null', null, 'null'],
    ['a number', 42, '42'],
  ])('%s', (_, error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
