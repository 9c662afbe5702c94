// The find panel's state: matches in the current tab's rendered article painted with custom
// highlights (the article's HTML is never changed), replace-all on the Markdown source with a
// one-step undo, and the history of search texts.
import { buildFindRegex, listMatches, replaceAllInText } from './engine';
import { loadFindHistory, pushFindHistory, removeFindHistory, saveFindHistory } from './history';
import { firstReaching, scrollerOf } from '$lib/reading/nearScreen';

export interface FindTab {
  id: number;
  kind: string;
  source: string;
  dirty: boolean;
  html: string;
}

export interface FindDeps<T extends FindTab> {
  activeTab(): T | null;
  tabById(id: number): T | undefined;
  /** The tab's shown rendered article, or null (source tabs, split editing). */
  articleOf(id: number): HTMLElement | null;
  showError(text: string): void;
  /** The tab's latest text (an editor's pending text included). */
  readText(tab: T): string;
  /** Sets the tab's text everywhere it is shown (editor, preview, reading view). */
  writeText(tab: T, text: string, dirty: boolean): Promise<void>;
  /** A match was jumped to: the outline centres its active row once. */
  markJump?(): void;
  /** Focus and selection of the panel's inputs (the component fills these). */
  focusInput?(which: 'query' | 'replace'): void;
}

export interface ReplaceUndoRecord {
  tabId: number;
  before: string;
  after: string;
  dirty: boolean;
}

export const NOTHING_TO_REPLACE = '没有可替换的内容';
export const UNDO_STALE = '文档已被修改，无法撤销替换';
/** Elements whose text is never searched: scripts, styles, formulas and diagrams. */
export const SKIPPED = 'script, style, .katex, .drawio-canvas, .mermaid-wrap';

/** Plain-text and source tabs have no replace row. */
const replaceable = (tab: FindTab | null) => !!tab && tab.kind !== 'txt' && tab.kind !== 'code';

interface HighlightRegistry {
  set(name: string, value: unknown): void;
  delete(name: string): void;
}

function highlights(): { registry: HighlightRegistry; make: (ranges: AbstractRange[]) => unknown } | null {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Ctor = (globalThis as { Highlight?: new (...ranges: AbstractRange[]) => unknown }).Highlight;
  if (!css?.highlights || !Ctor) return null;
  return {
    registry: css.highlights,
    make: (ranges) => {
      const highlight = new Ctor() as { add(range: AbstractRange): void };
      for (const range of ranges) highlight.add(range);
      return highlight;
    },
  };
}

/**
 * Every non-empty match as a static range inside one text node, in document order. Text nodes
 * are walked natively; only a node with a match is checked for a skipped ancestor.
 */
export function collectRanges(container: Element, regex: RegExp): StaticRange[] {
  const doc = container.ownerDocument;
  const walker = doc.createTreeWalker(container, NodeFilter.SHOW_TEXT);
  const ranges: StaticRange[] = [];
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    const text = node.data;
    if (text === '') continue;
    const matches = listMatches(text, regex);
    if (matches.length === 0 || node.parentElement?.closest(SKIPPED)) continue;
    for (const m of matches) {
      if (m.end === m.start) continue;
      ranges.push(new StaticRange({ startContainer: node, startOffset: m.start, endContainer: node, endOffset: m.end }));
    }
  }
  return ranges;
}

/** How far beyond the visible area, in heights of it, matches are painted. */
export const PAINTED_SCREENS = 1;

/**
 * The matches to paint: those within `PAINTED_SCREENS` heights of the visible area of the
 * article's scroller, as [from, to) indexes (ranges in document order; all of them when the
 * area has no size). The engine's paint of highlights grows with their number, so only the
 * matches near the screen are painted; the count covers all.
 */
export function paintedSpan(ranges: readonly AbstractRange[], container: Element): [number, number] {
  const scroller = scrollerOf(container);
  const view = scroller?.getBoundingClientRect();
  if (!view || view.height === 0) return [0, ranges.length];
  const box = (i: number) => (ranges[i].startContainer.parentElement ?? container).getBoundingClientRect();
  const from = firstReaching(ranges.length, (i) => box(i).bottom, view.top - PAINTED_SCREENS * view.height);
  const to = firstReaching(ranges.length, (i) => box(i).top, view.bottom + PAINTED_SCREENS * view.height + 1);
  return [from, Math.max(from, to)];
}

export class FindState<T extends FindTab = FindTab> {
  open = $state(false);
  query = $state('');
  replacement = $state('');
  caseSensitive = $state(false);
  useRegex = $state(false);
  replaceShown = $state(false);
  count = $state(0);
  index = $state(0);
  history = $state.raw<string[]>([]);
  undoRecord = $state.raw<ReplaceUndoRecord | null>(null);
  private ranges: StaticRange[] = [];
  private container: Element | null = null;
  private painted: [number, number] = [0, 0];

  constructor(private readonly deps: FindDeps<T>) {}

  loadHistory(): void {
    this.history = loadFindHistory();
  }

  /** The count's text: empty without a query, "无结果", or "n / N". */
  get countText(): string {
    if (this.query === '') return '';
    return this.count === 0 ? '无结果' : `${this.index + 1} / ${this.count}`;
  }

  /** The current tab may show the replace row (not plain text or source). */
  get canReplace(): boolean {
    return replaceable(this.deps.activeTab());
  }

  pattern(): RegExp | null {
    return buildFindRegex(this.query, { useRegex: this.useRegex, caseSensitive: this.caseSensitive });
  }

  openFind(options: { replace?: boolean } = {}): void {
    const tab = this.deps.activeTab();
    if (!tab) return;
    this.open = true;
    if (options.replace && replaceable(tab)) this.replaceShown = true;
    this.deps.focusInput?.(options.replace && this.replaceShown ? 'replace' : 'query');
    if (this.query !== '') this.refreshFind(false);
  }

  focusFind(options: { replace?: boolean } = {}): void {
    if (options.replace && replaceable(this.deps.activeTab())) this.replaceShown = true;
    this.deps.focusInput?.(options.replace && this.replaceShown ? 'replace' : 'query');
  }

  closeFind(): void {
    this.recordQuery();
    this.open = false;
    this.clear();
  }

  /** Records the trimmed query at the top of the history. */
  recordQuery(): void {
    if (this.query.trim() === '') return;
    this.history = saveFindHistory(pushFindHistory(this.history, this.query));
  }

  clearHistory(): void {
    this.history = saveFindHistory([]);
  }

  removeHistory(entry: string): void {
    this.history = saveFindHistory(removeFindHistory(this.history, entry));
  }

  useHistory(entry: string): void {
    this.query = entry;
    this.refreshFind(false);
    this.deps.focusInput?.('query');
  }

  /** Forgets the matches and removes both highlights. */
  clear(): void {
    this.ranges = [];
    this.container = null;
    this.painted = [0, 0];
    this.count = 0;
    this.index = 0;
    const h = highlights();
    h?.registry.delete('find-all');
    h?.registry.delete('find-current');
  }

  /** Collects the matches of the current tab's article again. */
  refreshFind(keepIndex = true): void {
    const previous = this.index;
    this.ranges = [];
    const tab = this.deps.activeTab();
    const container = tab ? this.deps.articleOf(tab.id) : null;
    const regex = this.pattern();
    if (container && regex) this.ranges = collectRanges(container, regex);
    this.container = container;
    this.count = this.ranges.length;
    this.index = this.count === 0 ? 0 : Math.min(keepIndex ? previous : 0, this.count - 1);
    this.paint();
  }

  findNext(): void {
    this.step(1);
  }

  findPrevious(): void {
    this.step(-1);
  }

  private step(by: 1 | -1): void {
    if (this.count === 0) return;
    this.index = (this.index + by + this.count) % this.count;
    this.paint();
  }

  private paint(): void {
    const h = highlights();
    h?.registry.delete('find-all');
    h?.registry.delete('find-current');
    this.painted = [0, 0];
    const current = this.ranges[this.index];
    if (!current) return;
    if (h) {
      // The current match as a live range, which reads back as its text.
      const live = current.startContainer.ownerDocument!.createRange();
      live.setStart(current.startContainer, current.startOffset);
      live.setEnd(current.endContainer, current.endOffset);
      h.registry.set('find-current', h.make([live]));
    }
    const holder = current.startContainer.parentElement;
    this.deps.markJump?.();
    holder?.scrollIntoView({ block: 'center' });
    this.paintNearScreen();
  }

  /** Paints the matches near the screen (after a jump, and as the article scrolls). */
  paintNearScreen(): void {
    const h = highlights();
    if (!h || !this.container || this.ranges.length === 0) return;
    const span = paintedSpan(this.ranges, this.container);
    if (span[0] === this.painted[0] && span[1] === this.painted[1]) return;
    this.painted = span;
    h.registry.set('find-all', h.make(this.ranges.slice(span[0], span[1])));
  }

  /** Replaces every match in the current Markdown tab's source. */
  async replaceAll(): Promise<void> {
    const tab = this.deps.activeTab();
    const regex = this.pattern();
    if (!tab || !replaceable(tab) || !regex) return;
    const before = this.deps.readText(tab);
    const { text, count } = replaceAllInText(before, regex, this.replacement);
    if (count === 0) {
      this.deps.showError(NOTHING_TO_REPLACE);
      return;
    }
    this.undoRecord = { tabId: tab.id, before, after: text, dirty: tab.dirty };
    await this.deps.writeText(tab, text, true);
    if (this.open) this.refreshFind(false);
  }

  async undoReplaceAll(): Promise<void> {
    const record = this.undoRecord;
    this.undoRecord = null;
    if (!record) return;
    const tab = this.deps.tabById(record.tabId);
    if (!tab) return;
    if (this.deps.readText(tab) !== record.after) {
      this.deps.showError(UNDO_STALE);
      return;
    }
    await this.deps.writeText(tab, record.before, record.dirty);
    if (this.open) this.refreshFind(false);
  }

  /** Saving a tab drops its undo record. */
  saved(tabId: number): void {
    if (this.undoRecord?.tabId === tabId) this.undoRecord = null;
  }

  /** Whether the tab holds the undo record (the status bar's button). */
  hasUndo(tabId: number | undefined): boolean {
    return this.undoRecord !== null && this.undoRecord.tabId === tabId;
  }
}
