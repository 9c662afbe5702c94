// Split editing of a Markdown tab: the source on the left, its rendering on the right, the
// panes scrolled together, a divider setting their widths. The editor writes only the tab's
// `source` and `dirty`; every write to disk goes through the workspace's save.
import type { EditorView } from '@codemirror/view';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import { lineBreakOf, type LiveEditor } from '$lib/tabs/tab-text';
import { BlockPatcher, HELD_CLASS, HELD_LINE_ATTR, PreviewRenderer, previewNodes, type PreviewNodes } from './preview';
import { firstReaching, shiftScroll, takeShift } from '$lib/reading/nearScreen';
import { holdsElsewhere } from '$lib/reading/heldRest';
import { HOLD_MIN_CHARS } from '$lib/reading/documentRender';
import { ScrollSync, type BlockBox } from './scrollSync';
import { released } from '$lib/memory/held';
import { errorText } from '$lib/common/errors';

type Cm = typeof import('./cm');

export const LEAVE_QUESTION = '有未保存的修改，是否放弃并返回阅读模式？';
export const PREVIEW_DELAY_MS = 300;
const POSITION_OFFSET = 16;
/** Screens beyond the preview's visible area whose held blocks are put in. */
const PREVIEW_AHEAD_SCREENS = 2;
/** The preview's blocks and spacers, with the first source line each stands for. */
const LINED_SELECTOR = `[data-src-start], .${HELD_CLASS}`;
const lineOf = (el: HTMLElement) => Number(el.dataset.srcStart ?? el.getAttribute(HELD_LINE_ATTR));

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
  private renderer: PreviewRenderer | null = null;
  private sync: ScrollSync | null = null;
  private previewTimer: ReturnType<typeof setTimeout> | null = null;
  private creating: Promise<void> | null = null;
  private blockCache: BlockBox[] | null = null;
  /** The preview's blocks and their first lines, until the next rendering. */
  private blockElements: { elements: HTMLElement[]; lines: number[] } | null = null;
  private answer: ((discard: boolean) => void) | null = null;
  private resizeWatch: ResizeObserver | null = null;
  private detachLive: (() => void) | null = null;
  private patcher: BlockPatcher | null = null;
  /** Which pane asked for the held blocks last put in: the editor's line has the preview follow it. */
  private fillLead: 'editor' | 'preview' = 'editor';
  /** The held block standing at the top of the preview's view, to be shown there once it is in. */
  private landing: number | null = null;
  private nearFrame: number | null = null;
  private stopNear: (() => void) | null = null;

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
    this.blockElements = null;
    this.resizeWatch?.disconnect();
    this.resizeWatch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => (this.blockCache = null));
    this.resizeWatch?.observe(elements.article);
    this.renderer?.destroy();
    const patcher = (this.patcher = new BlockPatcher(elements.article));
    const renderer = (this.renderer = new PreviewRenderer(patcher, undefined, {
      keep: (change) => this.keepingPreview(change),
      onFill: (inserted, error) => this.onFill(inserted, error),
    }));
    holdsElsewhere(elements.article, { holds: () => this.renderer === renderer && patcher.holding, whole: () => renderer.whole() });
    const onPreviewScroll = () => this.scheduleNear('preview');
    elements.preview.addEventListener('scroll', onPreviewScroll, { passive: true });
    this.stopNear = () => elements.preview.removeEventListener('scroll', onPreviewScroll);
  }

  detach(elements: SplitElements): void {
    if (this.elements !== elements) return;
    this.flushSource();
    this.destroySplitEditor();
    this.renderer?.destroy();
    this.renderer = null;
    this.patcher = null;
    this.stopNear?.();
    this.stopNear = null;
    if (this.nearFrame !== null) cancelAnimationFrame(this.nearFrame);
    this.nearFrame = null;
    this.resizeWatch?.disconnect();
    this.resizeWatch = null;
    this.elements = null;
    this.blockElements = null;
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

  private restorePosition(line: number | null): void {
    const view = this.view;
    const elements = this.elements;
    if (!view || !elements || line === null) return;
    const cm = this.cm!;
    const lineNo = Math.min(Math.max(line + 1, 1), view.state.doc.lines);
    // The editor's own scrolling measures the lines on the way, so the line lands exactly.
    view.dispatch({ effects: cm.EditorView.scrollIntoView(view.state.doc.line(lineNo).from, { y: 'start', yMargin: POSITION_OFFSET }) });
    requestAnimationFrame(() => {
      if (this.view !== view) return;
      this.blockCache = null;
      const target = this.previewBlockAtOrAbove(line);
      if (target) elements.preview.scrollTop = Math.max(0, target.top - POSITION_OFFSET);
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

  private previewBlockAtOrAbove(line: number): BlockBox | null {
    let found: BlockBox | null = null;
    for (const block of this.blocks()) if (block.line <= line) found = block;
    return found;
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
    tab.scrollTop = 0;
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

  async toggle(): Promise<void> {
    const tab = this.deps.activeTab();
    if (tab?.mode === 'edit') await this.leaveSplitEdit();
    else await this.enterSplitEdit();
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
    if (!tab || tab.mode !== 'edit' || !elements || this.view) return;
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
      blocks: () => this.blocks(),
      blockLines: () => this.previewBlocks().lines,
      blockTop: (index) => {
        const preview = elements.preview;
        const el = this.previewBlocks().elements[index];
        return el.getBoundingClientRect().top - preview.getBoundingClientRect().top + preview.scrollTop;
      },
      takeShift,
    });
    view.scrollDOM.addEventListener('scroll', () => this.scheduleNear('editor'), { passive: true });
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
    const renderer = this.renderer;
    if (!renderer || !this.elements) return false;
    const near = tab.source.length >= HOLD_MIN_CHARS ? (line ?? 0) : null;
    const inserted = await renderer.render(tab.source, near);
    if (!inserted) return false;
    this.blockCache = null;
    this.blockElements = null;
    await this.deps.previewSteps(previewNodes(inserted), tab);
    return true;
  }

  // ---- held blocks of a large document's preview -----------------------------------------

  /** Puts in the held blocks near the view of `lead` at the next frame. */
  private scheduleNear(lead: 'editor' | 'preview'): void {
    if (!this.patcher?.holding) return;
    this.fillLead = lead;
    if (this.nearFrame !== null) return;
    this.nearFrame = requestAnimationFrame(() => {
      this.nearFrame = null;
      this.askNear();
    });
  }

  /**
   * Asks for the held blocks near the leading pane's view: around the editor's top line, or
   * in the spacers within a few screens of the preview's visible area.
   */
  private askNear(): void {
    const patcher = this.patcher;
    const renderer = this.renderer;
    const elements = this.elements;
    if (!patcher || !renderer || !elements || !patcher.holding) return;
    if (this.fillLead === 'editor') {
      const line = this.topLine();
      if (line !== null) void renderer.requestBlocks(patcher.heldNearLine(line));
    }
    const view = elements.preview.getBoundingClientRect();
    const reach = PREVIEW_AHEAD_SCREENS * view.height;
    const { indexes, atView } = patcher.heldBetween(view.top - reach, view.bottom + reach, view.top);
    if (this.fillLead === 'preview') this.landing = atView;
    void renderer.requestBlocks(indexes);
  }

  /**
   * Runs `change` (held blocks put in) keeping the preview's top block where it stands; when
   * the view stood on a spacer, the block the view's place named is shown at its top instead.
   */
  private keepingPreview(change: () => ChildNode[]): ChildNode[] {
    const elements = this.elements;
    const landing = this.landing;
    this.landing = null;
    if (!elements) return change();
    const pane = elements.preview;
    const top = pane.getBoundingClientRect().top;
    const blocks = elements.article.children;
    const anchor = blocks.length === 0 ? null : blocks[Math.min(blocks.length - 1, firstReaching(blocks.length, (i) => blocks[i].getBoundingClientRect().bottom, top + 0.5))];
    const before = anchor?.getBoundingClientRect().top ?? 0;
    const inserted = change();
    this.blockCache = null;
    this.blockElements = null;
    const target = landing === null ? null : this.patcher?.firstNodeOf(landing);
    if (anchor?.classList.contains(HELD_CLASS) && anchor.getBoundingClientRect().top <= top && target instanceof Element) {
      // A move of its own: the editor follows the preview to the block now shown.
      pane.scrollTop += target.getBoundingClientRect().top - top;
    } else if (anchor?.isConnected) {
      const moved = anchor.getBoundingClientRect().top - before;
      if (moved !== 0) shiftScroll(pane, moved);
    }
    return inserted;
  }

  private onFill(inserted: ChildNode[], error: string | null): void {
    if (error) this.deps.showError(error);
    const tab = this.editorTab ?? this.deps.activeTab();
    if (!tab || inserted.length === 0) return;
    void Promise.resolve(this.deps.previewSteps(previewNodes(inserted), tab)).catch((failure) => this.deps.showError(errorText(failure)));
    if (this.fillLead === 'editor') this.sync?.syncFrom('editor');
  }

  /** The preview's blocks with their source lines, measured within the preview's content. */
  blocks(): BlockBox[] {
    const elements = this.elements;
    if (!elements) return [];
    if (this.blockCache) return this.blockCache;
    const paneTop = elements.preview.getBoundingClientRect().top - elements.preview.scrollTop;
    const boxes: BlockBox[] = [];
    for (const el of elements.article.querySelectorAll<HTMLElement>(LINED_SELECTOR)) {
      const rect = el.getBoundingClientRect();
      boxes.push({ line: lineOf(el), top: rect.top - paneTop, bottom: rect.bottom - paneTop });
    }
    // Measured positions hold until the next rendering or resize.
    this.blockCache = boxes;
    return boxes;
  }

  /** The preview's elements that carry source lines, in document order, and those lines. */
  private previewBlocks(): { elements: HTMLElement[]; lines: number[] } {
    const article = this.elements?.article;
    if (!article) return { elements: [], lines: [] };
    if (!this.blockElements) {
      const elements = [...article.querySelectorAll<HTMLElement>(LINED_SELECTOR)];
      this.blockElements = { elements, lines: elements.map(lineOf) };
    }
    return this.blockElements;
  }

  /** The pane sizes changed (divider, window): measured positions are stale. */
  forgetLayout(): void {
    this.blockCache = null;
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
      this.blockCache = null;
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
