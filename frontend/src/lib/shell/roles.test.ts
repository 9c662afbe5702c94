import { describe, expect, it } from 'vitest';
import { parseQuery, windowRole } from './roles';
import { windowTitle } from './title';

describe('window role and query', () => {
  it.each([
    ['main', '', 'main'],
    ['main', '?diffWindow=1', 'compare'],
    ['diff-1700000000000', '', 'compare'],
    ['main-2', '', 'secondary'],
    ['main-1700000000000', '?openFile=%2Ftmp%2Fa.md', 'secondary'],
    ['main-2', '?diffWindow=0', 'secondary'],
  ])('label %s with %s is a %s window', (label, query, role) => {
    expect(windowRole(label, parseQuery(query))).toBe(role);
  });

  it('decodes percent-encoded paths and keeps missing sides empty', () => {
    const q = parseQuery('app://localhost/?diffWindow=1&left=C%3A%5Cdocs%5Ca%20b.md');
    expect(q).toEqual({ openFile: null, diffWindow: '1', left: 'C:\\docs\\a b.md', right: '' });
    expect(parseQuery('/?openFile=%2Fhome%2F%E4%B8%AD%2Bx.md').openFile).toBe('/home/中+x.md');
    // A query after the hash (hash router) and a malformed escape kept as written.
    expect(parseQuery('/#/?openFile=%2Fa%ZZ.md').openFile).toBe('/a%ZZ.md');
  });
});

describe('window title', () => {
  const tab = (over: Partial<{ kind: 'md' | 'txt' | 'code'; mode: 'read' | 'edit'; dirty: boolean }> = {}) => ({
    kind: 'md' as const,
    mode: 'read' as const,
    dirty: false,
    fileName: 'a.md',
    ...over,
  });
  it.each([
    [{ tab: null }, 'Norva'],
    [{ tab: tab() }, 'a.md — Norva'],
    [{ tab: tab({ dirty: true, mode: 'edit' }) }, '● [分屏编辑] a.md — Norva'],
    [{ tab: { ...tab({ kind: 'code' }), fileName: 'x.py' } }, '[只读查看] x.py — Norva'],
    [{ tab: { ...tab({ kind: 'txt' }), fileName: 'x.txt' }, inlineMode: true }, '[只读] x.txt — Norva'],
    [{ tab: tab(), inkMode: true, inlineMode: true }, '[标注] a.md — Norva'],
    [{ tab: tab(), inlineMode: true }, '[就地编辑] a.md — Norva'],
    [{ tab: tab(), blockEditing: true, inkMode: true }, '[就地编辑] a.md — Norva'],
  ])('%j -> %s', (input, expected) => {
    expect(windowTitle(input)).toBe(expected);
  });
});
