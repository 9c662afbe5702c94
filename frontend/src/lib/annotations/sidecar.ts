// Reading and writing a tab's annotation sidecar. Saves are not awaited by the caller but go
// out one after another per tab, so the file ends with the last list. Nothing is lost:
// a sidecar that is not a JSON array is copied aside before it is first overwritten, a
// sidecar that could not be read is never written from that tab (each write it refuses says
// so, as does each write the native side fails), and an untitled tab keeps its list in memory
// until it has a path.

import { readSidecarInSlices, sidecarText, SLICED_SIDECAR_CHARS, type AnyRecord, type SidecarReading } from './records';
import { longStepPause } from '$lib/tasks/stepPause';
import { errorText } from '$lib/common/errors';
import type { Invoke } from '$lib/native';

export interface SidecarTab {
  filePath: string;
  annotations: AnyRecord[];
}

export interface SidecarDeps {
  invoke: Invoke;
  showError(text: string): void;
  now(): number;
  /** A new pause for a long read (by default `longStepPause`: a frame once a slice has run long, counted from `since`). */
  pause?(since?: number): () => Promise<void>;
  /** Reads a large sidecar's text off the page's thread; null when it could not (the page then reads it in slices). */
  readOffThread?(text: string): Promise<SidecarReading | null>;
}

interface TabSidecar {
  /** The path the list was read from. */
  loadedPath: string;
  /** The text of a sidecar that was not a JSON array, until it has been copied aside. */
  malformedText: string | null;
  /** Why reading the sidecar failed: the file at `loadedPath` is then never written from this tab. */
  unreadable: string | null;
  /** The saves of this tab, one after another. */
  queue: Promise<void>;
}

/** Said at each write refused because the sidecar could not be read, before the reason. */
export const SIDECAR_REFUSED = '批注未保存：';


export class SidecarStore {
  private readonly states = new WeakMap<SidecarTab, TabSidecar>();

  constructor(private readonly deps: SidecarDeps) {}

  private stateOf(tab: SidecarTab): TabSidecar {
    let state = this.states.get(tab);
    if (!state) {
      state = { loadedPath: tab.filePath, malformedText: null, unreadable: null, queue: Promise.resolve() };
      this.states.set(tab, state);
    }
    return state;
  }

  private pauseFrom(since?: number): () => Promise<void> {
    return this.deps.pause?.(since) ?? longStepPause(undefined, undefined, since);
  }

  /** Reads the tab's sidecar into `tab.annotations` (an empty list when there is none or it is unusable). */
  async load(tab: SidecarTab): Promise<void> {
    const state = this.stateOf(tab);
    state.loadedPath = tab.filePath;
    state.malformedText = null;
    state.unreadable = null;
    if (tab.filePath === '') {
      tab.annotations = [];
      return;
    }
    try {
      const text = await this.deps.invoke<string>('load_annotations', { path: tab.filePath });
      const content = typeof text === 'string' ? text : '';
      const large = content.length >= SLICED_SIDECAR_CHARS;
      const reading = (large ? await this.deps.readOffThread?.(content) : null) ?? (await readSidecarInSlices(content, this.pauseFrom()));
      // A list read in slices lets the window paint before the document renders.
      if (large) await this.pauseFrom(0)();
      tab.annotations = reading.list;
      if (reading.malformed) state.malformedText = text;
    } catch (error) {
      tab.annotations = [];
      state.unreadable = errorText(error);
      this.deps.showError(state.unreadable);
    }
  }

  /** Writes the tab's list beside its current path; returns once the write is queued. */
  save(tab: SidecarTab): Promise<void> {
    const path = tab.filePath;
    // An untitled tab has no place for a sidecar yet.
    if (path === '') return Promise.resolve();
    const state = this.stateOf(tab);
    const samePlace = path === state.loadedPath;
    if (state.unreadable !== null && samePlace) {
      this.deps.showError(`${SIDECAR_REFUSED}${state.unreadable}`);
      return state.queue;
    }
    let content: string;
    try {
      content = sidecarText(tab.annotations);
    } catch (error) {
      // A list that cannot be written as JSON (no list read from a file is one): it stays in
      // memory and the file as it is, and the reader is told.
      this.deps.showError(`${SIDECAR_REFUSED}${errorText(error)}`);
      return state.queue;
    }
    state.queue = state.queue.then(async () => {
      const kept = samePlace ? state.malformedText : null;
      if (kept !== null) {
        try {
          // The native side makes the copy a new regular file beside the sidecar, never a link.
          await this.deps.invoke('save_annotations_backup', { path, stamp: String(this.deps.now()), content: kept });
          state.malformedText = null;
        } catch (error) {
          // Without its copy the old text would be lost: keep the file as it is for now.
          this.deps.showError(errorText(error));
          return;
        }
      }
      try {
        await this.deps.invoke('save_annotations', { path, content });
      } catch (error) {
        // The list in memory stays; the reader learns that the file did not follow.
        this.deps.showError(errorText(error));
      }
    });
    return state.queue;
  }
}
