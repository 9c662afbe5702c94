// The split preview's article, patched block by block: blocks whose HTML did not change stay
// in the page (only their line attributes move), the changed ones are replaced, and the blocks
// of a large document not rendered yet wait behind spacers sized from what is known of the
// height of a character, until the view comes near them. A very large block (a list of
// thousands of items, a table of thousands of rows) goes in with its first elements only; the
// rest of its own nodes is held (`HeldNodes`) and goes back a budget at a time, as the reading
// view's fill puts it back, so that no one frame lays out the whole block.
import { sanitizeHtml } from '$lib/render';
import { parseHtml } from '$lib/reading/articleParts';
import { HeldNodes } from '$lib/reading/heldNodes';
import { absoluteHtml, blocksNear, NEAR_CHARS, type IndexedBlock, type PreviewPatch, type RelativeBlock } from './previewBlocks';

/** Shifts the line attributes of a block that moved by `delta` lines. */
function shiftLines(nodes: ChildNode[], delta: number): void {
  const shift = (el: Element) => {
    for (const name of ['data-src-start', 'data-src-end']) {
      const value = el.getAttribute(name);
      if (value !== null) el.setAttribute(name, String(Number(value) + delta));
    }
  };
  for (const node of nodes) {
    if (node.nodeType !== 1) continue;
    const el = node as Element;
    shift(el);
    for (const inner of el.querySelectorAll('[data-src-start]')) shift(inner);
  }
}

/** Nodes of the preview searched as one container (the preview's steps run on what a patch inserted). */
export interface PreviewNodes {
  querySelectorAll(selector: string): HTMLElement[];
}

export function previewNodes(nodes: readonly ChildNode[]): PreviewNodes {
  return {
    querySelectorAll(selector) {
      const found: HTMLElement[] = [];
      for (const node of nodes) {
        if (node.nodeType !== 1) continue;
        const el = node as HTMLElement;
        if (el.matches(selector)) found.push(el);
        found.push(...el.querySelectorAll<HTMLElement>(selector));
      }
      return found;
    },
  };
}

/** The class of the spacer standing in for a run of blocks not rendered yet. */
export const HELD_CLASS = 'held-gap';
/** The spacer's attribute naming the first source line (0-based) of the blocks it stands in for. */
export const HELD_LINE_ATTR = 'data-held-line';
/** Pixels per character of source, until blocks rendered in the preview tell. */
const DEFAULT_PX_PER_CHAR = 0.8;

interface ShownBlock extends RelativeBlock {
  nodes: ChildNode[];
  /** The spacer of the run of unrendered blocks this one starts. */
  gap: HTMLElement | null;
}

/**
 * A run of unrendered blocks (`from` to `to`, inclusive, with rendered blocks that show
 * nothing among them) and its spacer.
 */
interface HeldRun {
  from: number;
  to: number;
  chars: number;
  gap: HTMLElement;
}

/** The preview article, patched block by block. Blocks not rendered yet wait behind spacers. */
export class BlockPatcher {
  private shown: ShownBlock[] | null = null;
  private sanitize = false;
  private runs: HeldRun[] = [];
  /** The tails of very large blocks put in, not yet back in them. */
  private readonly tails = new HeldNodes();

  constructor(private readonly article: HTMLElement) {}

  /**
   * Shows a whole rendering (the small-document path); block bookkeeping starts again. Returns
   * the nodes it put in, held tails included.
   */
  showWhole(html: string): ChildNode[] {
    this.tails.clear();
    const content = parseHtml(html);
    const nodes = this.withTails(Array.from(content.childNodes));
    this.article.replaceChildren(content);
    this.shown = null;
    this.runs = [];
    return nodes;
  }

  /** Whether tails of very large blocks wait to go back in. */
  get tailsHeld(): boolean {
    return this.tails.pending;
  }

  /** Puts about `budget` elements of the held tails back; answers how many went in. */
  putTailsBack(budget: number): number {
    return this.tails.putBack(budget);
  }

  /** Puts every held tail back at once (before the blocks change, or when the whole is wanted). */
  allTailsBack(): void {
    this.tails.putBack(Infinity);
  }

  /**
   * Holds the tails of the very large ones of `nodes` (blocks about to go in); answers them
   * with the nodes held, for the steps that run on what went in.
   */
  private withTails(nodes: ChildNode[]): ChildNode[] {
    const held = this.tails.cutEach(nodes);
    return held.length > 0 ? [...nodes, ...held] : nodes;
  }

  /** Whether blocks are shown that a patch can start from. */
  get patchable(): boolean {
    return this.shown !== null;
  }

  /** Whether blocks wait unrendered behind spacers. */
  get holding(): boolean {
    return this.runs.length > 0;
  }

  private nodesOf(block: { rel: string; start: number; author: boolean }): ChildNode[] {
    const template = this.article.ownerDocument.createElement('template');
    const html = absoluteHtml(block);
    // Only a block holding the document's own HTML needs the sanitiser: the rest is the
    // renderer's markup of escaped text.
    template.innerHTML = this.sanitize && block.author ? sanitizeHtml(html) : html;
    return Array.from(template.content.childNodes);
  }

  /**
   * Applies a patch to the blocks shown (one without head or tail replaces them all).
   * Returns the nodes that were inserted.
   */
  apply(patch: PreviewPatch): ChildNode[] {
    const { head, tail } = patch;
    const prev = this.shown ?? [];
    if (head + tail > prev.length) throw new Error('the preview patch does not fit the blocks shown');
    this.sanitize = patch.sanitize;
    // Tails still held go back first: the blocks that hold them may stay, and the places of
    // the blocks around them are taken from the article.
    if (head + tail === 0) this.tails.clear();
    else this.allTailsBack();
    const added = patch.blocks.map((block): ShownBlock => {
      const nodes = block.rel === null ? [] : this.nodesOf({ ...block, rel: block.rel });
      return { ...block, nodes, gap: null };
    });
    const inserted = this.withTails(added.flatMap((b) => b.nodes));
    const fragment = this.article.ownerDocument.createDocumentFragment();
    for (const block of added) fragment.append(...block.nodes);
    if (head + tail === 0) {
      this.article.replaceChildren(fragment);
      this.shown = added;
      this.runs = [];
      this.respace();
      return inserted;
    }
    const removed = prev.slice(head, prev.length - tail);
    const kept = prev.slice(prev.length - tail);
    for (const block of removed) {
      for (const node of block.nodes) node.remove();
      block.gap?.remove();
    }
    const anchor = kept.find((b) => b.nodes.length > 0)?.nodes[0] ?? null;
    this.article.insertBefore(fragment, anchor);
    kept.forEach((block, i) => {
      const start = patch.tailStarts[i];
      if (start !== block.start) shiftLines(block.nodes, start - block.start);
      block.start = start;
    });
    this.shown = [...prev.slice(0, head), ...added, ...kept];
    this.respace();
    return inserted;
  }

  /**
   * Puts in blocks rendered on request, each in its place; returns the nodes inserted. A block
   * shown already (or no longer there) is passed over.
   */
  fill(rendered: readonly IndexedBlock[]): ChildNode[] {
    const shown = this.shown;
    if (!shown) return [];
    this.allTailsBack();
    const inserted: ChildNode[] = [];
    for (const { index, rel, author } of [...rendered].sort((a, b) => a.index - b.index)) {
      const block = shown[index];
      if (!block || block.rel !== null) continue;
      Object.assign(block, { rel, author });
      block.nodes = this.nodesOf({ rel, start: block.start, author });
      // The spacer of the run it started passes to the block after it.
      const next = shown[index + 1];
      if (block.gap && next && next.rel === null && !next.gap) next.gap = block.gap;
      else block.gap?.remove();
      block.gap = null;
      let before: ChildNode | null = null;
      for (let j = index + 1; j < shown.length && !before; j++) before = shown[j].gap ?? shown[j].nodes[0] ?? null;
      inserted.push(...this.withTails(block.nodes));
      const fragment = this.article.ownerDocument.createDocumentFragment();
      fragment.append(...block.nodes);
      this.article.insertBefore(fragment, before);
    }
    if (inserted.length > 0) this.respace();
    return inserted;
  }

  /**
   * Gives each run of unrendered blocks one spacer, just before the next block shown, sized
   * from the height per character of the blocks shown.
   */
  private respace(): void {
    const shown = this.shown ?? [];
    const rate = this.pxPerChar();
    const runs: HeldRun[] = [];
    let run: ShownBlock[] = [];
    let from = 0;
    let to = 0;
    const close = (before: ChildNode | null) => {
      if (run.length === 0) return;
      const owner = run.find((b) => b.gap) ?? run[0];
      const gap = owner.gap ?? this.newGap();
      for (const b of run) if (b.gap && b.gap !== gap) b.gap.remove();
      for (const b of run) b.gap = null;
      run[0].gap = gap;
      const chars = run.reduce((sum, b) => sum + b.chars, 0);
      const height = `${Math.round(chars * rate)}px`;
      if (gap.style.height !== height) gap.style.height = height;
      gap.setAttribute(HELD_LINE_ATTR, String(run[0].start));
      if (gap.parentNode !== this.article || gap.nextSibling !== before) this.article.insertBefore(gap, before);
      runs.push({ from, to, chars, gap });
      run = [];
    };
    shown.forEach((block, i) => {
      if (block.rel === null) {
        if (run.length === 0) from = i;
        to = i;
        run.push(block);
        return;
      }
      if (block.gap) {
        block.gap.remove();
        block.gap = null;
      }
      if (block.nodes.length > 0) close(block.nodes[0]);
    });
    close(null);
    this.runs = runs;
  }

  private newGap(): HTMLElement {
    const gap = this.article.ownerDocument.createElement('div');
    gap.className = HELD_CLASS;
    gap.setAttribute('aria-hidden', 'true');
    gap.style.cssText = 'margin:0;padding:0;border:0';
    return gap;
  }

  /** The height per character of source of the blocks shown (the spacers left out). */
  private pxPerChar(): number {
    let chars = 0;
    for (const block of this.shown ?? []) if (block.rel !== null) chars += block.chars;
    let height = this.article.getBoundingClientRect().height;
    for (const run of this.runs) if (run.gap.isConnected) height -= run.gap.getBoundingClientRect().height;
    return chars > 0 && height > 0 ? height / chars : DEFAULT_PX_PER_CHAR;
  }

  /** The unrendered blocks within `reach` characters of source of the block holding `line` (0-based). */
  heldNearLine(line: number, reach = NEAR_CHARS): number[] {
    const shown = this.shown;
    if (!shown || this.runs.length === 0) return [];
    const { from, to } = blocksNear(shown.length, (i) => shown[i].start, (i) => shown[i].chars, line, reach);
    const held: number[] = [];
    for (let i = from; i <= to; i++) if (shown[i].rel === null) held.push(i);
    return held;
  }

  /**
   * The unrendered blocks whose spacers stand between `top` and `bottom` (viewport
   * coordinates), at most `reach` characters of source from each spacer's part in that band,
   * and the first block standing at `view` (the top of the visible area) when a spacer does.
   */
  heldBetween(top: number, bottom: number, view: number, reach = NEAR_CHARS): { indexes: number[]; atView: number | null } {
    const shown = this.shown;
    const indexes: number[] = [];
    let atView: number | null = null;
    if (!shown) return { indexes, atView };
    for (const run of this.runs) {
      const box = run.gap.getBoundingClientRect();
      if (box.bottom < top || box.top > bottom || box.height <= 0) continue;
      // The characters of the run the band covers: from its near edge when the band reaches
      // over an edge of the spacer, else around the view inside it.
      const charAt = (y: number) => ((Math.min(Math.max(y, box.top), box.bottom) - box.top) / box.height) * run.chars;
      let lo = charAt(top);
      let hi = charAt(bottom);
      if (hi - lo > 2 * reach) {
        if (box.top >= top) hi = lo + 2 * reach;
        else if (box.bottom <= bottom) lo = hi - 2 * reach;
        else {
          const mid = charAt(view);
          lo = Math.max(0, mid - reach);
          hi = mid + reach;
        }
      }
      const viewAt = view >= box.top && view < box.bottom ? charAt(view) : null;
      let at = 0;
      for (let i = run.from; i <= run.to; i++) {
        if (shown[i].rel !== null) continue;
        const end = at + shown[i].chars;
        if (end > lo && at <= hi) indexes.push(i);
        if (viewAt !== null && atView === null && end > viewAt) atView = i;
        at = end;
        if (at > hi && (viewAt === null || atView !== null)) break;
      }
    }
    return { indexes, atView };
  }

  /** Every block not rendered yet. */
  heldBlocks(): number[] {
    const held: number[] = [];
    for (const run of this.runs) for (let i = run.from; i <= run.to; i++) if (this.shown![i].rel === null) held.push(i);
    return held;
  }

  /** The first node of block `index`, once it is shown. */
  firstNodeOf(index: number): ChildNode | null {
    return this.shown?.[index]?.nodes.find((node) => node.nodeType === 1) ?? null;
  }
}
