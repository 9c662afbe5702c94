// A window's block compare: the compared sides, rows and statistics, the current difference
// and the floating panel's box; the picker that chooses the two sides is `picker.svelte.ts` and
// the watch that follows files on disk is `watch.ts`. A compare window uses the same state,
// its two files given and no watch. Everything outside comes in through `CompareDeps`, so the
// life cycle runs under fakes.

import { baseName } from '$lib/common/paths';
import {
  blocksFromHtml,
  blocksFromText,
  diffSummary,
  nextDifference,
  type CompareBlock,
  type DiffRow,
  type CompareResult,
  type DiffStats,
} from './blockDiff';
import { compareBlocksOffThread } from './offThread';
import { FIRST_ROWS, markdownBlocksFromParts, markdownBlocksInSteps, nextRowBatch, pace, type PartsRenderer } from './steps';
import { initialBox, movedBox, resizedBox, type PanelBox } from './box';
import { errorText } from '$lib/common/errors';
import { PickerState } from './picker.svelte';
import { sidePath, UNSAVED_SUB, type CompareSide, type CompareTab } from './sides';
import { FileTimesWatch } from './watch';
import type { Invoke } from '$lib/native';

export const BEFORE_NAME = '改动前';
export const WATCH_INTERVAL_MS = 1500;

export interface CompareDeps {
  invoke: Invoke;
  /** The open dialog; one path or null. */
  openDialog(options: { multiple: false; filters: { name: string; extensions: string[] }[] }): Promise<string | string[] | null>;
  renderMarkdown(source: string): string;
  /** Renders a side's Markdown off the page's thread (default: on it, a slice at a time). */
  renderParts?: PartsRenderer;
  /** Settles once `source` can be rendered; undefined when it can be now. */
  renderReady?(source: string): Promise<void> | undefined;
  tabs(): CompareTab[];
  activeTab(): CompareTab | null;
  showError(text: string): void;
  windowSize(): { w: number; h: number };
  /** Scrolls a row of the list into its middle. */
  revealRow?(index: number): void;
  /** The list's scroll offset, read and restored around a refresh. */
  listScroll?: { get(): number; set(top: number): void };
  nextFrame?(fn: () => void): void;
  /** The extensions of the code-language registry (for the picker's filter). */
  codeExtensions: readonly string[];
  /** The comparison of two block lists (default: diffed in the compare worker). */
  compare?(left: CompareBlock[], right: CompareBlock[]): Promise<CompareResult>;
}

const isMarkdownPath = (path: string) => /\.(md|markdown|mdown)$/i.test(path);

export class CompareState {
  viewOpen = $state(false);
  /** The picker of the two sides. */
  readonly picker: PickerState;

  leftSide = $state.raw<CompareSide | null>(null);
  rightSide = $state.raw<CompareSide | null>(null);
  rows = $state.raw<DiffRow[] | null>(null);
  /** The rows the view has put in so far: a batch per frame after the first ones. */
  shownRows = $state(0);
  stats = $state.raw<DiffStats | null>(null);
  current = $state(-1);
  diffOnly = $state(false);
  box = $state<PanelBox | null>(null);

  /** The watch on the file sides while the view shows: a change on disk refreshes. */
  private readonly watch: FileTimesWatch;
  /** Each refresh takes a number; only the newest one's result is applied. */
  private refreshSeq = 0;
  /** Each comparison takes a number; only the newest one's rows are shown. */
  private compareSeq = 0;

  constructor(private readonly deps: CompareDeps) {
    this.watch = new FileTimesWatch(
      (path) => deps.invoke<number>('get_file_mtime', { path }),
      () => [this.leftSide, this.rightSide].flatMap((s) => (s?.ref?.kind === 'file' ? [s.ref.path] : [])),
      () => this.viewOpen && this.refreshCompare(),
      WATCH_INTERVAL_MS,
    );
    this.picker = new PickerState({
      invoke: (cmd, args) => deps.invoke(cmd, args),
      openDialog: (options) => deps.openDialog(options),
      tabs: () => deps.tabs(),
      activeTab: () => deps.activeTab(),
      showError: (text) => deps.showError(text),
      codeExtensions: deps.codeExtensions,
      fileSide: (path) => this.fileSide(path),
      tabSide: (tab) => this.tabSideInSteps(tab),
      startCompare: (left, right) => this.startCompare(left, right),
    });
  }

  get summary(): string {
    return diffSummary(this.stats);
  }

  // ---- sides ---------------------------------------------------------------------------

  /** A tab as it stands now, unsaved edits included. */
  tabSide(tab: CompareTab): CompareSide {
    return {
      ...this.tabSideRef(tab),
      blocks: tab.kind === 'md' ? blocksFromHtml(this.deps.renderMarkdown(tab.source)) : blocksFromText(tab.source),
    };
  }

  /** `tabSide` rendered a slice of blocks at a time, the page painting between. */
  async tabSideInSteps(tab: CompareTab): Promise<CompareSide> {
    return { ...this.tabSideRef(tab), blocks: await this.sideBlocks(tab.kind === 'md', tab.source) };
  }

  private tabSideRef(tab: CompareTab): Omit<CompareSide, 'blocks'> {
    return { name: tab.fileName, sub: tab.filePath || UNSAVED_SUB, from: 'tab', ref: { kind: 'tab', tabId: tab.id } };
  }

  /**
   * A side's blocks: Markdown rendered in parts (off the page's thread when it can be, else a
   * slice of blocks at a time between frames), or the text as one block.
   */
  private async sideBlocks(markdown: boolean, text: string): Promise<CompareBlock[]> {
    if (!markdown) return blocksFromText(text);
    const rendered = this.deps.renderParts ? await markdownBlocksFromParts(text, this.deps.renderParts) : null;
    return rendered ?? markdownBlocksInSteps(text, pace(() => new Promise((resolve) => this.frame(() => setTimeout(resolve)))));
  }

  private frame(fn: () => void): void {
    (this.deps.nextFrame ?? requestAnimationFrame)(fn);
  }

  /** A file read from disk: Markdown, falling back to the decoded text. Rejects when unreadable. */
  async fileSide(path: string): Promise<CompareSide> {
    let text: string;
    try {
      text = await this.deps.invoke<string>('read_markdown_file', { path });
    } catch {
      text = (await this.deps.invoke<{ text: string }>('read_text_file', { path })).text;
    }
    if (isMarkdownPath(path)) await this.deps.renderReady?.(text);
    return {
      name: baseName(path),
      sub: path,
      from: 'file',
      ref: { kind: 'file', path },
      blocks: await this.sideBlocks(isMarkdownPath(path), text),
    };
  }

  // ---- view ----------------------------------------------------------------------------

  /** Opens the view at once; its rows and statistics follow when the comparison is done. */
  async startCompare(left: CompareSide, right: CompareSide): Promise<void> {
    this.rows = null;
    this.stats = null;
    this.shownRows = 0;
    const compared = this.setSides(left, right);
    this.current = -1;
    this.picker.close();
    if (!this.box) {
      const { w, h } = this.deps.windowSize();
      this.box = initialBox(w, h);
    }
    this.viewOpen = true;
    this.watch.start();
    await compared;
  }

  /** Shows the sides at once and their rows once compared (unless a newer comparison began). */
  private async setSides(left: CompareSide, right: CompareSide): Promise<void> {
    this.leftSide = left;
    this.rightSide = right;
    const seq = ++this.compareSeq;
    const { rows, stats } = await (this.deps.compare ?? compareBlocksOffThread)(left.blocks, right.blocks);
    if (seq !== this.compareSeq) return;
    this.rows = rows;
    this.stats = stats;
    this.showRows(seq);
  }

  /**
   * Puts the rows in: the first ones (or as many as were shown before a refresh) at once, the
   * rest a batch per frame, each batch sized from the last frame's length, until all are in
   * or a newer comparison began.
   */
  private showRows(seq: number): void {
    const total = this.rows?.length ?? 0;
    let batch = FIRST_ROWS;
    this.shownRows = Math.min(total, Math.max(FIRST_ROWS, this.shownRows));
    let last = 0;
    const step = () => {
      if (seq !== this.compareSeq || !this.rows) return;
      const now = performance.now();
      batch = nextRowBatch(batch, now - last);
      last = now;
      this.shownRows = Math.min(this.rows.length, this.shownRows + batch);
      if (this.shownRows < this.rows.length) this.frame(step);
    };
    // The first batch follows the frame that lays the first rows out, sized from that frame:
    // a batch in that frame would be laid out with them, before any frame was measured.
    if (this.shownRows < total)
      this.frame(() => {
        last = performance.now();
        this.frame(step);
      });
  }

  /** Takes tab sides anew and re-reads file sides; the newest refresh wins. */
  async refreshCompare(): Promise<void> {
    if (!this.leftSide || !this.rightSide) return;
    const seq = ++this.refreshSeq;
    const scroll = this.deps.listScroll?.get();
    const [left, right] = await Promise.all([this.freshSide(this.leftSide), this.freshSide(this.rightSide)]);
    if (seq !== this.refreshSeq || !this.leftSide) return;
    await this.setSides(left, right);
    if (seq !== this.refreshSeq) return;
    if (scroll !== undefined) (this.deps.nextFrame ?? requestAnimationFrame)(() => this.deps.listScroll?.set(scroll));
  }

  private async freshSide(side: CompareSide): Promise<CompareSide> {
    const ref = side.ref;
    if (!ref) return side;
    if (ref.kind === 'tab') {
      const tab = this.deps.tabs().find((t) => t.id === ref.tabId);
      return tab ? this.tabSideInSteps(tab) : side;
    }
    try {
      return await this.fileSide(ref.path);
    } catch {
      return side;
    }
  }

  closeCompare(): void {
    this.watch.stop();
    this.refreshSeq++;
    this.compareSeq++;
    this.viewOpen = false;
    this.picker.forget();
    this.leftSide = this.rightSide = null;
    this.rows = null;
    this.stats = null;
    this.shownRows = 0;
    this.current = -1;
  }

  /** "弹出": the same two paths in a compare window of their own. */
  async popOutCompare(): Promise<void> {
    const left = sidePath(this.leftSide);
    const right = sidePath(this.rightSide);
    if (!left || !right) return;
    try {
      await this.deps.invoke('open_diff_window', { left, right });
      this.closeCompare();
    } catch (error) {
      this.deps.showError(errorText(error));
    }
  }

  /** Steps to the next (1) or previous (−1) difference; at either end nothing happens. */
  stepDifference(direction: 1 | -1): void {
    const next = nextDifference(this.rows, this.current, direction);
    if (next < 0) return;
    // The row goes in at once when the view has not reached it yet.
    if (next >= this.shownRows) this.shownRows = next + 1;
    this.current = next;
    this.deps.revealRow?.(next);
  }

  nextDiff(): void {
    this.stepDifference(1);
  }

  prevDiff(): void {
    this.stepDifference(-1);
  }

  moveBox(x: number, y: number): void {
    const { w, h } = this.deps.windowSize();
    if (this.box) this.box = movedBox(this.box, x, y, w, h);
  }

  resizeBox(width: number, height: number): void {
    const { w, h } = this.deps.windowSize();
    if (this.box) this.box = resizedBox(this.box, width, height, w, h);
  }

  // ---- watch ---------------------------------------------------------------------------

  /** One look at the file sides' modification times (the watch's step); any change refreshes. */
  watchTick(): Promise<void> {
    return this.watch.look();
  }

  // ---- compare window ------------------------------------------------------------------

  /** A compare window's two files; either unreadable leaves the view empty. */
  async loadCompareWindow(left: string, right: string): Promise<void> {
    if (!left || !right) return;
    const seq = ++this.refreshSeq;
    let sides: [CompareSide, CompareSide];
    try {
      sides = await Promise.all([this.fileSide(left), this.fileSide(right)]);
    } catch {
      return;
    }
    if (seq !== this.refreshSeq) return;
    this.viewOpen = true;
    await this.setSides(...sides);
    if (this.current >= (this.rows?.length ?? 0)) this.current = -1;
  }

  destroy(): void {
    this.watch.stop();
  }
}
