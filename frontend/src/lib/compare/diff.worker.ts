// Diffs two block-id sequences off the page's main thread.
import { diffIds } from './idDiff';
import type { DiffReply, DiffRequest } from './offThread';
import { errorText } from '$lib/common/errors';

const post = (reply: DiffReply) => (self as unknown as Worker).postMessage(reply);

self.onmessage = (event: MessageEvent<DiffRequest>) => {
  const { job, a, b } = event.data;
  try {
    post({ job, runs: diffIds(a, b) });
  } catch (error) {
    post({ job, error: errorText(error) });
  }
};
