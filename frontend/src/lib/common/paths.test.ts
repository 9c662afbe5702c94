import { describe, expect, it } from 'vitest';
import { baseName, dialogStartFolder, parentFolder } from './paths';

describe('names taken from a path', () => {
  it.each([
    ['/home/u/notes/a.md', 'a.md', '/home/u/notes'],
    ['C:\\docs/x\\a.md', 'a.md', 'C:\\docs/x'],
    ['/a.md', 'a.md', '/'],
    ['plain', 'plain', ''],
    // A trailing separator leaves no name: the whole path stands for it.
    ['/tmp/dir/', '/tmp/dir/', '/tmp/dir'],
    ['', '', ''],
  ])('%s: name %s, folder %s', (path, name, folder) => {
    expect(baseName(path)).toBe(name);
    expect(parentFolder(path)).toBe(folder);
  });
});

describe('where an open dialog starts', () => {
  it.each([
    ['/home/u/notes/a.md', '/tmp/last', '/home/u/notes'],
    ['/a.md', '/tmp/last', '/'],
    // An untitled tab or no tab: the folder last used.
    ['', '/tmp/last', '/tmp/last'],
    [undefined, '/tmp/last', '/tmp/last'],
    ['untitled', '/tmp/last', '/tmp/last'],
    // Neither: the dialog chooses.
    [undefined, '', undefined],
  ])('active %s, last used %s: %s', (active, last, start) => {
    expect(dialogStartFolder(active, last)).toBe(start);
  });
});
