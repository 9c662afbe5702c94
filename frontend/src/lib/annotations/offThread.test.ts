import { describe, expect, it } from 'vitest';
import { readSidecarOffThread, type SidecarWorkerReply, type SidecarWorkerRequest } from './offThread';
import { PackedPoints } from './packedPoints';
import { sidecarText } from './records';
import { packedBuffers, readSidecarPacked } from './sidecarPacking';

/** A stand-in for the sidecar worker: answers as told, a message later, as a worker's message crosses. */
function fakeWorker(answer: 'reads' | 'fails' | 'errors' | 'refuses message') {
  const made: { terminated: boolean }[] = [];
  const create = () => {
    const worker = {
      terminated: false,
      onmessage: null as ((event: { data: SidecarWorkerReply }) => void) | null,
      onerror: null as (() => void) | null,
      terminate() {
        this.terminated = true;
      },
      postMessage({ text }: SidecarWorkerRequest) {
        if (answer === 'refuses message') throw new DOMException('no', 'DataCloneError');
        setTimeout(() => {
          if (answer === 'fails') return worker.onerror?.();
          const reply: SidecarWorkerReply = answer === 'errors' ? { error: 'broken' } : { reading: readSidecarPacked(text) };
          const transfer = 'reading' in reply ? packedBuffers(reply.reading) : [];
          worker.onmessage?.({ data: structuredClone(reply, { transfer }) });
        });
      },
    };
    made.push(worker);
    return worker as unknown as Worker;
  };
  return { create, made };
}

describe('reading a sidecar in a worker', () => {
  const text = JSON.stringify([{ id: 'ink-1', type: 'ink', anchorLine: 0, points: [[0, 0], [0.5, 'x'], [1, 1]], color: 'red' }, { id: 'ann-1', type: 'note', text: 'a' }]);

  it('gives the reading with the points packed, and stops the worker', async () => {
    const { create, made } = fakeWorker('reads');
    const reading = await readSidecarOffThread(text, create);
    expect(reading?.malformed).toBe(false);
    expect((reading?.list[0] as { points: unknown }).points).toBeInstanceOf(PackedPoints);
    expect(sidecarText(reading!.list)).toBe(text);
    expect(made.map((w) => w.terminated)).toEqual([true]);
  });

  it.each(['fails', 'errors', 'refuses message'] as const)('gives no reading when the worker %s, and stops it', async (answer) => {
    const { create, made } = fakeWorker(answer);
    expect(await readSidecarOffThread(text, create)).toBeNull();
    expect(made.map((w) => w.terminated)).toEqual([true]);
  });

  it('gives no reading when no worker starts', async () => {
    expect(
      await readSidecarOffThread(text, () => {
        throw new Error('no workers here');
      }),
    ).toBeNull();
  });
});
