// Where the reader is in the active tab: its offset and active heading following each scroll,
// the block at the top of the view kept through a change of the content area's width, the
// place of a tab stored when it is left and restored when it shows again, offsets that lie in
// the padding standing in for held parts, and the reading progress.

import { findActiveHeading } from '$lib/outline/headings';
import { EMPTY_PROGRESS, readingProgress, type ReadingProgress } from '$lib/outline/progress';
import { afterFrame } from '$lib/tasks/stepPause';
import { blockOfPart, heldPartAt, holdsRest } from './heldRest';
import { offsetFor, offsetOfPlace, placeOf, type ContentPlace } from './place';
import { inView } from './parking';
import type { ReadingTab, ReadingViewDeps } from './readingView.svelte';

export class ReadingPlace<T extends ReadingTab = ReadingTab> {
  progress = $state.raw<ReadingProgress>({ ...EMPTY_PROGRESS });

  /**
   * Tabs activated whose place has not been restored yet: until it is, the content area's offset
   * is another article's and is stored into none of them. (A tab's leave step may run after the
   * next tab's activation, so this is a set, not the last tab activated.)
   */
  private readonly unplaced = new WeakSet<T>();
  /** The offset a jump into held parts is on its way to (a later jump or scroll supersedes it). */
  private seeking: { offset: number } | null = null;
  /**
   * The block at the top of the active tab's view after its last scroll, and the content
   * area's width then: when the width changes, the text reflows and that block is shown at the
   * top again (the offset in pixels would name other content).
   */
  // Kept by the tab's id: a closed tab must not stay reachable from here.
  private shown: { tabId: number; width: number; place: ContentPlace } | null = null;
  private noting = false;

  constructor(
    private readonly deps: ReadingViewDeps<T>,
    private readonly articleOf: (tabId: number) => HTMLElement | null,
  ) {}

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
    tab.place = tab.mode === 'read' && article && inView(article) && area.contains(article) ? placeOf(article, area) : null;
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
}
