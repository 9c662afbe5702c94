import { describe, expect, it } from 'vitest';
import { accelLetter, findByLetter } from './typeahead';

describe('menu type-ahead', () => {
  it.each<[string, string | null]>([
    ['文件', 'w'],
    ['  打开…', 'd'],
    ['txt 首行缩进', 't'],
    ['GitHub', 'g'],
    ['3D 视图', '3'],
    ['熔金色', 'r'],
    ['导出 PDF', 'd'],
    ['“引号”', null],
    ['', null],
    ['   ', null],
    ['é', null],
  ])('%j answers to %j', (label, letter) => {
    expect(accelLetter(label)).toBe(letter);
  });

  // The file menu's enabled rows with a tab open.
  const FILE_ROWS = ['新建标签', '打开…', '打开文件夹…', '打开最近', '保存', '另存为…', '收藏本文件', '关闭当前标签', '关闭所有标签', '打印…', '退出'];

  it('cycles D through the rows that answer to it, the current one last', () => {
    const seen: number[] = [];
    let at = 0;
    for (let i = 0; i < 5; i++) seen.push((at = findByLetter(FILE_ROWS, 'D', at)));
    expect(seen.map((i) => FILE_ROWS[i])).toEqual(['打开…', '打开文件夹…', '打开最近', '打印…', '打开…']);
    // From no row, the first answering row; a single answering row finds itself again.
    expect(findByLetter(FILE_ROWS, 'd', -1)).toBe(1);
    expect(findByLetter(FILE_ROWS, 't', 10)).toBe(10);
  });

  it('finds nothing for an empty key, an empty list or a letter no row answers to', () => {
    expect(findByLetter(FILE_ROWS, '', 0)).toBe(-1);
    expect(findByLetter([], 'd', -1)).toBe(-1);
    expect(findByLetter(FILE_ROWS, 'q', 0)).toBe(-1);
  });
});
