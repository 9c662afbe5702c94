// The reading view of a window: the work after every render of a tab's article, clicks in
// the text (links, task checkboxes), the outline of the active tab following the reading
// position, the navigation history, heading steps, page jumps and the reading progress.
// The page hands in what it owns (tabs, the content area, native calls) through
// `ReadingViewDeps`, so the behaviour can be driven without the whole page.

import {
  findActiveHeading,
  scrollTargetFor,
  stepTarget,
  type FlatOutlineEntry,
  type HeadingEntry,
  type OutlineLevelFilter,
  type OutlineNode,
} from '$lib/outline/headings';
import { goBack, goForward, pushNavEntry, type NavEntry } from '$lib/outline/history';
import { EMPTY_PROGRESS, pageOffset, readingProgress, type ReadingProgress } from '$lib/outline/progress';
import { blockOfPart, heldPartAt, holdsRest, revealInArticle, revealPart, wholeArticle } from './heldRest';
import { articleHeadings, articleOutline, heldPartOf, withMountedHeadings, type ArticleOutline } from './articleOutline';
import { offsetFor, offsetOfPlace, placeOf, type ContentPlace } from './place';
import { afterFrame, longStepPause } from '$lib/tasks/stepPause';
import { addCopyButtons } from './copyButtons';
import { resolveLocalImages } from './images';
import { classifyLink } from './links';
import { toggleTaskLine } from './taskLine';
import { errorText } from '$lib/common/errors';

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

export const TASK_MISMATCH_TEXT = '文档已改动，未能定位该任务项，请重新打开文件后再勾选';
const HEADING_SCROLL_OFFSET = 16;

export class ReadingView<T extends ReadingTab = ReadingTab> {
  /** The outline's level filter, one for the whole window, not stored. */
  levelFilter = $state<OutlineLevelFilter>(0);
  progress = $state.raw<ReadingProgress>({ ...EMPTY_PROGRESS });

  /** When a find-and-replace hit was last jumped to: the outline then centres its row. */
  private findJumpAt = 0;
  /**
   * Tabs activated whose place has not been restored yet: until it is, the content area's offset
   * is another article's and is stored into none of them. (A tab's leave step may run after the
   * next tab's activation, so this is a set, not the last tab activated.)
   */
  private readonly unplaced = new WeakSet<T>();
  /** The offset a jump into held parts is on its way to (a later jump or scroll supersedes it). */
  private seeking: { offset: number } | null = null;
  /** Counts outlines worked out and held parts gone in: an outline worked out before either is out of date. */
  private changes = 0;
  /**
   * The block at the top of the active tab's view after its last scroll, and the content
   * area's width then: when the width changes, the text reflows and that block is shown at the
   * top again (the offset in pixels would name other content).
   */
  // Kept by the tab's id: a closed tab must not stay reachable from here.
  private shown: { tabId: number; width: number; place: ContentPlace } | null = null;
  private noting = false;

  constructor(private readonly deps: ReadingViewDeps<T>) {}

  markFindJump(): void {
    this.findJumpAt = Date.now();
  }

  recentFindJump(): boolean {
    return Date.now() - this.findJumpAt < 300;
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
    this.updateProgress();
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

  /**
   * Runs `then` with the element `find` looks up in the tab's article, once it is in: an
   * article that holds back its rest puts in the part holding the heading or anchor `id` when
   * it knows that part, else puts parts in until the element is there.
   */
  private whenFound(tab: T | null, find: () => HTMLElement | null, then: (element: HTMLElement) => void, id?: string): void {
    const found = find();
    if (found) return then(found);
    const article = tab ? this.articleOf(tab.id) : null;
    if (!tab || !article || !holdsRest(article)) return;
    const part = id === undefined ? null : heldPartOf(tab.headings, article, id);
    if (part !== null && revealPart(article, part)) {
      const element = find();
      if (element) return then(element);
    }
    void revealInArticle(article, () => find() !== null).then(() => {
      const element = find();
      if (element && this.deps.activeTab() === tab) then(element);
    });
  }

  // ---- reading position ------------------------------------------------------------------

  /** On every scroll of the content area: the tab's offset, its active heading, the progress. */
  onScroll(): void {
    const area = this.deps.contentArea();
    const tab = this.deps.activeTab();
    if (!area || !tab) return;
    // A view that came to lie in the padding standing in for held parts (the End key, a
    // scroll bar drag) goes to the content that offset names, unless a jump is on its way.
    const seeking = this.seeking;
    if (!seeking || Math.abs(area.scrollTop - seeking.offset) > area.clientHeight) void this.seekOffset(area.scrollTop, true);
    if (tab.kind !== 'code' && !this.unplaced.has(tab)) {
      tab.scrollTop = area.scrollTop;
      this.notePlaceSoon();
    }
    // No heading in the page (an article being rendered again, its old headings gone): the
    // mark stays where the view's change put it.
    if (tab.headings.length > 0) {
      const active = findActiveHeading(tab.headings, area.scrollTop, area.getBoundingClientRect().top);
      if (active !== null && active !== tab.activeHeading) tab.activeHeading = active;
    }
    this.updateProgress();
  }

  /**
   * Notes the block at the top of the view once the frame after a scroll has been drawn: its
   * layout is read then, when it costs nothing, not in the scroll's own task.
   */
  private notePlaceSoon(): void {
    if (this.noting) return;
    this.noting = true;
    const next = this.deps.nextFrame ?? afterFrame;
    void next().then(() => {
      this.noting = false;
      const tab = this.deps.activeTab();
      const area = this.deps.contentArea();
      const article = tab && area && tab.kind !== 'code' && tab.mode === 'read' && !this.unplaced.has(tab) ? this.articleOf(tab.id) : null;
      const place = article && area && area.contains(article) ? placeOf(article, area) : null;
      this.shown = tab && area && place ? { tabId: tab.id, width: area.clientWidth, place } : null;
    });
  }

  /**
   * The content area was resized: when its width changed, the block that was at the top of
   * the view goes back there, and the outline and the progress follow.
   */
  resized(): void {
    const area = this.deps.contentArea();
    const tab = this.deps.activeTab();
    const shown = this.shown;
    if (!area || !tab || !shown || shown.tabId !== tab.id || shown.width === area.clientWidth) return;
    shown.width = area.clientWidth;
    const article = tab.mode === 'read' && !this.unplaced.has(tab) ? this.articleOf(tab.id) : null;
    const offset = article ? offsetOfPlace(article, area, shown.place) : null;
    if (offset === null) return;
    if (Math.abs(area.scrollTop - offset) >= 1) area.scrollTop = offset;
    this.onScroll();
  }

  /** The element measured for progress: the code viewer's scroller for source code, else the content area. */
  scroller(): HTMLElement | null {
    const tab = this.deps.activeTab();
    const area = this.deps.contentArea();
    if (tab?.kind === 'code') {
      return area?.querySelector<HTMLElement>(`[data-code-tab="${tab.id}"] .cm-scroller`) ?? null;
    }
    return area;
  }

  updateProgress(): void {
    this.progress = readingProgress(this.scroller());
  }

  /** Stores the reading place of a tab that is being left (unless its place was never restored). */
  leaveTab(tab: T): void {
    const area = this.deps.contentArea();
    if (!area || tab.kind === 'code' || this.unplaced.has(tab)) return;
    tab.scrollTop = area.scrollTop;
    const article = this.articleOf(tab.id);
    tab.place = tab.mode === 'read' && article && article.offsetParent !== null && area.contains(article) ? placeOf(article, area) : null;
  }

  /** A tab became active; its article shows on the next frame, where `activated` restores its place. */
  activating(tab: T): void {
    this.unplaced.add(tab);
  }

  /** Restores the reading offset of a tab that became active. */
  activated(tab: T): void {
    this.unplaced.delete(tab);
    const area = this.deps.contentArea();
    const article = this.articleOf(tab.id);
    const byPlace = area && article && tab.place ? offsetOfPlace(article, area, tab.place) : null;
    // A place named by a part that is not in yet (a released article coming back) is taken by
    // the refill once that part is in: the offset in pixels would name other held content.
    if (byPlace === null && tab.place?.inPart) return;
    if (area && tab.kind !== 'code') area.scrollTop = byPlace ?? tab.scrollTop;
    this.onScroll();
  }

  /**
   * Shows the content area at `offset`. An offset in the padding that stands in for the parts
   * an article holds back names content by its share of the held HTML: that part goes in
   * (with those above it), and the block the offset names is shown at the view's top. True
   * once shown; false when a later jump came first or the tab was left.
   */
  async seekOffset(offset: number, fromScroll = false): Promise<boolean> {
    const area = this.deps.contentArea();
    const tab = this.deps.activeTab();
    const scroller = this.scroller();
    if (!area || !tab || !scroller) return false;
    const article = tab.kind === 'code' ? null : this.articleOf(tab.id);
    const place = article && holdsRest(article) ? heldPartAt(article, offset - offsetFor(article, area)) : null;
    if (!article || !place) {
      if (!fromScroll) scroller.scrollTop = offset;
      return true;
    }
    const seeking = (this.seeking = { offset });
    const block = await blockOfPart(article, place);
    if (this.seeking !== seeking) return false;
    this.seeking = null;
    if (!block || this.deps.activeTab() !== tab) return false;
    area.scrollTop = offsetFor(block, area);
    return true;
  }

  scrollToElement(element: Element, offset = HEADING_SCROLL_OFFSET): void {
    const area = this.deps.contentArea();
    if (!area) return;
    const { top, behavior } = scrollTargetFor(
      area.scrollTop,
      element.getBoundingClientRect().top,
      area.getBoundingClientRect().top,
      area.clientHeight,
      offset,
    );
    try {
      area.scrollTo({ top, behavior });
    } catch {
      area.scrollTop = top;
    }
  }

  private headingElement(tab: T, id: string): HTMLElement | null {
    const element = tab.headings.find((h) => h.id === id)?.element as HTMLElement | null | undefined;
    return element && element.isConnected ? element : null;
  }

  private currentPosition(tab: T): NavEntry {
    return { scrollTop: this.deps.contentArea()?.scrollTop ?? 0, headingId: tab.activeHeading };
  }

  /** Records the current position, then scrolls to a heading of the active tab. */
  jumpToHeading(id: string): void {
    const tab = this.deps.activeTab();
    if (!tab) return;
    this.whenFound(
      tab,
      () => this.headingElement(tab, id),
      (element) => {
        const lists = pushNavEntry(tab.navBack, tab.navForward, this.currentPosition(tab));
        tab.navBack = lists.back;
        tab.navForward = lists.forward;
        this.scrollToElement(element);
      },
      id,
    );
  }

  /** Records the current position before a jump made elsewhere (annotations, search hits). */
  pushCurrentPosition(): void {
    const tab = this.deps.activeTab();
    if (!tab) return;
    const lists = pushNavEntry(tab.navBack, tab.navForward, this.currentPosition(tab));
    tab.navBack = lists.back;
    tab.navForward = lists.forward;
  }

  goBack(): void {
    this.move(goBack);
  }

  goForward(): void {
    this.move(goForward);
  }

  private move(step: typeof goBack): void {
    const tab = this.deps.activeTab();
    if (!tab) return;
    const moved = step(tab.navBack, tab.navForward, this.currentPosition(tab));
    if (!moved.target) return;
    tab.navBack = moved.back;
    tab.navForward = moved.forward;
    this.restore(tab, moved.target);
  }

  private restore(tab: T, entry: NavEntry): void {
    const element = entry.headingId ? this.headingElement(tab, entry.headingId) : null;
    if (element) {
      this.scrollToElement(element);
      return;
    }
    const id = entry.headingId;
    if (id && tab.headings.some((h) => h.id === id)) {
      this.whenFound(tab, () => this.headingElement(tab, id), (found) => this.scrollToElement(found), id);
      return;
    }
    void this.seekOffset(entry.scrollTop);
  }

  stepHeading(direction: -1 | 1): void {
    const tab = this.deps.activeTab();
    if (!tab) return;
    const target = stepTarget(tab.headings, tab.activeHeading, direction);
    if (target) this.whenFound(tab, () => this.headingElement(tab, target.id), (element) => this.scrollToElement(element), target.id);
  }

  scrollToTop(): void {
    this.deps.contentArea()?.scrollTo({ top: 0 });
  }

  scrollToEnd(): void {
    const area = this.deps.contentArea();
    if (area) area.scrollTop = area.scrollHeight;
  }

  jumpToPage(page: number): void {
    const scroller = this.scroller();
    const offset = pageOffset(scroller, page);
    if (scroller && offset !== null) void this.seekOffset(offset);
  }

  // ---- clicks ----------------------------------------------------------------------------

  /**
   * A click inside a rendered article or the split preview. Web addresses open in the system
   * browser, "#id" links scroll inside the tab's own article (every tab numbers its headings
   * from heading-0, so a page-wide lookup could land in a hidden tab), links to paths open the
   * document in a tab, and nothing else may navigate the page away.
   */
  handleArticleClick(event: MouseEvent): void {
    if (this.deps.inkActive?.()) return;
    const target = event.target as Element | null;
    const link = target?.closest?.('a');
    if (!link) return;
    const holder = link.closest<HTMLElement>('[data-tab-id]');
    const tab = (holder ? this.deps.tabById(Number(holder.dataset.tabId)) : undefined) ?? this.deps.activeTab();
    const action = classifyLink(link.getAttribute('href'), tab?.filePath ?? '');
    event.preventDefault();
    switch (action.kind) {
      case 'external':
        void Promise.resolve(this.deps.openExternal(action.url)).catch((error) => this.deps.showError(errorText(error)));
        return;
      case 'anchor': {
        const scope = holder ?? (tab ? this.articleOf(tab.id) : null) ?? link.closest<HTMLElement>('.markdown-body');
        if (scope) this.whenFound(tab ?? null, () => findById(scope, action.id), (element) => this.scrollToElement(element), action.id);
        return;
      }
      case 'document':
        void this.openLinkedDocument(action.path, action.fragment);
        return;
      case 'none':
        return;
    }
  }

  private async openLinkedDocument(path: string, fragment: string): Promise<void> {
    if (!(await this.deps.openDocument(path)) || !fragment) return;
    const tab = this.deps.activeTab();
    const article = tab ? this.articleOf(tab.id) : null;
    if (article) this.whenFound(tab, () => findById(article, fragment), (element) => this.scrollToElement(element), fragment);
  }

  /**
   * A click on a task checkbox (window listener, capture phase). The browser has already
   * flipped the box; its new state is written into the item's source line. A box that
   * cannot be matched to a task line is set back.
   */
  handleTaskCheckboxClick(event: Event): void {
    const box = event.target as HTMLInputElement | null;
    if (!box || typeof box.matches !== 'function' || !box.matches('input.task-checkbox')) return;
    event.stopPropagation();
    const holder = box.closest<HTMLElement>('[data-tab-id]');
    const tab = holder ? this.deps.tabById(Number(holder.dataset.tabId)) : this.deps.activeTab();
    const lineText = box.closest('li')?.getAttribute('data-src-start') ?? '';
    if (!tab || !/^\d+$/.test(lineText)) {
      box.checked = !box.checked;
      return;
    }
    let mismatch = false;
    this.deps.editText(tab, (text) => {
      const result = toggleTaskLine(text, Number(lineText), box.checked);
      mismatch = !result.ok;
      return result.ok && result.changed ? result.text : null;
    });
    if (mismatch) {
      box.checked = !box.checked;
      this.deps.showError(TASK_MISMATCH_TEXT);
    }
  }
}

function findById(scope: HTMLElement, id: string): HTMLElement | null {
  for (const element of scope.querySelectorAll<HTMLElement>('[id]')) if (element.id === id) return element;
  return null;
}
