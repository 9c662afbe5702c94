// The rule that decides what a changed file on disk does to its tab: reload at once once the
// file has stood still for a poll, or offer the reload in a banner.

export type ExternalAction = 'auto-reload' | 'wait-stable' | 'show-banner';

export interface StableState {
  pendingMtime: number | null;
  streak?: number;
}

/** How many polls in a row must see the same new modification time. */
export const STABLE_THRESHOLD = 2;

/** The state after a poll that read `mtime`. */
export function nextStableState(state: StableState, mtime: number): { pendingMtime: number | null; streak: number } {
  if (!Number.isFinite(mtime)) return { pendingMtime: null, streak: 0 };
  if (mtime === state.pendingMtime) return { pendingMtime: mtime, streak: (state.streak ?? 0) + 1 };
  return { pendingMtime: mtime, streak: 1 };
}

export function isStable(state: StableState, threshold = STABLE_THRESHOLD): boolean {
  return state.pendingMtime !== null && Number.isFinite(state.pendingMtime) && (state.streak ?? 0) >= threshold;
}

export interface ExternalChangeInput {
  /** The preference `autoReloadExternal`. */
  enabled: boolean;
  isActive: boolean;
  mode: 'read' | 'edit';
  /** The tab holds unsaved edits: a reload would lose them, so it is never automatic. */
  dirty: boolean;
  stable: boolean;
}

export function decideExternalChange(input: ExternalChangeInput): ExternalAction {
  if (!input.enabled || !input.isActive || input.mode !== 'read' || input.dirty) return 'show-banner';
  return input.stable ? 'auto-reload' : 'wait-stable';
}
