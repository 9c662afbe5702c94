// The split editor's preview pane: renders the tab's source into its article block by block,
// puts in a large document's held blocks as either pane's view comes near them (keeping the
// preview's view steady while they go in), puts back the held tails of very large blocks a
// frame at a time, and measures the blocks that carry source lines for scrolling the two
// panes together.
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import { BlockPatcher, HELD_CLASS, HELD_LINE_ATTR, previewNodes, type PreviewNodes } from './blockPatcher';
import { PreviewRenderer } from './preview';
import { firstReaching, shiftScroll } from '$lib/reading/nearScreen';
import { holdsElsewhere } from '$lib/reading/heldRest';
import { HeldPace } from '$lib/reading/heldNodes';
import { HOLD_MIN_CHARS } from '$lib/reading/documentRender';
import type { BlockBox, Side } from './scrollSync';
import { errorText } from '$lib/common/errors';

/** Screens beyond the preview's visible area whose held blocks are put in. */
const PREVIEW_AHEAD_SCREENS = 2;
/** The preview's blocks and spacers, with the first source line each stands for. */
const LINED_SELECTOR = `[data-src-start], .${HELD_CLASS}`;
const lineOf = (el: HTMLElement) => Number(el.dataset.srcStart ?? el.getAttribute(HELD_LINE_ATTR));

/** What the preview asks of the split editor it belongs to. */
export interface PreviewHost {
  /** The 0-based source line at the top of the editor's view, or null without an editor. */
  editorTopLine(): number | null;
  /** The tab the blocks put in belong to. */
  tab(): DocumentTab | null;
  /**
   * The pane the reader leads with, as the scroll sync takes it; null before it has seen
   * either. A pane moved by the sync to follow the other one never leads.
   */
  leadingPane(): Side | null;
  /** Held blocks the editor's line asked for went in: the preview follows the editor. */
  followEditor(): void;
  /** The steps run on what each rendering put into the preview (local images, copy buttons). */
  previewSteps(nodes: PreviewNodes, tab: DocumentTab): Promise<void> | void;
  showError(text: string): void;
}

export class SplitPreview {
  private readonly patcher: BlockPatcher;
  private readonly renderer: PreviewRenderer;
  private live = true;
  private resizeWatch: ResizeObserver | null;
  private blockCache: BlockBox[] | null = null;
  /** The preview's blocks and their first lines, until the next rendering. */
  private blockElements: { elements: HTMLElement[]; lines: number[] } | null = null;
  /** The pane the held blocks last asked for are put in for: the editor's line has the preview follow it. */
  private fillLead: Side = 'editor';
  /** The held block standing at the top of the preview's view, to be shown there once it is in. */
  private landing: number | null = null;
  private nearFrame: number | null = null;
  /** The put-back of held tails in progress, frame by frame; resolves once none is held. */
  private tailsFilling: Promise<void> | null = null;
  private readonly stopScrollWatch: () => void;

  constructor(
    /** The scrolling pane. */
    readonly pane: HTMLElement,
    /** The article inside it that holds the rendered blocks. */
    private readonly article: HTMLElement,
    private readonly host: PreviewHost,
  ) {
    this.resizeWatch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => (this.blockCache = null));
    this.resizeWatch?.observe(article);
    const patcher = (this.patcher = new BlockPatcher(article));
    const renderer = (this.renderer = new PreviewRenderer(patcher, undefined, {
      keep: (change) => this.keepingPreview(change),
      onFill: (inserted, error) => this.onFill(inserted, error),
    }));
    holdsElsewhere(article, {
      holds: () => this.live && (patcher.holding || patcher.tailsHeld),
      whole: async () => {
        await renderer.whole();
        if (!this.live || !patcher.tailsHeld) return;
        patcher.allTailsBack();
        this.forgetBlocks();
      },
    });
    const onScroll = () => this.scheduleNear();
    pane.addEventListener('scroll', onScroll, { passive: true });
    this.stopScrollWatch = () => pane.removeEventListener('scroll', onScroll);
  }

  destroy(): void {
    this.live = false;
    this.renderer.destroy();
    this.stopScrollWatch();
    if (this.nearFrame !== null) cancelAnimationFrame(this.nearFrame);
    this.nearFrame = null;
    this.resizeWatch?.disconnect();
    this.resizeWatch = null;
    this.blockElements = null;
  }

  /**
   * Renders the tab's source into the preview and runs the preview's steps on what it put
   * there (what stayed had them run before); false when overtaken. A large document's
   * preview is built around `line` (0-based), the rest held back until the view comes near.
   */
  async render(tab: DocumentTab, line: number | null): Promise<boolean> {
    if (!this.live) return false;
    const near = tab.source.length >= HOLD_MIN_CHARS ? (line ?? 0) : null;
    const inserted = await this.renderer.render(tab.source, near);
    if (!inserted) return false;
    this.forgetBlocks();
    // Done once the held tails are back too: what follows a rendering (the panes scrolled
    // together, a place restored, an export) sees the whole of every block.
    await Promise.all([this.host.previewSteps(previewNodes(inserted), tab), this.tailsIn()]);
    return true;
  }

  private forgetBlocks(): void {
    this.blockCache = null;
    this.blockElements = null;
  }

  /**
   * Puts the held tails of very large blocks back, a paced budget a frame (each frame timed
   * from the put-back to the next), the view keeping what it shows; resolves once none is
   * held (put back here, or all at once by a later change).
   */
  private tailsIn(): Promise<void> {
    if (this.tailsFilling) return this.tailsFilling;
    if (!this.patcher.tailsHeld) return Promise.resolve();
    const pace = new HeldPace();
    let putAt: number | null = null;
    this.tailsFilling = new Promise((resolve) => {
      const step = () => {
        if (putAt !== null) pace.took(performance.now() - putAt);
        if (!this.live || !this.patcher.tailsHeld) {
          this.tailsFilling = null;
          return resolve();
        }
        this.keepingTop(() => {
          this.patcher.putTailsBack(pace.budget);
          return [];
        }, null);
        putAt = performance.now();
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    return this.tailsFilling;
  }

  // ---- held blocks of a large document --------------------------------------------------

  /** Puts in the held blocks near the leading pane's view at the next frame (either pane moved). */
  scheduleNear(): void {
    if (!this.live || !this.patcher.holding) return;
    if (this.nearFrame !== null) return;
    this.nearFrame = requestAnimationFrame(() => {
      this.nearFrame = null;
      this.askNear();
    });
  }

  /** Puts in the held blocks around source line `line` (0-based); resolves once they are in. */
  bringNear(line: number): Promise<void> {
    if (!this.live || !this.patcher.holding) return Promise.resolve();
    return this.renderer.requestBlocks(this.patcher.heldNearLine(line));
  }

  /**
   * Asks for the held blocks near the leading pane's view: around the editor's top line, or
   * in the spacers within a few screens of the preview's visible area.
   */
  private askNear(): void {
    const { patcher, renderer } = this;
    if (!this.live || !patcher.holding) return;
    // Read a frame after the scroll, once the scroll sync has seen it too. The pane that
    // moved is not the leader when the sync moved it towards the other one: a preview easing
    // towards the editor, taken for the leader, would show its own block at its top and have
    // the editor follow it away from the reader's place.
    this.fillLead = this.host.leadingPane() ?? 'editor';
    if (this.fillLead === 'editor') {
      const line = this.host.editorTopLine();
      if (line !== null) void renderer.requestBlocks(patcher.heldNearLine(line));
    }
    const view = this.pane.getBoundingClientRect();
    const reach = PREVIEW_AHEAD_SCREENS * view.height;
    const { indexes, atView } = patcher.heldBetween(view.top - reach, view.bottom + reach, view.top);
    this.landing = this.fillLead === 'preview' ? atView : null;
    void renderer.requestBlocks(indexes);
  }

  /**
   * Runs `change` (held blocks put in) keeping the preview's top block where it stands; when
   * the view stood on a spacer, the block the view's place named is shown at its top instead.
   */
  private keepingPreview(change: () => ChildNode[]): ChildNode[] {
    const landing = this.landing;
    this.landing = null;
    return this.keepingTop(change, landing);
  }

  /** Runs `change` keeping the preview's top block where it stands, or showing block `landing` at the top (see above). */
  private keepingTop(change: () => ChildNode[], landing: number | null): ChildNode[] {
    if (!this.live) return change();
    const pane = this.pane;
    const top = pane.getBoundingClientRect().top;
    const blocks = this.article.children;
    const anchor = blocks.length === 0 ? null : blocks[Math.min(blocks.length - 1, firstReaching(blocks.length, (i) => blocks[i].getBoundingClientRect().bottom, top + 0.5))];
    const before = anchor?.getBoundingClientRect().top ?? 0;
    const inserted = change();
    this.forgetBlocks();
    const target = landing === null ? null : this.patcher.firstNodeOf(landing);
    if (anchor?.classList.contains(HELD_CLASS) && anchor.getBoundingClientRect().top <= top && target instanceof Element) {
      // A move of its own: the editor follows the preview to the block now shown.
      pane.scrollTop += target.getBoundingClientRect().top - top;
    } else if (anchor?.isConnected) {
      const moved = anchor.getBoundingClientRect().top - before;
      if (moved !== 0) shiftScroll(pane, moved);
    }
    return inserted;
  }

  private onFill(inserted: ChildNode[], error: string | null): void {
    if (error) this.host.showError(error);
    const tab = this.host.tab();
    if (!tab || inserted.length === 0) return;
    void Promise.resolve(this.host.previewSteps(previewNodes(inserted), tab)).catch((failure) => this.host.showError(errorText(failure)));
    void this.tailsIn();
    if (this.fillLead === 'editor') this.host.followEditor();
  }

  // ---- measuring ------------------------------------------------------------------------

  /** The preview's blocks with their source lines, measured within the preview's content. */
  blocks(): BlockBox[] {
    if (!this.live) return [];
    if (this.blockCache) return this.blockCache;
    const paneTop = this.pane.getBoundingClientRect().top - this.pane.scrollTop;
    const boxes: BlockBox[] = [];
    for (const el of this.article.querySelectorAll<HTMLElement>(LINED_SELECTOR)) {
      const rect = el.getBoundingClientRect();
      boxes.push({ line: lineOf(el), top: rect.top - paneTop, bottom: rect.bottom - paneTop });
    }
    // Measured positions hold until the next rendering or resize.
    this.blockCache = boxes;
    return boxes;
  }

  /** The last block that starts at or above `line` (0-based), or null. */
  blockAtOrAbove(line: number): BlockBox | null {
    let found: BlockBox | null = null;
    for (const block of this.blocks()) if (block.line <= line) found = block;
    return found;
  }

  /** The preview's elements that carry source lines, in document order, and those lines. */
  lined(): { elements: HTMLElement[]; lines: number[] } {
    if (!this.live) return { elements: [], lines: [] };
    if (!this.blockElements) {
      const elements = [...this.article.querySelectorAll<HTMLElement>(LINED_SELECTOR)];
      this.blockElements = { elements, lines: elements.map(lineOf) };
    }
    return this.blockElements;
  }

  /** The top of the `index`th lined element within the preview's content. */
  blockTop(index: number): number {
    const el = this.lined().elements[index];
    return el.getBoundingClientRect().top - this.pane.getBoundingClientRect().top + this.pane.scrollTop;
  }

  /** The pane sizes changed (divider, window): measured positions are stale. */
  forgetLayout(): void {
    this.blockCache = null;
  }
}
