// The page's side of the rendering worker: one worker for the window, started on first use;
// each job's parts come back in order through its callback. When the worker cannot be
// started or fails, jobs render on the main thread instead, in one part.

import { released } from '$lib/memory/held';
import type { HtmlSegments } from './segments';

export type WorkerRequest =
  | { job: number; kind: string; source: string }
  /** The source as UTF-8 bytes in pieces, handed over rather than copied: the worker decodes them. */
  | { job: number; kind: string; bytes: Uint8Array[] }
  | { cancel: number };
export type WorkerReply =
  | { job: number; html: HtmlSegments; progress: number }
  | { job: number; preview: HtmlSegments }
  | { job: number; done: true }
  | { job: number; error: string };

export interface RenderJob {
  /** True once every part arrived; false when the job was cancelled. */
  readonly done: Promise<boolean>;
  cancel(): void;
}

type Handler = (reply: WorkerReply | { failed: true }) => void;

// The UTF-8 bytes of the text last loaded by address, until a job for that text takes them.
let encoded: { text: string; bytes: Uint8Array[] } | null = null;

/**
 * Offers the bytes a document's text was decoded from: the next job for that very text hands
 * them to the worker (no copy) instead of the text, whose copy into the worker takes the
 * page 50–150 ms at 5 MB. One offer is kept; a later one replaces it.
 */
export function offerEncoded(text: string, bytes: Uint8Array[]): void {
  encoded = { text, bytes };
}

function takeEncoded(source: string): Uint8Array[] | null {
  if (encoded?.text !== source) return null;
  const { bytes } = encoded;
  encoded = null;
  return bytes;
}

/** How long the worker stays after its last job before it is stopped, giving back its memory. */
export const WORKER_IDLE_MS = 1000;

export class BackgroundRenderer {
  private readonly worker: WorkerSlot<WorkerReply>;
  private next = 0;
  private handlers = new Map<number, Handler>();
  /** Jobs whose callers said how to tell whether they still want them, with their cancels. */
  private watched = new Map<number, { wanted: () => boolean; cancel: () => void }>();
  private idleTimer: ReturnType<typeof setTimeout> | null = null;

  /**
   * `create` starts the worker; `fallback` renders a whole document on the main thread
   * (used when there is no worker). The worker is stopped once it has had no job for
   * `idleMs`, and started again for the next one: a large document's tokens and strings
   * would otherwise stay in its heap while the page builds the article.
   */
  constructor(
    create: () => Worker,
    private readonly fallback: (kind: string, source: string) => string,
    private readonly idleMs = WORKER_IDLE_MS,
  ) {
    // A failed worker: pending jobs and later ones render on the main thread.
    this.worker = new WorkerSlot<WorkerReply>(
      create,
      (reply) => this.handlers.get(reply.job)?.(reply),
      () => {
        for (const handler of [...this.handlers.values()]) handler({ failed: true });
      },
    );
  }

  /**
   * Renders a document in parts, each as segments (see `joinSegments`: the page sanitises
   * the document's own HTML in them). `onPart` gets each part in order with how far into the
   * source it reaches; `restart` is true when the part replaces every part before it (the
   * worker failed midway and the main thread rendered the whole document). `onPreview` gets
   * the first screen rendered from the start of the source, before the first part. `wanted`
   * says whether the caller still wants the job: a job no longer wanted is cancelled when the
   * next one comes, so that the next does not wait behind it.
   */
  render(
    kind: string,
    source: string,
    onPart: (html: HtmlSegments, progress: number, restart: boolean) => void,
    onPreview?: (html: HtmlSegments) => void,
    wanted?: () => boolean,
  ): RenderJob {
    for (const { wanted, cancel } of this.watched.values()) if (!wanted()) cancel();
    const job = ++this.next;
    let delivered = 0;
    let settle: (ok: boolean) => void = () => {};
    const done = new Promise<boolean>((resolve) => (settle = resolve));
    let finished = false;
    const finish = (ok: boolean) => {
      if (finished) return;
      finished = true;
      this.handlers.delete(job);
      this.watched.delete(job);
      if (this.handlers.size === 0) this.stopWhenIdle();
      settle(ok);
    };
    const onMainThread = () => {
      // Still asynchronous, so callers see the same order of events as with the worker.
      setTimeout(() => {
        if (finished) return;
        // The main thread's rendering is complete: sanitised where it had to be.
        onPart([this.fallback(kind, source)], 1, delivered > 0);
        finish(true);
      }, 0);
    };
    const worker = this.ensureWorker();
    if (!worker) {
      onMainThread();
    } else {
      this.handlers.set(job, (reply) => {
        if ('failed' in reply || 'error' in reply) onMainThread();
        else if ('done' in reply) finish(true);
        else if ('preview' in reply) onPreview?.(reply.preview);
        else {
          delivered++;
          onPart(reply.html, reply.progress, false);
        }
      });
      const bytes = takeEncoded(source);
      if (bytes) worker.postMessage({ job, kind, bytes } satisfies WorkerRequest, [...new Set(bytes.map((piece) => piece.buffer))]);
      else worker.postMessage({ job, kind, source } satisfies WorkerRequest);
    }
    const cancel = () => {
      if (finished) return;
      const running = this.handlers.has(job);
      finish(false);
      if (!running) return;
      // The worker stops a job between its parts; one with nothing else to do is ended at
      // once instead, so that a document opened next does not wait for the cancelled work.
      if (this.handlers.size > 0) this.worker.running?.postMessage({ cancel: job } satisfies WorkerRequest);
      else this.stop();
    };
    if (!finished && wanted) this.watched.set(job, { wanted, cancel });
    const record = { done, cancel };
    void done.then(() => released('render-job', job, record));
    return record;
  }

  /**
   * Starts the worker ahead of a job that may come (a large document is being opened), so
   * that loading its scripts overlaps the rest of the opening; it is stopped again after the
   * idle time when no job came.
   */
  warm(): void {
    if (!this.ensureWorker() || this.handlers.size > 0) return;
    this.stopWhenIdle();
  }

  private stopWhenIdle(): void {
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(() => {
      this.idleTimer = null;
      if (this.handlers.size === 0) this.stop();
    }, this.idleMs);
  }

  private stop(): void {
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    this.idleTimer = null;
    this.worker.stop();
  }

  private ensureWorker(): Worker | null {
    if (this.idleTimer !== null) {
      clearTimeout(this.idleTimer);
      this.idleTimer = null;
    }
    return this.worker.get();
  }
}

/**
 * A feature's one worker, started on first use. Once it has failed to start or crashed it
 * stays down: `get` answers null and the caller does the work on its own thread. `onFailed`
 * runs after a crash, for the jobs that were waiting.
 */
export class WorkerSlot<Reply> {
  private worker: Worker | null = null;
  private broken = false;

  constructor(
    private readonly create: () => Worker,
    private readonly onReply: (reply: Reply) => void,
    private readonly onFailed: () => void,
  ) {}

  /** The worker, started when none runs; null once it has failed. */
  get(): Worker | null {
    if (this.worker || this.broken) return this.worker;
    this.worker = startWorker<Reply>(this.create, this.onReply, () => this.fail());
    this.broken = this.worker === null;
    return this.worker;
  }

  /** The running worker, if any (never starts one). */
  get running(): Worker | null {
    return this.worker;
  }

  /** Stops the running worker; the next `get` starts another. */
  stop(): void {
    this.worker?.terminate();
    this.worker = null;
  }

  private fail(): void {
    this.broken = true;
    this.stop();
    this.onFailed();
  }
}

/** Starts a worker with its message and error handlers; null when it cannot be started. */
export function startWorker<Reply>(create: () => Worker, onReply: (reply: Reply) => void, onError: () => void): Worker | null {
  try {
    const worker = create();
    worker.onmessage = (event: MessageEvent<Reply>) => onReply(event.data);
    worker.onerror = onError;
    return worker;
  } catch {
    return null;
  }
}

let shared: BackgroundRenderer | null = null;

/** The window's rendering worker. */
export function backgroundRenderer(fallback: (kind: string, source: string) => string): BackgroundRenderer {
  shared ??= new BackgroundRenderer(() => new Worker(new URL('./render.worker.ts', import.meta.url), { type: 'module' }), fallback);
  return shared;
}
