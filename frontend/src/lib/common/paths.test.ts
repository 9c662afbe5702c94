import { describe, expect, it } from 'vitest';
import { baseName, besideFile, dialogStartFolder, extensionOf, markdownNameFor, parentFolder, samePath } from './paths';

describe('names taken from a path', () => {
  it.each([
    ['/home/u/notes/a.md', 'a.md', '/home/u/notes', 'md', '/home/u/notes/x.html'],
    ['C:\\docs/x\\a.MD', 'a.MD', 'C:\\docs/x', 'md', 'C:\\docs/x\\x.html'],
    ['/a.md', 'a.md', '/', 'md', '/x.html'],
    ['plain', 'plain', '', '', 'x.html'],
    ['/d.v2/Makefile', 'Makefile', '/d.v2', '', '/d.v2/x.html'],
    ['/d/a.tar.gz', 'a.tar.gz', '/d', 'gz', '/d/x.html'],
    // A trailing separator leaves no name: the whole path stands for it.
    ['/tmp/dir.d/', '/tmp/dir.d/', '/tmp/dir.d', '', '/tmp/dir.d/x.html'],
    ['', '', '', '', 'x.html'],
  ])('%s: name %s, folder %s, extension %s, x.html beside it %s', (path, name, folder, extension, beside) => {
    expect(baseName(path)).toBe(name);
    expect(parentFolder(path)).toBe(folder);
    expect(extensionOf(path)).toBe(extension);
    expect(besideFile(path, 'x.html')).toBe(beside);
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

describe('path helpers', () => {
  it.each([
    ['C:\\docs\\notes.txt', 'C:\\docs\\notes.md'],
    ['/home/u/a.tar.gz', '/home/u/a.tar.md'],
    ['/home/u/.bashrc', '/home/u/.bashrc.md'],
    ['/home/u/Makefile', '/home/u/Makefile.md'],
    ['/home/u/', '/home/u/未命名.md'],
    ['', '未命名.md'],
  ])('markdownNameFor(%j) is %j', (path, name) => {
    expect(markdownNameFor(path)).toBe(name);
  });

  it.each([
    ['/d//a.md', '/d/a.md', true],
    ['/d/sub/', '/d/sub', true],
    ['/', '//', true],
    ['/d/Notes.txt', '/d/notes.txt', false],
    ['/d/a\\b.md', '/d/a/b.md', false],
    ['/a/b.md', '/a/c.md', false],
    ['', '', false],
    [null, '/a', false],
  ])('samePath(%j, %j) is %j', (a, b, same) => {
    expect(samePath(a, b)).toBe(same);
  });
});
