// Renders the split preview. A small document is rendered on the page's thread in one piece
// (exactly what the reading view shows). A large one is rendered by a worker, off the typing
// path, and the preview is patched block by block (`BlockPatcher`). A result that newer text
// has overtaken is dropped.
import { renderMarkdown } from '$lib/render';
import { rendersInBackground } from '$lib/reading/documentRender';
import type { IndexedBlock, PreviewRequest, PreviewResult } from './previewBlocks';
import type { BlockPatcher } from './blockPatcher';
import { errorText } from '$lib/common/errors';

/** Documents at least this long are rendered by the worker. */
export const WORKER_THRESHOLD = 32 * 1024;

type WorkerFactory = () => Worker;

const defaultWorker: WorkerFactory = () => new Worker(new URL('./previewWorker.ts', import.meta.url), { type: 'module' });

/** What the preview's owner does around blocks put in on request. */
export interface HeldBlockHooks {
  /** Runs the change that puts them in (keeping what the view shows in place). */
  keep?(change: () => ChildNode[]): ChildNode[];
  /** They are in (the nodes inserted), or asking for them failed. */
  onFill?(inserted: ChildNode[], error: string | null): void;
}

/** Blocks asked for at once when the whole preview is wanted. */
const WHOLE_CHUNK = 400;

/**
 * Renders sources into the preview; the newest request wins. At most one rendering runs in
 * the worker; requests made meanwhile wait, and each waiting one is replaced by a newer one.
 * Blocks held back (a large document rendered near a line) are asked for by number as the
 * view comes near them; `onFill` gets what they put in.
 */
export class PreviewRenderer {
  private worker: Worker | null = null;
  private serial = 0;
  /** The id of the worker's rendering the preview shows, or null. */
  private shownId: number | null = null;
  private running: { id: number; done: (shown: ChildNode[] | null) => void; fail: (error: Error) => void } | null = null;
  private queued: { id: number; source: string; near: number | null; done: (shown: ChildNode[] | null) => void; fail: (error: Error) => void } | null = null;
  /** Blocks of the shown rendering asked for and not yet answered. */
  private asked = new Set<number>();
  /** The answers awaited for blocks asked for, in the order asked (the worker answers in order). */
  private answers: (() => void)[] = [];
  /** Waiting for the renderings in progress to end. */
  private idle: (() => void)[] = [];
  /** Nothing was rendered yet: the first rendering may be the one the reading view would make. */
  private first = true;

  constructor(
    private readonly patcher: BlockPatcher,
    private readonly makeWorker: WorkerFactory = defaultWorker,
    private readonly held: HeldBlockHooks = {},
  ) {}

  /**
   * Renders `source` into the preview; with `near`, a large document's blocks around that
   * line (0-based) only, the rest held back. Resolves with the nodes inserted once shown,
   * null when a newer request overtook it (nothing was shown). A rendering error rejects.
   */
  render(source: string, near: number | null = null): Promise<ChildNode[] | null> {
    const id = ++this.serial;
    this.queued?.done(null);
    this.queued = null;
    // A document the reading view renders at once is shown at once on entering too: a worker
    // costs a script engine of its own, loaded with the renderer's libraries, and entering and
    // leaving without typing would start one each time. Typing starts it.
    const atOnce = source.length < WORKER_THRESHOLD || (this.first && !rendersInBackground(source));
    this.first = false;
    if (atOnce) {
      this.shownId = null;
      try {
        return Promise.resolve(this.patcher.showWhole(renderMarkdown(source)));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    return new Promise((done, fail) => {
      this.queued = { id, source, near, done, fail };
      if (!this.running) this.next();
    });
  }

  /** Asks for blocks of the shown rendering by number; resolves once they are in (or were passed over). */
  requestBlocks(indexes: readonly number[], again = false): Promise<void> {
    const id = this.shownId;
    const wanted = again ? [...indexes] : indexes.filter((i) => !this.asked.has(i));
    if (id === null || wanted.length === 0) return Promise.resolve();
    for (const index of wanted) this.asked.add(index);
    return new Promise((resolve) => {
      this.answers.push(resolve);
      this.ensureWorker().postMessage({ kind: 'blocks', id, indexes: wanted } satisfies PreviewRequest);
    });
  }

  /** Puts in every block held back (before an export or a selection of the whole). */
  async whole(): Promise<void> {
    for (let round = 0; round < 3 && this.patcher.holding; round++) {
      while (this.running || this.queued) await new Promise<void>((resolve) => this.idle.push(resolve));
      const held = this.patcher.heldBlocks();
      const asked: Promise<void>[] = [];
      for (let i = 0; i < held.length; i += WHOLE_CHUNK) asked.push(this.requestBlocks(held.slice(i, i + WHOLE_CHUNK), true));
      await Promise.all(asked);
    }
  }

  private next(): void {
    const job = this.queued;
    this.queued = null;
    if (!job) {
      for (const resolve of this.idle.splice(0)) resolve();
      return;
    }
    this.running = { id: job.id, done: job.done, fail: job.fail };
    const base = this.patcher.patchable ? this.shownId : null;
    this.ensureWorker().postMessage({ kind: 'render', id: job.id, source: job.source, base, near: job.near } satisfies PreviewRequest);
  }

  private ensureWorker(): Worker {
    if (this.worker) return this.worker;
    const worker = this.makeWorker();
    worker.onmessage = (event: MessageEvent<PreviewResult>) => {
      const result = event.data;
      if ('rendered' in result) this.filled(result.id, result.rendered, result.error ?? null);
      else this.finish(result);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      if (this.running) this.finish({ id: this.running.id, error: event.message || 'preview worker failed' });
    };
    this.worker = worker;
    return worker;
  }

  private filled(id: number, rendered: IndexedBlock[], error: string | null): void {
    for (const { index } of rendered) this.asked.delete(index);
    if (id === this.shownId && (rendered.length > 0 || error)) {
      const { keep = (change) => change(), onFill = () => {} } = this.held;
      try {
        onFill(
          keep(() => this.patcher.fill(rendered)),
          error,
        );
      } catch (failure) {
        onFill([], errorText(failure));
      }
    }
    this.answers.shift()?.();
  }

  private finish(result: PreviewResult): void {
    const job = this.running;
    this.running = null;
    if (job && job.id === result.id && !('rendered' in result)) {
      if ('error' in result) job.fail(new Error(result.error));
      else if (result.id !== this.serial) job.done(null);
      else {
        try {
          const inserted = this.patcher.apply(result);
          this.shownId = result.id;
          this.asked.clear();
          job.done(inserted);
        } catch (error) {
          this.shownId = null;
          job.fail(error instanceof Error ? error : new Error(String(error)));
        }
      }
    }
    this.next();
  }

  destroy(): void {
    this.serial++;
    this.worker?.terminate();
    this.worker = null;
    this.shownId = null;
    this.running?.done(null);
    this.queued?.done(null);
    this.running = null;
    this.queued = null;
    this.asked.clear();
    for (const resolve of this.answers.splice(0)) resolve();
    for (const resolve of this.idle.splice(0)) resolve();
  }
}
