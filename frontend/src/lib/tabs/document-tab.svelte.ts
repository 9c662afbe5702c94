// One open document of a window. Small flags are reactive one by one; the text, its
// rendering and the lists are held raw (replaced whole, never proxied), so a large document
// costs no deep reactive bookkeeping.
import { languageForPath } from '$lib/common/languages';
import type { DocumentKind } from '$lib/common/documentKind';
import { baseName } from '$lib/common/paths';
import type { FlatOutlineEntry, HeadingEntry, OutlineNode } from '$lib/outline/headings';
import type { NavEntry } from '$lib/outline/history';
import type { DiffStats } from '$lib/compare/blockDiff';

export type { DocumentKind } from '$lib/common/documentKind';
export type TabMode = 'read' | 'edit';

export const UNTITLED_NAME = '未命名.md';

export function isReadOnlyTab(tab: { kind: DocumentKind }): boolean {
  return tab.kind === 'txt' || tab.kind === 'code';
}

export class DocumentTab {
  readonly id: number;
  filePath = $state('');
  fileName = $state('');
  kind = $state<DocumentKind>('md');
  codeLang = $state('');
  encoding = $state('');
  #source = $state.raw('');
  #sourceWrites = 0;
  get source(): string {
    return this.#source;
  }
  set source(text: string) {
    this.#source = text;
    this.#sourceWrites++;
  }
  /**
   * How many times `source` has been written (an equal text too): what is kept for a text (its
   * word count) is known to be for the current one by this count, without comparing two long
   * texts character by character.
   */
  get sourceWrites(): number {
    return this.#sourceWrites;
  }
  html = $state.raw('');
  /** How much of a large document is shown while it is still being rendered (0 to 1), else null. */
  renderProgress = $state<number | null>(null);
  dirty = $state(false);
  mode = $state<TabMode>('read');
  mtime = $state<number | null>(null);

  // External-change state.
  externalChange = $state(false);
  pendingMtime = $state<number | null>(null);
  stableStreak = 0;
  prevSource = $state.raw<string | null>(null);
  changeStats = $state.raw<DiffStats | null>(null);
  reloading = $state(false);
  /** Writes of the tab's file under way, and a count bumped as each starts and ends. */
  writesInFlight = 0;
  writeSerial = 0;

  /** Reading scroll position, kept while the tab is not shown. */
  scrollTop = 0;

  // Outline and reading-position state.
  headings = $state.raw<HeadingEntry[]>([]);
  tocTree = $state.raw<OutlineNode[]>([]);
  tocFlat = $state.raw<FlatOutlineEntry[]>([]);
  activeHeading = $state<string | null>(null);
  collapsed = $state.raw<Set<string>>(new Set());
  navBack = $state.raw<NavEntry[]>([]);
  navForward = $state.raw<NavEntry[]>([]);

  annotations = $state.raw<unknown[]>([]);

  constructor(id: number, init: { filePath: string; kind: DocumentKind; source: string; html: string; encoding?: string }) {
    this.id = id;
    this.filePath = init.filePath;
    this.fileName = init.filePath === '' ? UNTITLED_NAME : baseName(init.filePath);
    this.kind = init.kind;
    this.codeLang = init.kind === 'code' ? (languageForPath(init.filePath) ?? '') : '';
    this.encoding = init.encoding ?? '';
    this.source = init.source;
    this.html = init.html;
  }

  /** Resets the external-change state (after save-as turns the tab into another document). */
  resetExternalChange(): void {
    this.prevSource = null;
    this.changeStats = null;
    this.externalChange = false;
    this.pendingMtime = null;
    this.stableStreak = 0;
  }
}
