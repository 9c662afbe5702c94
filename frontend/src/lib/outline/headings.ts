// The outline of a rendered article: heading ids, the heading tree, the rows the outline
// panel shows, and the heading under the top of the reading area.

/** The part of a heading element the outline reads and writes. */
export interface HeadingElement {
  readonly tagName: string;
  readonly textContent: string | null;
  id: string;
  getBoundingClientRect?(): { top: number; width?: number; height?: number };
  readonly offsetTop?: number;
  /** False once the element has left the page (its article emptied for a new rendering). */
  readonly isConnected?: boolean;
}

export interface HeadingEntry {
  id: string;
  level: number;
  text: string;
  element: HeadingElement | null;
}

export interface OutlineNode {
  id: string;
  level: number;
  text: string;
  children: OutlineNode[];
}

export interface FlatOutlineEntry {
  id: string;
  level: number;
  text: string;
  depth: number;
  children: OutlineNode[];
  parent: FlatOutlineEntry | null;
}

/** Level filters of the outline: all levels, levels 1 to 3, levels 1 and 2. */
export type OutlineLevelFilter = 0 | 2 | 3;

/** A heading counts as reached once its top is this many pixels below the top of the view or less. */
export const ACTIVE_HEADING_OFFSET = 80;

const HEADING_SELECTOR = 'h1, h2, h3, h4, h5, h6';

interface HeadingContainer {
  querySelectorAll(selector: string): ArrayLike<HeadingElement>;
}

function hasQueries(value: unknown): value is HeadingContainer {
  return typeof (value as HeadingContainer | null)?.querySelectorAll === 'function';
}

/**
 * Collects the headings of a container in document order and gives each one an id:
 * its own id when it has one, else "heading-" and its index among the non-empty headings;
 * an id already taken in this pass gets "-" and the index appended. Empty headings are
 * skipped and do not advance the index.
 */
export function extractHeadings(container: unknown): HeadingEntry[] {
  if (!hasQueries(container)) return [];
  const found = container.querySelectorAll(HEADING_SELECTOR);
  const used = new Set<string>();
  const entries: HeadingEntry[] = [];
  let index = 0;
  for (let k = 0; k < found.length; k++) {
    const element = found[k];
    const text = (element.textContent ?? '').trim();
    if (!text) continue;
    let id = element.id || `heading-${index}`;
    if (used.has(id)) id = `${id}-${index}`;
    if (element.id !== id) element.id = id;
    used.add(id);
    entries.push({ id, level: Number(element.tagName.charAt(1)) || 1, text, element });
    index++;
  }
  return entries;
}

/** Nests the headings: each heading becomes a child of the nearest earlier, shallower heading. */
export function buildOutlineTree(headings: readonly Pick<HeadingEntry, 'id' | 'level' | 'text'>[]): OutlineNode[] {
  const root: OutlineNode = { id: '', level: 0, text: '', children: [] };
  const stack: OutlineNode[] = [root];
  for (const heading of headings) {
    const node: OutlineNode = { id: heading.id, level: heading.level, text: heading.text, children: [] };
    while (stack.length > 1 && stack[stack.length - 1].level >= heading.level) stack.pop();
    stack[stack.length - 1].children.push(node);
    stack.push(node);
  }
  return root.children;
}

/** The tree as a list in document order (depth first), each entry knowing its parent entry. */
export function flattenOutline(roots: readonly OutlineNode[]): FlatOutlineEntry[] {
  const flat: FlatOutlineEntry[] = [];
  const walk = (nodes: readonly OutlineNode[], depth: number, parent: FlatOutlineEntry | null) => {
    for (const node of nodes) {
      const entry: FlatOutlineEntry = {
        id: node.id,
        level: node.level,
        text: node.text,
        depth,
        children: node.children,
        parent,
      };
      flat.push(entry);
      walk(node.children, depth + 1, entry);
    }
  };
  walk(roots, 0, null);
  return flat;
}

/**
 * The rows the outline shows: entries deeper than the level filter are dropped, and so is
 * every entry below a collapsed one (the collapsed entry itself stays).
 */
export function visibleOutline(
  flat: readonly FlatOutlineEntry[],
  collapsed: ReadonlySet<string>,
  levelFilter: number = 0,
): readonly FlatOutlineEntry[] {
  // Nothing left out: the list itself, so that what is kept for it (the rows' index) stays
  // valid from one tab switch to the next.
  let rows = levelFilter > 0 ? flat.filter((e) => e.level <= levelFilter) : flat;
  if (collapsed.size > 0) {
    rows = rows.filter((entry) => {
      for (let up = entry.parent; up; up = up.parent) if (collapsed.has(up.id)) return false;
      return true;
    });
  }
  return rows;
}

/** The ids of every entry that has children ("collapse all"). */
export function collapsibleIds(flat: readonly FlatOutlineEntry[]): Set<string> {
  return new Set(flat.filter((e) => e.children.length > 0).map((e) => e.id));
}

/** The tree as a Markdown list: two blanks per depth level, "- " and the heading text. */
export function outlineAsMarkdown(roots: readonly OutlineNode[]): string {
  return flattenOutline(roots)
    .map((e) => `${'  '.repeat(e.depth)}- ${e.text}`)
    .join('\n');
}

/** A Markdown link to a heading of the document. */
export function headingLink(text: string, id: string): string {
  return `[${text}](#${id})`;
}

/** Whether a heading's element is in the page: not held back, and not left behind by an article emptied since. */
function inPage(element: HeadingElement | null): element is HeadingElement {
  return !!element && element.isConnected !== false;
}

/**
 * Where a heading's element lies in the scrolled area, or null when it takes no place there (no
 * element: held back, not in the page; or no box: inside a closed disclosure).
 */
function headingPosition(element: HeadingElement | null, scrollTop: number, areaTop: number): number | null {
  if (!inPage(element)) return null;
  if (typeof element.getBoundingClientRect === 'function') {
    const box = element.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) return null;
    return box.top - areaTop + scrollTop;
  }
  return (element.offsetTop ?? 0) - areaTop;
}

/**
 * The heading being read: the last heading whose top lies at most 80 pixels below the top
 * of the visible area, or the first heading while none has reached that line. Headings that
 * take no place in the area count as reached; those without an element (held back) come last
 * and are never the answer.
 *
 * Placed headings lie in document order, so the first one below the line is found by a binary
 * search: a scroll reads the position of a few headings, not of every heading above the view.
 */
export function findActiveHeading(
  headings: readonly HeadingEntry[],
  scrollTop: number,
  areaTop: number,
): string | null {
  // Headings after the last one with an element in the page (held below what is in, or
  // left behind by an article being rendered again) are never active; those without one
  // between others (held behind a spacer) are weighed below.
  let count = headings.length;
  while (count > 0 && !inPage(headings[count - 1].element)) count--;
  if (count === 0) return null;
  const line = scrollTop + ACTIVE_HEADING_OFFSET;
  // Whether heading i lies below the line; one without a place takes the answer of the nearest
  // placed heading before it (none: reached), so the answers never go back from true to false.
  const below = (i: number): boolean => {
    for (let k = i; k >= 0; k--) {
      const position = headingPosition(headings[k].element, scrollTop, areaTop);
      if (position !== null) return position > line;
    }
    return false;
  };
  let first = 0;
  for (let hi = count; first < hi; ) {
    const mid = (first + hi) >> 1;
    if (below(mid)) hi = mid;
    else first = mid + 1;
  }
  return headings[first === 0 ? 0 : first - 1].id;
}

export interface ScrollTarget {
  top: number;
  behavior: 'smooth' | 'instant';
}

/**
 * Where the reading area must scroll so that an element's top lies `offset` pixels below
 * the area's top. Long moves (beyond three screens) jump instead of animating.
 */
export function scrollTargetFor(
  scrollTop: number,
  elementTop: number,
  areaTop: number,
  viewHeight: number,
  offset = 16,
): ScrollTarget {
  const top = Math.max(0, scrollTop + (elementTop - areaTop) - offset);
  const behavior = Math.abs(top - scrollTop) > 3 * viewHeight ? 'instant' : 'smooth';
  return { top, behavior };
}

/** The heading a step of `direction` (−1 or +1) leads to from the active one, or none. */
export function stepTarget(headings: readonly HeadingEntry[], activeId: string | null, direction: -1 | 1): HeadingEntry | null {
  if (headings.length === 0) return null;
  const index = headings.findIndex((h) => h.id === activeId);
  if (index < 0) return direction > 0 ? headings[0] : headings[headings.length - 1];
  const next = Math.min(headings.length - 1, Math.max(0, index + direction));
  return headings[next];
}
