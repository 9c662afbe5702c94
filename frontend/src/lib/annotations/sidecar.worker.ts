// Reads a large sidecar off the page's main thread (see `sidecarPacking.ts`).
import { packedBuffers, readingParts, readSidecarPacked } from './sidecarPacking';
import type { SidecarWorkerReply, SidecarWorkerRequest } from './offThread';
import { errorText } from '$lib/common/errors';

const post = (reply: SidecarWorkerReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(reply, transfer);

self.onmessage = async (event: MessageEvent<SidecarWorkerRequest>) => {
  try {
    for (const part of readingParts(await readSidecarPacked(event.data.text))) post({ part }, packedBuffers(part));
    post({ done: true });
  } catch (error) {
    post({ error: errorText(error) });
  }
};
