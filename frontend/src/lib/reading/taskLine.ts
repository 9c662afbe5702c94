// Ticking a task-list checkbox in the reading view writes the new state into the one
// source line the item came from.

export type TaskToggleResult =
  | { ok: true; text: string; changed: boolean }
  | { ok: false; text: string; reason: 'invalid-args' | 'line-out-of-range' | 'not-a-task-line' };

// Indent, blockquote markers, a bullet or a number with "." or ")", blanks, then "[ ]", "[x]" or "[X]".
const TASK_LINE = /^[ \t]*(?:>[ \t]*)*[ \t]*(?:[-*+]|[0-9]+[.)])[ \t]+\[([ xX])\]/;

export function toggleTaskLine(source: unknown, line: unknown, checked: boolean): TaskToggleResult {
  if (typeof source !== 'string' || typeof line !== 'number' || !Number.isInteger(line) || line < 0) {
    return { ok: false, text: typeof source === 'string' ? source : '', reason: 'invalid-args' };
  }
  let start = 0;
  for (let n = 0; n < line; n++) {
    const lf = source.indexOf('\n', start);
    if (lf < 0) return { ok: false, text: source, reason: 'line-out-of-range' };
    start = lf + 1;
  }
  const lf = source.indexOf('\n', start);
  let end = lf < 0 ? source.length : lf;
  if (end > start && source[end - 1] === '\r') end--;
  const match = TASK_LINE.exec(source.slice(start, end));
  if (!match) return { ok: false, text: source, reason: 'not-a-task-line' };
  const current = match[1];
  const already = checked ? current === 'x' || current === 'X' : current === ' ';
  if (already) return { ok: true, text: source, changed: false };
  const at = start + match[0].length - 2;
  return { ok: true, text: source.slice(0, at) + (checked ? 'x' : ' ') + source.slice(at + 1), changed: true };
}
