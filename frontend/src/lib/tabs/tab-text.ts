// The one owner of a tab's text. A tab's `source` is what is saved, exported, compared and
// counted; an editor showing the tab may hold newer text for a moment, and a writer from
// outside (replace-all, a task box, a reload, a draft, a block or diagram write-back, an
// inserted image) must reach the editor too, or the editor's older text is saved later.
//
// How to call it (the workspace holds one: `workspace.text`):
//
//   const text = ws.text.read(tab);                    // the latest text: editors flush first
//   await ws.text.edit(tab, (text) => next ?? null);   // derive the new text from the latest
//   await ws.text.write(tab, text, { dirty: false });  // set it outright (reload, undo to clean)
//
// `edit` and `write` change `source`, `dirty` and every live editor of the tab at once, before
// they first wait; the promise settles once the reading view has rendered the new text. An
// editor registers itself while it shows a tab: `const detach = ws.text.attach(tab.id, editor)`.
//
// "Unsaved" is the text against the file: the owner keeps the last text read from or written
// to the tab's file (`stored`), and a flush, an edit or a cancel sets `dirty` to whether the
// latest text differs from it. Every decision that reads `dirty` (close, quit, save result,
// automatic save, drafts, the unsaved count) reads the text first, so an editor's pending text
// counts.
//
// The contract every editor keeps with the owner (split editor, in-place block, code viewer,
// diagram editor):
// - entering never changes the text: an editor shows the tab's text with the document's own
//   line breaks (`lineBreakOf`) and gives back exactly what it was given until the user types;
// - `flush` passes pending text into `source`; the owner marks the tab dirty when that changed it;
// - a cancel writes back the text the user sees through `write`, which makes the tab dirty again
//   when that text differs from the file (an automatic save may have written the cancelled text);
// - when the tab closes, an editor still open on it ends without writing (`closed`): the close
//   read its text first, or the user chose to drop it.

/** The tab fields the text owner reads and writes. */
export interface TextTab {
  readonly id: number;
  kind: 'md' | 'txt' | 'code';
  mode: 'read' | 'edit';
  source: string;
  html: string;
  dirty: boolean;
}

/** An editor that shows a tab's text. */
export interface LiveEditor {
  /** Passes text the editor holds but has not given to the tab yet into `source` (marking it dirty). */
  flush(): void;
  /**
   * The tab's text was set from outside: show `text`. A text editor applies it as one
   * transaction (its undo, selection and scroll stay sensible) and refreshes its preview;
   * an in-place block, whose lines may have moved, closes.
   */
  show(text: string): void;
  /**
   * The tab was closed, after whatever decided it read the text (or the user chose to drop
   * it): the editor ends without writing anything more. Absent: the editor ends by its own
   * leave-tab path.
   */
  closed?(): void;
  /** The user saved the tab's text: a cancel in this editor goes back to that text from now on. */
  saved?(): void;
}

export interface TabTextDeps<T extends TextTab> {
  renderForKind(kind: string, source: string): string;
  /** Settles once `source` can be rendered; undefined when it can be now. */
  renderReady?(source: string): Promise<void> | undefined;
  /** Resolves once the page shows the current state. */
  settle(): Promise<void>;
  isActive(tab: T): boolean;
  /** The reading view's post-render steps on the tab's article. */
  afterRender?(tab: T): Promise<void> | void;
  /**
   * Renders a large document's new text into its article part by part, as its opening did
   * (resolving false when the work was dropped); null for a text rendered at once.
   */
  renderInParts?(tab: T): Promise<boolean> | null;
}

export interface WriteOptions {
  /**
   * The tab's unsaved flag afterwards. Absent: whether the text differs from the file's. False:
   * the text is what the file holds (a reload, a return to the text on disk). True: unsaved
   * whatever the text.
   */
  dirty?: boolean;
}

/** The line break an editor keeps for a document: CR LF when its first line ends so, else LF. */
export function lineBreakOf(text: string): '\r\n' | '\n' {
  const lf = text.indexOf('\n');
  return lf > 0 && text[lf - 1] === '\r' ? '\r\n' : '\n';
}

export class TabText<T extends TextTab = TextTab> {
  private readonly live = new Map<number, Set<LiveEditor>>();
  /** The last text each tab read from or wrote to its file. */
  private readonly disk = new WeakMap<T, string>();

  constructor(private readonly deps: TabTextDeps<T>) {}

  /** Registers an editor that shows the tab; the returned function unregisters it. */
  attach(tabId: number, editor: LiveEditor): () => void {
    let editors = this.live.get(tabId);
    if (!editors) this.live.set(tabId, (editors = new Set()));
    editors.add(editor);
    return () => {
      const set = this.live.get(tabId);
      set?.delete(editor);
      if (set?.size === 0) this.live.delete(tabId);
    };
  }

  /** The tab was closed: its editors end without writing, and none is kept for it. */
  closed(tabId: number): void {
    const editors = this.live.get(tabId);
    this.live.delete(tabId);
    for (const editor of editors ?? []) editor.closed?.();
  }

  /** Whether an editor shows the tab. */
  hasEditor(tabId: number): boolean {
    return (this.live.get(tabId)?.size ?? 0) > 0;
  }

  /**
   * The tab's latest text; whatever its editors hold is passed into `source` first, and the
   * unsaved flag then says whether that text differs from the file's.
   */
  read(tab: T): string {
    const editors = this.editorsOf(tab.id);
    if (editors.length === 0) return tab.source;
    const before = tab.source;
    for (const editor of editors) editor.flush();
    // An editor marks the tab at its first key without passing the text on; the flush decides.
    if (tab.source !== before || tab.dirty) this.settleDirty(tab);
    return tab.source;
  }

  /** The user saved the tab (not an automatic save): its editors' cancel keeps what was saved. */
  savedByUser(tab: T): void {
    for (const editor of this.editorsOf(tab.id)) editor.saved?.();
  }

  /** Flushes the editors of every given tab (before a question counts unsaved tabs). */
  readAll(tabs: readonly T[]): void {
    for (const tab of tabs) if (this.live.has(tab.id)) this.read(tab);
  }

  /**
   * The tab's file holds `text` now (it was read from or written to it): the tab is unsaved
   * afterwards only when its latest text differs (an edit made while a save was in flight).
   */
  stored(tab: T, text: string): void {
    this.disk.set(tab, text);
    this.read(tab);
    tab.dirty = tab.source !== text;
  }

  /** Whether the tab's file is known to hold the tab's current `source`. */
  matchesDisk(tab: T): boolean {
    return this.disk.get(tab) === tab.source;
  }

  /** Sets `dirty` from the text against the file's (unsaved when the file's text is unknown). */
  private settleDirty(tab: T): void {
    const disk = this.disk.get(tab);
    tab.dirty = disk === undefined || tab.source !== disk;
  }

  /** Sets the tab's text everywhere it is shown. */
  write(tab: T, text: string, options: WriteOptions = {}): Promise<void> {
    this.read(tab);
    const changed = tab.source !== text;
    if (changed) tab.source = text;
    // The editors' own change listeners mark the tab dirty; the writer's flag decides.
    for (const editor of this.editorsOf(tab.id)) editor.show(text);
    if (options.dirty === false) this.disk.set(tab, text);
    if (options.dirty === true) tab.dirty = true;
    else this.settleDirty(tab);
    return changed ? this.render(tab) : Promise.resolve();
  }

  /**
   * Derives the tab's new text from its latest text; `change` returns null (or the same
   * text) to leave it. Resolves with whether the text changed.
   */
  async edit(tab: T, change: (text: string) => string | null, options: WriteOptions = {}): Promise<boolean> {
    const before = this.read(tab);
    const after = change(before);
    if (after === null || after === before) return false;
    await this.write(tab, after, options);
    return true;
  }

  /** The reading view shows the new text; split editing and code tabs show it through their editors. */
  private async render(tab: T): Promise<void> {
    if (tab.mode !== 'read') return;
    const ready = tab.kind === 'code' ? undefined : this.deps.renderReady?.(tab.source);
    if (ready) {
      await ready;
      if (tab.mode !== 'read') return;
    }
    const inParts = tab.kind === 'md' ? (this.deps.renderInParts?.(tab) ?? null) : null;
    if (inParts) {
      if (!(await inParts)) return;
    } else tab.html = this.deps.renderForKind(tab.kind, tab.source);
    if (tab.kind === 'code' || !this.deps.isActive(tab)) return;
    const source = tab.source;
    await this.deps.settle();
    // A newer write renders on its own.
    if (tab.source === source && this.deps.isActive(tab)) await this.deps.afterRender?.(tab);
  }

  private editorsOf(tabId: number): LiveEditor[] {
    return [...(this.live.get(tabId) ?? [])];
  }
}
