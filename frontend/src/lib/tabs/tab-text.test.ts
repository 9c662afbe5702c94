import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { changeToShow, editorText } from '$lib/editor/editorText';
import { lineBreakOf, TabText, type LiveEditor, type TextTab } from './tab-text';
import { textChange } from './textChange';

describe('textChange', () => {
  it.each([
    ['equal texts', 'abc', 'abc', null],
    ['insertion inside', 'hello world', 'hello big world', { from: 6, to: 6, insert: 'big ' }],
    ['deletion inside', 'a-b-c', 'a-c', { from: 2, to: 4, insert: '' }],
    ['replacement at the start', 'old text', 'new text', { from: 0, to: 3, insert: 'new' }],
    ['replacement at the end', 'line\n- [ ] one', 'line\n- [x] one', { from: 8, to: 9, insert: 'x' }],
    ['a run of equal characters grows at its end', 'aaa', 'aaaa', { from: 3, to: 3, insert: 'a' }],
    ['from empty', '', 'x', { from: 0, to: 0, insert: 'x' }],
    ['to empty', 'xy', '', { from: 0, to: 2, insert: '' }],
    ['a surrogate pair is replaced whole', 'x\u{1F600}y', 'x\u{1F601}y', { from: 1, to: 3, insert: '\u{1F601}' }],
  ])('%s', (_name, before, after, expected) => {
    const change = textChange(before, after);
    expect(change).toEqual(expected);
    if (change) expect(before.slice(0, change.from) + change.insert + before.slice(change.to)).toBe(after);
  });
});

/** A tab, an owner with a logging renderer, and an editor that holds its own copy of the text. */
function setup(mode: 'read' | 'edit' = 'read', kind: TextTab['kind'] = 'md', active = true) {
  const tab: TextTab = { id: 7, kind, mode, source: 'one two', html: '', dirty: false };
  const log: string[] = [];
  const text = new TabText<TextTab>({
    renderForKind: (k, s) => `<${k}>${s}`,
    settle: async () => {},
    isActive: () => active,
    afterRender: (t) => void log.push(`after:${t.source}`),
  });
  const editor = {
    doc: tab.source,
    flush: () => {
      if (tab.source !== editor.doc) {
        tab.source = editor.doc;
        tab.dirty = true;
      }
    },
    show: (next: string) => {
      const change = textChange(editor.doc, next);
      if (change) editor.doc = editor.doc.slice(0, change.from) + change.insert + editor.doc.slice(change.to);
      // A real editor's change listener marks the tab dirty; the writer's flag must win.
      tab.dirty = true;
      log.push(`show:${next}`);
    },
  };
  return { tab, log, text, editor };
}

describe('TabText', () => {
  it.each([
    ['rendered in parts', true, '<parts>large 2', ['parts:large 2', 'after:large 2']],
    ['dropped meanwhile (the tab closed)', false, '', ['parts:large 2']],
  ])('a large document’s new text goes to its article part by part: %s', async (_name, completes, html, expected) => {
    const tab: TextTab = { id: 7, kind: 'md', mode: 'read', source: 'large', html: '', dirty: false };
    const log: string[] = [];
    const text = new TabText<TextTab>({
      renderForKind: () => 'at once',
      settle: async () => {},
      isActive: () => true,
      afterRender: (t) => void log.push(`after:${t.source}`),
      renderInParts: (t) => {
        if (!t.source.startsWith('large')) return null;
        log.push(`parts:${t.source}`);
        if (completes) t.html = `<parts>${t.source}`;
        return Promise.resolve(completes);
      },
    });
    await text.write(tab, 'large 2');
    expect([tab.html, log]).toEqual([html, expected]);
    // A text it does not take is rendered at once.
    await text.write(tab, 'small');
    expect(tab.html).toBe('at once');
  });

  it.each([
    // mode, kind, active, with an editor, expected html, expected log
    ['reading, shown', 'read', 'md', true, false, '<md>one 2', ['after:one 2']],
    ['reading, another tab shown', 'read', 'md', false, false, '<md>one 2', []],
    ['source-code tab with its viewer', 'read', 'code', true, true, '<code>one 2', ['show:one 2']],
    ['split editing', 'edit', 'md', true, true, '', ['show:one 2']],
  ] as const)('an edit reaches every view of the tab: %s', async (_name, mode, kind, active, withEditor, html, log0) => {
    const { tab, log, text, editor } = setup(mode, kind, active);
    if (withEditor) text.attach(tab.id, editor);
    const done = text.edit(tab, (t) => t.replace('two', '2'));
    // The text, the flag and the editor change before the first wait.
    expect([tab.source, tab.dirty]).toEqual(['one 2', true]);
    expect(await done).toBe(true);
    expect([tab.html, log]).toEqual([html, log0]);
    if (withEditor) expect(editor.doc).toBe('one 2');
  });

  it('derives from the text the editor holds, so typing not yet passed on is kept', async () => {
    const { tab, text, editor } = setup('edit');
    text.attach(tab.id, editor);
    editor.doc = 'one two three';
    await text.edit(tab, (t) => t.replaceAll('t', 'T'));
    expect([tab.source, editor.doc, tab.dirty]).toEqual(['one Two Three', 'one Two Three', true]);
    // Readers see the editor's latest text too.
    editor.doc += '!';
    expect(text.read(tab)).toBe('one Two Three!');
  });

  it('a write sets the flag it is given (a reload, an undo to a clean text) over the editor listener', async () => {
    const { tab, text, editor } = setup('edit');
    text.attach(tab.id, editor);
    tab.dirty = true;
    await text.write(tab, 'from disk', { dirty: false });
    expect([tab.source, editor.doc, tab.dirty]).toEqual(['from disk', 'from disk', false]);
  });

  it('an edit that changes nothing leaves the tab alone', async () => {
    const { tab, log, text } = setup();
    expect(await text.edit(tab, () => null)).toBe(false);
    expect(await text.edit(tab, (t) => t)).toBe(false);
    expect([tab.dirty, tab.html, log]).toEqual([false, '', []]);
  });

  it('a detached editor is no longer reached; readAll passes every editor on', async () => {
    const { tab, log, text, editor } = setup('edit');
    const detach = text.attach(tab.id, editor);
    editor.doc = 'typed';
    text.readAll([tab]);
    expect([tab.source, tab.dirty, text.hasEditor(tab.id)]).toEqual(['typed', true, true]);
    detach();
    await text.write(tab, 'later');
    expect([editor.doc, log, text.hasEditor(tab.id)]).toEqual(['typed', [], false]);
  });

  it('a closed tab ends its editors once and reaches them no more', async () => {
    const { tab, text } = setup('edit');
    const ended: string[] = [];
    const holding = (name: string) => ({ flush: () => void (tab.source = `${name} typed`), show: () => {}, closed: () => void ended.push(name) });
    text.attach(tab.id, holding('split'));
    text.attach(tab.id, holding('diagram'));
    // An editor without its own end is simply forgotten.
    text.attach(tab.id, { flush: () => void (tab.source = 'late'), show: () => {} });
    text.closed(tab.id);
    text.closed(tab.id);
    expect([ended, text.hasEditor(tab.id), text.read(tab)]).toEqual([['split', 'diagram'], false, 'one two']);
  });

  it('only the newest of two quick writes runs the post-render steps', async () => {
    const { tab, log, text } = setup();
    const first = text.write(tab, 'a');
    const second = text.write(tab, 'b');
    await Promise.all([first, second]);
    expect([tab.html, log]).toEqual(['<md>b', ['after:b']]);
  });
});

describe('the editor contract', () => {
  it.each([
    ['LF', 'a\nb\n', '\n'],
    ['CR LF', 'a\r\nb\r\n', '\r\n'],
    ['CR LF without a last line break', 'a\r\nb', '\r\n'],
    ['mixed, CR LF first', 'a\r\nb\nc\r\n', '\r\n'],
    ['mixed, LF first', 'a\nb\r\nc', '\n'],
    ['a lone CR inside LF text', 'a\rb\nc', '\n'],
    ['one line', 'x', '\n'],
    ['nothing', '', '\n'],
  ])('an editor state given %s text gives back exactly that text, and a new line takes its break', (_name, doc, lineBreak) => {
    expect(lineBreakOf(doc)).toBe(lineBreak);
    const state = EditorState.create({ doc, extensions: EditorState.lineSeparator.of(lineBreakOf(doc)) });
    expect(editorText(state)).toBe(doc);
    expect(changeToShow(state, doc)).toBeNull();
    const typed = state.update({ changes: { from: state.doc.length, insert: state.lineBreak + 'z' } }).state;
    expect(editorText(typed)).toBe(doc + lineBreak + 'z');
    // A text set from outside (replace-all, a task box) arrives as one change in the same breaks.
    for (const outside of [doc.replace('b', 'B\u{1F600}') + lineBreak + 'tail', doc.replace('\r\n', '\r\r\n'), doc.replace('\n', 'x\n'), 'z' + doc]) {
      const shown = state.update({ changes: changeToShow(state, outside)! }).state;
      expect(editorText(shown)).toBe(outside);
    }
    // Without the separator the editor's text is not the document's.
    if (doc.includes('\r')) expect(EditorState.create({ doc }).sliceDoc()).not.toBe(doc);
  });

  /**
   * Doubles of the four editors, each passing its text on as the real one does: the split
   * editor copies its whole text, an in-place block splices its line into the text, the code
   * viewer holds nothing of its own, the diagram editor writes a pending change through the
   * owner (which asks it to flush again while it writes).
   */
  type Double = LiveEditor & { type(text: string): void };
  const EDITORS: Record<string, (tab: TextTab, owner: TabText<TextTab>) => Double | null> = {
    split: (tab) => {
      const e = {
        doc: tab.source,
        type: (t: string) => ((e.doc = t), (tab.dirty = true)),
        flush: () => void (tab.source !== e.doc && (tab.source = e.doc)),
        show: (t: string) => void (e.doc = t),
      };
      return e;
    },
    inline: (tab) => {
      let line: string | null = null;
      return {
        type: (t) => (line = t.split('\n')[0]),
        flush: () => {
          if (line === null) return;
          const lines = tab.source.split('\n');
          lines[0] = line;
          tab.source = lines.join('\n');
        },
        show: () => void (line = null),
      };
    },
    code: () => null,
    diagram: (tab, owner) => {
      let pending: string | null = null;
      let writing = false;
      return {
        type: (t) => (pending = t),
        flush: () => {
          if (pending === null || writing) return;
          writing = true;
          const text = pending;
          pending = null;
          void owner.write(tab, text);
          writing = false;
        },
        show: () => {},
      };
    },
  };

  function owned(kind: TextTab['kind'] = 'md') {
    const tab: TextTab = { id: 1, kind, mode: 'read', source: 'one\r\ntwo', html: '', dirty: false };
    const owner = new TabText<TextTab>({ renderForKind: (_k, s) => s, settle: async () => {}, isActive: () => true });
    owner.stored(tab, tab.source);
    return { tab, owner };
  }

  it.each(Object.keys(EDITORS))('%s: entering and reading without a key changes neither the text nor the flag', (name) => {
    const { tab, owner } = owned(name === 'code' ? 'code' : 'md');
    const editor = EDITORS[name](tab, owner);
    if (editor) owner.attach(tab.id, editor);
    expect([owner.read(tab), tab.dirty]).toEqual(['one\r\ntwo', false]);
  });

  it.each(Object.keys(EDITORS).filter((name) => name !== 'code'))(
    '%s: a flush that changes the text marks the tab, one that brings back the file\'s text clears it',
    (name) => {
      const { tab, owner } = owned();
      const editor = EDITORS[name](tab, owner)!;
      owner.attach(tab.id, editor);
      // No flag is set by the key itself here: the flush alone must mark the tab.
      editor.type('ONE');
      tab.dirty = false;
      expect(owner.read(tab).startsWith('ONE')).toBe(true);
      expect(tab.dirty).toBe(true);
      editor.type(name === 'inline' ? 'one\r' : 'one\r\ntwo');
      owner.read(tab);
      expect([tab.source, tab.dirty]).toEqual(['one\r\ntwo', false]);
    },
  );

  it.each(Object.keys(EDITORS).filter((name) => name !== 'code'))(
    '%s: a cancel after a save restores what the user sees and leaves the tab unsaved',
    async (name) => {
      const { tab, owner } = owned();
      const editor = EDITORS[name](tab, owner)!;
      const detach = owner.attach(tab.id, editor);
      editor.type('ONE');
      // The automatic save writes the text the editor passed on.
      owner.stored(tab, owner.read(tab));
      expect(tab.dirty).toBe(false);
      // Cancelled: the editor goes and the text from before the edit comes back.
      detach();
      await owner.write(tab, 'one\r\ntwo');
      expect([tab.source, tab.dirty]).toEqual(['one\r\ntwo', true]);
    },
  );
});
