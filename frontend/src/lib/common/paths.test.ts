import { describe, expect, it } from 'vitest';
import { baseName, parentFolder } from './paths';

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
