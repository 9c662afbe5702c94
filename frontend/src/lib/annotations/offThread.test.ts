import { describe, expect, it } from 'vitest';
import { readSidecarOffThread } from './offThread';
import { PackedPoints } from './packedPoints';
import { sidecarText } from './records';
import { sidecarReplies, type SidecarWorkerReply, type SidecarWorkerRequest } from './sidecarPacking';
import { convertFileSrc } from '$lib/native';

type Answer = 'reads' | 'fails' | 'errors midway' | 'refuses message' | 'sends what cannot be taken in';

/**
 * A stand-in for the sidecar worker: replies as the worker does (two records a part), each a
 * task later and copied as a worker's message is, or fails as told. `files` are what loads by address.
 */
function fakeWorker(answer: Answer, files: Record<string, Uint8Array<ArrayBuffer>> = {}) {
  const made: { terminated: boolean; requests: SidecarWorkerRequest[] }[] = [];
  const load = async (address: string) => (address in files ? new Response(files[address] as Uint8Array<ArrayBuffer>) : new Response('not found', { status: 404 }));
  const create = () => {
    const worker = {
      terminated: false,
      requests: [] as SidecarWorkerRequest[],
      onmessage: null as ((event: { data: SidecarWorkerReply }) => void) | null,
      onerror: null as (() => void) | null,
      onmessageerror: null as (() => void) | null,
      terminate() {
        this.terminated = true;
      },
      postMessage(request: SidecarWorkerRequest) {
        if (answer === 'refuses message') throw new DOMException('no', 'DataCloneError');
        worker.requests.push(request);
        if (answer === 'fails') return setTimeout(() => worker.onerror?.());
        if (answer === 'sends what cannot be taken in') return setTimeout(() => worker.onmessageerror?.());
        void sidecarReplies(request, load, 2).then((replies) => {
          // A failure may come after some parts.
          if (answer === 'errors midway') replies.splice(-1, 1, [{ error: 'broken' }, []]);
          for (const [reply, transfer] of replies) setTimeout(() => worker.onmessage?.({ data: structuredClone(reply, { transfer }) }));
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
  const bytes = (s: string) => new TextEncoder().encode(s);
  const packedOf = (list: unknown[]) => list.map((r) => (r as { points?: unknown }).points instanceof PackedPoints);

  it.each([
    ['its text', { text }, {}],
    ['its address', { path: '/d/a.md.norva.json' }, { [convertFileSrc('/d/a.md.norva.json')]: bytes(text) }],
  ])('from %s: gives the reading, its parts joined in order with the points packed, and stops the worker', async (_, source, files) => {
    const { create, made } = fakeWorker('reads', files);
    const reading = await readSidecarOffThread(source, create);
    expect(reading?.malformed).toBe(false);
    expect(packedOf(reading!.list)).toEqual([true, false, false, true, true]);
    expect(sidecarText(reading!.list)).toBe(text);
    expect(made.map((w) => w.terminated)).toEqual([true]);
  });

  it('gives a text that is no list as the page reads it: no records, kept aside', async () => {
    expect(await readSidecarOffThread({ text: '{"records": []}' }, fakeWorker('reads').create)).toEqual({ list: [], malformed: true });
  });

  it.each([
    ['is no list (the page keeps its text aside)', bytes('{"records": []}')],
    ['is not UTF-8', new Uint8Array([0x5b, 0x22, 0xe9, 0x22, 0x5d])],
    ['cannot be loaded', null],
  ] as [string, Uint8Array<ArrayBuffer> | null][])('gives no reading of a sidecar by address that %s', async (_, content) => {
    const address = convertFileSrc('/d/a.md.norva.json');
    const { create, made } = fakeWorker('reads', content ? { [address]: content } : {});
    expect(await readSidecarOffThread({ path: '/d/a.md.norva.json' }, create)).toBeNull();
    expect(made.map((w) => w.requests)).toEqual([[{ address }]]);
  });

  it('keeps a byte-order mark, as a read by command does: the text is then no list', async () => {
    const address = convertFileSrc('/d/a.md.norva.json');
    const [[reply]] = await sidecarReplies({ address }, async () => new Response(bytes('\ufeff[]')));
    expect(reply).toEqual({ error: 'the sidecar is not a list' });
  });

  it.each(['fails', 'errors midway', 'refuses message', 'sends what cannot be taken in'] as const)('gives no reading when the worker %s, and stops it', async (answer) => {
    const { create, made } = fakeWorker(answer);
    expect(await readSidecarOffThread({ text }, create)).toBeNull();
    expect(made.map((w) => w.terminated)).toEqual([true]);
  });

  it('gives no reading when no worker starts', async () => {
    const none = () => {
      throw new Error('no workers here');
    };
    expect(await readSidecarOffThread({ text }, none)).toBeNull();
  });
});
