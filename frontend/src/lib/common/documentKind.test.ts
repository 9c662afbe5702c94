import { describe, expect, it } from 'vitest';
import { documentKindFor, isPlainTextPath, isReadableFile, OPEN_FILTERS } from './documentKind';

describe('a document kind by its path', () => {
  it.each([
    ['notes.MD', 'md', true],
    ['readme', 'md', false],
    ['/d/x.markdown', 'md', true],
    ['/d/x.mdown', 'md', true],
    ['data.csv', 'code', true],
    ['a.TXT', 'txt', true],
    ['/d/app.js', 'code', true],
    ['/d.js/picture.png', 'md', false],
    ['C:\\d\\x.py', 'code', true],
  ])('%s opens as %s; listed in a folder: %s', (path, kind, listed) => {
    expect(documentKindFor(path)).toBe(kind);
    expect(isReadableFile(path)).toBe(listed);
  });

  it.each([
    ['notes.TXT', true], ['/a/b.txt', true], ['a.md', false], ['txt', false], ['a.txt.md', false], [null, false],
  ])('isPlainTextPath(%j) is %j', (path, plain) => {
    expect(isPlainTextPath(path)).toBe(plain);
  });

  it('offers one open filter per kind, each extension opening as that kind', () => {
    expect(OPEN_FILTERS.map((f) => f.name)).toEqual(['Markdown', '纯文本', '代码文件']);
    const kinds = OPEN_FILTERS.map((f) => [...new Set(f.extensions.map((ext) => documentKindFor(`/d/a.${ext}`)))]);
    expect(kinds).toEqual([['md'], ['txt'], ['code']]);
  });
});
