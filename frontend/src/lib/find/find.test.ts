import { beforeEach, describe, expect, it } from 'vitest';
import { buildFindRegex, escapeRegExp, listMatches, replaceAllInText } from './engine';
import { FIND_HISTORY_KEY, loadFindHistory, normalizeFindHistory, pushFindHistory, removeFindHistory, saveFindHistory } from './history';
import { escapeHtml, groupContentMatches, highlightSearchText, mapNameHits, relativeToFolder } from './folderSearch';
import { installFakeStorage } from '$lib/prefs/fakeStorage';

const plain = { useRegex: false, caseSensitive: false };
const regex = { useRegex: true, caseSensitive: false };

describe('buildFindRegex', () => {
  it.each([
    { query: 'a.b', options: plain, text: 'a.b axb', found: ['a.b'] },
    { query: 'a.b', options: regex, text: 'a.b axb', found: ['a.b', 'axb'] },
    { query: 'Word', options: plain, text: 'word WORD', found: ['word', 'WORD'] },
    { query: 'Word', options: { useRegex: false, caseSensitive: true }, text: 'word Word', found: ['Word'] },
    { query: '(x)', options: plain, text: 'a(x)b', found: ['(x)'] },
  ])('$query $options.useRegex', ({ query, options, text, found }) => {
    const re = buildFindRegex(query, options)!;
    expect(listMatches(text, re).map((m) => text.slice(m.start, m.end))).toEqual(found);
  });

  it.each([['(', regex], ['', plain], [undefined, plain], ['a[', regex]] as const)('%j gives none', (query, options) => {
    expect(buildFindRegex(query, options)).toBeNull();
  });

  it('escapes every special character', () => {
    const specials = '.*+?^${}()|[]\\';
    expect(new RegExp(escapeRegExp(specials)).test(specials)).toBe(true);
    expect(escapeRegExp(specials)).toBe('\\.\\*\\+\\?\\^\\$\\{\\}\\(\\)\\|\\[\\]\\\\');
  });
});

describe('listMatches', () => {
  it('moves on by one after an empty match', () => {
    expect(listMatches('ab', /x*/g)).toEqual([
      { start: 0, end: 0 },
      { start: 1, end: 1 },
      { start: 2, end: 2 },
    ]);
    expect(listMatches('aXbX', /X|/g).filter((m) => m.end > m.start)).toEqual([
      { start: 1, end: 2 },
      { start: 3, end: 4 },
    ]);
  });
  it('is empty without a global expression', () => {
    expect(listMatches('aaa', /a/)).toEqual([]);
    expect(listMatches('aaa', null)).toEqual([]);
  });
});

describe('replaceAllInText', () => {
  it('reads capture groups and $&', () => {
    const re = buildFindRegex('(\\w+)@(\\w+)', regex);
    expect(replaceAllInText('a@b c@d', re, '$2@$1')).toEqual({ text: 'b@a d@c', count: 2 });
    expect(replaceAllInText('x.y', buildFindRegex('.', plain), '[$&]')).toEqual({ text: 'x[.]y', count: 1 });
  });
  it('leaves the text alone without matches or expression', () => {
    expect(replaceAllInText('abc', buildFindRegex('z', plain), 'q')).toEqual({ text: 'abc', count: 0 });
    expect(replaceAllInText('abc', null, 'q')).toEqual({ text: 'abc', count: 0 });
  });
});

describe('find history', () => {
  let storage: ReturnType<typeof installFakeStorage>;
  beforeEach(() => (storage = installFakeStorage()));

  it('keeps the later spelling of a case-insensitive duplicate on top', () => {
    let list = pushFindHistory([], 'WORD');
    list = pushFindHistory(list, 'other');
    list = pushFindHistory(list, 'word');
    expect(list).toEqual(['word', 'other']);
  });

  it('pushes out the oldest with an eleventh entry', () => {
    let list: string[] = [];
    for (let i = 1; i <= 11; i++) list = pushFindHistory(list, `q${i}`);
    expect(list).toHaveLength(10);
    expect(list[0]).toBe('q11');
    expect(list).not.toContain('q1');
  });

  it('normalises stored junk and removes entries without regard to case', () => {
    expect(normalizeFindHistory([' a ', 3, '', 'A', null, 'b'])).toEqual(['a', 'b']);
    expect(removeFindHistory(['Foo', 'bar'], ' foo ')).toEqual(['bar']);
    expect(pushFindHistory(['a'], '   ')).toEqual(['a']);
  });

  it('stores the list and removes the key when it becomes empty', () => {
    expect(saveFindHistory(['x', 'X', 'y'])).toEqual(['x', 'y']);
    expect(storage.data(FIND_HISTORY_KEY)).toEqual(['x', 'y']);
    expect(loadFindHistory()).toEqual(['x', 'y']);
    expect(saveFindHistory([])).toEqual([]);
    expect(storage.values.has(FIND_HISTORY_KEY)).toBe(false);
  });
});

describe('folder search helpers', () => {
  it('escapes HTML and marks the query', () => {
    expect(escapeHtml(`<a href="x">&'`)).toBe('&lt;a href=&quot;x&quot;&gt;&amp;&#39;');
    expect(highlightSearchText('<b>Foo</b> foo', 'foo', false, false)).toBe('&lt;b&gt;<mark>Foo</mark>&lt;/b&gt; <mark>foo</mark>');
    expect(highlightSearchText('Foo foo', 'foo', true, false)).toBe('Foo <mark>foo</mark>');
    expect(highlightSearchText('aaaa', 'aa', false, false)).toBe('<mark>aa</mark><mark>aa</mark>');
    expect(highlightSearchText('a1 b22', '\\d+', false, true)).toBe('a<mark>1</mark> b<mark>22</mark>');
    expect(highlightSearchText('a<b', 'x*', false, true)).toBe('a&lt;b');
    expect(highlightSearchText('a(b', '(', false, true)).toBe('a(b');
    expect(highlightSearchText('a&b', '  ', false, false)).toBe('a&amp;b');
  });

  it.each([
    ['/home/u/notes/a/b.md', '/home/u/notes', 'a/b.md'],
    ['/home/u/notes/a/b.md', '/home/u/notes/', 'a/b.md'],
    ['/home/u/notes2/b.md', '/home/u/notes', '/home/u/notes2/b.md'],
    ['/home/u/x.md', '', '/home/u/x.md'],
    ['C:\\d\\x.md', 'C:\\d', 'x.md'],
  ])('relativeToFolder(%s, %s)', (path, folder, rel) => {
    expect(relativeToFolder(path, folder)).toBe(rel);
  });

  it('groups hits by file in reply order and sorts the groups', () => {
    const m = (file: string, line: number) => ({ file, line, text: `t${line}` });
    const groups = groupContentMatches([m('/r/z.md', 3), m('/r/a/b.md', 1), m('/r/z.md', 1)], '/r');
    expect(groups.map((g) => [g.relPath, g.count, g.expanded, g.matches.map((x) => x.line)])).toEqual([
      ['a/b.md', 1, false, [1]],
      ['z.md', 2, false, [3, 1]],
    ]);
    expect(mapNameHits([{ file: '/r/d/n.md', name: 'n.md' }, { file: '/r/m.md' }], '/r')).toEqual([
      { file: '/r/d/n.md', name: 'n.md', relPath: 'd/n.md' },
      { file: '/r/m.md', name: 'm.md', relPath: 'm.md' },
    ]);
  });
});
