// Renders the split preview. A small document is rendered on the page's thread in one piece
// (exactly what the reading view shows). A large one is rendered by a worker, off the typing
// path, and the preview is patched: blocks whose HTML did not change stay in the page (only
// their line attributes move), the changed ones are replaced. A result that newer text has
// overtaken is dropped.
import { renderMarkdown, sanitizeHtml } from '$lib/render';
import { absoluteHtml, diffBlocks, type PreviewRequest, type PreviewResult, type RelativeBlock } from './previewBlocks';

/** Documents at least this long are rendered by the worker. */
export const WORKER_THRESHOLD = 32 * 1024;

interface ShownBlock extends RelativeBlock {
  nodes: ChildNode[];
}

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

/** The preview article, patched block by block. */
export class BlockPatcher {
  private shown: ShownBlock[] | null = null;

  constructor(private readonly article: HTMLElement) {}

  /** Shows a whole rendering (the small-document path); block bookkeeping starts again. */
  showWhole(html: string): void {
    this.article.innerHTML = html;
    this.shown = null;
  }

  /** Shows the blocks, replacing only those that changed. Returns the nodes that were inserted. */
  showBlocks(next: RelativeBlock[], sanitize: boolean): ChildNode[] {
    const doc = this.article.ownerDocument;
    const build = (block: RelativeBlock): ShownBlock => {
      const template = doc.createElement('template');
      const html = absoluteHtml(block);
      template.innerHTML = sanitize ? sanitizeHtml(html) : html;
      return { ...block, nodes: Array.from(template.content.childNodes) };
    };
    const prev = this.shown;
    if (!prev) {
      const built = next.map(build);
      const fragment = doc.createDocumentFragment();
      for (const block of built) fragment.append(...block.nodes);
      this.article.replaceChildren(fragment);
      this.shown = built;
      return built.flatMap((b) => b.nodes);
    }
    const { head, tail } = diffBlocks(prev, next);
    const removed = prev.slice(head, prev.length - tail);
    const kept = prev.slice(prev.length - tail);
    const added = next.slice(head, next.length - tail).map(build);
    for (const block of removed) for (const node of block.nodes) node.remove();
    const anchor = kept.find((b) => b.nodes.length > 0)?.nodes[0] ?? null;
    const fragment = doc.createDocumentFragment();
    for (const block of added) fragment.append(...block.nodes);
    this.article.insertBefore(fragment, anchor);
    const nextKept = next.slice(next.length - tail);
    kept.forEach((block, i) => {
      const delta = nextKept[i].start - block.start;
      if (delta !== 0) shiftLines(block.nodes, delta);
      block.start = nextKept[i].start;
    });
    this.shown = [...prev.slice(0, head), ...added, ...kept];
    return added.flatMap((b) => b.nodes);
  }
}

type WorkerFactory = () => Worker;

const defaultWorker: WorkerFactory = () => new Worker(new URL('./previewWorker.ts', import.meta.url), { type: 'module' });

/**
 * Renders sources into the preview; the newest request wins. At most one rendering runs in
 * the worker; requests made meanwhile wait, and each waiting one is replaced by a newer one.
 */
export class PreviewRenderer {
  private worker: Worker | null = null;
  private serial = 0;
  private running: { id: number; done: (shown: boolean) => void; fail: (error: Error) => void } | null = null;
  private queued: { id: number; source: string; done: (shown: boolean) => void; fail: (error: Error) => void } | null = null;

  constructor(
    private readonly patcher: BlockPatcher,
    private readonly makeWorker: WorkerFactory = defaultWorker,
  ) {}

  /**
   * Renders `source` into the preview. Resolves true once shown, false when a newer request
   * overtook it (nothing was shown). A rendering error rejects.
   */
  render(source: string): Promise<boolean> {
    const id = ++this.serial;
    this.queued?.done(false);
    this.queued = null;
    if (source.length < WORKER_THRESHOLD) {
      try {
        this.patcher.showWhole(renderMarkdown(source));
      } catch (error) {
        return Promise.reject(error);
      }
      return Promise.resolve(true);
    }
    return new Promise((done, fail) => {
      this.queued = { id, source, done, fail };
      if (!this.running) this.next();
    });
  }

  private next(): void {
    const job = this.queued;
    this.queued = null;
    if (!job) return;
    this.running = { id: job.id, done: job.done, fail: job.fail };
    this.ensureWorker().postMessage({ id: job.id, source: job.source } satisfies PreviewRequest);
  }

  private ensureWorker(): Worker {
    if (this.worker) return this.worker;
    const worker = this.makeWorker();
    worker.onmessage = (event: MessageEvent<PreviewResult>) => this.finish(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      if (this.running) this.finish({ id: this.running.id, error: event.message || 'preview worker failed' });
    };
    this.worker = worker;
    return worker;
  }

  private finish(result: PreviewResult): void {
    const job = this.running;
    this.running = null;
    if (job && job.id === result.id) {
      if ('error' in result) job.fail(new Error(result.error));
      else if (result.id !== this.serial) job.done(false);
      else {
        this.patcher.showBlocks(result.blocks, result.sanitize);
        job.done(true);
      }
    }
    this.next();
  }

  destroy(): void {
    this.serial++;
    this.worker?.terminate();
    this.worker = null;
    this.running?.done(false);
    this.queued?.done(false);
    this.running = null;
    this.queued = null;
  }
}
