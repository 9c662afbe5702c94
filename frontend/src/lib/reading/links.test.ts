import { describe, expect, it } from 'vitest';
import { classifyLink, normalizePath } from './links';

describe('classifyLink', () => {
  const doc = '/home/u/notes/guide.md';
  it.each([
    { href: 'https://example.org/a?b#c', action: { kind: 'external', url: 'https://example.org/a?b#c' } },
    { href: 'HTTP://Example.org', action: { kind: 'external', url: 'HTTP://Example.org' } },
    { href: '#heading-2', action: { kind: 'anchor', id: 'heading-2' } },
    { href: '#%E4%B8%AD', action: { kind: 'anchor', id: '中' } },
    { href: '#', action: { kind: 'none' } },
    { href: '', action: { kind: 'none' } },
    { href: null, action: { kind: 'none' } },
    { href: 'mailto:a@b.c', action: { kind: 'none' } },
    { href: 'tel:123', action: { kind: 'none' } },
    { href: 'javascript:alert(1)', action: { kind: 'none' } },
    { href: 'other.md', action: { kind: 'document', path: '/home/u/notes/other.md', fragment: '' } },
    { href: './sub/My%20Doc.md#part', action: { kind: 'document', path: '/home/u/notes/sub/My Doc.md', fragment: 'part' } },
    { href: '../up.md?x=1', action: { kind: 'document', path: '/home/u/up.md', fragment: '' } },
    { href: '/abs/x.md', action: { kind: 'document', path: '/abs/x.md', fragment: '' } },
    { href: 'file:///abs/y.md', action: { kind: 'document', path: '/abs/y.md', fragment: '' } },
    { href: '?q#sec', action: { kind: 'anchor', id: 'sec' } },
  ])('$href', ({ href, action }) => {
    expect(classifyLink(href, doc)).toEqual(action);
  });

  it('cannot resolve a relative link of an untitled document', () => {
    expect(classifyLink('other.md', '')).toEqual({ kind: 'none' });
  });

  it.each([
    ['/a/b/../c/./d.md', '/a/c/d.md'],
    ['/../x', '/x'],
    ['a/../../b', '../b'],
    ['C:\\docs\\..\\x.md', 'C:\\x.md'],
  ])('normalizes %s', (input, output) => {
    expect(normalizePath(input)).toBe(output);
  });
});
