// The editor library and everything built on it, loaded as one chunk the first time an
// editor or the code viewer opens: the split editor, the in-place editor, the code viewer,
// the formatting commands on an editor and the undo depths.
import { autocompletion, closeCompletion, completionStatus } from '@codemirror/autocomplete';
import { redo, redoDepth, undo, undoDepth } from '@codemirror/commands';
import { markdown, markdownKeymap, markdownLanguage } from '@codemirror/lang-markdown';
import { Compartment, EditorSelection, EditorState, Prec, StateEffect, type Extension } from '@codemirror/state';
import { EditorView, keymap, type KeyBinding, type ViewUpdate } from '@codemirror/view';
import { basicSetup } from 'codemirror';
import { openSearchPanel } from '@codemirror/search';
import { themeExtensions } from './colours';
import { markdownCompletionSource } from './completion';
import { formattingChange, formattingItem, narrowChange, type FormattingItem, type TextSource } from './formatting';
import { fenceLanguage, loadLanguage } from './grammars';
import { livePreview } from './livePreview';
export { changeToShow, editorText } from './editorText';
import { multiCursor } from './multiCursor';
import { takesFocusThrough } from '$lib/notices/overlays';

export { EditorView, EditorSelection, StateEffect, undo, redo };

/** What an editor reports to the page on every update. */
export interface EditorStatus {
  undo: number;
  redo: number;
  /** The main selection is not empty. */
  selection: boolean;
}

export function editorStatus(state: EditorState): EditorStatus {
  return { undo: undoDepth(state), redo: redoDepth(state), selection: !state.selection.main.empty };
}

/** A bare view with only the library's basic setup and Markdown: the reference of the typing benchmark. */
export function createBareMarkdownView(parent: HTMLElement, doc: string): EditorView {
  return new EditorView({ state: EditorState.create({ doc, extensions: [basicSetup, markdown()] }), parent });
}

/** A question or dialog closing over the editor gives the focus back with the editor's own caret. */
function focusedThroughView(view: EditorView): EditorView {
  takesFocusThrough(view.contentDOM, () => view.focus());
  return view;
}

/** The one wrap slot shared by the split editor and the code viewer. */
export const wrapSlot = new Compartment();
export const wrapExtension = (on: boolean): Extension => (on ? EditorView.lineWrapping : []);

function docSource(state: EditorState): TextSource {
  const doc = state.doc;
  return {
    length: doc.length,
    slice: (from, to) => doc.sliceString(from, to),
    lineStart: (pos) => doc.lineAt(pos).from,
    lineEnd: (pos) => doc.lineAt(pos).to,
  };
}

/**
 * Applies a formatting item to an editor as one small change (only the part that differs),
 * the selection set to the item's result, then focuses the editor. Nothing happens without
 * an editor or item, or while an input method is composing.
 */
export function runFormatting(view: EditorView | null | undefined, item: FormattingItem | string | null | undefined): void {
  const resolved = typeof item === 'string' ? formattingItem(item) : item;
  if (!view || !resolved || view.composing) return;
  const source = docSource(view.state);
  const main = view.state.selection.main;
  const change = formattingChange(source, { from: main.from, to: main.to }, resolved);
  if (!change) return;
  const narrow = narrowChange(source, change);
  view.dispatch({
    changes: { from: narrow.from, to: narrow.to, insert: narrow.insert },
    selection: EditorSelection.range(change.sel.from, change.sel.to),
    scrollIntoView: true,
    userEvent: 'input.format',
  });
  view.focus();
}

const formatKey = (key: string, id: string): KeyBinding => ({
  key,
  run: (view) => {
    runFormatting(view, id);
    return true;
  },
});

/** "Mod-b" bold, "Mod-i" italic, "Mod-k" inline code, "Mod-Shift-x" strike. */
export const formattingKeys: readonly KeyBinding[] = [
  formatKey('Mod-b', 'bold'),
  formatKey('Mod-i', 'italic'),
  formatKey('Mod-k', 'code'),
  formatKey('Mod-Shift-x', 'strike'),
];

/** Ctrl+H: the editor's own search panel, with the focus in its replacement field. */
export const replaceKey: KeyBinding = {
  key: 'Mod-h',
  run: (view) => {
    openSearchPanel(view);
    const field = view.dom.querySelector<HTMLInputElement>('.cm-search input[name=replace]');
    field?.focus();
    field?.select();
    return true;
  },
};

/** Whether the editor shows its completion list or one of its panels (such as its search). */
export function editorHasPopup(view: EditorView): boolean {
  if (completionStatus(view.state) === 'active') return true;
  return !!view.dom.querySelector('.cm-panels .cm-panel, .cm-tooltip-autocomplete');
}

/** A completion query still running shows no list yet: Escape ends it quietly and goes on (to
 *  leave the editor), since there is nothing on screen for the key to close. */
const pendingCompletionEscape = Prec.highest(
  keymap.of([
    {
      key: 'Escape',
      run: (view) => {
        if (completionStatus(view.state) === 'pending') closeCompletion(view);
        return false;
      },
    },
  ]),
);

// The Escape binding goes ahead of the completion's own keymap (which the basic setup brings
// in first, at the same precedence).
const completion = () => autocompletion({ override: [markdownCompletionSource] });

export interface EditorHooks {
  /** Every update: undo and redo depths, selection state. */
  onStatus?(status: EditorStatus): void;
  /** A change of the text. */
  onDocChanged?(view: EditorView, update: ViewUpdate): void;
  /** The reader moved the cursor or the selection (keys, pointer) without changing the text. */
  onCursorMoved?(view: EditorView): void;
  /** Page handlers (paste, drops) and other extensions added by other features. */
  extra?: Extension;
}

/** Whether an update's transactions moved the selection by the reader's hand and left the text as it was. */
export function movedByReader(update: Pick<ViewUpdate, 'docChanged' | 'transactions'>): boolean {
  return !update.docChanged && update.transactions.some((tr) => tr.isUserEvent('select'));
}

function updateListener(hooks: EditorHooks): Extension {
  return EditorView.updateListener.of((update) => {
    hooks.onStatus?.(editorStatus(update.state));
    if (update.docChanged) hooks.onDocChanged?.(update.view, update);
    else if (movedByReader(update)) hooks.onCursorMoved?.(update.view);
  });
}

/** The split editor of a Markdown tab. */
export async function createSplitView(options: {
  parent: HTMLElement;
  doc: string;
  /** The document's own line break, which the editor keeps (see `lineBreakOf`). */
  lineBreak: string;
  autoWrap: boolean;
  themeId: string;
  hooks: EditorHooks;
}): Promise<EditorView> {
  const theme = await themeExtensions(options.themeId);
  const state = EditorState.create({
    doc: options.doc,
    extensions: [
      EditorState.lineSeparator.of(options.lineBreak),
      pendingCompletionEscape,
      basicSetup,
      wrapSlot.of(wrapExtension(options.autoWrap)),
      markdown({ codeLanguages: fenceLanguage }),
      completion(),
      multiCursor(),
      Prec.highest(keymap.of([...markdownKeymap, ...formattingKeys, replaceKey])),
      theme,
      options.hooks.extra ?? [],
      updateListener(options.hooks),
    ],
  });
  return focusedThroughView(new EditorView({ state, parent: options.parent }));
}

/** The in-place editor's live-preview slot. */
export const livePreviewSlot = new Compartment();

/** The in-place editor of one block. */
export async function createInlineView(options: {
  parent: HTMLElement;
  doc: string;
  themeId: string;
  hooks: EditorHooks;
  onCommit(): void;
  onCancel(): void;
}): Promise<EditorView> {
  const theme = await themeExtensions(options.themeId);
  const state = EditorState.create({
    doc: options.doc,
    extensions: [
      pendingCompletionEscape,
      basicSetup,
      EditorView.lineWrapping,
      markdown({ base: markdownLanguage, codeLanguages: fenceLanguage }),
      livePreviewSlot.of(livePreview(false)),
      completion(),
      theme,
      multiCursor(),
      updateListener(options.hooks),
      Prec.highest(
        keymap.of([
          ...markdownKeymap,
          ...formattingKeys,
          replaceKey,
          {
            key: 'Mod-Enter',
            run: () => {
              options.onCommit();
              return true;
            },
          },
        ]),
      ),
      options.hooks.extra ?? [],
      EditorView.domEventHandlers({
        keydown(event, view) {
          // The editor's own Escape (completion list, several selections) comes first.
          if (event.key !== 'Escape' || event.defaultPrevented || editorHasPopup(view)) return false;
          event.preventDefault();
          options.onCancel();
          return true;
        },
      }),
    ],
  });
  return focusedThroughView(new EditorView({ state, parent: options.parent }));
}

/** Switches the in-place editor between live preview and plain source. */
export function setShowSyntax(view: EditorView, show: boolean): void {
  view.dispatch({ effects: livePreviewSlot.reconfigure(livePreview(show)) });
}

/** The code viewer's language slot. */
export const languageSlot = new Compartment();

/** The read-only view of a source file. */
export async function createCodeView(options: {
  parent: HTMLElement;
  doc: string;
  /** The document's own line break, which the view keeps (see `lineBreakOf`). */
  lineBreak: string;
  language: string;
  autoWrap: boolean;
  themeId: string;
}): Promise<EditorView> {
  const [theme, language] = await Promise.all([themeExtensions(options.themeId), loadLanguage(options.language)]);
  const state = EditorState.create({
    doc: options.doc,
    extensions: [
      EditorState.lineSeparator.of(options.lineBreak),
      basicSetup,
      wrapSlot.of(wrapExtension(options.autoWrap)),
      EditorView.editable.of(false),
      EditorState.readOnly.of(true),
      // Not editable, yet it takes the focus: a click puts the keys (its own search on Ctrl+F) here.
      EditorView.contentAttributes.of({ tabindex: '0' }),
      languageSlot.of(language),
      theme,
    ],
  });
  return focusedThroughView(new EditorView({ state, parent: options.parent }));
}

export async function setViewLanguage(view: EditorView, language: string): Promise<void> {
  const extensions = await loadLanguage(language);
  view.dispatch({ effects: languageSlot.reconfigure(extensions) });
}

export function setWrap(view: EditorView, on: boolean): void {
  view.dispatch({ effects: wrapSlot.reconfigure(wrapExtension(on)) });
}

/** Replaces the main selection with text (paste, inserted date); the cursor goes after it. */
export function replaceSelection(view: EditorView, text: string): void {
  if (view.composing) return;
  view.dispatch(view.state.replaceSelection(text), { scrollIntoView: true, userEvent: 'input.paste' });
}

/** Inserts text at the end of the main selection; the cursor goes after it. */
export function insertAtSelectionEnd(view: EditorView, text: string): void {
  if (view.composing) return;
  const at = view.state.selection.main.to;
  view.dispatch({
    changes: { from: at, insert: text },
    selection: EditorSelection.cursor(at + text.length),
    scrollIntoView: true,
    userEvent: 'input',
  });
}

