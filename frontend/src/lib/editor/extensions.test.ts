import { CompletionContext } from '@codemirror/autocomplete';
import { EditorSelection, EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { markdownCompletionSource, SLASH_ITEMS } from './completion';
import { loadLanguage } from './grammars';
import { decodeEntity } from './livePreview';
import { altClickSelection, keepMainSelection, selectNextOccurrence } from './multiCursor';

function complete(text: string): string[] | null {
  const state = EditorState.create({ doc: text, selection: EditorSelection.cursor(text.length) });
  const result = markdownCompletionSource(new CompletionContext(state, text.length, false));
  return result ? result.options.map((o) => o.label) : null;
}

describe('markdownCompletionSource', () => {
  it.each([
    ['a/', null],
    ['/ta', ['表格', '任务列表']],
    ['x /QUO', ['引用块']],
    ['/', SLASH_ITEMS.map((i) => i.label)],
    ['/zzz', null],
    ['```cs', ['CSS', 'C#']],
    ['```yml', ['YAML']],
    ['  ```js', null],
    ['plain text', null],
  ])('%j offers %j', (text, expected) => {
    expect(complete(text)).toEqual(expected);
  });

  it('offers all 26 fence languages after a bare fence, replacing only the query', () => {
    const state = EditorState.create({ doc: 'x\n```py' });
    const result = markdownCompletionSource(new CompletionContext(state, state.doc.length, false))!;
    expect(result.from).toBe(state.doc.length - 2);
    expect(complete('```')).toHaveLength(26);
  });
});

describe('next occurrence (Mod-d)', () => {
  const select = (state: EditorState) => {
    const spec = selectNextOccurrence(state);
    return spec ? state.update(spec).state : null;
  };
  const ranges = (state: EditorState) => state.selection.ranges.map((r) => [r.from, r.to]);

  it('selects the word, then the next whole occurrence, then reports nothing new', () => {
    let state = EditorState.create({
      doc: 'foo foo_bar foo',
      selection: EditorSelection.cursor(1),
      extensions: EditorState.allowMultipleSelections.of(true),
    });
    state = select(state)!;
    expect(ranges(state)).toEqual([[0, 3]]);
    state = select(state)!;
    expect(ranges(state)).toEqual([[0, 3], [12, 15]]);
    expect(state.selection.mainIndex).toBe(1);
    expect(select(state)).toBeNull();
  });

  it('wraps to the start, widens CJK words and declines outside a word', () => {
    const base = { extensions: EditorState.allowMultipleSelections.of(true) };
    const wrapped = select(EditorState.create({ doc: 'ab x ab', selection: EditorSelection.single(5, 7), ...base }))!;
    expect(ranges(wrapped)).toEqual([[0, 2], [5, 7]]);
    expect(wrapped.selection.main.from).toBe(0);
    const cjk = select(EditorState.create({ doc: '说 中文字 x', selection: EditorSelection.cursor(3), ...base }))!;
    expect(ranges(cjk)).toEqual([[2, 5]]);
    expect(selectNextOccurrence(EditorState.create({ doc: 'a  b', selection: EditorSelection.cursor(2), ...base }))).toBeNull();
  });

  it('Escape keeps the main selection; an Alt+click inside a selection keeps them all', () => {
    const many = EditorSelection.create([EditorSelection.range(0, 2), EditorSelection.range(4, 6)], 1);
    const state = EditorState.create({ doc: 'abcdefgh', selection: many, extensions: EditorState.allowMultipleSelections.of(true) });
    expect(ranges(state.update(keepMainSelection(state)!).state)).toEqual([[4, 6]]);
    expect(keepMainSelection(EditorState.create({ doc: 'x' }))).toBeNull();
    expect(altClickSelection(many, 6)).toBe(many);
    const added = altClickSelection(many, 7);
    expect(added.ranges.map((r) => [r.from, r.to])).toEqual([[0, 2], [4, 6], [7, 7]]);
    expect(added.mainIndex).toBe(2);
  });
});

describe('loadLanguage', () => {
  const loaders = {
    good: async () => ({ extension: [] }) as never,
    bad: async () => {
      throw new Error('chunk failed');
    },
  };
  it.each([
    ['', 0],
    ['plaintext', 0],
    ['nosuch', 0],
    ['toString', 0],
    ['bad', 0],
    ['good', 1],
  ])('%j gives %i extensions', async (id, count) => {
    expect(await loadLanguage(id, loaders)).toHaveLength(count);
  });

  it('loads a real grammar chunk', async () => {
    expect(await loadLanguage('javascript')).toHaveLength(1);
    expect(await loadLanguage('ini')).toHaveLength(1);
  });
});

describe('decodeEntity', () => {
  it.each([
    ['&copy;', '©'],
    ['&AMP;', '&'],
    ['&nbsp;', ' '],
    ['&#65;', 'A'],
    ['&#x1F600;', '😀'],
    ['&#0;', '&#0;'],
    ['&#x110000;', '&#x110000;'],
    ['&eacute;', '&eacute;'],
  ])('%s → %s', (entity, shown) => {
    expect(decodeEntity(entity)).toBe(shown);
  });
});
