// The back-and-forward history of reading positions of one tab. Plain list operations:
// each returns new lists and never changes its inputs.

export interface NavEntry {
  scrollTop: number;
  headingId: string | null;
}

export const NAV_HISTORY_LIMIT = 50;

export interface NavLists {
  back: NavEntry[];
  forward: NavEntry[];
}

export interface NavMove extends NavLists {
  /** The position to restore, or none when the list to take from was empty. */
  target: NavEntry | null;
}

export function sameNavEntry(a: NavEntry | undefined, b: NavEntry): boolean {
  return a !== undefined && a.scrollTop === b.scrollTop && a.headingId === b.headingId;
}

function appendCapped(list: readonly NavEntry[], entry: NavEntry, limit: number): NavEntry[] {
  const next = [...list, entry];
  return next.length > limit ? next.slice(next.length - limit) : next;
}

/**
 * Records the position left by a jump. The same position as the last one recorded changes
 * nothing (the forward list stays); otherwise it is appended and the forward list emptied.
 */
export function pushNavEntry(
  back: readonly NavEntry[],
  forward: readonly NavEntry[],
  entry: NavEntry,
  limit = NAV_HISTORY_LIMIT,
): NavLists {
  if (sameNavEntry(back[back.length - 1], entry)) return { back: [...back], forward: [...forward] };
  return { back: appendCapped(back, entry, limit), forward: [] };
}

/** Steps back: the last back entry becomes the target and the current position moves forward. */
export function goBack(
  back: readonly NavEntry[],
  forward: readonly NavEntry[],
  current: NavEntry,
  limit = NAV_HISTORY_LIMIT,
): NavMove {
  if (back.length === 0) return { back: [...back], forward: [...forward], target: null };
  return {
    back: back.slice(0, -1),
    forward: appendCapped(forward, current, limit),
    target: back[back.length - 1],
  };
}

/** The mirror of `goBack`. */
export function goForward(
  back: readonly NavEntry[],
  forward: readonly NavEntry[],
  current: NavEntry,
  limit = NAV_HISTORY_LIMIT,
): NavMove {
  const mirrored = goBack(forward, back, current, limit);
  return { back: mirrored.forward, forward: mirrored.back, target: mirrored.target };
}
