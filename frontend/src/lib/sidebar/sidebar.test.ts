import { describe, expect, it } from 'vitest';
import { canOpen, loadNode, refreshTree, rootNode, treeRows, type DirEntry } from './folderTree';
import { clampExitPos, dragExitPos, dragTocWidth, isExitDrag, readTocWidth } from './layout';

const file = (dir: string, name: string): DirEntry => ({ name, path: `${dir}/${name}`, is_dir: false });
const dir = (parent: string, name: string): DirEntry => ({ name, path: `${parent}/${name}`, is_dir: true });

describe('sidebar width', () => {
  it('the divider clamps to 160..400; the stored text reads as a whole number or 220', () => {
    expect([100, 250.4, 600].map(dragTocWidth)).toEqual([160, 250, 400]);
    expect([null, 'abc', '300', '90'].map(readTocWidth)).toEqual([220, 220, 300, 90]);
  });
});

describe('folder tree', () => {
  it('keeps folders, Markdown in any case, plain text and code; not images', () => {
    const names = ['A.MD', 'b.markdown', 'c.Mdown', 'd.txt', 'e.py', 'f.png', 'g.jpg'];
    const kept = names.map((n) => file('/r', n)).filter(canOpen).map((e) => e.name);
    expect(kept).toEqual(['A.MD', 'b.markdown', 'c.Mdown', 'd.txt', 'e.py']);
    expect(canOpen(dir('/r', 'pics'))).toBe(true);
  });

  it('the root is named after its last component; an empty expanded folder shows its empty row', async () => {
    const root = rootNode('/home/me/notes/');
    expect(root.name).toBe('notes');
    expect(rootNode('/').name).toBe('/');
    await loadNode(root, async () => [], () => {});
    expect(treeRows(root).map((r) => [r.node.name, r.depth, !!r.empty])).toEqual([
      ['notes', 0, false],
      ['notes', 0, true],
    ]);
  });

  it('a failing listing reports its text and leaves the node unloaded', async () => {
    const root = rootNode('/gone');
    let error = '';
    await loadNode(root, async () => { throw new Error('没有那个文件或目录'); }, (t) => (error = t));
    expect(error).toBe('没有那个文件或目录');
    expect(root.loaded || root.loading).toBe(false);
  });

  it('refresh adds a new file and keeps an expanded subfolder with its children', async () => {
    const listing: Record<string, DirEntry[]> = {
      '/r': [dir('/r', 'sub'), file('/r', 'a.md')],
      '/r/sub': [file('/r/sub', 'deep.md')],
    };
    const list = async (path: string) => listing[path];
    const root = rootNode('/r');
    await loadNode(root, list, () => {});
    const sub = root.children[0];
    sub.expanded = true;
    await loadNode(sub, list, () => {});

    expect(await refreshTree(root, list)).toBe(false);
    listing['/r'] = [dir('/r', 'sub'), file('/r', 'a.md'), file('/r', 'b.md'), file('/r', 'c.png')];
    expect(await refreshTree(root, list)).toBe(true);
    expect(root.children[0]).toBe(sub);
    expect(treeRows(root).map((r) => r.node.name)).toEqual(['r', 'sub', 'deep.md', 'a.md', 'b.md']);
  });
});

describe('immersive exit button', () => {
  it('a 3 px move is a click, 50 px is a drag; x grows leftwards; the window bounds clamp', () => {
    expect(isExitDrag({ x: 100, y: 100 }, { x: 103, y: 100 })).toBe(false);
    expect(isExitDrag({ x: 100, y: 100 }, { x: 50, y: 100 })).toBe(true);
    expect(dragExitPos({ x: 20, y: 20 }, { x: 900, y: 40 }, { x: 850, y: 90 }, 1000, 800)).toEqual({ x: 70, y: 70 });
    expect(dragExitPos({ x: 20, y: 20 }, { x: 900, y: 40 }, { x: 990, y: -50 }, 1000, 800)).toEqual({ x: 8, y: 8 });
    expect(clampExitPos({ x: 900, y: 700 }, 600, 400)).toEqual({ x: 552, y: 352 });
    expect(clampExitPos({ x: 20, y: 20 }, 30, 30)).toEqual({ x: 8, y: 8 });
  });
});
