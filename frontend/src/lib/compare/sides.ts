// What a compare is made of: its two sides (a tab as it stands or a file read from disk, cut
// into blocks), the tab fields it reads, and a pick of the picker before it becomes a side.

import type { CompareBlock } from './blockDiff';

/** The `sub` of a side whose tab has no file yet. */
export const UNSAVED_SUB = '未保存';

export type SideRef = { kind: 'tab'; tabId: number } | { kind: 'file'; path: string };

export interface CompareSide {
  name: string;
  /** The file path, or "未保存" for a tab without one. */
  sub: string;
  from: 'tab' | 'file';
  /** Absent for the "改动前" side. */
  ref?: SideRef;
  blocks: CompareBlock[];
}

/** The tab fields the compare reads. */
export interface CompareTab {
  readonly id: number;
  filePath: string;
  fileName: string;
  kind: 'md' | 'txt' | 'code';
  source: string;
}

export type Pick = { from: 'tab'; tabId: number } | { from: 'file'; side: CompareSide };

/** A side's file path, or '' for none (no side, or a tab never saved). */
export function sidePath(side: CompareSide | null): string {
  return !side || side.sub === UNSAVED_SUB ? '' : side.sub;
}
