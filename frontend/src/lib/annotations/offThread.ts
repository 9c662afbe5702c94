// A large sidecar is read in a worker of its own, which is stopped once it has answered: the
// parse, and the thousands of arrays it makes, never touch the page's thread or heap. The
// records come in parts, each taken in by a task of its own, so that thousands of them never
// hold the page in one. Without a worker (it cannot start, fails, or cannot hand the reading
// over) the caller reads the text itself.

import { startWorker } from '$lib/render/background';
import type { SidecarReading } from './records';
import { unpackReading, type PackedReading } from './sidecarPacking';

export type SidecarWorkerRequest = { text: string };
/** The reading comes in parts of records (see `readingParts`), then `done`. */
export type SidecarWorkerReply = { part: PackedReading } | { done: true } | { error: string };

const defaultWorker = () => new Worker(new URL('./sidecar.worker.ts', import.meta.url), { type: 'module' });

/** The reading of a sidecar's text made in a worker; null when the worker gave none. */
export function readSidecarOffThread(text: string, create: () => Worker = defaultWorker): Promise<SidecarReading | null> {
  return new Promise((resolve) => {
    let worker: Worker | null = null;
    let ended = false;
    const end = (reading: SidecarReading | null) => {
      ended = true;
      worker?.terminate();
      resolve(reading);
    };
    const reading: SidecarReading = { list: [], malformed: false };
    const take = (reply: SidecarWorkerReply) => {
      if (ended) return;
      if ('error' in reply) return end(null);
      if ('done' in reply) return end(reading);
      const part = unpackReading(reply.part);
      for (const record of part.list) reading.list.push(record);
      reading.malformed = part.malformed;
    };
    worker = startWorker<SidecarWorkerReply>(create, take, () => end(null));
    if (!worker) return resolve(null);
    // A reply the page could not take in.
    worker.onmessageerror = () => end(null);
    try {
      worker.postMessage({ text } satisfies SidecarWorkerRequest);
    } catch {
      end(null);
    }
  });
}
