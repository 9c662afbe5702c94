// The find panel's state: matches in the current tab's rendered article (and in the parts a
// large article holds back) painted near the screen (`paint`), replace-all on the Markdown
// source with a one-step undo, and the history of search texts.
import { scrollerOf } from '$lib/reading/articleScroll';
import { buildFindRegex, replaceAllInText } from './engine';
import { loadFindHistory, pushFindHistory, removeFindHistory, saveFindHistory } from './history';
import { highlights, paintedSpan } from './paint';
import { findInMap, HeldTextIndexes, matchOrder, TextMapCache, type HeldHit, type TextHit, type TextMap } from './textMap';
import { READING_CHROME_SELECTOR } from '$lib/export/chrome';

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
  /** The HTML of the parts a very large article still holds back, in order (none by default). */
  heldParts?(article: Element): readonly string[];
  /** Where each of those parts stands: the node standing in for it, or null for one after everything in. */
  heldPlaces?(article: Element): readonly (Node | null)[];
  /**
   * Puts in the `held`th of the parts `heldParts` lists, alone (those above it stay held);
   * its top-level blocks, or null when there is none.
   */
  revealHeld?(article: Element, held: number): Element[] | null;
  /**
   * Runs a step of the count that follows a typed key in a task of its own, the first after the
   * next frame has been painted (requestAnimationFrame, then setTimeout, by default).
   */
  later?(step: () => void, afterFrame: boolean): void;
  /**
   * How long the count over held parts may run in the typed key's own task before the rest
   * follows after the frame (`COUNT_SLICE_MS` by default; 0: all of it follows).
   */
  keySliceMs?: number;
  /** Readies held HTML as it is readied when it goes in, so that its text is the same. */
  prepareHeld?(content: DocumentFragment): void;
}

export interface ReplaceUndoRecord {
  tabId: number;
  before: string;
  after: string;
  dirty: boolean;
}

export const NOTHING_TO_REPLACE = '没有可替换的内容';
export const UNDO_STALE = '文档已被修改，无法撤销替换';
/**
 * Elements whose text is never searched: scripts, styles, formulas, diagrams and the reading
 * view's own controls inside the article (a code block's copy button is not the document's text).
 */
export const SKIPPED = `script, style, .katex, .drawio-canvas, .mermaid-wrap, ${READING_CHROME_SELECTOR}`;

/** Plain-text and source tabs have no replace row. */
const replaceable = (tab: FindTab | null) => !!tab && tab.kind !== 'txt' && tab.kind !== 'code';

/** The longest step of the count over held parts that follows a typed key, before the page may paint or take a key. */
export const COUNT_SLICE_MS = 8;

function* emptySteps(): Generator<void, HeldHit[]> {
  return [];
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
  /** The matches as offsets into the text nodes of `map`; ranges are made only to paint. */
  private hits: TextHit[] = [];
  private map: TextMap | null = null;
  private readonly maps = new TextMapCache(SKIPPED);
  /**
   * The matches in the parts the article held back (after those in `hits`), and how many parts
   * it held: the article is not put in whole to be searched, a part goes in when a match in it
   * becomes the current one.
   */
  private heldHits: HeldHit[] = [];
  private heldCount = 0;
  /**
   * The matches in document order: an index into `hits`, or -1 - an index into `heldHits` (the
   * held parts standing between parts that are in place their matches between those shown).
   */
  private order: number[] = [];
  /** The count over the held parts that follows a typed key; a newer key (or any refresh) ends it. */
  private counting: { steps: Generator<void, HeldHit[]>; keepIndex: boolean; previous: number } | null = null;
  private readonly heldIndexes: HeldTextIndexes;
  private container: Element | null = null;
  private painted: [number, number] = [0, 0];
  /** The preparation in slices that the panel's opening started; closing the panel ends it. */
  private preparing: symbol | null = null;
  /** The map built again in slices after held parts went in; any new collection ends it. */
  private remapping: symbol | null = null;

  constructor(private readonly deps: FindDeps<T>) {
    this.heldIndexes = new HeldTextIndexes(SKIPPED, deps.prepareHeld);
  }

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
    // Counted as a typed query is: the field has the focus before a long count ends.
    if (this.query !== '') this.typed(false);
  }

  focusFind(options: { replace?: boolean } = {}): void {
    if (options.replace && replaceable(this.deps.activeTab())) this.replaceShown = true;
    this.deps.focusInput?.(options.replace && this.replaceShown ? 'replace' : 'query');
  }

  closeFind(): void {
    this.recordQuery();
    this.open = false;
    this.preparing = null;
    this.clear();
    this.heldIndexes.clear();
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
    this.hits = [];
    this.heldHits = [];
    this.order = [];
    this.counting = null;
    this.heldCount = 0;
    this.map = null;
    this.maps.drop();
    this.container = null;
    this.painted = [0, 0];
    this.count = 0;
    this.index = 0;
    this.remapping = null;
    const h = highlights();
    h?.registry.delete('find-all');
    h?.registry.delete('find-current');
  }

  /** Collects the matches of the current tab's article again. */
  refreshFind(keepIndex = true): void {
    this.collect(keepIndex);
    this.paint();
  }

  /**
   * The query was typed: what is in the article is searched at once, and so are the parts it
   * holds back for as long as a slice allows; a count that needs longer goes on in slices after
   * the frame that paints the key and the matches near the screen (a newer key ends it), and
   * then the current match is shown. Until then the count shows what it showed.
   * `keepIndex`: the current match stays the one at the same index (else the first).
   */
  typed(keepIndex = true): void {
    const previous = this.index;
    const started = performance.now();
    const held = this.collectShown();
    const regex = this.pattern();
    if (held.length === 0 || !regex) return this.refreshFind(keepIndex);
    const counting = (this.counting = { steps: this.heldIndexes.findInSteps(held, regex, !this.useRegex), keepIndex, previous });
    this.heldCount = held.length;
    const slice = (since: number): boolean => {
      let next = counting.steps.next();
      while (!next.done && performance.now() - since < (this.deps.keySliceMs || COUNT_SLICE_MS)) next = counting.steps.next();
      if (!next.done) return false;
      this.countHeld(next.value);
      this.paint();
      return true;
    };
    if ((this.deps.keySliceMs ?? COUNT_SLICE_MS) > 0 && slice(started)) return;
    const later =
      this.deps.later ?? ((step: () => void, afterFrame: boolean) => void (afterFrame ? requestAnimationFrame(() => setTimeout(step)) : setTimeout(step)));
    this.heldHits = [];
    this.order = [];
    this.painted = [0, 0];
    const h = highlights();
    h?.registry.delete('find-current');
    this.paintNearScreen();
    const step = () => {
      if (this.counting === counting && !slice(performance.now())) later(step, false);
    };
    later(step, true);
  }

  /** Ends a count that follows a typed key at once (a step between matches needs it). */
  private finishCount(): void {
    const counting = this.counting;
    if (!counting) return;
    let next = counting.steps.next();
    while (!next.done) next = counting.steps.next();
    this.countHeld(next.value);
  }

  private collect(keepIndex: boolean): void {
    const previous = this.index;
    const held = this.collectShown();
    const regex = this.pattern();
    this.counting = { steps: held.length > 0 && regex ? this.heldIndexes.findInSteps(held, regex, !this.useRegex) : emptySteps(), keepIndex, previous };
    this.heldCount = held.length;
    this.finishCount();
  }

  /** Finds the matches in what the article shows; returns the HTML of the parts it holds back. */
  private collectShown(): readonly string[] {
    this.counting = null;
    this.remapping = null;
    const tab = this.deps.activeTab();
    const container = tab ? this.deps.articleOf(tab.id) : null;
    const regex = this.pattern();
    this.map = container && regex ? this.maps.get(container) : null;
    this.hits = this.map && regex ? findInMap(this.map, regex, !this.useRegex) : [];
    this.container = container;
    return this.map && regex ? (this.deps.heldParts?.(container!) ?? []) : [];
  }

  /** The held parts' matches are counted: the whole count, the order and the current index follow. */
  private countHeld(heldHits: HeldHit[]): void {
    const { keepIndex, previous } = this.counting!;
    this.counting = null;
    this.heldHits = heldHits;
    const container = this.container;
    this.order = matchOrder(this.hits, this.map?.nodes ?? [], heldHits, heldHits.length > 0 && container ? (this.deps.heldPlaces?.(container) ?? []) : []);
    this.count = this.hits.length + this.heldHits.length;
    this.index = this.count === 0 ? 0 : Math.min(keepIndex ? previous : 0, this.count - 1);
  }

  findNext(): void {
    this.step(1);
  }

  findPrevious(): void {
    this.step(-1);
  }

  private step(by: 1 | -1): void {
    this.finishCount();
    // The article changed since the matches were collected (nodes split or replaced): collect
    // them again first, so the offsets fit the nodes they point into.
    if (this.map && !this.maps.holds(this.map)) this.collect(true);
    if (this.count === 0) return this.paint();
    this.index = (this.index + by + this.count) % this.count;
    this.paint();
  }

  private paint(): void {
    const h = highlights();
    h?.registry.delete('find-all');
    h?.registry.delete('find-current');
    this.painted = [0, 0];
    const entry = this.order[this.index];
    const current = entry === undefined || entry < 0 ? undefined : this.hits[entry];
    if (!current) return entry === undefined ? undefined : this.revealHeld(-1 - entry);
    if (!this.map) return;
    const node = this.map.nodes[current.node];
    // The current match as a live range, which reads back as its text.
    const live = node.ownerDocument.createRange();
    live.setStart(node, current.start);
    live.setEnd(node, current.end);
    h?.registry.set('find-current', h.make([live]));
    const holder = node.parentElement;
    this.deps.markJump?.();
    if (holder) showMatch(holder, live);
    this.paintNearScreen();
  }

  /**
   * Puts in the held part holding `hit` (the current match), alone, then collects the matches
   * again, now over the nodes that part became, and shows the same match, found among them by
   * its place in its part. The count stays the same: the part's matches are the same in the page.
   */
  private revealHeld(held: number): void {
    const container = this.container;
    const reveal = this.deps.revealHeld;
    const hit = this.heldHits[held];
    if (!hit || !container || !reveal) return;
    let within = 0;
    for (let i = held - 1; i >= 0 && this.heldHits[i].part === hit.part; i--) within++;
    const blocks = reveal(container, hit.part);
    if (!blocks || blocks.length === 0) return;
    this.collect(true);
    const map = this.map;
    if (!map) return;
    const first = this.hits.findIndex(({ node }) => blocks.some((block) => block.contains(map.nodes[node])));
    const index = first < 0 ? -1 : this.order.indexOf(first + within);
    if (index < 0) return;
    this.index = index;
    this.paint();
  }

  /** Paints the matches near the screen (after a jump, and as the article scrolls). */
  paintNearScreen(): void {
    // Held parts went in as the article scrolled: their matches now have nodes to paint once
    // the article's map is built again. Meanwhile the matches collected before are painted:
    // parts going in add nodes and leave those in place.
    if (this.heldHits.length > 0 && !this.counting && this.map && !this.maps.holds(this.map)) this.remap();
    const h = highlights();
    const map = this.map;
    const container = this.container;
    if (!h || !map || !container || this.hits.length === 0) return;
    const span = paintedSpan(this.hits.length, (i) => map.nodes[this.hits[i].node].parentElement ?? container, container);
    if (span[0] === this.painted[0] && span[1] === this.painted[1]) return;
    this.painted = span;
    const ranges = this.hits.slice(span[0], span[1]).map(
      ({ node, start, end }) => new StaticRange({ startContainer: map.nodes[node], startOffset: start, endContainer: map.nodes[node], endOffset: end }),
    );
    h.registry.set('find-all', h.make(ranges));
  }

  /**
   * Builds the article's map again a slice at a time (at 5 MB it took hundreds of milliseconds
   * in one task, each time parts went in as the reader scrolled), then collects the matches
   * over it, keeping the current one, and paints those near the screen. Parts going in between
   * slices start the map again; a query, a step or a switch meanwhile collects at once instead.
   */
  private remap(): void {
    const container = this.container;
    if (this.remapping || !container) return;
    const remapping = (this.remapping = Symbol('remap'));
    const steps = this.maps.getInSteps(container);
    const later = this.deps.later ?? ((step: () => void) => void setTimeout(step));
    const step = () => {
      if (this.remapping !== remapping) return;
      const start = performance.now();
      let next = steps.next();
      while (!next.done && performance.now() - start < COUNT_SLICE_MS) next = steps.next();
      if (!next.done) return later(step, false);
      this.remapping = null;
      if (!this.open || this.container !== container || this.counting) return;
      this.collect(true);
      this.paintNearScreen();
    };
    later(step, false);
  }

  /**
   * Builds the map of the current tab's article ahead of the first query (the panel just
   * opened) and the index of the parts it holds back, in slices, so that a key typed meanwhile
   * reaches the field at once (a query typed before they end builds what is left at once).
   */
  prepare(): void {
    const tab = this.deps.activeTab();
    const container = this.open && tab ? this.deps.articleOf(tab.id) : null;
    if (!container) return;
    const maps = this.maps;
    const heldIndexes = this.heldIndexes;
    const held = this.deps.heldParts?.(container) ?? [];
    // The map of what the article shows, then the index of what it holds back, in slices.
    const steps = (function* () {
      yield* maps.getInSteps(container);
      yield* heldIndexes.joinInSteps(held);
    })();
    const preparing = (this.preparing = Symbol('prepare'));
    const later = this.deps.later ?? ((step: () => void) => void setTimeout(step));
    const step = () => {
      if (this.preparing !== preparing || !this.open) return;
      const start = performance.now();
      let next = steps.next();
      while (!next.done && performance.now() - start < COUNT_SLICE_MS) next = steps.next();
      if (!next.done) later(step, false);
    };
    step();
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

  /**
   * A tab was closed: its undo record goes, and so do the matches and the text map when they
   * are those of its article (they hold its nodes).
   */
  tabClosed(tabId: number, article: Element | null): void {
    this.saved(tabId);
    if (article !== null && this.container === article) this.clear();
  }

  /** Whether the tab holds the undo record (the status bar's button). */
  hasUndo(tabId: number | undefined): boolean {
    return this.undoRecord !== null && this.undoRecord.tabId === tabId;
  }
}

/**
 * Scrolls the element holding a match into view, centred. An element taller than its
 * scroller's view (a long plain-text tab is one paragraph) would show its middle, far from
 * the match: the match itself is centred then.
 */
function showMatch(holder: Element, match: Range): void {
  holder.scrollIntoView({ block: 'center' });
  const scroller = scrollerOf(holder);
  if (!scroller || typeof match.getBoundingClientRect !== 'function') return;
  const view = scroller.getBoundingClientRect();
  if (holder.getBoundingClientRect().height <= view.height) return;
  const box = match.getBoundingClientRect();
  scroller.scrollTop += Math.round((box.top + box.bottom) / 2 - (view.top + view.bottom) / 2);
}
