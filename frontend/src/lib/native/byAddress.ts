// A local file the native side admitted is loaded through the local-file scheme: the response
// arrives in pieces and each is decoded in its own task, so a document of megabytes never
// stops the page for long (a reply holding the same text is taken in as one long task).

import { nextTask } from '$lib/tasks/next';

export interface LoadedText {
  text: string;
  /** The bytes the text was decoded from, in the pieces they came in. */
  bytes: Uint8Array[];
}

/** The most bytes decoded in one go: a piece of megabytes is decoded in slices of this. */
export const DECODE_SLICE_BYTES = 256 * 1024;
/** Decoding yields to the page's other tasks (and frames) once it has run this long. */
const DECODE_BUDGET_MS = 16;
/** The start of the text is offered (see `readUtf8`) until this much of it has been decoded. */
export const HEAD_MAX_CHARS = 256 * 1024;

/**
 * Reads a response body as strict UTF-8, a byte-order mark kept (as a read by command keeps
 * it); throws on a failed response or bytes that are not UTF-8. The pieces arrive in whatever
 * sizes the engine delivers them (megabytes at once when the file is on disk): they are decoded
 * `slice` bytes at a time, yielding in between once a task has run its budget.
 *
 * While the rest is still arriving, `head` is offered the text decoded so far after each slice,
 * until it takes it (returns true) or `HEAD_MAX_CHARS` have been decoded. What it is offered is
 * the start of the text only if the whole then reads without an error.
 */
export async function readUtf8(
  response: Response,
  slice = DECODE_SLICE_BYTES,
  head?: (start: string) => boolean,
): Promise<LoadedText> {
  if (!response.ok || !response.body) throw new Error(`the file could not be loaded (${response.status})`);
  const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const reader = response.body.getReader();
  const texts: string[] = [];
  const chunks: Uint8Array[] = [];
  let since = performance.now();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    for (let at = 0; at < value.length; at += slice) {
      if (performance.now() - since > DECODE_BUDGET_MS) {
        await nextTask();
        since = performance.now();
      }
      texts.push(decoder.decode(value.subarray(at, at + slice), { stream: true }));
      if (head) {
        const start = texts.join('');
        if (head(start) || start.length >= HEAD_MAX_CHARS) head = undefined;
      }
    }
  }
  texts.push(decoder.decode());
  await nextTask();
  const text = texts.join('');
  // The whole text is taken up by the caller in a task of its own.
  await nextTask();
  return { text, bytes: chunks };
}
