// Connects the editors to a window's shell: split editing, the code viewer and in-place block
// editing join the tab life cycle; the page's click, key and scroll listeners reach them; and
// the operations that menus, toolbar and keys call are gathered here (`EditorsAttachment`).
import { overlays } from '$lib/notices/overlays';
import { tick } from 'svelte';
import type { EditorView } from '@codemirror/view';
import * as native from '$lib/native';
import type { FeatureKeys } from '$lib/keys/globalKeys';
import type { CommandMap, MenuEditor } from '$lib/menus/commandMap';
import { addCopyButtons } from '$lib/reading/copyButtons';
import { resolveLocalImages } from '$lib/reading/images';
import type { ReadingAttachment } from '$lib/reading/attach';
import { HOLD_MIN_CHARS } from '$lib/reading/documentRender';
import { ensureRenderLibraries, renderDisplayMath, renderMarkdown } from '$lib/render';
import type { Shell } from '$lib/shell/shell.svelte';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import type { TabHooks } from '$lib/tabs/hooks';
import { CodeViewer } from './codeViewer.svelte';
import { formattingItem } from './formatting';
import { InlineEditor } from './inline.svelte';
import type { PreviewNodes } from './blockPatcher';
import { SplitEditor } from './split.svelte';
import './editors.css';
import { errorText } from '$lib/common/errors';

type Cm = typeof import('./cm');

/** An editor as the command handler uses it; depths and selection come from the reported status. */
function menuEditor(view: EditorView, cm: Cm, status: { undo: number; redo: number; selection: boolean }): MenuEditor {
  return {
    undoDepth: () => status.undo,
    redoDepth: () => status.redo,
    undo: () => void cm.undo(view),
    redo: () => void cm.redo(view),
    focus: () => view.focus(),
    selectedText: () => {
      const main = view.state.selection.main;
      return status.selection || !main.empty ? view.state.sliceDoc(main.from, main.to) : '';
    },
    deleteSelection: () => {
      if (view.composing) return;
      view.dispatch(view.state.replaceSelection(''), { userEvent: 'delete.cut' });
    },
    replaceSelection: (text) => cm.replaceSelection(view, text),
    selectAll: () => view.dispatch({ selection: { anchor: 0, head: view.state.doc.length } }),
    insertAfterSelection: (text) => cm.insertAtSelectionEnd(view, text),
  };
}

export interface EditorsAttachment {
  split: SplitEditor;
  code: CodeViewer;
  inline: InlineEditor;
  /** The in-place editor while a block is edited in its source editor, else the split editor of a Markdown tab. */
  activeMarkdownEditor(): EditorView | null;
  /** Undo and redo depths and whether the active editor's selection is non-empty (menus, toolbar). */
  editorStatus(): { undo: number; redo: number; selection: boolean };
  enterSplitEdit(): Promise<void>;
  leaveSplitEdit(): Promise<void>;
  /** Back to plain reading: leaves split editing, pencil mode and the in-place editing mode. */
  returnToReading(): void;
  /** Leaves split editing at once, without writing the editor's text back (a reload). */
  dropSplitEdit(): void;
  /** The 0-based line at the top of the split editor's viewport, or null. */
  splitTopLine(): number | null;
  /** A formatting item on the active editor (toolbar buttons). */
  runFormatting(id: string): Promise<void>;
  setCodeLanguage(lang: string): Promise<void>;
  /** The command map's and the key table's views of the same operations. */
  commands: Pick<CommandMap, 'enterSplitEdit' | 'leaveSplitEdit' | 'activeMarkdownEditor' | 'applyWordWrap'>;
  keys: Pick<FeatureKeys, 'commitBlockEdit' | 'cancelBlockEdit' | 'editorPopupOpen' | 'undoBlockEdit'>;
  /** Their steps in the tab life cycle (see below). */
  hooks: TabHooks;
  detach(): void;
}

/** `theme`: the current theme, which previews and diagrams in the editors are drawn in. */
export function attachEditors(shell: Shell, reading: ReadingAttachment, theme: { readonly current: string }): EditorsAttachment {
  const ws = shell.workspace;
  const prefs = shell.prefs;
  let cm: Cm | null = null;
  // The editors render previews and formulas as soon as they open: the renderer's libraries
  // load with the editor's.
  const loadCm = async () => {
    const [library] = await Promise.all([cm ?? import('./cm'), ensureRenderLibraries()]);
    return (cm = library);
  };
  const themeId = () => theme.current;
  const contentArea = () => document.querySelector<HTMLElement>('.content-wrap');
  const previewSteps = async (nodes: PreviewNodes, tab: DocumentTab) => {
    await resolveLocalImages(nodes, tab.filePath, (mdPath, imgSrc) => native.invoke<string>('resolve_image_path', { mdPath, imgSrc }), native.convertFileSrc);
    addCopyButtons(nodes, (text) => navigator.clipboard.writeText(text));
  };
  const afterRender = async (tab: DocumentTab) => {
    await reading.view.afterRender(tab);
  };
  const attachLive = ws.text.attach.bind(ws.text);

  const inline = new InlineEditor({
    activeTab: () => ws.active,
    articleOf: (id) => reading.view.articleOf(id),
    renderMarkdown,
    renderDisplayMath: (tex) => renderDisplayMath(tex, true),
    settle: () => tick(),
    afterRender,
    setBlockEditing: (open) => (shell.blockEditing = open),
    themeId,
    attachLive,
    writeText: (tab, text) => ws.text.write(tab, text),
    loadCm,
  });

  const split: SplitEditor = new SplitEditor({
    activeTab: () => ws.active,
    readingArea: contentArea,
    showError: (text) => shell.showError(text),
    confirmDiscard: (question): Promise<boolean> => split.ask(question),
    readMarkdownFile: (path) => native.invoke<string>('read_markdown_file', { path }),
    attachLive,
    writeText: (tab, text, dirty) => void ws.text.write(tab, text, { dirty }),
    isUnsaved: (tab) => ws.isUnsaved(tab),
    renderMarkdown,
    previewSteps,
    afterLeave: afterRender,
    renderInParts: (tab) => reading.hooks.renderInParts?.(tab) ?? null,
    rendersInParts: (tab) => tab.source.length >= HOLD_MIN_CHARS,
    settle: () => tick(),
    splitRatio: () => prefs.prefs.splitRatio,
    saveSplitRatio: (ratio) => prefs.setPref('splitRatio', ratio),
    autoWrap: () => prefs.prefs.autoWrap,
    themeId,
    commitInlineEdit: () => void inline.commitInlineEdit(),
    loadCm,
  });

  // A heading chosen in the outline while the tab is split-edited is shown in both panes.
  reading.view.onEditingJump((line) => void split.showLine(line).catch((error) => shell.showError(errorText(error))));

  const code = new CodeViewer({
    tabElement: (id) => document.querySelector<HTMLElement>(`.code-viewer[data-code-tab="${id}"]`),
    activeTab: () => ws.active,
    autoWrap: () => prefs.prefs.autoWrap,
    updateProgress: () => reading.view.updateProgress(),
    attachLive,
    loadCm,
  });

  // The code viewer follows the current tab, its kind and mode, and the theme.
  const stopWatching = $effect.root(() => {
    $effect(() => {
      const tab = ws.active;
      const theme = themeId();
      void tab?.kind;
      void tab?.mode;
      void tick().then(() => code.follow(ws.active, theme));
    });
  });

  // Tab life cycle: an open block is written back and the split editor is destroyed before
  // another tab shows; a tab in split editing gets a fresh editor when it becomes current.
  const hooks: TabHooks = {
    leaveTab: (tab) => {
      void inline.commitInlineEdit();
      if (tab.mode === 'edit') {
        // Through the text owner: a flush that changes the text marks the tab.
        ws.text.read(tab);
        split.destroySplitEditor();
      }
      if (code.tabId === tab.id) code.closeCodeViewer();
    },
    activated: (tab) => {
      const t = tab as DocumentTab;
      if (t.mode !== 'edit' || t.kind !== 'md') return;
      void tick().then(async () => {
        if (ws.active !== t || t.mode !== 'edit') return;
        try {
          await split.renderPreview(t);
          await split.createSplitEditor();
        } catch (error) {
          shell.showError(errorText(error));
        }
      });
    },
    saved: (tab) => inline.undoList.dropTab(tab.id),
    closed: (tab) => inline.undoList.dropTab(tab.id),
    convertedToMarkdown: (tab) => {
      if (code.tabId === tab.id) code.closeCodeViewer();
    },
  };

  const applyWordWrap = (on: boolean) => {
    split.applyWordWrap(on);
    code.applyWordWrap(on);
  };

  const activeMarkdownEditor = (): EditorView | null => {
    const tab = ws.active;
    if (!tab || tab.kind !== 'md') return null;
    if (inline.isOpen) return inline.view;
    return tab.mode === 'edit' ? split.view : null;
  };

  const enterSplitEdit = () => split.enterSplitEdit();
  const leaveSplitEdit = () => split.leaveSplitEdit();


  // Window listeners: a click commits an open block; clicks on blocks open them.
  const cleanups: (() => void)[] = [stopWatching];
  const on = (target: EventTarget, event: string, handler: (e: Event) => void, capture = false) => {
    target.addEventListener(event, handler, capture);
    cleanups.push(() => target.removeEventListener(event, handler, capture));
  };
  /** The block a click in the reading view opens, or null. */
  const blockToOpen = (e: MouseEvent): HTMLElement | null => {
    const tab = ws.active;
    if (!ws.inlineMode || !tab || tab.kind !== 'md' || tab.mode !== 'read' || shell.inkMode) return null;
    const target = e.target as Element | null;
    if (!target?.closest?.('.content-wrap article.markdown-body')) return null;
    if (target.closest('a, img, .ann-mark, mark.annotation, .copy-btn, input')) return null;
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed && selection.toString() !== '') return null;
    const block = target.closest<HTMLElement>('[data-block-type]');
    if (!block || block.classList.contains('inline-editing') || block.closest('.inline-editing')) return null;
    return block;
  };
  on(
    window,
    'click',
    (e) => {
      const event = e as MouseEvent;
      // A question answered over an open block (its "取消") leaves the block open, and the
      // focus goes back into it.
      if (overlays.holds(event.target as Node | null)) return;
      inline.onWindowClick(event, blockToOpen(event) !== null);
    },
    true,
  );
  on(document, 'click', (e) => {
    const block = blockToOpen(e as MouseEvent);
    if (block) void inline.startInlineEdit(block, e.target as Element);
  });
  on(window, 'resize', () => split.forgetLayout());

  // Automated runs compare the preview with a one-shot rendering of the same text.
  const test = (window as unknown as { __norvaTest?: Record<string, unknown> }).__norvaTest;
  if (test) Object.assign(test, { renderMarkdown, editorLibrary: loadCm });

  return {
    split,
    code,
    inline,
    hooks,
    activeMarkdownEditor,
    editorStatus: () => {
      const tab = ws.active;
      if (inline.isOpen) return inline.status;
      return tab?.mode === 'edit' ? split.status : { undo: 0, redo: 0, selection: false };
    },
    enterSplitEdit,
    leaveSplitEdit,
    returnToReading: () => {
      const tab = ws.active;
      if (!tab) return;
      if (tab.mode === 'edit') {
        void leaveSplitEdit();
        return;
      }
      void inline.commitInlineEdit();
      shell.inkMode = false;
      ws.setInlineMode(false);
    },
    dropSplitEdit: () => split.dropSplitEdit(),
    splitTopLine: () => split.topLine(),
    runFormatting: async (id) => {
      const view = activeMarkdownEditor();
      const item = formattingItem(id);
      if (!view || !item) return;
      (await loadCm()).runFormatting(view, item);
    },
    setCodeLanguage: (lang) => code.setCodeLanguage(lang),
    commands: {
      enterSplitEdit: () => enterSplitEdit(),
      leaveSplitEdit: () => leaveSplitEdit(),
      activeMarkdownEditor: () => {
        // Read the reported states first, so menus and toolbar follow them.
        const status = inline.isOpen ? inline.status : split.status;
        const view = activeMarkdownEditor();
        return view && cm ? menuEditor(view, cm, status) : null;
      },
      applyWordWrap: (on) => applyWordWrap(on),
    },
    // The window's key handler runs the editing steps through these.
    keys: {
      commitBlockEdit: () => inline.commitInlineEdit(),
      cancelBlockEdit: () => inline.cancelInlineEdit(),
      editorPopupOpen: () => !!split.view && !!cm?.editorHasPopup(split.view),
      undoBlockEdit: () => inline.undoInlineEdit(),
    },
    detach: () => {
      for (const cleanup of cleanups.splice(0)) cleanup();
      split.destroySplitEditor();
      code.closeCodeViewer();
      inline.closeInlineEdit();
    },
  };
}
