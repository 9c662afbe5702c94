// The folder panel's tree: nodes, the files the reader can open, the drawn rows, and the
// periodic refresh that rebuilds a folder's children keeping existing nodes by path.

import { isReadableFile } from '$lib/common/documentKind';
import { errorText } from '$lib/common/errors';
import { baseName } from '$lib/common/paths';

export interface FolderNode {
  name: string;
  path: string;
  isDir: boolean;
  expanded: boolean;
  loaded: boolean;
  loading: boolean;
  children: FolderNode[];
}

export interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
}

export type ListDir = (path: string) => Promise<DirEntry[]>;

export function canOpen(entry: DirEntry): boolean {
  return entry.is_dir || isReadableFile(entry.path);
}

export function newNode(entry: DirEntry): FolderNode {
  return { name: entry.name, path: entry.path, isDir: entry.is_dir, expanded: false, loaded: false, loading: false, children: [] };
}

/** The root node: named after the last path component (the whole path when that is empty), expanded. */
export function rootNode(path: string): FolderNode {
  const name = baseName(path.replace(/[\\/]+$/, '')) || path;
  return { ...newNode({ name, path, is_dir: true }), expanded: true };
}

/** Lists a node's folder (when neither loaded nor loading); the error text on failure. */
export async function loadNode(node: FolderNode, listDir: ListDir, onError: (text: string) => void): Promise<void> {
  if (node.loaded || node.loading) return;
  node.loading = true;
  onError('');
  try {
    node.children = (await listDir(node.path)).filter(canOpen).map(newNode);
    node.loaded = true;
  } catch (error) {
    onError(errorText(error));
  } finally {
    node.loading = false;
  }
}

export interface TreeRow {
  node: FolderNode;
  depth: number;
  /** The "空文件夹" row after an expanded, loaded folder without children. */
  empty?: boolean;
}

/** Depth first from the root, into expanded folders only. */
export function treeRows(root: FolderNode): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (node: FolderNode, depth: number) => {
    rows.push({ node, depth });
    if (!node.isDir || !node.expanded) return;
    if (node.loaded && node.children.length === 0) rows.push({ node, depth, empty: true });
    for (const child of node.children) walk(child, depth + 1);
  };
  walk(root, 0);
  return rows;
}

/** The expanded, loaded folders, root first and then depth first. */
function expandedFolders(root: FolderNode): FolderNode[] {
  const out: FolderNode[] = [];
  const walk = (node: FolderNode) => {
    if (!node.isDir || !node.expanded || !node.loaded) return;
    out.push(node);
    node.children.forEach(walk);
  };
  walk(root);
  return out;
}

/** Lists every expanded, loaded folder again; changed listings rebuild children keeping nodes by path. */
export async function refreshTree(root: FolderNode, listDir: ListDir): Promise<boolean> {
  let changed = false;
  for (const folder of expandedFolders(root)) {
    let entries: DirEntry[];
    try {
      entries = (await listDir(folder.path)).filter(canOpen);
    } catch {
      continue;
    }
    const same =
      entries.length === folder.children.length &&
      entries.every((e, i) => e.path === folder.children[i].path && e.name === folder.children[i].name);
    if (same) continue;
    const byPath = new Map(folder.children.map((c) => [c.path, c]));
    folder.children = entries.map((e) => {
      const kept = byPath.get(e.path);
      return kept ? Object.assign(kept, { name: e.name, isDir: e.is_dir }) : newNode(e);
    });
    changed = true;
  }
  return changed;
}
