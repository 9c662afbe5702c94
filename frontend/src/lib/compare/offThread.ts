// The block compare's diff in a worker, so that the page keeps answering while two long
// documents are compared. The ids are made and the rows built on the page (both linear); only
// the diff itself moves. Without a worker (it cannot start, or it failed) the diff runs on the
// calling thread.

import { beyondLimit, blockIds, rowsFromRuns, tooLargeResult, type CompareBlock, type CompareResult } from './blockDiff';
import { WorkerSlot } from '$lib/render/background';
import { diffIds, type Runs } from './idDiff';

export type DiffRequest = { job: number; a: Int32Array; b: Int32Array };
export type DiffReply = { job: number; runs: Runs } | { job: number; error: string };

export class DiffWorker {
  private readonly worker: WorkerSlot<DiffReply>;
  private next = 0;
  private readonly pending = new Map<number, (runs: Runs | null) => void>();

  constructor(create: () => Worker) {
    this.worker = new WorkerSlot<DiffReply>(
      create,
      (reply) => {
        const resolve = this.pending.get(reply.job);
        this.pending.delete(reply.job);
        resolve?.('runs' in reply ? reply.runs : null);
      },
      () => {
        // The worker failed: waiting jobs and later ones run here.
        const waiting = [...this.pending.values()];
        this.pending.clear();
        for (const resolve of waiting) resolve(null);
      },
    );
  }

  /** The runs of a's difference to b; on this thread when there is no worker. */
  async diff(a: Int32Array, b: Int32Array): Promise<Runs> {
    const worker = this.worker.get();
    if (!worker) return diffIds(a, b);
    const job = ++this.next;
    const runs = await new Promise<Runs | null>((resolve) => {
      this.pending.set(job, resolve);
      worker.postMessage({ job, a, b } satisfies DiffRequest);
    });
    return runs ?? diffIds(a, b);
  }
}

let shared: DiffWorker | null = null;

function sharedWorker(): DiffWorker {
  shared ??= new DiffWorker(() => new Worker(new URL('./diff.worker.ts', import.meta.url), { type: 'module' }));
  return shared;
}

/** `compareBlocks` with the diff in the window's compare worker. */
export async function compareBlocksOffThread(
  left: CompareBlock[],
  right: CompareBlock[],
  worker: DiffWorker = sharedWorker(),
): Promise<CompareResult> {
  if (beyondLimit(left, right)) return tooLargeResult();
  const [a, b] = blockIds(left, right);
  return rowsFromRuns(left, right, await worker.diff(a, b));
}
