import { describe, expect, it } from 'vitest';
import { CODE_EXTENSIONS, CODE_LANGUAGE_CHOICES, CODE_LANGUAGES, isCodeFile, languageForPath } from './languages';

describe('languageForPath', () => {
  it.each([
    ['C:\\src\\data.JSONC', 'json'],
    ['/home/u/app.tsx', 'typescript'],
    ['a/b.c/main.CPP', 'cpp'],
    ['x.h', 'c'],
    ['report.csv', 'plaintext'],
    ['server.log', 'plaintext'],
    ['settings.properties', 'ini'],
    ['icon.svg', 'html'],
    ['build.ps1', 'powershell'],
    ['Dockerfile', null],
    ['readme', null],
    ['notes.md', null],
    ['a.txt', null],
    ['archive.tar.gz', null],
    ['dir.js/readme', null],
    ['dir\\x.py\\file', null],
    ['constructor', null],
    ['x.constructor', null],
    ['x.__proto__', null],
    ['trailing.', null],
  ])('%s -> %s', (path, expected) => {
    expect(languageForPath(path)).toBe(expected);
    expect(isCodeFile(path)).toBe(expected !== null);
  });
});

describe('registry tables', () => {
  it('maps 48 extensions and offers 27 language choices, plain text first', () => {
    expect(CODE_EXTENSIONS).toHaveLength(48);
    expect(new Set(CODE_EXTENSIONS).size).toBe(48);
    expect(CODE_EXTENSIONS).not.toContain('md');
    expect(CODE_LANGUAGES).toHaveLength(26);
    expect(CODE_LANGUAGE_CHOICES[0]).toEqual({ id: 'plaintext', label: '纯文本' });
    expect(CODE_LANGUAGE_CHOICES.map((c) => c.id).slice(1, 4)).toEqual(['javascript', 'typescript', 'python']);
  });
});
