// The tab life cycle's contract with the rest of the page: the steps features attach to it
// (`TabHooks`), everything the page or the native side gives the workspace (`WorkspaceDeps`),
// and a document shown while it is still being opened (`OpeningDocument`).
import type { OpenDialogOptions, SaveDialogOptions, Invoke } from '$lib/native';
import type { DocumentTab } from './document-tab.svelte';

/** Steps other features attach to the tab life cycle; each is optional. */
export interface TabHooks {
  /** Loads the document's annotations into the new tab. */
  loadAnnotations?(tab: DocumentTab): Promise<void> | void;
  /** Runs on the shown document element after a render. */
  afterRender?(tab: DocumentTab): Promise<void> | void;
  /**
   * Renders a newly opened tab into its shown article and sets its `html` (a large document
   * may appear part by part). False when the work became stale (the tab was closed or edited).
   */
  renderDocument?(tab: DocumentTab): Promise<boolean>;
  /**
   * Renders a new text of a large document (a reload, a replace-all) part by part, keeping the
   * article's held design; null for a text rendered at once.
   */
  renderInParts?(tab: DocumentTab): Promise<boolean> | null;
  /** A document that `renderDocument` will render was read: the renderer may get ready meanwhile. */
  willRender?(source: string): void;
  /** Before another tab is shown: commit an in-place edit, store positions, close editors. */
  leaveTab?(tab: DocumentTab): void;
  /**
   * Before another tab is shown, at once, while the page still shows this one (`leaveTab`
   * hooks are chained and may run after the page has changed).
   */
  hiding?(tab: DocumentTab): void;
  /** After a tab became active (scroll position, progress, external-change check, find). */
  activated?(tab: DocumentTab): void;
  /** A file was opened or saved under a new name: the recent list and the tray. */
  recordRecent?(path: string): void;
  /** The tab was saved: undo records of replace-all and in-place edits are dropped. */
  saved?(tab: DocumentTab): void;
  /** Right before the automatic save writes the tab: false holds the write back. */
  mayAutoSave?(tab: DocumentTab): Promise<boolean> | boolean;
  /**
   * Right before a save the user asked for writes the tab: false keeps the file on disk as it
   * is (it changed there since the tab read or wrote it, and the user chose not to overwrite).
   */
  mayOverwrite?(tab: DocumentTab): Promise<boolean> | boolean;
  /** A tab was closed or saved: its draft is no longer needed. */
  dropDraft?(path: string): void;
  /**
   * The tab was closed (it is out of the list; its article is still in the page until the
   * page's next update): every feature lets go of what it kept for it.
   */
  closed?(tab: DocumentTab): void;
  /** After save-as turned a read-only tab into Markdown (closes its code view). */
  convertedToMarkdown?(tab: DocumentTab): void;
}

export interface WorkspaceDeps {
  invoke: Invoke;
  /**
   * A Markdown file's text (by default the read command's reply). A large file's first screen
   * may be rendered from its start while the rest is read: `firstScreen` then gets its HTML.
   */
  readMarkdown?(path: string, firstScreen?: (html: string) => void): Promise<string>;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  renderForKind(kind: string, source: string): string;
  /** Settles once `source` can be rendered (the renderer loads its libraries on first need). */
  renderReady?(source: string): Promise<void> | undefined;
  markdownNameFor(path: string): string;
  samePath(a: unknown, b: unknown): boolean;
  showError(text: string): void;
  /** The "已保存" flash after a save the user asked for. */
  flashSaved(): void;
  /** Whether this is window "main" (only it keeps the session list). */
  isMain(): boolean;
  /** Stores the session list (the preference `sessionTabs`). */
  saveSession(paths: string[]): void;
  /** Resolves once the page shows the current state (Svelte's `tick`). */
  settle(): Promise<void>;
  hooks?: TabHooks;
}

/**
 * A document being opened whose first screen is shown before its whole text has arrived. It is
 * not a tab (a tab only ever holds a whole text): the page shows its first screen in an article
 * with the id its tab will have, and the tab bar shows it as opening.
 */
export interface OpeningDocument {
  /** The id its tab gets. */
  readonly id: number;
  readonly filePath: string;
  readonly fileName: string;
  /** Its first screen's HTML, rendered from the start of the file. */
  readonly html: string;
}

/**
 * A window's one set of tab hooks from its features' parts, in the order given. A step several
 * parts give runs theirs one after the other, each awaited; `closed` runs them all in the same
 * call (the closed tab's article is still in the page then). A step one part gives is its own.
 */
export function joinTabHooks(...parts: TabHooks[]): TabHooks {
  type Step = (...args: unknown[]) => unknown;
  const joined: Partial<Record<keyof TabHooks, Step>> = {};
  for (const part of parts) {
    for (const [key, added] of Object.entries(part) as [keyof TabHooks, Step | undefined][]) {
      if (!added) continue;
      const before = joined[key];
      if (!before) joined[key] = added;
      else if (key === 'closed')
        joined[key] = (...args) => {
          before(...args);
          added(...args);
        };
      else
        // In order, each waiting for the one before; a step that answers at once lets the next
        // run at once too (a tab that is being hidden records its place before the next shows).
        joined[key] = (...args) => {
          const first = before(...args);
          return first instanceof Promise ? first.then(() => added(...args)) : added(...args);
        };
    }
  }
  return joined as TabHooks;
}
