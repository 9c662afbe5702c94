// The formatting commands of the Markdown editors: emphasis, headings, lists, quotes, fences,
// rules and clearing. Each is a pure transformation of the text around the main selection.
// `formattingChange` works on a small window of the document (the selection and the marks
// beside it, or the lines it touches), so an editor applies it as one small change whatever
// the document's size; `applyFormatting` is the same transformation on a whole text.

export type FormattingKind = 'wrap' | 'prefix' | 'heading' | 'fence' | 'hr' | 'clear';

export interface FormattingItem {
  id: string;
  /** Button text. */
  label: string;
  /** Tooltip. */
  title: string;
  kind: FormattingKind;
  mark?: string;
  prefix?: string;
}

/** In the order of the buttons. */
export const FORMATTING_ITEMS: readonly FormattingItem[] = Object.freeze([
  { id: 'bold', label: 'B', title: '加粗 (Ctrl+B)', kind: 'wrap', mark: '**' },
  { id: 'italic', label: 'I', title: '斜体 (Ctrl+I)', kind: 'wrap', mark: '*' },
  { id: 'strike', label: 'S', title: '删除线', kind: 'wrap', mark: '~~' },
  { id: 'code', label: '<>', title: '行内代码', kind: 'wrap', mark: '`' },
  { id: 'h', label: 'H', title: '标题级别（循环）', kind: 'heading' },
  { id: 'ul', label: '•', title: '无序列表', kind: 'prefix', prefix: '- ' },
  { id: 'ol', label: '1.', title: '有序列表', kind: 'prefix', prefix: '1. ' },
  { id: 'quote', label: '❝', title: '引用', kind: 'prefix', prefix: '> ' },
  { id: 'fence', label: '{}', title: '代码块', kind: 'fence' },
  { id: 'hr', label: '―', title: '分割线', kind: 'hr' },
  { id: 'clear', label: '⌫', title: '清除格式', kind: 'clear' },
]);

export function formattingItem(id: string): FormattingItem | undefined {
  return FORMATTING_ITEMS.find((item) => item.id === id);
}

export interface Selection {
  from: number;
  to: number;
}

/** Read access to a document: a plain string or an editor's text. */
export interface TextSource {
  readonly length: number;
  slice(from: number, to: number): string;
  /** Start of the line holding `pos`. */
  lineStart(pos: number): number;
  /** End of the line holding `pos` (before its line break). */
  lineEnd(pos: number): number;
}

/** One replacement and the selection to set afterwards (positions in the new text). */
export interface FormattingChange {
  from: number;
  to: number;
  insert: string;
  sel: Selection;
}

export function stringSource(text: string): TextSource {
  return {
    length: text.length,
    slice: (from, to) => text.slice(from, to),
    lineStart: (pos) => (pos <= 0 ? 0 : text.lastIndexOf('\n', pos - 1) + 1),
    lineEnd: (pos) => {
      const end = text.indexOf('\n', pos);
      return end < 0 ? text.length : end;
    },
  };
}

const HEADING_MARK = /^ {0,3}#{1,6}[ \t]+/;
const HEADING_CYCLE: readonly [string, string][] = [
  ['# ', '## '],
  ['## ', '### '],
  ['### ', '#### '],
  ['#### ', ''],
];

const isBlank = (line: string) => line.trim() === '';

function togglePrefix(lines: string[], prefix: string): string[] {
  const filled = lines.filter((line) => !isBlank(line));
  const remove = filled.length > 0 && filled.every((line) => line.startsWith(prefix));
  return lines.map((line) => {
    if (isBlank(line)) return line;
    if (remove) return line.startsWith(prefix) ? line.slice(prefix.length) : line;
    return line.startsWith(prefix) ? line : prefix + line;
  });
}

function cycleHeading(lines: string[]): string[] {
  const first = lines.find((line) => !isBlank(line)) ?? '';
  const next = HEADING_CYCLE.find(([mark]) => first.startsWith(mark))?.[1] ?? '# ';
  return lines.map((line) => (isBlank(line) ? line : next + line.replace(HEADING_MARK, '')));
}

function clearFormatting(block: string): string {
  return block
    .replace(/^ {0,3}#{1,6}[ \t]+/gm, '')
    .replace(/^ {0,3}> ?/gm, '')
    .replace(/^ {0,3}(?:[-*+]|\d+\.)[ \t]+/gm, '')
    .replace(/\*\*([^*]+)\*\*/g, '$1')
    .replace(/~~([^~]+)~~/g, '$1')
    .replace(/\*([^*\n]+)\*/g, '$1')
    .replace(/`([^`\n]+)`/g, '$1');
}

function wrapChange(doc: TextSource, from: number, to: number, mark: string): FormattingChange {
  const m = mark.length;
  if (from === to) return { from, to, insert: mark + mark, sel: { from: from + m, to: from + m } };
  if (from >= m && doc.slice(from - m, from) === mark && doc.slice(to, to + m) === mark) {
    return { from: from - m, to: to + m, insert: doc.slice(from, to), sel: { from: from - m, to: to - m } };
  }
  const selected = doc.slice(from, to);
  if (selected.length >= 2 * m && selected.startsWith(mark) && selected.endsWith(mark)) {
    return { from, to, insert: selected.slice(m, -m), sel: { from, to: to - 2 * m } };
  }
  return { from, to, insert: mark + selected + mark, sel: { from: from + m, to: to + m } };
}

function blockChange(doc: TextSource, from: number, to: number, transform: (block: string) => string): FormattingChange {
  const start = doc.lineStart(from);
  const end = doc.lineEnd(to);
  const block = transform(doc.slice(start, end));
  return { from: start, to: end, insert: block, sel: { from: start, to: start + block.length } };
}

/** The change one formatting item makes around the main selection; null for an unknown kind. */
export function formattingChange(doc: TextSource, selection: Selection, item: FormattingItem): FormattingChange | null {
  const clamp = (pos: number) => Math.max(0, Math.min(doc.length, pos));
  const from = clamp(Math.min(selection.from, selection.to));
  const to = clamp(Math.max(selection.from, selection.to));
  switch (item.kind) {
    case 'wrap':
      return wrapChange(doc, from, to, item.mark ?? '');
    case 'prefix':
      return blockChange(doc, from, to, (block) => togglePrefix(block.split('\n'), item.prefix ?? '').join('\n'));
    case 'heading':
      return blockChange(doc, from, to, (block) => cycleHeading(block.split('\n')).join('\n'));
    case 'clear':
      return blockChange(doc, from, to, clearFormatting);
    case 'fence': {
      const selected = doc.slice(from, to);
      if (selected === '') return { from, to, insert: '```\n\n```', sel: { from: from + 4, to: from + 4 } };
      const insert = '```\n' + selected + '\n```';
      return { from, to, insert, sel: { from: from + insert.length, to: from + insert.length } };
    }
    case 'hr':
      return { from, to, insert: '\n---\n', sel: { from: from + 5, to: from + 5 } };
    default:
      return null;
  }
}

/** Narrows a change to the part that really differs (the smallest undo step). */
export function narrowChange(doc: TextSource, change: FormattingChange): FormattingChange {
  const old = doc.slice(change.from, change.to);
  const insert = change.insert;
  let head = 0;
  const max = Math.min(old.length, insert.length);
  while (head < max && old.charCodeAt(head) === insert.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < max - head && old.charCodeAt(old.length - 1 - tail) === insert.charCodeAt(insert.length - 1 - tail)) tail++;
  return {
    from: change.from + head,
    to: change.to - tail,
    insert: insert.slice(head, insert.length - tail),
    sel: change.sel,
  };
}

/** The transformation on a whole text: the new text and the selection to set. */
export function applyFormatting(text: string, selection: Selection, item: FormattingItem): { text: string; sel: Selection } | null {
  const change = formattingChange(stringSource(text), selection, item);
  if (!change) return null;
  return { text: text.slice(0, change.from) + change.insert + text.slice(change.to), sel: change.sel };
}
