// The rendered text of an article as one string, with a map from its offsets back to the text
// nodes, so that finding runs one pass of the pattern over the whole text instead of one per
// node. Walking a large article's text nodes costs far more than the pass, so the map is built
// once per version of the article: `TextMapCache` keeps it until the article changes.
import { LruCache, stringBytes } from '$lib/render/lru';
import { listMatches } from './engine';

export interface TextIndex {
  /** Where each searched, non-empty text node's text starts and ends in `text`. */
  starts: number[];
  ends: number[];
  /** The whole text (`textContent`): the text that is not searched lies between nodes. */
  text: string;
}

export interface TextMap extends TextIndex {
  /** The article's searched, non-empty text nodes in document order. */
  nodes: Text[];
}

/** A match inside one text node of a map: the node's index and the offsets in its text. */
export interface TextHit {
  node: number;
  start: number;
  end: number;
}

/**
 * The map of `container`'s text, leaving out the text inside elements matching `skipped` (whose
 * text is not searched). The engine joins the text; the walk reads each node's length only and
 * jumps over each skipped element instead of testing every node's ancestors.
 */
export function buildTextMap(container: Node, skipped: string): TextMap {
  return drain(buildTextMapSteps(container, skipped));
}

/** The text nodes (and skipped elements) walked between two steps of `buildTextMapSteps`. */
export const MAP_STEP_NODES = 4096;

/**
 * `buildTextMap` step by step, a step after about `MAP_STEP_NODES` nodes (the text of a very
 * large article that is all in has a million of them): the caller may let the page paint and
 * take keys between steps, as long as the article does not change meanwhile.
 */
export function* buildTextMapSteps(container: Node, skipped: string): Generator<void, TextMap> {
  const doc = container.ownerDocument ?? (container as Document);
  let walked = 0;
  // The outermost skipped elements in document order: the first text node in each, the last node
  // in it (after which the walk goes on) and the length of its text.
  const jumps: { first: Node; last: Node; length: number }[] = [];
  let outer: Element | null = null;
  for (const element of (container as ParentNode).querySelectorAll(skipped)) {
    if (outer?.contains(element)) continue;
    outer = element;
    const first = doc.createTreeWalker(element, NodeFilter.SHOW_TEXT).nextNode();
    let last: Node = element;
    while (last.lastChild) last = last.lastChild;
    if (first) jumps.push({ first, last, length: element.textContent!.length });
    if (++walked % MAP_STEP_NODES === 0) yield;
  }
  const walker = doc.createTreeWalker(container, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  const starts: number[] = [];
  const ends: number[] = [];
  let offset = 0;
  let jump = 0;
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    if (++walked % MAP_STEP_NODES === 0) yield;
    if (jump < jumps.length && node === jumps[jump].first) {
      walker.currentNode = jumps[jump].last;
      offset += jumps[jump++].length;
      continue;
    }
    const length = node.length;
    if (length === 0) continue;
    nodes.push(node);
    starts.push(offset);
    offset += length;
    ends.push(offset);
  }
  return { nodes, starts, ends, text: container.textContent ?? '' };
}

/**
 * Every non-empty match of `regex` (global) inside a single text node of the map, in document
 * order. The pattern runs from each node's start and a match never spans two nodes.
 *
 * A `literal` pattern (escaped text, with or without letter case) runs once over the whole text:
 * its matches all have the query's length, so a match crossing a node's end means the node has
 * no further match, and the search goes on at the next node's start; that gives exactly the
 * matches of a pass per node. Any other expression can behave differently at a
 * node's edges (anchors, word boundaries, look-arounds, greedy repeats), so it runs per node.
 */
export function findInMap(map: TextIndex, regex: RegExp, literal: boolean): TextHit[] {
  return drain(findInMapSteps(map, regex, literal));
}

/** Runs steps to their end; their value. */
export function drain<T>(steps: Generator<void, T>): T {
  let next = steps.next();
  while (!next.done) next = steps.next();
  return next.value;
}

/** The characters (or nodes, for an expression run per node) searched between two steps. */
export const FIND_STEP_CHARS = 65_536;

/**
 * The matches of `findInMap` found step by step, a step after about `FIND_STEP_CHARS` of the
 * text, so that a caller can stop between steps (the text of a very large article takes the
 * pass tens of milliseconds); the generator's value is every match.
 */
export function* findInMapSteps(map: TextIndex, regex: RegExp, literal: boolean): Generator<void, TextHit[]> {
  const hits: TextHit[] = [];
  if (!regex.global) return hits;
  const { text, starts, ends } = map;
  if (!literal) {
    let chars = 0;
    for (let i = 0; i < starts.length; i++) {
      for (const m of listMatches(text.slice(starts[i], ends[i]), regex)) if (m.end > m.start) hits.push({ node: i, start: m.start, end: m.end });
      chars += ends[i] - starts[i];
      if (chars >= FIND_STEP_CHARS) {
        chars = 0;
        yield;
      }
    }
    return hits;
  }
  let node = 0;
  let stepEnd = FIND_STEP_CHARS;
  regex.lastIndex = 0;
  for (let m = regex.exec(text); m !== null && starts.length > 0; m = regex.exec(text)) {
    const start = m.index;
    const end = start + m[0].length;
    if (start >= stepEnd) {
      // The pass goes on where it stood after the step (the caller's other searches share the pattern).
      const at = regex.lastIndex;
      yield;
      regex.lastIndex = at;
      stepEnd = start + FIND_STEP_CHARS;
    }
    if (end === start) {
      regex.lastIndex = start + 1;
      continue;
    }
    while (node + 1 < starts.length && starts[node + 1] <= start) node++;
    if (start >= starts[node] && end <= ends[node]) {
      hits.push({ node, start: start - starts[node], end: end - starts[node] });
      continue;
    }
    // Before the first node, in text that is not searched, or crossing the node's end: the
    // search goes on at the next node's start.
    const next = start < starts[node] ? node : node + 1;
    if (next === starts.length) break;
    regex.lastIndex = starts[next];
  }
  regex.lastIndex = 0;
  return hits;
}

/**
 * Whether a change to the article can change its map: text changed or nodes added or removed,
 * except inside elements whose text is not searched, or when every node added or removed is such
 * an element (a formula typeset near the screen replaces its stand-in) or a comment.
 */
export function changesText(record: MutationRecord, skipped: string): boolean {
  const target = record.target.nodeType === 1 ? (record.target as Element) : record.target.parentElement;
  if (target?.closest(skipped)) return false;
  if (record.type !== 'childList') return record.type === 'characterData';
  const unsearched = (node: Node) => node.nodeType === 8 || (node.nodeType === 1 && (node as Element).matches(skipped));
  for (const node of record.addedNodes) if (!unsearched(node)) return true;
  for (const node of record.removedNodes) if (!unsearched(node)) return true;
  return false;
}

/**
 * The map of one article, kept until the article's text changes (its batches arriving, in-place
 * editing, annotation marks, a re-render) or another article is asked for.
 */
export class TextMapCache {
  private container: Node | null = null;
  private map: TextMap | null = null;
  private observer: MutationObserver | null = null;

  constructor(private readonly skipped: string) {}

  /** The map being built step by step, while its steps have not ended. */
  private building: { container: Node; steps: Generator<void, TextMap> } | null = null;

  get(container: Node): TextMap {
    // A map being built in steps for the same article is finished, not begun again.
    const building = this.building;
    if (building?.container === container) {
      const map = drain(building.steps);
      if (map) return map;
    }
    return drain(this.getInSteps(container));
  }

  /**
   * `get` step by step (see `buildTextMapSteps`). A change to the article between steps starts
   * the map again; the map kept is always that of the article as it is when the steps end.
   */
  getInSteps(container: Node): Generator<void, TextMap> {
    const steps = this.stepsFor(container);
    this.building = { container, steps };
    return steps;
  }

  private *stepsFor(container: Node): Generator<void, TextMap> {
    try {
      return yield* this.build(container);
    } finally {
      if (this.building?.container === container) this.building = null;
    }
  }

  private *build(container: Node): Generator<void, TextMap> {
    if (this.map && this.container === container && this.holds(this.map)) return this.map;
    this.forget();
    const options = { childList: true, characterData: true, subtree: true };
    for (;;) {
      // Watches the article while the steps run; its records are read once they end.
      const building = new MutationObserver(() => {});
      building.observe(container, options);
      let map: TextMap;
      let changes: MutationRecord[];
      try {
        map = yield* buildTextMapSteps(container, this.skipped);
        changes = building.takeRecords();
      } finally {
        building.disconnect();
      }
      if (this.changed(changes)) {
        yield;
        continue;
      }
      const observer = new MutationObserver((records) => {
        if (this.changed(records)) this.forget();
      });
      observer.observe(container, options);
      this.forget();
      this.container = container;
      this.map = map;
      this.observer = observer;
      return map;
    }
  }

  /** Whether `map` is still the map of its article as it is now (changes not yet reported included). */
  holds(map: TextMap): boolean {
    if (map !== this.map) return false;
    if (!this.changed(this.observer!.takeRecords())) return true;
    this.forget();
    return false;
  }

  /** Forgets the map (and stops watching its article), and a map being built. */
  drop(): void {
    this.building = null;
    this.forget();
  }

  private forget(): void {
    this.observer?.disconnect();
    this.observer = null;
    this.map = null;
    this.container = null;
  }

  private changed(records: MutationRecord[]): boolean {
    return records.some((record) => changesText(record, this.skipped));
  }
}

/** A match in HTML an article holds back: the part's index among the held parts, then as `TextHit`. */
export interface HeldHit extends TextHit {
  part: number;
}

/**
 * The bytes the indexes of held parts may take, their HTML keys included: a very large
 * article's held parts (about 35 MB by this measure for 1 MB of code- and maths-heavy Markdown)
 * fit, so finding in one never parses a part twice, while those of articles searched before
 * go, least recently used first.
 */
export const HELD_INDEX_BYTES = 48 * 1024 * 1024;

/** What an index weighs: its text and its two lists of offsets (eight bytes a number). */
function indexBytes(index: TextIndex): number {
  return stringBytes(index.text) + (index.starts.length + index.ends.length) * 8;
}

/** The indexes of a list of held parts joined into one, and where each part's nodes start in it. */
interface JoinedIndex extends TextIndex {
  firstNode: number[];
}

/**
 * The text indexes of HTML that is not in the page yet (the parts a very large article holds
 * back), kept per HTML text. Each part is parsed inertly (a template: nothing loads or runs),
 * readied the way it is when it goes in (`prepare`), mapped by the rules of `buildTextMap`,
 * and its nodes dropped. A part parsed alone gives the nodes it gets in the article, as parts
 * are whole top-level blocks, so its matches are those it will have once it is in.
 *
 * Finding runs one pass over the parts' texts joined (kept until the list of parts changes):
 * a pass per part cost twice as much, in calls and in the objects made per match. Nodes never
 * span two parts, and no match spans two nodes, so the joined pass finds what the passes per
 * part find.
 */
export class HeldTextIndexes {
  private readonly indexes: LruCache<TextIndex>;
  private joined: { parts: readonly string[]; index: JoinedIndex } | null = null;
  /**
   * The last search: its parts, its pattern and its matches. Parts only leave the list as they
   * go into the article (a match in one becomes the current one, the reader scrolls near it), so
   * the same pattern over what is left reads its matches from here: searching again would parse
   * every held part once more whenever their indexes outweigh the bound (at 5 MB, seconds).
   */
  private lastFound: { parts: readonly string[]; key: string; hits: HeldHit[] } | null = null;

  constructor(
    private readonly skipped: string,
    private readonly prepare?: (content: DocumentFragment) => void,
    maxBytes = HELD_INDEX_BYTES,
  ) {
    this.indexes = new LruCache<TextIndex>(maxBytes, indexBytes);
  }

  get(html: string): TextIndex {
    let index = this.indexes.get(html);
    if (index) return index;
    const template = document.createElement('template');
    template.innerHTML = html;
    this.prepare?.(template.content);
    const { starts, ends, text } = buildTextMap(template.content, this.skipped);
    index = { starts, ends, text };
    this.indexes.set(html, index);
    return index;
  }

  /** The joined index of `parts` (built again only when the list differs from the last one). */
  join(parts: readonly string[]): JoinedIndex {
    const last = this.joined;
    if (last && last.parts.length === parts.length && last.parts.every((html, i) => html === parts[i])) return last.index;
    const starts: number[] = [];
    const ends: number[] = [];
    const firstNode: number[] = [];
    const texts: string[] = [];
    let offset = 0;
    for (const html of parts) {
      const index = this.get(html);
      firstNode.push(starts.length);
      for (let i = 0; i < index.starts.length; i++) {
        starts.push(offset + index.starts[i]);
        ends.push(offset + index.ends[i]);
      }
      texts.push(index.text);
      offset += index.text.length;
    }
    const index = { starts, ends, firstNode, text: texts.join('') };
    this.joined = { parts: parts.slice(), index };
    return index;
  }

  /** Builds the joined index of `parts` step by step: a part's index per step, then the join. */
  *joinInSteps(parts: readonly string[]): Generator<void, JoinedIndex> {
    for (const html of parts) {
      this.get(html);
      yield;
    }
    return this.join(parts);
  }

  /** Every match in the held `parts`, in document order, as `findInMap` finds it in each part. */
  find(parts: readonly string[], regex: RegExp, literal: boolean): HeldHit[] {
    const kept = this.keptHits(parts, searchKey(regex, literal));
    if (kept) return kept;
    this.join(parts);
    return drain(this.findInSteps(parts, regex, literal));
  }

  /**
   * The matches of the last search with the same pattern when `parts` is what is left of its
   * list (parts gone from it, the others in order), numbered by their place in `parts`; null
   * otherwise. Equal parts have equal matches, so which of two equal parts went does not matter.
   */
  private keptHits(parts: readonly string[], key: string): HeldHit[] | null {
    const last = this.lastFound;
    if (!last || last.key !== key || parts.length > last.parts.length) return null;
    const placeOf = new Int32Array(last.parts.length).fill(-1);
    let next = 0;
    for (let i = 0; i < last.parts.length && next < parts.length; i++) if (last.parts[i] === parts[next]) placeOf[i] = next++;
    if (next < parts.length) return null;
    const hits: HeldHit[] = [];
    for (const hit of last.hits) {
      const part = placeOf[hit.part];
      if (part >= 0) hits.push(part === hit.part ? hit : { ...hit, part });
    }
    this.lastFound = { parts: parts.slice(), key, hits };
    return hits;
  }

  /**
   * The matches of `find` found step by step, so that a caller can stop between steps; the
   * generator's value is every match. The joined index, when it is that of `parts`, is
   * searched a slice of its text per step; else each step searches the next part's index on
   * its own (parsing it when not kept). The same pattern over what is left of the last search's
   * list takes no step (see `lastFound`).
   */
  *findInSteps(parts: readonly string[], regex: RegExp, literal: boolean): Generator<void, HeldHit[]> {
    const key = searchKey(regex, literal);
    const kept = this.keptHits(parts, key);
    if (kept) return kept;
    const hits = yield* this.search(parts, regex, literal);
    this.lastFound = { parts: parts.slice(), key, hits };
    return hits;
  }

  private *search(parts: readonly string[], regex: RegExp, literal: boolean): Generator<void, HeldHit[]> {
    const last = this.joined;
    if (last && last.parts.length === parts.length && last.parts.every((html, i) => html === parts[i])) {
      const { firstNode } = last.index;
      const found = yield* findInMapSteps(last.index, regex, literal);
      const hits: HeldHit[] = [];
      let part = 0;
      for (const { node, start, end } of found) {
        while (part + 1 < firstNode.length && firstNode[part + 1] <= node) part++;
        hits.push({ part, node: node - firstNode[part], start, end });
      }
      return hits;
    }
    const hits: HeldHit[] = [];
    for (let part = 0; part < parts.length; part++) {
      for (const hit of findInMap(this.get(parts[part]), regex, literal)) hits.push({ part, ...hit });
      yield;
    }
    return hits;
  }

  clear(): void {
    this.indexes.clear();
    this.joined = null;
    this.lastFound = null;
  }
}

/** What makes two searches the same: the pattern, its flags, and whether it is taken literally. */
function searchKey(regex: RegExp, literal: boolean): string {
  return `${literal ? 'l' : 'r'}/${regex.flags}/${regex.source}`;
}

/**
 * The shown and held matches merged into document order, given the node standing in for each
 * held part (null for one after everything shown): an index into `hits`, or -1 - an index into
 * `heldHits`. `hits` are in document order over `nodes`, `heldHits` in the order of their parts.
 */
export function matchOrder(hits: readonly TextHit[], nodes: readonly Node[], heldHits: readonly HeldHit[], places: readonly (Node | null)[]): number[] {
  // For each place, how many shown matches come before it (found by halving; cached per place).
  const before = new Map<Node | null, number>([[null, hits.length]]);
  const shownBefore = (place: Node | null) => {
    let count = before.get(place);
    if (count !== undefined) return count;
    let lo = 0;
    let hi = hits.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (place!.compareDocumentPosition(nodes[hits[mid].node]) & Node.DOCUMENT_POSITION_FOLLOWING) hi = mid;
      else lo = mid + 1;
    }
    before.set(place, (count = lo));
    return count;
  };
  const order: number[] = [];
  let i = 0;
  for (let h = 0; h < heldHits.length; h++) {
    const at = shownBefore(places[heldHits[h].part] ?? null);
    while (i < at) order.push(i++);
    order.push(-1 - h);
  }
  while (i < hits.length) order.push(i++);
  return order;
}
