// The tail of a very large insertion, held out of the article while its start goes in. The
// engine lays out what one frame adds all in that frame: a table of thousands of rows, or a
// list of thousands of items, is one top-level block (one part of a fill) and would hold the
// window for seconds however the parts are batched; and a part of short source can hold
// thousands of small blocks ("$$a" repeated makes a formula and a paragraph every three
// characters). So content with more than `BLOCK_ELEMENTS` elements goes in with its first
// `CUT_ELEMENTS` only (in document order); everything after that point (the rest of the rows
// or items, the blocks after them in the same insertion) waits as nodes already parsed, and
// goes back in order, a budget of elements per frame, to the same parents. Once all are back
// the article holds exactly the nodes it would have held.

/** A block with more elements than this goes in in pieces. */
export const BLOCK_ELEMENTS = 1024;
/** How many of its elements (in document order) go in with it. */
export const CUT_ELEMENTS = 512;

/** Nodes taken out of `parent`, to go back at its end (or before `before`). */
interface Run {
  parent: Node;
  before: Node | null;
  nodes: DocumentFragment;
}

/**
 * Counts `root`'s elements in document order (itself first when it is one) and answers the
 * first one past `budget`, or null when it has at most `budget`. Stops there: the cost is at
 * most the budget, whatever the block's size.
 */
export function elementPast(root: Node, budget: number): Element | null {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
  let count = root.nodeType === Node.ELEMENT_NODE ? 1 : 0;
  if (count > budget) return root as Element;
  for (let el = walker.nextNode(); el; el = walker.nextNode()) if (++count > budget) return el as Element;
  return null;
}

/** The elements of a piece of content to go in, and the tails held back from it, in order. */
export class HeldNodes {
  /** Held runs; the last goes back first (the deepest of a cut). */
  private runs: Run[] = [];
  /** Blocks whose lines a put-back has had laid out again from their start (`linesBudget`). */
  private relaid = new WeakSet<Element>();

  get pending(): boolean {
    return this.runs.length > 0;
  }

  clear(): void {
    this.runs.length = 0;
    this.relaid = new WeakSet();
  }

  /**
   * How many elements a put-back into `parent` may add, when `parent` lies within lines (a
   * paragraph's inline elements); null when the nodes go into blocks. Readies the lines first
   * (once per block in a put-back: `lines` keeps the answers). The first put-back into a
   * block's lines, and one of everything (`all`), has the engine lay them out again from their
   * start (`relayFromStart`), `LINE_ELEMENTS` of them; after that the nodes go in at the lines'
   * end as they are, `LINE_WORK` over the elements the lines hold already (at least
   * `LINE_FLOOR`).
   */
  private linesBudget(parent: Node, all: boolean, lines: Map<Element, number | null>): number | null {
    let block = parent.nodeType === Node.ELEMENT_NODE ? (parent as Element) : null;
    while (block && isInline(block)) block = block.parentElement;
    if (!block) return null;
    if (lines.has(block)) return lines.get(block)!;
    const start = lineStart(block);
    let budget: number | null = null;
    if (start !== null || block !== parent) {
      if (all || !this.relaid.has(block)) {
        relayFromStart(start);
        this.relaid.add(block);
        budget = LINE_ELEMENTS;
      } else budget = Math.max(LINE_FLOOR, Math.min(LINE_ELEMENTS, Math.floor(LINE_WORK / countElements(block))));
    }
    lines.set(block, budget);
    return budget;
  }

  /**
   * Readies `content` (top-level blocks about to go into `parent`, before `before`): when it
   * holds more than `BLOCK_ELEMENTS` elements (or than `keep`, a paced budget that has grown
   * past that), its first `keep` go in, and what follows them is held, whether they are one
   * block or many. Answers whether anything was held.
   */
  cutLarge(content: DocumentFragment, parent: Node, before: Node | null = null, keep = CUT_ELEMENTS): boolean {
    if (elementPast(content, Math.max(BLOCK_ELEMENTS, keep)) === null) return false;
    this.cutAt(content, elementPast(content, keep)!, parent, before);
    return true;
  }

  /**
   * Readies blocks that stay where they are (or are about to go in as they are): each with
   * more than `BLOCK_ELEMENTS` elements keeps its first `CUT_ELEMENTS`, and the rest of its
   * own nodes is held; the blocks around it are not. Answers the nodes it held (the first
   * level of each held run), for steps that run on everything that goes in.
   */
  cutEach(blocks: readonly Node[]): ChildNode[] {
    const from = this.runs.length;
    // The last first: the first block's tail is then the first to go back.
    for (let i = blocks.length - 1; i >= 0; i--) {
      const block = blocks[i];
      if (block.nodeType !== Node.ELEMENT_NODE || elementPast(block, BLOCK_ELEMENTS) === null) continue;
      this.cutAt(block, elementPast(block, CUT_ELEMENTS)!, block, null);
    }
    return this.runs.slice(from).flatMap((run) => Array.from(run.nodes.childNodes));
  }

  /**
   * Holds `at` and everything after it within `root`: for each of its ancestors up to
   * `root`, the children that follow the way down to it. `root`'s own go back to `parent`
   * (the node it is about to go into); the others to the ancestor they came from.
   */
  private cutAt(root: Node, at: Node, parent: Node, before: Node | null): void {
    // Each ancestor, and the first of its children to hold, found before anything moves.
    const cuts: [Node, Node | null][] = [];
    let from: Node | null = at;
    for (let node: Node = at; node !== root; node = node.parentNode!) {
      cuts.push([node.parentNode!, from]);
      from = node.parentNode!.nextSibling;
    }
    const held: Run[] = [];
    for (const [up, first] of cuts) {
      if (!first) continue;
      const nodes = document.createDocumentFragment();
      for (let node: Node | null = first; node; ) {
        const next: Node | null = node.nextSibling;
        nodes.appendChild(node);
        node = next;
      }
      held.push(up === root ? { parent, before, nodes } : { parent: up, before: null, nodes });
    }
    // The outermost goes back last: pushed first.
    for (let i = held.length - 1; i >= 0; i--) this.runs.push(held[i]);
  }

  /**
   * Puts held nodes back in order, about `budget` elements of them (at least one node, and a
   * node larger than the budget in pieces as `cutLarge` cuts); once they go into lines, what
   * `linesBudget` allows whatever the budget, unless it is unbounded. Answers how many
   * elements went in.
   */
  putBack(budget: number): number {
    let spent = 0;
    const lines = new Map<Element, number | null>();
    while (this.runs.length > 0 && spent < budget) {
      const run = this.runs.pop()!;
      const into = this.linesBudget(run.parent, budget === Infinity, lines);
      if (into !== null && budget !== Infinity) budget = into;
      const batch = document.createDocumentFragment();
      let node = run.nodes.firstChild;
      while (node && spent < budget) {
        const next: ChildNode | null = node.nextSibling;
        const past = elementPast(node, budget - spent);
        if (past !== null && batch.firstChild !== null) break;
        batch.append(node);
        if (past !== null) {
          // Larger than what is left of the budget on its own: it goes in up to there, its
          // rest (and the run's rest after it) stay held, its own pieces first.
          if (run.nodes.firstChild) this.runs.push(run);
          this.cutAt(batch, past, run.parent, run.before);
          run.parent.insertBefore(batch, run.before);
          return budget;
        }
        spent += countElements(node);
        node = next;
      }
      if (run.nodes.firstChild) this.runs.push(run);
      run.parent.insertBefore(batch, run.before);
    }
    return spent;
  }
}

/** How many nodes `lineStart` looks at, at most, for the start of a line box. */
const START_STEPS = 16;

/**
 * How many held elements go back into lines (a paragraph's inline elements) in a frame that has
 * them laid out again from their start (see `relayFromStart`), whatever the pace. Any change to
 * lines laid out so has the engine lay out all of them again, and the frame then takes as long
 * again after the layout (the more, the taller the view): with a paragraph of 2,700 struck
 * letters in view, a frame that appended one letter so took 32–50 ms, one that put 512
 * elements back 38–49 ms, 1,024 46–66 ms. The pace, which halves after a slow frame, would
 * only add frames of that cost; and it doubles after a quick one (a paragraph's first frame),
 * where 1,024 elements into a paragraph of 512 took a frame of 91 ms.
 */
export const LINE_ELEMENTS = 512;

/**
 * Elements a put-back may add to lines (a paragraph's inline elements) the engine has laid out
 * from their start before, times the elements those lines hold: in time, a small part of a
 * frame. The engine keeps what it laid out of a block's lines and, for each inline element or
 * text added at their end, looks through them for the place it damages, in time growing with
 * what they hold already; it then lays out again only the lines from there, and paints only
 * those. With a paragraph of 1,000 to 2,700 struck letters in view, a frame that added 50 to
 * 130 elements at its end so took 9–10 ms of the page's processor time, one that had its lines
 * laid out again from their start 30–35 ms (it lays out and paints all of them again); frames
 * that added 512 elements at the end took 1.5 times as long as those that laid the lines out
 * again, growing with the paragraph.
 */
export const LINE_WORK = 131_072;

/** The fewest elements a put-back adds to lines (`LINE_WORK`), however long they are. */
export const LINE_FLOOR = 16;

/**
 * Has the engine lay out the lines that `start` (see `lineStart`) begins again from their
 * start, ahead of nodes going into them: a put-back into lines that were only laid out as
 * they first went in. The engine looks for the place each added node damages (see
 * `LINE_WORK`); where nothing of the lines was laid out since they went in, it took 25–45 ms
 * for a paragraph of 512 inline elements on a busy machine, where laying them all out again
 * took 10 ms; and 1,024 held elements put back into a paragraph of 4,000 inline elements (a
 * long "~~a~~a…") took 135 ms of the engine's style and tree work, 5 ms once the lines were damaged from their
 * start. A node put back in its own place at the start of the lines damages them from the
 * start, and the engine then lays them out again without that search. The node is the lines'
 * first text (or an empty inline element, an image), found through inline elements only;
 * lines that begin with a block, or with anything else (null), are left as they are.
 */
function relayFromStart(start: ChildNode | null): void {
  start?.parentNode!.insertBefore(start, start.nextSibling);
}

/**
 * The first text of `block`'s lines that is not white space alone, or the empty inline
 * element (an image, a line break) before it, reached through inline elements within a few
 * steps; null when the block begins with a block of its own or with anything else.
 */
function lineStart(block: Element): ChildNode | null {
  let node = block.firstChild;
  for (let steps = 0; node && steps < START_STEPS; steps++) {
    if (node.nodeType === Node.ELEMENT_NODE) {
      if (!isInline(node as Element)) return null;
      if (!node.firstChild) return node;
      node = node.firstChild;
    } else if (node.nodeType === Node.TEXT_NODE && /\S/.test(node.nodeValue!)) return node;
    else node = node.nextSibling;
  }
  return null;
}

/**
 * Whether `element` lies within the lines around it: an inline element, or one with no box
 * of its own (also one outside the document, which has no display: its lines are not laid out,
 * and the climb to a block then ends at no block).
 */
function isInline(element: Element): boolean {
  const display = getComputedStyle(element).display;
  return display === 'inline' || display === 'contents' || display === '';
}

/** The fewest elements of a held tail put back in a frame. */
export const HELD_FLOOR = 64;

/**
 * How many held elements go back in a frame, timed: each frame that put some back is timed
 * from the put-back to the next frame (its style, layout and paint). The budget halves after
 * one that took more than a third of the frame budget (such a frame also lays out again the
 * block it adds to) and doubles after one that took less than a fifth of it. The frames of a
 * held tail follow one another for as long as it lasts, so each is kept short: about two of
 * the display's frames, where one batch of a fill may take the whole budget.
 */
export class HeldPace {
  budget = CUT_ELEMENTS;

  /** `frameBudgetMs`: the time a frame may take (the fills' 100 ms by default). */
  constructor(private readonly frameBudgetMs = 100) {}

  /** A frame that put held elements back took `ms`. */
  took(ms: number): void {
    if (ms > this.frameBudgetMs / 3) this.budget = Math.max(HELD_FLOOR, Math.floor(this.budget / 2));
    else if (ms < this.frameBudgetMs / 5) this.budget *= 2;
  }
}

function countElements(node: Node): number {
  if (node.nodeType !== Node.ELEMENT_NODE) return 0;
  return 1 + (node as Element).getElementsByTagName('*').length;
}
