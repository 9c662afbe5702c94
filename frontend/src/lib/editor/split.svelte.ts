// Split editing of a Markdown tab: the source on the left, its rendering on the right, the
// panes scrolled together, a divider setting their widths. The editor writes only the tab's
// `source` and `dirty`; every write to disk goes through the workspace's save. The preview
// pane's rendering, held blocks and measuring are `SplitPreview`'s.
import type { EditorView } from '@codemirror/view';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import { lineBreakOf, type LiveEditor } from '$lib/tabs/tab-text';
import type { PreviewNodes } from './blockPatcher';
import { takeShift } from '$lib/reading/nearScreen';
import { ScrollSync } from './scrollSync';
import { SplitPreview } from './splitPreview';
import { released } from '$lib/memory/held';
import { errorText } from '$lib/common/errors';

type Cm = typeof import('./cm');

export const LEAVE_QUESTION = '有未保存的修改，是否放弃并返回阅读模式？';
export const PREVIEW_DELAY_MS = 300;
const POSITION_OFFSET = 16;

export interface SplitDeps {
  activeTab(): DocumentTab | null;
  /** The reading view's content area (for the reading position). */
  readingArea(): HTMLElement | null;
  showError(text: string): void;
  /** The question before discarding edits: resolves true to discard. */
  confirmDiscard(question: string): Promise<boolean>;
  readMarkdownFile(path: string): Promise<string>;
  /** Registers the editor as the live editor of its tab (the tab's text owner). */
  attachLive(tabId: number, editor: LiveEditor): () => void;
  /** Sets the tab's text through its owner (leaving with the text on disk). */
  writeText(tab: DocumentTab, text: string, dirty: boolean): void;
  /** Whether the tab holds unsaved edits, the editor's pending text passed on first (the tab's text owner). */
  isUnsaved(tab: DocumentTab): boolean;
  renderMarkdown(source: string): string;
  /** The steps run on what each rendering put into the preview (local images, copy buttons). */
  previewSteps(nodes: PreviewNodes, tab: DocumentTab): Promise<void> | void;
  /** After leaving: the reading view's post-render sequence and an open find panel's refresh. */
  afterLeave(tab: DocumentTab): Promise<void> | void;
  /**
   * For a document large enough that its reading article holds back its rest: renders the
   * tab's article part by part, as its opening did (resolves false when the render went stale).
   * Null for any other document, whose article shows `html` at once.
   */
  renderInParts?(tab: DocumentTab): Promise<boolean> | null;
  /** Whether `renderInParts` renders the tab's document. */
  rendersInParts?(tab: DocumentTab): boolean;
  settle(): Promise<void>;
  splitRatio(): number;
  saveSplitRatio(ratio: number): void;
  autoWrap(): boolean;
  themeId(): string;
  /** Closes an open in-place block, writing it back, before split editing starts. */
  commitInlineEdit(): void;
  stopAutoScroll?(): void;
  /** Extensions other features add to the split editor (paste and drop handlers). */
  extraExtensions?(): unknown;
  loadCm?(): Promise<Cm>;
}

export interface SplitElements {
  layout: HTMLElement;
  host: HTMLElement;
  preview: HTMLElement;
  article: HTMLElement;
}

export class SplitEditor {
  /** The editor pane's share of the width, 20 to 80. */
  ratio = $state(50);
  /** Undo and redo depths and the editor's selection state, read by menus and toolbar. */
  status = $state({ undo: 0, redo: 0, selection: false });
  /** The leave question is shown, and its text. */
  asking = $state(false);
  question = $state('');

  view: EditorView | null = null;
  /** The tab the editor edits. */
  private editorTab: DocumentTab | null = null;
  private cm: Cm | null = null;
  private elements: SplitElements | null = null;
  private preview: SplitPreview | null = null;
  private sync: ScrollSync | null = null;
  private previewTimer: ReturnType<typeof setTimeout> | null = null;
  private creating: Promise<void> | null = null;
  private answer: ((discard: boolean) => void) | null = null;
  private detachLive: (() => void) | null = null;

  constructor(private readonly deps: SplitDeps) {
    this.ratio = clampRatio(deps.splitRatio());
  }

  private async loadCm(): Promise<Cm> {
    this.cm ??= await (this.deps.loadCm ?? (() => import('./cm')))();
    return this.cm;
  }

  // ---- the layout component registers its elements --------------------------------------

  attach(elements: SplitElements): void {
    this.elements = elements;
    this.preview?.destroy();
    this.preview = new SplitPreview(elements.preview, elements.article, {
      editorTopLine: () => this.topLine(),
      tab: () => this.editorTab ?? this.deps.activeTab(),
      // Without an editor yet, only the preview can have been scrolled by the reader.
      leadingPane: () => (this.sync ? this.sync.leader : 'preview'),
      followEditor: () => this.sync?.syncFrom('editor'),
      previewSteps: (nodes, tab) => this.deps.previewSteps(nodes, tab),
      showError: (text) => this.deps.showError(text),
    });
  }

  detach(elements: SplitElements): void {
    if (this.elements !== elements) return;
    this.flushSource();
    this.destroySplitEditor();
    this.preview?.destroy();
    this.preview = null;
    this.elements = null;
    // The layout goes: its preview's nodes go now rather than at the engine's next full
    // collection (see the reading view's release of a closed tab's article).
    elements.article.replaceChildren();
  }

  // ---- entering and leaving -------------------------------------------------------------

  async enterSplitEdit(): Promise<void> {
    const tab = this.deps.activeTab();
    if (!tab || tab.kind !== 'md' || tab.mode === 'edit') return;
    this.deps.stopAutoScroll?.();
    const line = this.readingLine(tab);
    // An open in-place block is written back first, or its typed text would be lost.
    this.deps.commitInlineEdit();
    try {
      tab.mode = 'edit';
      await this.deps.settle();
      // The preview renders in its worker while the editor is built.
      await Promise.all([this.renderPreview(tab, line), this.createSplitEditor()]);
      this.restorePosition(line);
    } catch (error) {
      this.destroySplitEditor();
      tab.mode = 'read';
      this.deps.showError(errorText(error));
    }
  }

  /** The first source line of the block at the top of the reading view, or null. */
  private readingLine(tab: DocumentTab): number | null {
    const area = this.deps.readingArea();
    const article = area?.querySelector<HTMLElement>(`article.markdown-body[data-tab-id="${tab.id}"]`);
    if (!area || !article) return null;
    const blocks = article.querySelectorAll<HTMLElement>('[data-src-start]');
    if (blocks.length === 0) return null;
    const edge = area.getBoundingClientRect().top;
    let chosen = blocks[blocks.length - 1];
    for (const block of blocks) {
      if (block.getBoundingClientRect().top >= edge - 8) {
        chosen = block;
        break;
      }
    }
    const line = Number(chosen.dataset.srcStart);
    return Number.isFinite(line) ? line : null;
  }

  /**
   * Shows source line `line` (0-based) at the top of both panes, as entering does with the
   * reading place, the cursor at its start and the focus in the editor (a heading chosen in
   * the outline while editing). A large document's preview puts in its held blocks around the
   * line first.
   */
  async showLine(line: number): Promise<void> {
    const { view, preview } = this;
    if (!view || !preview) return;
    await preview.bringNear(line);
    if (this.view !== view || this.preview !== preview) return;
    this.restorePosition(line);
    view.focus();
  }

  private restorePosition(line: number | null): void {
    const view = this.view;
    const preview = this.preview;
    if (!view || !preview || line === null) return;
    const cm = this.cm!;
    const lineNo = Math.min(Math.max(line + 1, 1), view.state.doc.lines);
    // The editor's own scrolling measures the lines on the way, so the line lands exactly.
    view.dispatch({ effects: cm.EditorView.scrollIntoView(view.state.doc.line(lineNo).from, { y: 'start', yMargin: POSITION_OFFSET }) });
    requestAnimationFrame(() => {
      if (this.view !== view) return;
      preview.forgetLayout();
      const target = preview.blockAtOrAbove(line);
      if (target) preview.pane.scrollTop = Math.max(0, target.top - POSITION_OFFSET);
      this.sync?.guard();
      this.sync?.syncFrom('preview');
      const untouched = view.state.selection;
      requestAnimationFrame(() => {
        // A cursor the user has placed meanwhile stays where it is.
        if (this.view !== view || !view.state.selection.eq(untouched)) return;
        view.dispatch({ selection: { anchor: view.state.doc.line(lineNo).from } });
      });
    });
  }

  /** Back to reading; asks first when the tab is dirty. */
  async leaveSplitEdit(): Promise<void> {
    const tab = this.deps.activeTab();
    if (!tab || tab.mode !== 'edit') return;
    let failed = false;
    let restored: string | null = null;
    if (this.deps.isUnsaved(tab)) {
      if (!(await this.deps.confirmDiscard(LEAVE_QUESTION))) return;
      if (this.deps.activeTab() !== tab || tab.mode !== 'edit') return;
      try {
        restored = tab.filePath === '' ? '' : await this.deps.readMarkdownFile(tab.filePath);
      } catch (error) {
        // The edited text stays, and stays unsaved: nothing may pass for clean that is not on disk.
        failed = true;
        this.deps.showError(errorText(error));
      }
    }
    this.destroySplitEditor();
    if (restored !== null) this.deps.writeText(tab, restored, false);
    tab.mode = 'read';
    if (failed) tab.dirty = true;
    // A large document goes back in part by part (the first screen at once, the rest held
    // back), from an empty article: its whole HTML at once would hold the page for seconds.
    const inParts = this.deps.rendersInParts?.(tab) ?? false;
    tab.html = inParts ? '' : this.deps.renderMarkdown(tab.source);
    // Reading starts again at the top, and the outline marks the top's heading while the
    // article is rendered again (its headings out of the page until then).
    tab.scrollTop = 0;
    tab.activeHeading = tab.tocFlat[0]?.id ?? null;
    await this.deps.settle();
    if (inParts && (this.deps.activeTab() !== tab || !(await this.deps.renderInParts?.(tab)))) return;
    await this.deps.afterLeave(tab);
    const area = this.deps.readingArea();
    if (area) area.scrollTop = 0;
  }

  /**
   * Leaves split editing without the question and without writing the editor's text back
   * (a reload chose the text on disk).
   */
  dropSplitEdit(): void {
    const tab = this.deps.activeTab();
    if (!tab || tab.mode !== 'edit') return;
    this.destroySplitEditor();
    tab.mode = 'read';
    tab.html = this.deps.renderMarkdown(tab.source);
  }

  /** The 0-based source line at the top of the editor's viewport, or null without an editor. */
  topLine(): number | null {
    const view = this.view;
    if (!view) return null;
    const block = view.lineBlockAtHeight(view.scrollDOM.scrollTop);
    return view.state.doc.lineAt(block.from).number - 1;
  }

  // ---- the editor -----------------------------------------------------------------------

  /** Builds the editor for the current tab when none exists. */
  createSplitEditor(): Promise<void> {
    if (this.view) return Promise.resolve();
    this.creating ??= this.build().finally(() => (this.creating = null));
    return this.creating;
  }

  private async build(): Promise<void> {
    const cm = await this.loadCm();
    const tab = this.deps.activeTab();
    const elements = this.elements;
    const preview = this.preview;
    if (!tab || tab.mode !== 'edit' || !elements || !preview || this.view) return;
    const view = await cm.createSplitView({
      parent: elements.host,
      doc: tab.source,
      lineBreak: lineBreakOf(tab.source),
      autoWrap: this.deps.autoWrap(),
      themeId: this.deps.themeId(),
      hooks: {
        onStatus: (status) => {
          const s = this.status;
          if (s.undo !== status.undo || s.redo !== status.redo || s.selection !== status.selection) this.status = status;
        },
        onDocChanged: () => this.onDocChanged(tab),
        // A key or click that moves the cursor makes the editor lead, even when its view does
        // not scroll (the end already in view at Ctrl+End): an easing of the editor towards the
        // preview stops, or it would carry the cursor out of view.
        onCursorMoved: () => this.sync?.syncFrom('editor'),
        extra: (this.deps.extraExtensions?.() ?? []) as never,
      },
    });
    if (this.deps.activeTab() !== tab || tab.mode !== 'edit' || this.elements !== elements) {
      view.destroy();
      return;
    }
    this.view = view;
    this.editorTab = tab;
    this.detachLive = this.deps.attachLive(tab.id, {
      flush: () => this.flushSource(),
      show: (text) => this.showText(view, text),
    });
    // A write that came while the editor was being built.
    if (cm.editorText(view.state) !== tab.source) this.showText(view, tab.source);
    view.focus();
    this.status = cm.editorStatus(view.state);
    this.sync = new ScrollSync({
      editorScroller: view.scrollDOM,
      preview: elements.preview,
      editorTopLine: () => {
        const block = view.lineBlockAtHeight(view.scrollDOM.scrollTop);
        return view.state.doc.lineAt(block.from).number;
      },
      editorLineTop: (line) => view.lineBlockAt(view.state.doc.line(line).from).top,
      lineCount: () => view.state.doc.lines,
      blocks: () => preview.blocks(),
      blockLines: () => preview.lined().lines,
      blockTop: (index) => preview.blockTop(index),
      takeShift,
    });
    view.scrollDOM.addEventListener('scroll', () => this.preview?.scheduleNear(), { passive: true });
  }

  private onDocChanged(tab: DocumentTab): void {
    if (!tab.dirty) tab.dirty = true;
    // Joining a large text (and whatever reads the tab's source, such as the word count)
    // costs O(n): the source follows with the preview once typing pauses, never while keys
    // come in; whatever needs it sooner (save, export, find, leaving) reads it through the
    // tab's text, which flushes it first.
    // The preview follows the editor's scrolling once typing pauses.
    this.sync?.hold(PREVIEW_DELAY_MS);
    this.refreshPreview();
  }

  /** Writes the editor's text into the tab's source now (before a save, a question, a leave). */
  flushSource(): void {
    const tab = this.editorTab;
    const view = this.view;
    if (!tab || !view) return;
    const text = this.cm!.editorText(view.state);
    if (tab.source !== text) tab.source = text;
  }

  /** The tab's text was set from outside: one undoable transaction, then the preview at once. */
  private showText(view: EditorView, text: string): void {
    if (this.view !== view) return;
    const change = this.cm!.changeToShow(view.state, text);
    if (change) view.dispatch({ changes: change, userEvent: 'input.replace' });
    const tab = this.editorTab;
    if (this.previewTimer !== null) clearTimeout(this.previewTimer);
    this.previewTimer = null;
    if (tab) void this.renderPreview(tab, this.topLine()).catch((error) => this.deps.showError(errorText(error)));
  }

  /** Stops synchronisation, destroys the editor and clears the reported depths (the text is not written back). */
  destroySplitEditor(): void {
    const tabId = this.editorTab?.id;
    this.detachLive?.();
    this.detachLive = null;
    this.editorTab = null;
    if (this.previewTimer !== null) clearTimeout(this.previewTimer);
    this.previewTimer = null;
    this.sync?.destroy();
    this.sync = null;
    this.view?.destroy();
    released('split-editor', tabId ?? '', this.view);
    this.view = null;
    this.status = { undo: 0, redo: 0, selection: false };
  }

  // ---- the preview ----------------------------------------------------------------------

  /**
   * Brings the preview up to the editor's text now, without waiting for the pause after the
   * last key (an export or print reads the preview next).
   */
  async previewUpToDate(): Promise<void> {
    const tab = this.editorTab;
    if (!tab || !this.view || tab !== this.deps.activeTab() || tab.mode !== 'edit') return;
    if (this.previewTimer !== null) clearTimeout(this.previewTimer);
    this.previewTimer = null;
    this.flushSource();
    if (await this.renderPreview(tab, this.topLine())) this.sync?.syncFrom('editor');
  }

  /** Re-renders the preview 300 ms after the last change. */
  refreshPreview(): void {
    if (this.previewTimer !== null) clearTimeout(this.previewTimer);
    this.previewTimer = setTimeout(() => {
      this.previewTimer = null;
      const tab = this.deps.activeTab();
      if (!tab || tab.mode !== 'edit') return;
      this.flushSource();
      void this.renderPreview(tab, this.topLine())
        .then((shown) => {
          if (shown) this.sync?.syncFrom('editor');
        })
        .catch((error) => this.deps.showError(errorText(error)));
    }, PREVIEW_DELAY_MS);
  }

  /**
   * Renders the tab's source into the preview and runs the preview's steps on what it put
   * there (what stayed had them run before); false when overtaken. A large document's
   * preview is built around `line` (0-based), the rest held back until the view comes near.
   */
  async renderPreview(tab: DocumentTab, line: number | null = null): Promise<boolean> {
    return (await this.preview?.render(tab, line)) ?? false;
  }

  /** The pane sizes changed (divider, window): measured positions are stale. */
  forgetLayout(): void {
    this.preview?.forgetLayout();
  }

  // ---- divider --------------------------------------------------------------------------

  startDividerDrag(event: MouseEvent): void {
    const layout = this.elements?.layout;
    if (!layout) return;
    event.preventDefault();
    const move = (e: MouseEvent) => {
      const rect = layout.getBoundingClientRect();
      this.ratio = clampRatio(((e.clientX - rect.left) / rect.width) * 100);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      this.forgetLayout();
      this.deps.saveSplitRatio(this.ratio);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  }

  // ---- the leave question ----------------------------------------------------------------

  /** Shows the page's question and waits for the answer. */
  ask(question: string): Promise<boolean> {
    this.answer?.(false);
    this.question = question;
    this.asking = true;
    return new Promise((resolve) => (this.answer = resolve));
  }

  reply(discard: boolean): void {
    const answer = this.answer;
    this.answer = null;
    this.asking = false;
    answer?.(discard);
  }

  applyWordWrap(on: boolean): void {
    if (this.view && this.cm) this.cm.setWrap(this.view, on);
  }
}

export function clampRatio(ratio: number): number {
  if (!Number.isFinite(ratio)) return 50;
  return Math.min(80, Math.max(20, ratio));
}
