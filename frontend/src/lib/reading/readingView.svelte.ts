// The reading view of a window: the work after every render of a tab's article (images,
// copy buttons, the outline, then the window's later steps in order) and the outline of the
// active tab. Its parts: where the reader is and the progress (`readingPlace.svelte.ts`), the
// jumps and the navigation history (`jumps.ts`), and clicks on links and task boxes
// (`articleClicks.ts`); the view gives their operations to the rest of the page. The page hands
// in what it owns (tabs, the content area, native calls) through `ReadingViewDeps`, so the
// behaviour can be driven without the whole page.

import { findActiveHeading, type FlatOutlineEntry, type HeadingEntry, type OutlineLevelFilter, type OutlineNode } from '$lib/outline/headings';
import type { NavEntry } from '$lib/outline/history';
import type { ReadingProgress } from '$lib/outline/progress';
import { holdsRest, wholeArticle } from './heldRest';
import { articleHeadings, articleOutline, withMountedHeadings, type ArticleOutline } from './articleOutline';
import type { ContentPlace } from './place';
import { longStepPause } from '$lib/tasks/stepPause';
import { addCopyButtons } from './copyButtons';
import { resolveLocalImages } from './images';
import { ArticleClicks } from './articleClicks';
import { ReadingJumps, type SourcePlace } from './jumps';
import { ReadingPlace } from './readingPlace.svelte';

/** The tab fields the reading view reads and writes. */
export interface ReadingTab {
  readonly id: number;
  filePath: string;
  kind: 'md' | 'txt' | 'code';
  mode: 'read' | 'edit';
  source: string;
  dirty: boolean;
  headings: HeadingEntry[];
  tocTree: OutlineNode[];
  tocFlat: FlatOutlineEntry[];
  activeHeading: string | null;
  collapsed: Set<string>;
  navBack: NavEntry[];
  navForward: NavEntry[];
  scrollTop: number;
  /** The place the tab was left at, by content (kept while the tab is not shown). */
  place?: ContentPlace | null;
}

export interface ReadingViewDeps<T extends ReadingTab = ReadingTab> {
  activeTab(): T | null;
  tabById(id: number): T | undefined;
  /** The scrolling content area (class "content-wrap"), when it exists. */
  contentArea(): HTMLElement | null;
  /** `resolve_image_path`: the admitted absolute path of an image of a document. */
  resolveImagePath(mdPath: string, imgSrc: string): Promise<string>;
  /** The local-file scheme address of a path. */
  fileAddress(path: string): string;
  writeClipboard(text: string): Promise<void>;
  /** Opens a web address in the system browser. */
  openExternal(url: string): Promise<unknown>;
  /** Opens a document in a tab (not silently). */
  openDocument(path: string): Promise<boolean>;
  showError(text: string): void;
  /** Derives the tab's new text from its latest and shows it everywhere (the tab's text owner). */
  editText(tab: T, change: (text: string) => string | null): void;
  /** Pen annotation is on: clicks in the article belong to the pen. */
  inkActive?(): boolean;
  /** Further steps of the post-render sequence (diagrams, annotations, ink), run in order. */
  laterSteps?: ((article: HTMLElement, tab: T) => Promise<void> | void)[];
  /**
   * Whether a later step needs the whole article (annotations to anchor, diagrams to draw): an
   * article that holds back its rest then puts all of it in before the steps run.
   */
  wholeNeeded?: ((article: HTMLElement, tab: T) => boolean)[];
  /** Resolves once the window has had a frame (`afterFrame` by default). */
  nextFrame?(): Promise<void>;
}

export class ReadingView<T extends ReadingTab = ReadingTab> {
  /** The outline's level filter, one for the whole window, not stored. */
  levelFilter = $state<OutlineLevelFilter>(0);

  /** Counts outlines worked out and held parts gone in: an outline worked out before either is out of date. */
  private changes = 0;
  private readonly place: ReadingPlace<T>;
  private readonly jumps: ReadingJumps<T>;
  private readonly clicks: ArticleClicks<T>;

  constructor(private readonly deps: ReadingViewDeps<T>) {
    const articleOf = (tabId: number) => this.articleOf(tabId);
    this.place = new ReadingPlace(deps, articleOf);
    this.jumps = new ReadingJumps(deps, articleOf, this.place);
    this.clicks = new ArticleClicks(deps, articleOf, this.jumps);
  }

  /** The article of a tab, looked up by its `data-tab-id`. */
  articleOf(tabId: number): HTMLElement | null {
    const root = this.deps.contentArea() ?? (typeof document !== 'undefined' ? document : null);
    return root?.querySelector<HTMLElement>(`article.markdown-body[data-tab-id="${tabId}"]`) ?? null;
  }

  // ---- after every render ----------------------------------------------------------------

  /** The post-render sequence on a tab's article (the active tab's when none is given). */
  async afterRender(tab: T | null = this.deps.activeTab(), article: HTMLElement | null = tab ? this.articleOf(tab.id) : null): Promise<void> {
    if (!tab || !article) return;
    const pause = longStepPause(this.deps.nextFrame);
    if (holdsRest(article) && (this.deps.wholeNeeded ?? []).some((needs) => needs(article, tab))) await wholeArticle(article);
    await resolveLocalImages(article, tab.filePath, this.deps.resolveImagePath, this.deps.fileAddress);
    addCopyButtons(article, this.deps.writeClipboard);
    await pause();
    // The outline is worked out, then (maybe a frame later) handed to the page, whose update
    // of the outline panel is a step of its own. Parts that went in meanwhile, or another
    // rendering, have it worked out again from what the article holds then.
    const changes = ++this.changes;
    const outline = articleOutline(article);
    await pause();
    this.showOutline(tab, this.changes === changes ? outline : articleOutline(article));
    await pause();
    for (const step of this.deps.laterSteps ?? []) {
      await step(article, tab);
      await pause();
    }
    this.place.updateProgress();
  }

  /**
   * The first steps of the post-render sequence on content about to be shown: copy buttons
   * now, image addresses once resolved. The sequence skips what they did.
   */
  prepareContent(content: ParentNode, tab: T): Promise<void> {
    return this.prepareFor(content, tab.filePath);
  }

  /** The same for content of the document at `filePath` that is not a tab yet. */
  prepareFor(content: ParentNode, filePath: string): Promise<void> {
    addCopyButtons(content, this.deps.writeClipboard);
    return resolveLocalImages(content, filePath, this.deps.resolveImagePath, this.deps.fileAddress);
  }

  /** Rebuilds the tab's outline from its article; the first heading becomes the active one. */
  refreshOutline(article: HTMLElement, tab: T): void {
    this.showOutline(tab, articleOutline(article));
  }

  private showOutline(tab: T, outline: ArticleOutline): void {
    tab.headings = outline.headings;
    tab.tocTree = outline.tocTree;
    tab.tocFlat = outline.tocFlat;
    // The active row is the heading the view shows (the first one for a tab not shown).
    const area = this.deps.activeTab() === tab ? this.deps.contentArea() : null;
    const active = area && tab.kind !== 'code' ? findActiveHeading(tab.headings, area.scrollTop, area.getBoundingClientRect().top) : null;
    if (active !== null) tab.activeHeading = active;
    else if (tab.tocFlat.length > 0) tab.activeHeading = tab.tocFlat[0].id;
  }

  /**
   * Parts the article held back went in: their headings get the ids the outline gave them
   * (the same rule over the same headings), and the outline their elements.
   */
  headingsMounted(tab: T): void {
    this.changes++;
    const article = this.articleOf(tab.id);
    if (!article) return;
    const mounted = withMountedHeadings(article, tab.headings);
    if (mounted) {
      tab.headings = mounted;
      return;
    }
    const entries = articleHeadings(article);
    const same = entries.length === tab.headings.length && entries.every((entry, i) => entry.id === tab.headings[i].id);
    if (same) tab.headings = entries;
    else this.refreshOutline(article, tab);
  }

  // ---- reading place and progress (readingPlace.svelte.ts) ----------------------------------

  get progress(): ReadingProgress {
    return this.place.progress;
  }
  onScroll(): void {
    this.place.onScroll();
  }
  resized(): void {
    this.place.resized();
  }
  scroller(): HTMLElement | null {
    return this.place.scroller();
  }
  updateProgress(): void {
    this.place.updateProgress();
  }
  leaveTab(tab: T): void {
    this.place.leaveTab(tab);
  }
  activating(tab: T): void {
    this.place.activating(tab);
  }
  activated(tab: T): void {
    this.place.activated(tab);
  }
  seekOffset(offset: number, fromScroll = false): Promise<boolean> {
    return this.place.seekOffset(offset, fromScroll);
  }

  // ---- jumps (jumps.ts) ---------------------------------------------------------------------

  markFindJump(): void {
    this.jumps.markFindJump();
  }
  recentFindJump(): boolean {
    return this.jumps.recentFindJump();
  }
  scrollToElement(element: Element, offset?: number): void {
    this.jumps.scrollToElement(element, offset);
  }
  jumpToHeading(id: string): void {
    this.jumps.jumpToHeading(id);
  }
  /** The source line of the block at the top of the tab's view, and the view's offset into it (see `ReadingJumps`). */
  lineAtTop(tab: T): SourcePlace | null {
    return this.jumps.lineAtTop(tab);
  }
  /** Shows the block of a source line as `lineAtTop` named it (see `ReadingJumps`). */
  showLine(tab: T, place: SourcePlace): void {
    this.jumps.showLine(tab, place);
  }
  /** Sets where a heading chosen while the active tab is split-edited goes (its source line, 0-based). */
  onEditingJump(show: (line: number) => void): void {
    this.jumps.editingJump = show;
  }
  pushCurrentPosition(): void {
    this.jumps.pushCurrentPosition();
  }
  goBack(): void {
    this.jumps.goBack();
  }
  goForward(): void {
    this.jumps.goForward();
  }
  stepHeading(direction: -1 | 1): void {
    this.jumps.stepHeading(direction);
  }
  scrollToTop(): void {
    this.jumps.scrollToTop();
  }
  scrollToEnd(): void {
    this.jumps.scrollToEnd();
  }
  jumpToPage(page: number): void {
    this.jumps.jumpToPage(page);
  }

  // ---- clicks (articleClicks.ts) ------------------------------------------------------------

  handleArticleClick(event: MouseEvent): void {
    this.clicks.handleArticleClick(event);
  }
  handleTaskCheckboxClick(event: Event): void {
    this.clicks.handleTaskCheckboxClick(event);
  }
}
