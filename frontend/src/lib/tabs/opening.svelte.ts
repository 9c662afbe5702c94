// Opening files as tabs: a file of any kind read into a new tab, one read per path at a time (a
// second open of the same path waits for the first), a large file's first screen shown while the
// rest is read (an `OpeningDocument`), and the waits for such a document to become a tab. The
// workspace lends what it holds.
import { documentKindFor } from '$lib/common/documentKind';
import { baseName } from '$lib/common/paths';
import { errorText } from '$lib/common/errors';
import { DocumentTab } from './document-tab.svelte';
import type { OpeningDocument, TabHooks, WorkspaceDeps } from './hooks';
import type { TabText } from './tab-text';

/** What opening reads and calls of the workspace. */
export interface OpeningHost {
  readonly deps: WorkspaceDeps;
  readonly text: TabText<DocumentTab>;
  hooks(): TabHooks;
  tabs(): readonly DocumentTab[];
  activeId(): number | null;
  /** A new id for a tab (an opening document's tab keeps the id it was shown under). */
  newId(): number;
  /** Puts a newly read tab at the end of the tab list. */
  addTab(tab: DocumentTab): void;
  switchToTab(id: number): void;
  activateTab(tab: DocumentTab | null): void;
  /** The file's time, or null when it cannot be read. */
  readMtime(path: string): Promise<number | null>;
  storeSession(): void;
}

export class TabOpening {
  /**
   * Documents whose first screen shows while the rest of the file is read. While one of them
   * is shown, the workspace's `activeId` is its id and there is no active tab: what acts on the
   * active tab (saving, editing modes, find, closing, exports) finds none, as on the start page.
   */
  opening = $state.raw<OpeningDocument[]>([]);

  /** Opens in flight by path: a second open of the same path waits for the first. */
  private inFlight = new Map<string, Promise<boolean>>();
  /** Waiting for opening documents to become tabs, by their ids: told whether they did. */
  private waiters = new Map<number, ((opened: boolean) => void)[]>();

  constructor(private readonly host: OpeningHost) {}

  /** Opens a path as a tab, or switches to the tab that holds it; true when it is open. */
  async open(path: string, options: { silent?: boolean } = {}): Promise<boolean> {
    const existing = this.host.tabs().find((t) => t.filePath === path);
    if (existing) {
      this.host.switchToTab(existing.id);
      return true;
    }
    const pending = this.inFlight.get(path);
    if (pending) {
      if (!(await pending)) return false;
      const opened = this.host.tabs().find((t) => t.filePath === path);
      if (opened) this.host.switchToTab(opened.id);
      return opened !== undefined;
    }
    const load = this.load(path, options.silent ?? false);
    this.inFlight.set(path, load);
    try {
      return await load;
    } finally {
      this.inFlight.delete(path);
    }
  }

  private async load(path: string, silent: boolean): Promise<boolean> {
    const { deps } = this.host;
    // The hooks are looked up at each step, as the window may join them while a file is read.
    const hooks = (): TabHooks => this.host.hooks();
    // The first screen of a large file, shown once it is rendered while the rest is read; the
    // tab that takes over from it keeps its id and takes the same first screen.
    let early: OpeningDocument | null = null;
    let previousId: number | null = null;
    let read = false;
    const firstScreen = (html: string) => {
      if (read || early) return;
      early = { id: this.host.newId(), filePath: path, fileName: baseName(path), html };
      previousId = this.host.activeId();
      this.opening = [...this.opening, early];
      this.host.switchToTab(early.id);
    };
    try {
      const kind = documentKindFor(path);
      // The file's time is asked for beside the read (not after it): a change made while the
      // file is read then shows as a newer time later, never as one already seen.
      const mtime = this.host.readMtime(path);
      let source: string;
      let encoding = '';
      if (kind === 'md') {
        source = await (deps.readMarkdown ? deps.readMarkdown(path, firstScreen) : deps.invoke<string>('read_markdown_file', { path }));
        read = true;
      } else {
        const decoded = await deps.invoke<{ text: string; encoding?: string }>('read_text_file', { path });
        source = decoded.text;
        encoding = decoded.encoding ?? '';
      }
      if (kind !== 'code') {
        hooks().willRender?.(source);
        await deps.renderReady?.(source);
      }
      const renderLater = kind !== 'code' && hooks().renderDocument !== undefined;
      const opening = early as OpeningDocument | null;
      const tab = new DocumentTab(opening?.id ?? this.host.newId(), {
        filePath: path,
        kind,
        source,
        encoding,
        html: renderLater ? '' : deps.renderForKind(kind, source),
      });
      this.host.text.stored(tab, source);
      const annotations = hooks().loadAnnotations?.(tab);
      tab.mtime = await mtime;
      await annotations;
      this.host.addTab(tab);
      if (opening) {
        // The tab takes the opening document's place (its first screen goes in with it, in
        // this task, when the renderer finds it equal to the whole text's).
        this.opening = this.opening.filter((o) => o !== opening);
        if (this.host.activeId() === opening.id) this.host.activateTab(tab);
        else this.host.switchToTab(tab.id);
        this.settle(opening.id, true);
      } else this.host.switchToTab(tab.id);
      hooks().recordRecent?.(path);
      this.host.storeSession();
      await deps.settle();
      if (renderLater && !(await hooks().renderDocument!(tab))) return this.host.tabs().includes(tab);
      if (tab.kind !== 'code') await hooks().afterRender?.(tab);
      return true;
    } catch (error) {
      read = true;
      const opening = early as OpeningDocument | null;
      if (opening) this.drop(opening, previousId);
      if (!silent) deps.showError(`无法打开「${baseName(path)}」：${errorText(error)}`);
      return false;
    }
  }

  /**
   * Resolves once the opening document `id` is a tab (true), or could not be opened (false):
   * with `complete`, once its tab's opening has also finished (its article rendered whole and
   * the steps after rendering done). At once for a tab already open.
   */
  whenOpened(id: number, { complete = false }: { complete?: boolean } = {}): Promise<boolean> {
    const opening = this.opening.find((o) => o.id === id);
    const settled = (): boolean => this.host.tabs().some((t) => t.id === id);
    const tabbed = opening
      ? new Promise<boolean>((resolve) => this.waiters.set(id, [...(this.waiters.get(id) ?? []), resolve]))
      : Promise.resolve(settled());
    if (!complete) return tabbed;
    return tabbed.then(async (opened) => {
      const load = opening && this.inFlight.get(opening.filePath);
      if (opened && load) await load.catch(() => false);
      return settled();
    });
  }

  private settle(id: number, opened: boolean): void {
    const waiters = this.waiters.get(id);
    this.waiters.delete(id);
    for (const waiter of waiters ?? []) waiter(opened);
  }

  /** An opening document whose file could not be read goes; the tab shown before it is again. */
  private drop(opening: OpeningDocument, previousId: number | null): void {
    if (!this.opening.includes(opening)) return;
    this.settle(opening.id, false);
    this.opening = this.opening.filter((o) => o !== opening);
    if (this.host.activeId() !== opening.id) return;
    const tabs = this.host.tabs();
    const previous = (previousId === null ? undefined : tabs.find((t) => t.id === previousId)) ?? tabs.at(-1) ?? null;
    this.host.activateTab(previous);
  }
}
