import { describe, expect, it } from 'vitest';
import { readSidecarOffThread, type SidecarWorkerReply, type SidecarWorkerRequest } from './offThread';
import { PackedPoints } from './packedPoints';
import { sidecarText } from './records';
import { packedBuffers, readingParts, readSidecarPacked } from './sidecarPacking';

/** A stand-in for the sidecar worker: answers as told, a message later, as a worker's message crosses. */
function fakeWorker(answer: 'reads' | 'fails' | 'errors' | 'refuses message' | 'sends what cannot be taken in') {
  const made: { terminated: boolean }[] = [];
  const create = () => {
    const worker = {
      terminated: false,
      onmessage: null as ((event: { data: SidecarWorkerReply }) => void) | null,
      onerror: null as (() => void) | null,
      onmessageerror: null as (() => void) | null,
      terminate() {
        this.terminated = true;
      },
      postMessage({ text }: SidecarWorkerRequest) {
        if (answer === 'refuses message') throw new DOMException('no', 'DataCloneError');
        const send = (reply: SidecarWorkerReply, transfer: Transferable[] = []) => setTimeout(() => worker.onmessage?.({ data: structuredClone(reply, { transfer }) }));
        if (answer === 'fails') return setTimeout(() => worker.onerror?.());
        if (answer === 'sends what cannot be taken in') return setTimeout(() => worker.onmessageerror?.());
        void readSidecarPacked(text).then((reading) => {
          // A failure may come after some parts.
          for (const part of readingParts(reading, 2)) send({ part }, packedBuffers(part));
          send(answer === 'errors' ? { error: 'broken' } : { done: true });
        });
      },
    };
    made.push(worker);
    return worker as unknown as Worker;
  };
  return { create, made };
}

describe('reading a sidecar in a worker', () => {
  const ink = (id: string) => ({ id, type: 'ink', anchorLine: 0, points: [[0, 0], [0.5, 'x'], [1, 1]], color: 'red' });
  const text = JSON.stringify([ink('ink-1'), { id: 'ann-1', type: 'note', text: 'a' }, 7, ink('ink-2'), ink('ink-3')]);

  it('gives the reading, its parts joined in order with the points packed, and stops the worker', async () => {
    const { create, made } = fakeWorker('reads');
    const reading = await readSidecarOffThread(text, create);
    expect(reading?.malformed).toBe(false);
    expect(reading!.list.map((r) => (r as { points?: unknown }).points instanceof PackedPoints)).toEqual([true, false, false, true, true]);
    expect(sidecarText(reading!.list)).toBe(text);
    expect(made.map((w) => w.terminated)).toEqual([true]);
  });

  it.each(['fails', 'errors', 'refuses message', 'sends what cannot be taken in'] as const)('gives no reading when the worker %s, and stops it', async (answer) => {
    const { create, made } = fakeWorker(answer);
    expect(await readSidecarOffThread(text, create)).toBeNull();
    expect(made.map((w) => w.terminated)).toEqual([true]);
  });

  it('gives a text that is no list as the page reads it: no records, kept aside', async () => {
    expect(await readSidecarOffThread('{"records": []}', fakeWorker('reads').create)).toEqual({ list: [], malformed: true });
  });

  it('gives no reading when no worker starts', async () => {
    expect(
      await readSidecarOffThread(text, () => {
        throw new Error('no workers here');
      }),
    ).toBeNull();
  });
});
