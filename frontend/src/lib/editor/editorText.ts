// An editor's text as the document's: the editor keeps the document's own line break (set from
// `lineBreakOf` when it is made), and reads and writes go through here, because CodeMirror's
// `doc.toString()` joins lines with LF and a position counts every line break as one.
import { Text, type EditorState } from '@codemirror/state';
import { textChange } from '$lib/tabs/textChange';

/** The editor's text with the document's own line breaks. */
export function editorText(state: EditorState): string {
  return state.sliceDoc();
}

/**
 * The one change that makes the editor show `text`, written with the document's line breaks,
 * or null when it shows it already.
 */
export function changeToShow(state: EditorState, text: string): { from: number; to: number; insert: Text } | null {
  const lineBreak = state.lineBreak;
  const before = editorText(state);
  const change = textChange(before, text);
  if (!change) return null;
  let { from, to, insert } = change;
  if (lineBreak.length > 1) {
    // A CR LF is one position: the change takes it whole rather than half of it.
    if (from > 0 && before.slice(from - 1, from + 1) === lineBreak) insert = before[--from] + insert;
    if (to > 0 && before.slice(to - 1, to + 1) === lineBreak) insert += before[to++];
  }
  return { from: position(before, from, lineBreak), to: position(before, to, lineBreak), insert: Text.of(insert.split(lineBreak)) };
}

/** The editor position of an offset in its text: every line break counts as one. */
function position(text: string, offset: number, lineBreak: string): number {
  if (lineBreak.length === 1) return offset;
  let breaks = 0;
  for (let at = text.indexOf(lineBreak); at >= 0 && at < offset; at = text.indexOf(lineBreak, at + lineBreak.length)) breaks++;
  return offset - breaks * (lineBreak.length - 1);
}
