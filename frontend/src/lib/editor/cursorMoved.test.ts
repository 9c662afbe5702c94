import { EditorSelection, EditorState, type TransactionSpec } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { movedByReader } from './cm';

describe('movedByReader', () => {
  const state = EditorState.create({ doc: 'one\ntwo\nthree' });
  it.each<[string, TransactionSpec[], boolean]>([
    ['a key that moves the cursor (Ctrl+End)', [{ selection: EditorSelection.cursor(13), userEvent: 'select', scrollIntoView: true }], true],
    ['a click that places the cursor', [{ selection: EditorSelection.cursor(4), userEvent: 'select.pointer' }], true],
    ['the program placing the cursor', [{ selection: EditorSelection.cursor(4) }], false],
    ['typing, which moves the cursor with the text', [{ changes: { from: 0, insert: 'x' }, selection: EditorSelection.cursor(1), userEvent: 'input.type' }], false],
    ['a selection with a change in the same update', [{ selection: EditorSelection.cursor(4), userEvent: 'select' }, { changes: { from: 0, insert: 'x' } }], false],
  ])('%s', (_name, specs, expected) => {
    const transactions = [];
    let current = state;
    for (const spec of specs) {
      const tr = current.update(spec);
      transactions.push(tr);
      current = tr.state;
    }
    expect(movedByReader({ transactions, docChanged: transactions.some((tr) => tr.docChanged) })).toBe(expected);
  });
});
