// Several selections: "Mod-d" adds the next occurrence of the last selection, "Escape" keeps
// only the main one, Alt+click adds a cursor, and Alt+drag makes a rectangular selection.
import { EditorSelection, EditorState, Prec, type Extension, type SelectionRange, type TransactionSpec } from '@codemirror/state';
import { EditorView, keymap, rectangularSelection } from '@codemirror/view';

const isAsciiWord = (ch: string | undefined) => !!ch && /[A-Za-z0-9_]/.test(ch);
const isWordChar = (ch: string | undefined) => !!ch && /[A-Za-z0-9_\u4e00-\u9fa5]/.test(ch);

/** The word around a position (ASCII letters, digits, "_" and CJK ideographs), or null. */
function wordAround(state: EditorState, pos: number): { from: number; to: number } | null {
  const line = state.doc.lineAt(pos);
  const text = line.text;
  let start = pos - line.from;
  let end = start;
  while (start > 0 && isWordChar(text[start - 1])) start--;
  while (end < text.length && isWordChar(text[end])) end++;
  return start === end ? null : { from: line.from + start, to: line.from + end };
}

/** The selection after "Mod-d", or null when the key is not handled. */
export function selectNextOccurrence(state: EditorState): TransactionSpec | null {
  const ranges = [...state.selection.ranges].sort((a, b) => a.from - b.from || a.to - b.to);
  const ref = ranges[ranges.length - 1];
  if (ref.empty) {
    const word = wordAround(state, ref.head);
    if (!word) return null;
    const others = state.selection.ranges.filter((r) => r !== ref);
    const widened = EditorSelection.range(word.from, word.to);
    return { selection: EditorSelection.create([...others, widened], others.length) };
  }
  const doc = state.doc.toString();
  const needle = doc.slice(ref.from, ref.to);
  const maxEnd = Math.max(...ranges.map((r) => r.to));
  const taken = ranges.filter((r) => !r.empty);
  const acceptable = (start: number): boolean => {
    const end = start + needle.length;
    if (taken.some((r) => start < r.to && end > r.from)) return false;
    if (isAsciiWord(doc[start - 1]) && isAsciiWord(doc[start])) return false;
    if (isAsciiWord(doc[end - 1]) && isAsciiWord(doc[end])) return false;
    return true;
  };
  let found = -1;
  for (let at = doc.indexOf(needle, maxEnd); at >= 0; at = doc.indexOf(needle, at + 1)) {
    if (acceptable(at)) {
      found = at;
      break;
    }
  }
  if (found < 0) {
    for (let at = doc.indexOf(needle); at >= 0 && at + needle.length <= maxEnd; at = doc.indexOf(needle, at + 1)) {
      if (acceptable(at)) {
        found = at;
        break;
      }
    }
  }
  if (found < 0) return null;
  const all = [...state.selection.ranges, EditorSelection.range(found, found + needle.length)];
  return { selection: EditorSelection.create(all, all.length - 1), scrollIntoView: true };
}

/** "Escape" with several selections keeps only the main one. */
export function keepMainSelection(state: EditorState): TransactionSpec | null {
  if (state.selection.ranges.length <= 1) return null;
  return { selection: EditorSelection.create([state.selection.main]) };
}

/** Where an Alt+click lands: the remembered selections when it is inside one, else those plus a new main cursor. */
export function altClickSelection(remembered: EditorSelection, pos: number): EditorSelection {
  if (remembered.ranges.some((r) => r.from <= pos && pos <= r.to)) return remembered;
  const ranges: SelectionRange[] = [...remembered.ranges, EditorSelection.cursor(pos)];
  return EditorSelection.create(ranges, ranges.length - 1);
}

const run = (command: (state: EditorState) => TransactionSpec | null) => (view: EditorView) => {
  const spec = command(view.state);
  if (!spec) return false;
  view.dispatch(spec);
  return true;
};

const ALT_CLICK_SLOP = 3;

function altClick(): Extension {
  let pending: { x: number; y: number; selection: EditorSelection } | null = null;
  return EditorView.domEventHandlers({
    mousedown(event, view) {
      pending = event.button === 0 && event.altKey ? { x: event.clientX, y: event.clientY, selection: view.state.selection } : null;
      return false;
    },
    mouseup(event, view) {
      const start = pending;
      pending = null;
      if (!start || Math.hypot(event.clientX - start.x, event.clientY - start.y) >= ALT_CLICK_SLOP) return false;
      const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
      if (pos === null) return false;
      view.dispatch({ selection: altClickSelection(start.selection, pos) });
      return false;
    },
  });
}

/** The extensions of several selections. */
export function multiCursor(): Extension {
  return [
    EditorState.allowMultipleSelections.of(true),
    rectangularSelection({ eventFilter: (event) => event.altKey }),
    altClick(),
    Prec.high(
      keymap.of([
        { key: 'Mod-d', run: run(selectNextOccurrence) },
        { key: 'Escape', run: run(keepMainSelection) },
      ]),
    ),
  ];
}
