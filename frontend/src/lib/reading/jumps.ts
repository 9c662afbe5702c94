// Jumps in the active tab: to a heading (recorded in the tab's navigation history), back and
// forward through that history, heading steps, the top and the end, a page of the progress,
// and the element a link names; in an article that holds back its rest, the part that holds
// the target goes in first. Also the mark of a find-and-replace jump, which the outline reads.

import { scrollTargetFor, stepTarget } from '$lib/outline/headings';
import { goBack, goForward, pushNavEntry, type NavEntry } from '$lib/outline/history';
import { pageOffset } from '$lib/outline/progress';
import { heldPartHolding, holdsRest, revealInArticle, revealPart, showFrom } from './heldRest';
import { placeOf } from './place';
import { headingLine, heldPartOf } from './articleOutline';
import type { ReadingPlace } from './readingPlace.svelte';
import type { ReadingTab, ReadingViewDeps } from './readingView.svelte';

const HEADING_SCROLL_OFFSET = 16;

/** A place in a tab's view by source: the line of the block at its top and how far below that block's top it lies. */
export interface SourcePlace {
  line: number;
  offset: number;
}

export class ReadingJumps<T extends ReadingTab = ReadingTab> {
  /** When a find-and-replace hit was last jumped to: the outline then centres its row. */
  private findJumpAt = 0;

  constructor(
    private readonly deps: ReadingViewDeps<T>,
    private readonly articleOf: (tabId: number) => HTMLElement | null,
    private readonly place: ReadingPlace<T>,
  ) {}

  markFindJump(): void {
    this.findJumpAt = Date.now();
  }

  recentFindJump(): boolean {
    return Date.now() - this.findJumpAt < 300;
  }

  /**
   * Runs `then` with the element `find` looks up in the tab's article, once it is in: an
   * article that holds back its rest puts in the part holding the heading or anchor `id` when
   * it knows that part, else puts parts in until the element is there.
   */
  whenFound(tab: T | null, find: () => HTMLElement | null, then: (element: HTMLElement) => void, id?: string): void {
    const found = find();
    if (found) return then(found);
    const article = tab ? this.articleOf(tab.id) : null;
    if (!tab || !article || !holdsRest(article)) return;
    const part = id === undefined ? null : heldPartOf(tab.headings, article, id);
    if (part !== null && revealPart(article, part)) {
      const element = find();
      if (element) {
        showFrom(article, element);
        return then(element);
      }
    }
    void revealInArticle(article, () => find() !== null).then(() => {
      const element = find();
      if (element && this.deps.activeTab() === tab) then(element);
    });
  }

  scrollToElement(element: Element, offset = HEADING_SCROLL_OFFSET): void {
    const area = this.deps.contentArea();
    if (!area) return;
    // It may lie among blocks an earlier jump left waiting (not laid out): they go in first.
    const tab = this.deps.activeTab();
    const article = tab ? this.articleOf(tab.id) : null;
    if (article && article.contains(element)) showFrom(article, element);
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

  /**
   * Where a heading chosen while the active tab is split-edited goes: its source line is shown
   * at the top of the editor and the preview (set by the split editor).
   */
  editingJump: ((line: number) => void) | null = null;

  /**
   * Records the current position, then scrolls to a heading of the active tab. While the tab
   * is split-edited the reading view is not shown: the heading's line is shown in the editor
   * and the preview instead, and the reading history (of the reading view's places) is left as
   * it is.
   */
  jumpToHeading(id: string): void {
    const tab = this.deps.activeTab();
    if (!tab) return;
    if (tab.mode === 'edit') {
      const line = headingLine(tab.headings, id);
      if (line !== null) this.editingJump?.(line);
      return;
    }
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

  /**
   * The source line (0-based) of the block at the top of the active tab's view and how far
   * the view's top lies below that block's top; null when nothing lined stands there.
   */
  lineAtTop(tab: T): SourcePlace | null {
    const area = this.deps.contentArea();
    const article = this.deps.activeTab() === tab && tab.mode === 'read' ? this.articleOf(tab.id) : null;
    const place = article && area && area.scrollTop > 0 ? placeOf(article, area) : null;
    const block = place ? article!.children[place.block] : null;
    const lined = block?.hasAttribute('data-src-start') ? block : block?.querySelector('[data-src-start]');
    const line = Number(lined?.getAttribute('data-src-start') ?? NaN);
    return place && Number.isInteger(line) ? { line, offset: place.offset } : null;
  }

  /**
   * Shows the block that starts on source line `place.line` with the view's top `place.offset`
   * below its top (a place kept across a new rendering of the text); in an article that holds
   * back its rest, the held part holding it goes in first. Nothing when no block starts there.
   */
  showLine(tab: T, place: SourcePlace): void {
    const article = this.articleOf(tab.id);
    const area = this.deps.contentArea();
    if (!article || !area || this.deps.activeTab() !== tab) return;
    const attribute = `data-src-start="${place.line}"`;
    const find = () => article.querySelector(`[${attribute}]`);
    let element = find();
    if (!element && holdsRest(article)) {
      const part = heldPartHolding(article, attribute);
      if (part !== null && revealPart(article, part)) {
        element = find();
        if (element) showFrom(article, element);
      }
    }
    if (element) area.scrollTop += element.getBoundingClientRect().top - area.getBoundingClientRect().top + place.offset;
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
    void this.place.seekOffset(entry.scrollTop);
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
    const scroller = this.place.scroller();
    const offset = pageOffset(scroller, page);
    if (scroller && offset !== null) void this.place.seekOffset(offset);
  }
}
