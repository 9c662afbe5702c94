// In-place editing of one rendered block: a click replaces the block with an editor holding
// exactly its source lines (or a grid for a table), committing writes the lines back into the
// document and renders it again. Committed edits can be undone one by one until a save.
import type { EditorView } from '@codemirror/view';
import { TimedNotice } from '$lib/notices/timedNotice.svelte';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import type { LiveEditor } from '$lib/tabs/tab-text';
import { FORMATTING_ITEMS } from './formatting';
import { blockText, containersOf, readBlock, spliceLines, writeBlock, type Container, type SourceBlock } from '$lib/blocks/sourceBlock';
import { displayFormulas, InlineUndoList, isBlankEdit, tableCellOf } from './inlineEdit';
import { released } from '$lib/memory/held';
import { parseHtmlTable, parseMarkdownTable, serializeHtmlTable, serializeMarkdownTable } from './tableCodec';
import { createTableGrid, type TableGridHandle } from './tableGrid';
import { lowerOpenEditor, raiseOpenEditor } from '$lib/reading/appParts';

type Cm = typeof import('./cm');

export const HTML_TABLE_FALLBACK = '该表格含合并单元格等结构，已切换为源码编辑';
export const MD_TABLE_FALLBACK = '表格语法无法识别，已切换为源码编辑';
export const FALLBACK_NOTICE_MS = 1800;

export interface InlineDeps {
  activeTab(): DocumentTab | null;
  articleOf(tabId: number): HTMLElement | null;
  renderMarkdown(source: string): string;
  renderDisplayMath(tex: string): string;
  settle(): Promise<void>;
  /** The reading view's post-render sequence and an open find panel's refresh. */
  afterRender(tab: DocumentTab): Promise<void> | void;
  /** Tells the shell whether a block is open (the mode label). */
  setBlockEditing(open: boolean): void;
  themeId(): string;
  /** Registers the open block as a live editor of its tab (the tab's text owner). */
  attachLive(tabId: number, editor: LiveEditor): () => void;
  /** Sets the tab's text through its owner; resolves once the reading view shows it. */
  writeText(tab: DocumentTab, text: string): Promise<void>;
  /** Extensions other features add to the in-place editor (paste and drop handlers). */
  extraExtensions?(): unknown;
  loadCm?(): Promise<Cm>;
}

interface OpenBlock {
  tabId: number;
  startLine: number;
  endLine: number;
  /** The block's own lines, read without the marks of the quotes and list items around it. */
  block: SourceBlock;
  /** The block's text when it opened, which `originalHtml` shows. */
  openedText: string;
  containers: Container[];
  blockType: string;
  el: HTMLElement;
  originalHtml: string;
  /** When the edit began (event time base). */
  time: number;
  host: HTMLElement;
  view: EditorView | null;
  grid: TableGridHandle | null;
  rich: boolean;
  /**
   * The block's lines a cancel goes back to (as they were at the opening or at the user's last
   * save), once its text was passed to the tab while still open.
   */
  originalLines: string[] | null;
  /** The user saved while the block was open: a cancel shows the saved text, not the opening's. */
  savedWhileOpen: boolean;
  detachLive: () => void;
}

export class InlineEditor {
  /** Undo and redo depths and the selection state of the open block's editor. */
  status = $state({ undo: 0, redo: 0, selection: false });
  /** The fallback notice of a table that opens as source. */
  readonly notice = new TimedNotice(FALLBACK_NOTICE_MS);
  readonly undoList = new InlineUndoList();

  // Both reactive: the menus and the toolbar follow the open block and its editor as they come
  // (the editor exists only once its library has loaded, after the block opened).
  private open = $state.raw<OpenBlock | null>(null);
  private openView = $state.raw<EditorView | null>(null);
  private cm: Cm | null = null;

  constructor(private readonly deps: InlineDeps) {}

  private async loadCm(): Promise<Cm> {
    this.cm ??= await (this.deps.loadCm ?? (() => import('./cm')))();
    return this.cm;
  }

  get isOpen(): boolean {
    return this.open !== null;
  }

  /** The source editor of the open block, when it is one. */
  get view(): EditorView | null {
    return this.open ? this.openView : null;
  }

  /** The open block's element. */
  get element(): HTMLElement | null {
    return this.open?.el ?? null;
  }

  // ---- opening ----------------------------------------------------------------------------

  async startInlineEdit(blockElement: HTMLElement, clickTarget: Element | null = null): Promise<void> {
    const tab = this.deps.activeTab();
    if (!tab) return;
    let start = Number(blockElement.dataset.srcStart);
    const end0 = Number(blockElement.dataset.srcEnd);
    if (!Number.isInteger(start) || !Number.isInteger(end0) || blockElement.dataset.srcStart === '' || blockElement.dataset.srcEnd === '') return;
    let el = blockElement;
    let target = clickTarget;
    if (this.open) {
      const committed = this.open;
      // The view still shows the block's lines as they were when it opened.
      const oldCount = committed.originalLines?.length ?? committed.endLine - committed.startLine + 1;
      const newCount = await this.commitInlineEdit();
      if (newCount !== null && committed.startLine < start) start += newCount - oldCount;
      const article = this.deps.articleOf(tab.id);
      const found = article?.querySelector<HTMLElement>(`[data-block-type][data-src-start="${start}"]`);
      if (!found) return;
      el = found;
      target = null;
    }
    if (this.deps.activeTab() !== tab || this.open) return;
    const startLine = Number(el.dataset.srcStart);
    const endLine = Number(el.dataset.srcEnd);
    const blockType = el.dataset.blockType ?? '';
    const root = this.deps.articleOf(tab.id) ?? el.ownerDocument.body;
    let containers = containersOf(el, root);
    let block = readBlock(tab.source, startLine, endLine, containers);
    if (!block) {
      containers = [];
      block = readBlock(tab.source, startLine, endLine);
    }
    if (!block) return;
    const focus = tableCellOf(el, target);
    const originalHtml = el.innerHTML;
    el.classList.add('inline-editing');
    raiseOpenEditor(el);
    const host = el.ownerDocument.createElement('div');
    host.className = 'inline-editor-host';
    el.replaceChildren(host);
    const record: OpenBlock = {
      tabId: tab.id,
      startLine,
      endLine,
      block,
      openedText: blockText(block),
      containers,
      blockType,
      el,
      originalHtml,
      time: performance.now(),
      host,
      view: null,
      grid: null,
      rich: false,
      originalLines: null,
      savedWhileOpen: false,
      detachLive: () => {},
    };
    this.open = record;
    record.detachLive = this.deps.attachLive(tab.id, {
      flush: () => this.flushOpen(record, tab),
      // The tab's text was set from outside: the block's lines may have moved, so it closes.
      show: () => {
        if (this.open === record) this.closeInlineEdit();
      },
      // Saved: the file holds the block's text as passed on; a cancel keeps it from now on.
      saved: () => {
        if (this.open !== record) return;
        record.originalLines = null;
        record.savedWhileOpen = true;
      },
    });
    this.deps.setBlockEditing(true);
    await this.deps.settle();
    if (this.open !== record) return;

    if (blockType === 'table' || blockType === 'html-table') {
      const html = blockType === 'html-table';
      const model = html ? parseHtmlTable(blockText(block)) : parseMarkdownTable(block.lines);
      if (model) {
        record.rich = html;
        record.grid = createTableGrid(host, model, { rich: html, focus: focus ?? undefined });
        return;
      }
      this.notice.show(html ? HTML_TABLE_FALLBACK : MD_TABLE_FALLBACK);
    }
    await this.openSourceEditor(record, blockText(block));
  }

  private async openSourceEditor(record: OpenBlock, text: string): Promise<void> {
    const cm = await this.loadCm();
    if (this.open !== record) return;
    const doc = record.el.ownerDocument;
    const math = doc.createElement('div');
    math.className = 'inline-math-preview';
    const drawMath = (source: string) => {
      const formulas = displayFormulas(source);
      if (formulas.length === 0) {
        math.replaceChildren();
        math.remove();
        return;
      }
      math.innerHTML = formulas.map((f) => this.deps.renderDisplayMath(f)).join('');
      if (!math.isConnected) record.host.after(math);
    };
    const view = await cm.createInlineView({
      parent: record.host,
      doc: text,
      themeId: this.deps.themeId(),
      hooks: {
        onStatus: (status) => {
          const s = this.status;
          if (s.undo !== status.undo || s.redo !== status.redo || s.selection !== status.selection) this.status = status;
        },
        onDocChanged: (v) => drawMath(v.state.doc.toString()),
        extra: (this.deps.extraExtensions?.() ?? []) as never,
      },
      onCommit: () => void this.commitInlineEdit(),
      onCancel: () => this.cancelInlineEdit(),
    });
    if (this.open !== record) {
      view.destroy();
      return;
    }
    record.view = view;
    this.openView = view;
    drawMath(text);
    view.focus();
    record.host.before(this.buildBar(record, cm));
  }

  private buildBar(record: OpenBlock, cm: Cm): HTMLElement {
    const doc = record.el.ownerDocument;
    const bar = doc.createElement('div');
    bar.className = 'inline-bar';
    const button = (label: string, title: string, onClick: (b: HTMLButtonElement) => void) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'inline-bar-btn';
      b.textContent = label;
      b.title = title;
      // The editor keeps the focus.
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', (e) => {
        e.preventDefault();
        onClick(b);
      });
      bar.append(b);
      return b;
    };
    for (const item of FORMATTING_ITEMS) {
      const b = button(item.label, item.title, () => cm.runFormatting(record.view, item));
      b.dataset.format = item.id;
    }
    const sep = doc.createElement('span');
    sep.className = 'inline-bar-sep';
    bar.append(sep);
    let showSyntax = false;
    button('显示语法', '切换 Markdown 源码 / 实时预览', (b) => {
      if (!record.view) return;
      showSyntax = !showSyntax;
      cm.setShowSyntax(record.view, showSyntax);
      b.textContent = showSyntax ? '隐藏语法' : '显示语法';
      record.view.focus();
    }).classList.add('inline-syntax-toggle');
    return bar;
  }

  // ---- committing -------------------------------------------------------------------------

  /**
   * Writes the open block back. Resolves with the new block's line count, or null when
   * nothing was written (no block, or a blank text that cancelled it).
   */
  async commitInlineEdit(): Promise<number | null> {
    const record = this.open;
    const tab = this.deps.activeTab();
    if (!record || !tab || tab.id !== record.tabId) return null;
    const text = this.blockTextOf(record);
    if (text === null || isBlankEdit(text)) {
      // A block still loading has nothing typed; a blank text cancels, as does Escape.
      this.cancelInlineEdit();
      return null;
    }
    // Written back inside the same quotes and list items, with the document's line endings.
    const result = writeBlock(tab.source, record.block, text);
    const oldLines = record.originalLines ?? result.oldLines;
    if (record.originalLines || result.source !== tab.source) {
      this.undoList.push({ tabId: tab.id, startLine: record.startLine, oldLines, newLines: result.newLines });
    }
    this.closeInlineEdit();
    if (result.source !== tab.source) await this.deps.writeText(tab, result.source);
    else await this.showSource(tab);
    return result.newLines.length;
  }

  /** The open block's text as typed, or null while its editor is still loading. */
  private blockTextOf(record: OpenBlock): string | null {
    if (record.grid) {
      const model = record.grid.getTable();
      return record.rich ? serializeHtmlTable(model) : serializeMarkdownTable(model).join('\n');
    }
    return record.view ? record.view.state.doc.toString() : null;
  }

  /**
   * Passes the open block's text into the tab's source and keeps the block open (a save or
   * an automatic save while typing): the block's line range follows its new length.
   */
  private flushOpen(record: OpenBlock, tab: DocumentTab): void {
    if (this.open !== record) return;
    const text = this.blockTextOf(record);
    if (text === null || isBlankEdit(text)) return;
    const result = writeBlock(tab.source, record.block, text);
    if (result.source === tab.source) return;
    record.originalLines ??= result.oldLines;
    record.endLine = record.startLine + result.newLines.length - 1;
    record.block = readBlock(result.source, record.startLine, record.endLine, record.containers) ?? record.block;
    // The text owner that asked for the flush marks the tab.
    tab.source = result.source;
  }

  /** Renders the tab's source into the reading view again and runs its steps. */
  private async showSource(tab: DocumentTab): Promise<void> {
    tab.html = this.deps.renderMarkdown(tab.source);
    await this.deps.settle();
    await this.deps.afterRender(tab);
  }

  /**
   * Runs `work` with the open block showing the rendering of its text as typed in place of
   * its editor (an export takes the document from the page meanwhile); the editor is back
   * afterwards with its state, and its focus if it had it.
   */
  async showRenderedWhile<T>(work: () => Promise<T>): Promise<T> {
    const record = this.open;
    if (!record) return work();
    const text = this.blockTextOf(record);
    const doc = record.el.ownerDocument;
    const rendered = doc.createElement('template');
    if (text === null || isBlankEdit(text) || text === record.openedText) rendered.innerHTML = record.originalHtml;
    else rendered.content.append(renderedBlock(record.el, this.deps.renderMarkdown(text)));
    // The editor stays in the page, out of sight (an export leaves the editor's parts out), so
    // that its selection is there when it shows again. Hidden, it holds no focus: keys typed
    // meanwhile would land at a caret the user cannot see.
    const editing = [...record.el.children] as HTMLElement[];
    const focused = record.view?.hasFocus ?? false;
    if (focused) record.view?.contentDOM.blur();
    const shown = [...rendered.content.childNodes];
    for (const part of editing) part.style.display = 'none';
    record.el.classList.remove('inline-editing');
    record.el.append(...shown);
    try {
      return await work();
    } finally {
      for (const node of shown) node.parentNode?.removeChild(node);
      // A block closed meanwhile has its own content back already.
      if (this.open === record) {
        for (const part of editing) part.style.display = '';
        record.el.classList.add('inline-editing');
        if (focused) record.view?.focus();
        record.view?.requestMeasure();
      }
    }
  }

  /**
   * Closes the open block without its edit. Text it passed on while open is taken back through
   * the tab's text owner, so the tab is unsaved again when an automatic save wrote the edit.
   */
  cancelInlineEdit(): void {
    const record = this.open;
    this.closeInlineEdit();
    const tab = this.deps.activeTab();
    if (!record || !tab || tab.id !== record.tabId) return;
    if (record.originalLines) {
      void this.deps.writeText(tab, spliceLines(tab.source, record.startLine, record.endLine, record.originalLines)).catch(() => {});
    } else if (record.savedWhileOpen) {
      // The element got back its rendering from the opening: show the saved text instead.
      void this.showSource(tab).catch(() => {});
    }
  }

  /** Destroys the grid or the editor and gives the element back its content. */
  closeInlineEdit(): void {
    const record = this.open;
    if (!record) return;
    this.open = null;
    this.openView = null;
    record.detachLive();
    record.grid?.destroy();
    record.view?.destroy();
    released('inline-editor', record.tabId, record.view ?? record.grid);
    this.status = { undo: 0, redo: 0, selection: false };
    record.el.classList.remove('inline-editing');
    lowerOpenEditor(record.el);
    record.el.innerHTML = record.originalHtml;
    this.deps.setBlockEditing(false);
  }

  /** A click anywhere while a block is open (capture phase): commits unless it is inside the block. */
  onWindowClick(event: MouseEvent, startsAnotherEdit: boolean): void {
    const record = this.open;
    if (!record || startsAnotherEdit) return;
    if (event.timeStamp < record.time) return;
    const target = event.target as Node | null;
    if (target && (record.host.contains(target) || record.el.contains(target))) return;
    void this.commitInlineEdit();
  }

  // ---- undo -------------------------------------------------------------------------------

  /**
   * Undoes the active tab's last committed edit; true when something was undone (decided at
   * once, so a key handler can keep the key's default action otherwise). The view is rendered
   * again afterwards.
   */
  undoInlineEdit(): boolean {
    const tab = this.deps.activeTab();
    if (!tab || this.open) return false;
    const source = this.undoList.undo(tab.id, tab.source);
    if (source === null) return false;
    void this.deps.writeText(tab, source).catch(() => {});
    return true;
  }
}


/**
 * The content a block element shows for its rendered text: the inside of the one element of
 * the same kind the text renders to, or everything it renders to.
 */
function renderedBlock(block: HTMLElement, html: string): DocumentFragment {
  const holder = block.ownerDocument.createElement('template');
  holder.innerHTML = html;
  const only = holder.content.childElementCount === 1 ? holder.content.firstElementChild : null;
  if (only && only.tagName === block.tagName && holder.content.textContent?.trim() === only.textContent?.trim()) {
    const inner = block.ownerDocument.createElement('template');
    inner.innerHTML = only.innerHTML;
    return inner.content;
  }
  return holder.content;
}
