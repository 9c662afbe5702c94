// Block comparison: a document is cut into its top-level rendered blocks, the two block
// lists are diffed by their texts (as integers, one per distinct text), and the result
// becomes rows side by side with statistics.

import { ADD, DEL, diffIds, SAME, type Runs } from './idDiff';

export interface CompareBlock {
  /** Lower-case element name. */
  tag: string;
  /** The element's outer HTML. */
  html: string;
  /** Text content, white-space runs collapsed to one blank, trimmed. */
  text: string;
}

export type DiffRowType = 'same' | 'mod' | 'del' | 'add';

export interface DiffRow {
  leftNo: number | null;
  rightNo: number | null;
  left: CompareBlock | null;
  right: CompareBlock | null;
  type: DiffRowType;
}

export interface DiffStats {
  added: number;
  removed: number;
  modified: number;
  hunks: number;
  tooLarge: boolean;
}

export interface CompareResult {
  rows: DiffRow[] | null;
  stats: DiffStats;
}

/** Sides longer than this are not diffed. */
export const MAX_COMPARE_BLOCKS = 20000;
/** More rows than this show the statistics only. */
export const MAX_DISPLAY_ROWS = 3000;

export const TOO_LARGE_TEXT = '文件过大，仅显示统计';
export const IDENTICAL_TEXT = '两份内容一致';
export const RULE_TEXT = '———';

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/**
 * The top-level blocks of rendered HTML: empty elements are skipped except code blocks. With
 * `textsOnly`, each block's `html` is left empty (statistics need only the texts).
 */
export function blocksFromHtml(html: string, { textsOnly = false }: { textsOnly?: boolean } = {}): CompareBlock[] {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const blocks: CompareBlock[] = [];
  for (const el of Array.from(doc.body.children)) {
    const tag = el.tagName.toLowerCase();
    if (tag === 'hr') {
      blocks.push({ tag: 'hr', html: '<hr>', text: RULE_TEXT });
      continue;
    }
    const text = collapse(el.textContent ?? '');
    if (text === '' && tag !== 'pre') continue;
    blocks.push({ tag, html: textsOnly ? '' : el.outerHTML, text });
  }
  return blocks;
}

/** A plain text as one preformatted block. */
export function blocksFromText(text: string): CompareBlock[] {
  return [{ tag: 'pre', html: `<pre>${escapeHtml(text)}</pre>`, text: collapse(text) }];
}

const emptyStats = (): DiffStats => ({ added: 0, removed: 0, modified: 0, hunks: 0, tooLarge: false });
const tooLarge = (): CompareResult => ({ rows: null, stats: { ...emptyStats(), tooLarge: true } });

/** Whether two sides are beyond what is compared. */
export const beyondLimit = (left: readonly CompareBlock[], right: readonly CompareBlock[]) =>
  left.length > MAX_COMPARE_BLOCKS || right.length > MAX_COMPARE_BLOCKS;

/** Each side's blocks as integers: equal texts get equal numbers. */
export function blockIds(left: readonly CompareBlock[], right: readonly CompareBlock[]): [Int32Array, Int32Array] {
  const ids = new Map<string, number>();
  const idsOf = (blocks: readonly CompareBlock[]) => {
    const out = new Int32Array(blocks.length);
    for (let i = 0; i < blocks.length; i++) {
      const text = blocks[i].text;
      let id = ids.get(text);
      if (id === undefined) ids.set(text, (id = ids.size));
      out[i] = id;
    }
    return out;
  };
  return [idsOf(left), idsOf(right)];
}

/** Rows and statistics from the runs of the two sides' difference. */
export function rowsFromRuns(left: readonly CompareBlock[], right: readonly CompareBlock[], runs: Runs): CompareResult {
  const rows: DiffRow[] = [];
  const stats = emptyStats();
  let l = 0;
  let r = 0;
  const push = (type: DiffRowType, withLeft: boolean, withRight: boolean) => {
    rows.push({
      leftNo: withLeft ? l + 1 : null,
      rightNo: withRight ? r + 1 : null,
      left: withLeft ? left[l] : null,
      right: withRight ? right[r] : null,
      type,
    });
    if (withLeft) l++;
    if (withRight) r++;
  };
  for (let i = 0; i < runs.length; i += 2) {
    const kind = runs[i];
    const n = runs[i + 1];
    if (kind === SAME) {
      for (let k = 0; k < n; k++) push('same', true, true);
    } else if (kind === DEL && runs[i + 2] === ADD) {
      const a = runs[i + 3];
      i += 2;
      for (let k = 0; k < Math.max(n, a); k++) {
        const type: DiffRowType = k < n && k < a ? 'mod' : k < n ? 'del' : 'add';
        if (type === 'mod') stats.modified++;
        else if (type === 'del') stats.removed++;
        else stats.added++;
        push(type, k < n, k < a);
      }
      stats.hunks++;
    } else {
      const removed = kind === DEL;
      for (let k = 0; k < n; k++) push(removed ? 'del' : 'add', removed, !removed);
      if (removed) stats.removed += n;
      else stats.added += n;
      stats.hunks++;
    }
  }
  return { rows, stats };
}

/** Rows side by side and statistics of two block lists, on the calling thread. */
export function compareBlocks(left: CompareBlock[], right: CompareBlock[]): CompareResult {
  if (beyondLimit(left, right)) return tooLarge();
  const [a, b] = blockIds(left, right);
  return rowsFromRuns(left, right, diffIds(a, b));
}

/**
 * The statistics of two sides' difference. What both begin and end with is set aside first, so
 * that a change to a long document is counted whenever what lies between is within the limit.
 */
export function diffStats(left: readonly CompareBlock[], right: readonly CompareBlock[]): DiffStats {
  let start = 0;
  while (start < left.length && start < right.length && left[start].text === right[start].text) start++;
  let end = 0;
  while (end < left.length - start && end < right.length - start && left[left.length - 1 - end].text === right[right.length - 1 - end].text) end++;
  return compareBlocks(left.slice(start, left.length - end), right.slice(start, right.length - end)).stats;
}

/** The result for sides beyond the limit. */
export { tooLarge as tooLargeResult };

/** The one-line summary of statistics ("" for none). */
export function diffSummary(stats: DiffStats | null | undefined): string {
  if (!stats) return '';
  if (stats.tooLarge) return TOO_LARGE_TEXT;
  const a = stats.added + stats.modified;
  const r = stats.removed + stats.modified;
  if (a === 0 && r === 0) return IDENTICAL_TEXT;
  return `+${a} \u2212${r} \u00b7 ${stats.hunks} 处差异`;
}

/** The next row index from `current` in the direction that is a difference; −1 when none. */
export function nextDifference(rows: readonly DiffRow[] | null, current: number, direction: 1 | -1): number {
  if (!rows) return -1;
  for (let i = current + direction; i >= 0 && i < rows.length; i += direction) {
    if (rows[i].type !== 'same') return i;
  }
  return -1;
}
