// Reads a large sidecar off the page's main thread (see `sidecarPacking.ts`).
import { packedBuffers, readSidecarPacked } from './sidecarPacking';
import type { SidecarWorkerReply, SidecarWorkerRequest } from './offThread';
import { errorText } from '$lib/common/errors';

const post = (reply: SidecarWorkerReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(reply, transfer);

self.onmessage = (event: MessageEvent<SidecarWorkerRequest>) => {
  try {
    const reading = readSidecarPacked(event.data.text);
    post({ reading }, packedBuffers(reading));
  } catch (error) {
    post({ error: errorText(error) });
  }
};
