// Renders the split preview. A small document is rendered on the page's thread in one piece
// (exactly what the reading view shows). A large one is rendered by a worker, off the typing
// path, and the preview is patched: blocks whose HTML did not change stay in the page (only
// their line attributes move), the changed ones are replaced. A result that newer text has
// overtaken is dropped.
import { renderMarkdown, sanitizeHtml } from '$lib/render';
import { absoluteHtml, type PreviewPatch, type PreviewRequest, type PreviewResult, type RelativeBlock } from './previewBlocks';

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

/** The preview article, patched block by block. */
export class BlockPatcher {
  private shown: ShownBlock[] | null = null;

  constructor(private readonly article: HTMLElement) {}

  /** Shows a whole rendering (the small-document path); block bookkeeping starts again. Returns the article's nodes. */
  showWhole(html: string): ChildNode[] {
    this.article.innerHTML = html;
    this.shown = null;
    return Array.from(this.article.childNodes);
  }

  /** Whether blocks are shown that a patch can start from. */
  get patchable(): boolean {
    return this.shown !== null;
  }

  /**
   * Applies a patch to the blocks shown (one without head or tail replaces them all).
   * Returns the nodes that were inserted.
   */
  apply(patch: PreviewPatch): ChildNode[] {
    const { head, tail, sanitize } = patch;
    const prev = this.shown ?? [];
    if (head + tail > prev.length) throw new Error('the preview patch does not fit the blocks shown');
    const doc = this.article.ownerDocument;
    const added = patch.blocks.map((block): ShownBlock => {
      const template = doc.createElement('template');
      const html = absoluteHtml(block);
      // Only a block holding the document's own HTML needs the sanitiser: the rest is the
      // renderer's markup of escaped text.
      template.innerHTML = sanitize && block.author ? sanitizeHtml(html) : html;
      return { ...block, nodes: Array.from(template.content.childNodes) };
    });
    const fragment = doc.createDocumentFragment();
    for (const block of added) fragment.append(...block.nodes);
    if (head + tail === 0) {
      this.article.replaceChildren(fragment);
      this.shown = added;
      return added.flatMap((b) => b.nodes);
    }
    const removed = prev.slice(head, prev.length - tail);
    const kept = prev.slice(prev.length - tail);
    for (const block of removed) for (const node of block.nodes) node.remove();
    const anchor = kept.find((b) => b.nodes.length > 0)?.nodes[0] ?? null;
    this.article.insertBefore(fragment, anchor);
    kept.forEach((block, i) => {
      const start = patch.tailStarts[i];
      if (start !== block.start) shiftLines(block.nodes, start - block.start);
      block.start = start;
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
  /** The id of the worker's rendering the preview shows, or null. */
  private shownId: number | null = null;
  private running: { id: number; done: (shown: ChildNode[] | null) => void; fail: (error: Error) => void } | null = null;
  private queued: { id: number; source: string; done: (shown: ChildNode[] | null) => void; fail: (error: Error) => void } | null = null;

  constructor(
    private readonly patcher: BlockPatcher,
    private readonly makeWorker: WorkerFactory = defaultWorker,
  ) {}

  /**
   * Renders `source` into the preview. Resolves with the nodes inserted once shown, null when
   * a newer request overtook it (nothing was shown). A rendering error rejects.
   */
  render(source: string): Promise<ChildNode[] | null> {
    const id = ++this.serial;
    this.queued?.done(null);
    this.queued = null;
    if (source.length < WORKER_THRESHOLD) {
      this.shownId = null;
      try {
        return Promise.resolve(this.patcher.showWhole(renderMarkdown(source)));
      } catch (error) {
        return Promise.reject(error);
      }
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
    const base = this.patcher.patchable ? this.shownId : null;
    this.ensureWorker().postMessage({ id: job.id, source: job.source, base } satisfies PreviewRequest);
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
      else if (result.id !== this.serial) job.done(null);
      else {
        try {
          const inserted = this.patcher.apply(result);
          this.shownId = result.id;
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
  }
}
