// The text work of in-place block editing: the blank edit, the undo list of committed edits,
// the display formulas of the editor's text, and the table cell a click landed on. Reading
// and writing a block's lines is `$lib/blocks/sourceBlock`.
import { TABLE_REST_CLASS } from '$lib/render';

/** A blank edit text: empty or white space only on a single line. */
export function isBlankEdit(text: string): boolean {
  return !text.includes('\n') && text.trim() === '';
}

export interface InlineUndoEntry {
  tabId: number;
  startLine: number;
  oldLines: string[];
  newLines: string[];
}

export const INLINE_UNDO_LIMIT = 50;

/** The window's list of committed in-place edits, for all tabs. */
export class InlineUndoList {
  entries: InlineUndoEntry[] = [];

  push(entry: InlineUndoEntry): void {
    this.entries.push(entry);
    if (this.entries.length > INLINE_UNDO_LIMIT) this.entries.splice(0, this.entries.length - INLINE_UNDO_LIMIT);
  }

  /** Drops a tab's entries (it was saved or closed). */
  dropTab(tabId: number): void {
    this.entries = this.entries.filter((e) => e.tabId !== tabId);
  }

  /**
   * Undoes the tab's last edit: the new source, or null when there is none or its lines were
   * changed since (the entry then stays).
   */
  undo(tabId: number, source: string): string | null {
    let index = -1;
    for (let i = this.entries.length - 1; i >= 0; i--) {
      if (this.entries[i].tabId === tabId) {
        index = i;
        break;
      }
    }
    if (index < 0) return null;
    const entry = this.entries[index];
    const lines = source.split('\n');
    const current = lines.slice(entry.startLine, entry.startLine + entry.newLines.length);
    if (current.length !== entry.newLines.length || current.some((line, i) => line !== entry.newLines[i])) return null;
    this.entries.splice(index, 1);
    lines.splice(entry.startLine, entry.newLines.length, ...entry.oldLines);
    return lines.join('\n');
  }
}

/** The insides of every "$$ … $$" span (across lines) that are not blank. */
export function displayFormulas(text: string): string[] {
  const found: string[] = [];
  let at = text.indexOf('$$');
  while (at >= 0) {
    const close = text.indexOf('$$', at + 2);
    if (close < 0) break;
    const inside = text.slice(at + 2, close);
    if (inside.trim() !== '') found.push(inside);
    at = text.indexOf('$$', close + 2);
  }
  return found;
}

/**
 * The row and cell index of a clicked table cell within its table; the rows of the tables a
 * long table goes on in (the block's later tables) count after the first table's.
 */
export function tableCellOf(block: HTMLElement, target: Element | null): { r: number; c: number } | null {
  const cell = target?.closest?.('td, th') as HTMLTableCellElement | null;
  const row = cell?.parentElement as HTMLTableRowElement | null;
  const table = row?.closest('table');
  if (!cell || !row || !table || !block.contains(table)) return null;
  let before = 0;
  if (table.classList.contains(TABLE_REST_CLASS))
    for (let el = table.previousElementSibling; el; el = el.previousElementSibling) if (el.tagName === 'TABLE') before += (el as HTMLTableElement).rows.length;
  return { r: before + Array.from(table.rows).indexOf(row), c: cell.cellIndex };
}
