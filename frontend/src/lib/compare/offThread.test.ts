import { describe, expect, it } from 'vitest';
import { compareBlocks, type CompareBlock } from './blockDiff';
import { diffIds } from './idDiff';
import { compareBlocksOffThread, DiffWorker, type DiffRequest } from './offThread';

const block = (text: string): CompareBlock => ({ tag: 'p', html: `<p>${text}</p>`, text });
const left = ['a', 'b', 'c', 'd'].map(block);
const right = ['a', 'B', 'c', 'd', 'e'].map(block);

/** A stand-in worker answering each request on a later turn, or failing on the first one. */
function fakeWorker(log: DiffRequest[], fails = false): Worker {
  const worker = {
    onmessage: null as ((e: MessageEvent) => void) | null,
    onerror: null as (() => void) | null,
    terminated: false,
    postMessage(request: DiffRequest) {
      log.push(request);
      setTimeout(() => {
        if (fails) worker.onerror?.();
        else worker.onmessage?.({ data: { job: request.job, runs: diffIds(request.a, request.b) } } as MessageEvent);
      });
    },
    terminate() {
      worker.terminated = true;
    },
  };
  return worker as unknown as Worker;
}

describe('compareBlocksOffThread', () => {
  const expected = compareBlocks(left, right);

  it('sends the two sides as integers to the worker and builds the same rows', async () => {
    const log: DiffRequest[] = [];
    const worker = new DiffWorker(() => fakeWorker(log));
    const [one, two] = await Promise.all([compareBlocksOffThread(left, right, worker), compareBlocksOffThread(right, left, worker)]);
    expect(one).toEqual(expected);
    expect(two.stats).toEqual({ ...expected.stats, added: 0, removed: 1 });
    expect(log.map((r) => [r.job, [...r.a], [...r.b]])).toEqual([
      [1, [0, 1, 2, 3], [0, 4, 2, 3, 5]],
      [2, [0, 1, 2, 3, 4], [0, 5, 2, 3]],
    ]);
  });

  it('a worker that fails or cannot start leaves the diff to this thread', async () => {
    let starts = 0;
    const failing = new DiffWorker(() => {
      starts++;
      return fakeWorker([], true);
    });
    expect(await compareBlocksOffThread(left, right, failing)).toEqual(expected);
    expect(await compareBlocksOffThread(left, right, failing)).toEqual(expected);
    expect(starts).toBe(1);
    const missing = new DiffWorker(() => {
      throw new Error('no workers here');
    });
    expect(await compareBlocksOffThread(left, right, missing)).toEqual(expected);
  });

  it('sides beyond the limit never reach the worker', async () => {
    const log: DiffRequest[] = [];
    const many = Array.from({ length: 20001 }, (_, i) => block(`p${i}`));
    const result = await compareBlocksOffThread(many, left, new DiffWorker(() => fakeWorker(log)));
    expect([result.rows, result.stats.tooLarge, log.length]).toEqual([null, true, 0]);
  });
});
