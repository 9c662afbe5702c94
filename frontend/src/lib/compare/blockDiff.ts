// Block comparison: a document is cut into its top-level rendered blocks, the two block
// lists are diffed by their texts, and the result becomes rows side by side with statistics.

import { diffArrays } from 'diff';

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
/** A diff still running after this long is given up and treated as too large. */
export const DIFF_TIMEOUT_MS = 2000;

export const TOO_LARGE_TEXT = '文件过大，仅显示统计';
export const IDENTICAL_TEXT = '两份内容一致';
export const RULE_TEXT = '———';

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The top-level blocks of rendered HTML: empty elements are skipped except code blocks. */
export function blocksFromHtml(html: string): CompareBlock[] {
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
    blocks.push({ tag, html: el.outerHTML, text });
  }
  return blocks;
}

/** A plain text as one preformatted block. */
export function blocksFromText(text: string): CompareBlock[] {
  return [{ tag: 'pre', html: `<pre>${escapeHtml(text)}</pre>`, text: collapse(text) }];
}

const emptyStats = (): DiffStats => ({ added: 0, removed: 0, modified: 0, hunks: 0, tooLarge: false });
const tooLarge = (): CompareResult => ({ rows: null, stats: { ...emptyStats(), tooLarge: true } });

/** Rows side by side and statistics of two block lists. */
export function compareBlocks(left: CompareBlock[], right: CompareBlock[], timeoutMs = DIFF_TIMEOUT_MS): CompareResult {
  if (left.length > MAX_COMPARE_BLOCKS || right.length > MAX_COMPARE_BLOCKS) return tooLarge();
  // The array diff costs O(N·D): two long unrelated sides would hold the page for minutes.
  // Equal texts become equal numbers first: the diff then compares numbers, not long strings
  // that often share a long beginning.
  const ids = new Map<string, number>();
  const idOf = (b: CompareBlock) => {
    let id = ids.get(b.text);
    if (id === undefined) ids.set(b.text, (id = ids.size));
    return id;
  };
  const parts = diffArrays(left.map(idOf), right.map(idOf), { timeout: timeoutMs });
  if (!parts) return tooLarge();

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
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    const n = part.count ?? part.value.length;
    if (!part.added && !part.removed) {
      for (let k = 0; k < n; k++) push('same', true, true);
    } else if (part.removed && parts[i + 1]?.added) {
      const added = parts[++i];
      const a = added.count ?? added.value.length;
      for (let k = 0; k < Math.max(n, a); k++) {
        const both = k < n && k < a;
        const type: DiffRowType = both ? 'mod' : k < n ? 'del' : 'add';
        if (type === 'mod') stats.modified++;
        else if (type === 'del') stats.removed++;
        else stats.added++;
        push(type, k < n, k < a);
      }
      stats.hunks++;
    } else {
      const type: DiffRowType = part.removed ? 'del' : 'add';
      for (let k = 0; k < n; k++) push(type, part.removed === true, part.added === true);
      if (part.removed) stats.removed += n;
      else stats.added += n;
      stats.hunks++;
    }
  }
  return { rows, stats };
}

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
