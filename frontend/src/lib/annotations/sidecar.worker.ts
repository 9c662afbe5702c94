// Reads a large sidecar off the page's main thread (see `sidecarPacking.ts`): its text as the
// page hands it over, or loaded by address.
import { sidecarReplies, type SidecarWorkerReply, type SidecarWorkerRequest } from './sidecarPacking';
import { errorText } from '$lib/common/errors';

const post = (reply: SidecarWorkerReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(reply, transfer);

self.onmessage = async (event: MessageEvent<SidecarWorkerRequest>) => {
  for (const [reply, transfer] of await sidecarReplies(event.data, (address) => fetch(address))) {
    try {
      post(reply, transfer);
    } catch (error) {
      // A reading that cannot be handed over: the page reads the sidecar itself.
      post({ error: errorText(error) });
      return;
    }
  }
};
