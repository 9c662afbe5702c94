// A large sidecar is read in a worker of its own, which is stopped once it has answered: the
// parse, and the thousands of arrays it makes, never touch the page's thread or heap. Without
// a worker (it cannot start, fails, or cannot hand the reading over) the caller reads the
// text itself.

import { startWorker } from '$lib/render/background';
import type { SidecarReading } from './records';
import { unpackReading, type PackedReading } from './sidecarPacking';

export type SidecarWorkerRequest = { text: string };
export type SidecarWorkerReply = { reading: PackedReading } | { error: string };

const defaultWorker = () => new Worker(new URL('./sidecar.worker.ts', import.meta.url), { type: 'module' });

/** The reading of a sidecar's text made in a worker; null when the worker gave none. */
export function readSidecarOffThread(text: string, create: () => Worker = defaultWorker): Promise<SidecarReading | null> {
  return new Promise((resolve) => {
    let worker: Worker | null = null;
    const end = (reading: SidecarReading | null) => {
      worker?.terminate();
      resolve(reading);
    };
    worker = startWorker<SidecarWorkerReply>(create, (reply) => end('reading' in reply ? unpackReading(reply.reading) : null), () => end(null));
    if (!worker) return resolve(null);
    try {
      worker.postMessage({ text } satisfies SidecarWorkerRequest);
    } catch {
      end(null);
    }
  });
}
