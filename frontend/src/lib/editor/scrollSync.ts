// Keeps the split editor and its preview scrolled to the same place. The side the user
// scrolls leads; the other side eases towards the matching position, a quarter of the
// remaining distance per animation frame. The program's own scrolling is recognised (a 2 px
// tolerance, a 200 ms mark, a guard after a jump) so the two panes never drive each other.
// So are the moves that only keep a pane's content in place: the editor correcting its
// offset once it has measured its lines (the same line stays at its top), and the preview
// moved by the page when formulas above its visible part were typeset.

export type Side = 'editor' | 'preview';

/** A preview block: its first source line (0-based) and its top and bottom within the preview's content. */
export interface BlockBox {
  line: number;
  top: number;
  bottom: number;
}

/**
 * The block the preview lines up with the editor's top line (1-based): the last one starting
 * at or above it, else the first. Blocks come in document order, so their first lines
 * (0-based) ascend and a binary search finds it.
 */
export function blockForLine(lines: readonly number[], topLine: number): number {
  let lo = 0;
  let hi = lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid] + 1 <= topLine) lo = mid + 1;
    else hi = mid;
  }
  return Math.max(0, lo - 1);
}

/** The editor line (1-based) for the preview's scroll position: the first block not yet scrolled past. */
export function editorLineFor(blocks: readonly BlockBox[], previewTop: number, lineCount: number): number | null {
  if (blocks.length === 0) return null;
  const block = blocks.find((b) => b.bottom > previewTop + 8) ?? blocks[blocks.length - 1];
  return Math.min(Math.max(block.line + 1, 1), Math.max(1, lineCount));
}

/** One easing step: a quarter of the way, or the goal itself within 1 px. */
export function easeStep(current: number, desired: number): number {
  const next = current + (desired - current) * 0.25;
  return Math.abs(desired - next) < 1 ? desired : next;
}

export const SYNC_TOLERANCE_PX = 2;
export const OWN_SCROLL_MS = 200;
export const JUMP_GUARD_MS = 150;

export interface SyncPanes {
  editorScroller: HTMLElement;
  preview: HTMLElement;
  /** The editor's line (1-based) at the top of its visible area. */
  editorTopLine(): number;
  /** The top of a line's block in the editor's scroller. */
  editorLineTop(line: number): number;
  lineCount(): number;
  /** The preview's blocks in document order, measured. */
  blocks(): BlockBox[];
  /** The first lines (0-based) of the same blocks, nothing measured. */
  blockLines(): readonly number[];
  /** The top of one of them within the preview's content (only that block measured). */
  blockTop(index: number): number;
  /**
   * The offset a scroller had before the page last moved it to keep its content in place,
   * taken once (the next call answers null until the page moves it again); null when the
   * page did not move it.
   */
  takeShift?(el: HTMLElement): number | null;
}

/** Scroll synchronisation between the two panes. */
export class ScrollSync {
  leading: Side | null = null;
  private own: { el: HTMLElement; pos: number } | null = null;
  private guardUntil = 0;
  private ownTimer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  private holdTimer: ReturnType<typeof setTimeout> | null = null;
  private held = false;
  /** The editor's top line and the preview's offset as last seen (scroll events and own writes). */
  private seenLine = NaN;
  private seenTop = NaN;
  private readonly onEditor = () => this.onScroll('editor');
  private readonly onPreview = () => this.onScroll('preview');

  constructor(private readonly panes: SyncPanes) {
    panes.editorScroller.addEventListener('scroll', this.onEditor, { passive: true });
    panes.preview.addEventListener('scroll', this.onPreview, { passive: true });
  }

  /**
   * The pane the reader leads with: the editor while it is typed in (its scrolling is followed
   * once typing pauses), else the pane whose scroll was last followed; null before either.
   * A pane the sync eased, or the page moved to keep its content in place, never leads.
   */
  get leader(): Side | null {
    return this.holdTimer !== null ? 'editor' : this.leading;
  }

  /** Ignores every scroll event for a while (after the program jumped both panes). */
  guard(ms = JUMP_GUARD_MS): void {
    this.guardUntil = performance.now() + ms;
  }

  private element(side: Side): HTMLElement {
    return side === 'editor' ? this.panes.editorScroller : this.panes.preview;
  }

  /**
   * Typing goes on: the editor's own scrolling is followed once `ms` pass without another
   * call, not at every key (lining the preview up measures its blocks and scrolls it). The
   * editor leads while it is typed in: an easing under way stops, or it would pull the
   * editor away from the cursor at every frame; the panes are lined up after the pause.
   */
  hold(ms: number): void {
    if (this.frame !== null) {
      cancelAnimationFrame(this.frame);
      this.frame = null;
      this.held = true;
    }
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    this.holdTimer = setTimeout(() => {
      this.holdTimer = null;
      if (!this.held) return;
      this.held = false;
      this.syncFrom('editor');
    }, ms);
  }

  private onScroll(side: Side): void {
    const el = this.element(side);
    // Where the scroll left the pane, leaving out a move that only kept its content in place.
    let pos = el.scrollTop;
    let unchanged: boolean;
    if (side === 'editor') {
      // The preview follows the editor's top line only: a move that keeps it changes nothing.
      const line = this.panes.editorTopLine();
      unchanged = line === this.seenLine;
      this.seenLine = line;
    } else {
      pos = this.panes.takeShift?.(el) ?? pos;
      // Content below the view got shorter while the preview stood near its end, and the
      // engine drew it up to its new end: a move the reader did not make.
      const drawnToEnd = el.scrollTop < this.seenTop && Math.abs(el.scrollTop - (el.scrollHeight - el.clientHeight)) < 1;
      unchanged = drawnToEnd || Math.abs(pos - this.seenTop) < 1;
      this.seenTop = el.scrollTop;
    }
    if (performance.now() < this.guardUntil || unchanged) return;
    if (side === 'editor' && this.holdTimer !== null) {
      this.held = true;
      return;
    }
    if (this.own && this.own.el === el && Math.abs(pos - this.own.pos) <= SYNC_TOLERANCE_PX) return;
    this.leading = side;
    this.request();
  }

  /** Lines the other side up with `side`. */
  syncFrom(side: Side): void {
    this.leading = side;
    this.request();
  }

  private request(): void {
    if (this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.step();
    });
  }

  private desired(): { el: HTMLElement; pos: number } | null {
    if (this.leading === 'editor') {
      // One block measured, not all: the preview's layout changes at every refresh.
      const lines = this.panes.blockLines();
      if (lines.length === 0) return null;
      const pos = Math.max(0, this.panes.blockTop(blockForLine(lines, this.panes.editorTopLine())) - 8);
      return { el: this.panes.preview, pos };
    }
    if (this.leading === 'preview') {
      const line = editorLineFor(this.panes.blocks(), this.panes.preview.scrollTop, this.panes.lineCount());
      return line === null ? null : { el: this.panes.editorScroller, pos: this.panes.editorLineTop(line) };
    }
    return null;
  }

  private step(): void {
    const target = this.desired();
    if (!target) return;
    const { el } = target;
    const max = Math.max(0, el.scrollHeight - el.clientHeight);
    const goal = Math.min(Math.max(0, target.pos), max);
    const before = el.scrollTop;
    el.scrollTop = easeStep(before, goal);
    // A scroller that keeps whole pixels does not move for a step of less than one: the last
    // pixels are taken at once, and a scroller that does not move ends the easing (else the
    // frames would go on for ever).
    const moved = Math.abs(el.scrollTop - before) >= 1;
    if (!moved) el.scrollTop = goal;
    this.own = { el, pos: el.scrollTop };
    if (el === this.panes.preview) this.seenTop = el.scrollTop;
    else this.seenLine = this.panes.editorTopLine();
    if (this.ownTimer !== null) clearTimeout(this.ownTimer);
    this.ownTimer = setTimeout(() => {
      this.own = null;
      this.ownTimer = null;
    }, OWN_SCROLL_MS);
    if (moved && Math.abs(goal - el.scrollTop) >= 1) this.request();
  }

  /** Cancels the pending frame and timer, forgets the state and removes both listeners. */
  destroy(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    if (this.ownTimer !== null) clearTimeout(this.ownTimer);
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    this.frame = null;
    this.ownTimer = null;
    this.holdTimer = null;
    this.held = false;
    this.leading = null;
    this.own = null;
    this.seenLine = NaN;
    this.seenTop = NaN;
    this.guardUntil = 0;
    this.panes.editorScroller.removeEventListener('scroll', this.onEditor);
    this.panes.preview.removeEventListener('scroll', this.onPreview);
  }
}
