// Writing an edited diagram back into the document's source, only where the block still
// holds the text the editor started from (or wrote last).
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import { findDrawioFence, replaceDrawioBlock } from './codec';

/** The text between the fences of the `ordinal`-th drawio block, or null. */
export function blockText(source: string, ordinal: number): string | null {
  const lines = source.split('\n');
  const found = findDrawioFence(lines, ordinal);
  return found ? lines.slice(found.start + 1, found.end).join('\n') : null;
}

/**
 * Writes a block's new text into the tab's source when the block at `ordinal` still holds
 * `expected`; false when it is not found, holds something else, or nothing changed.
 */
export function writeBlock(tab: DocumentTab, ordinal: number, expected: string, text: string): boolean {
  if (blockText(tab.source, ordinal) !== expected) return false;
  const next = replaceDrawioBlock(tab.source, ordinal, text);
  if (next === null || next === tab.source) return false;
  tab.source = next;
  tab.dirty = true;
  return true;
}
