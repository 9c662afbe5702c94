// Renders documents off the page's main thread: the HTML of a document comes back in parts of
// whole top-level blocks, the first one covering about a screen, preceded by a preview of the
// first screen rendered from the start of the source. A job that the page cancels
// (its tab was edited, closed or re-rendered) stops at the next part.
import './eagerLibraries';
import { FIRST_PART_CHARS, renderMarkdownParts, renderPreview } from './markdown';
import { renderPlainText } from './plainText';
import type { WorkerReply, WorkerRequest } from './background';
import { nextTask } from '$lib/tasks/next';
import { errorText } from '$lib/common/errors';

const PART_CHARS = 8000;

const cancelled = new Set<number>();
const post = (reply: WorkerReply) => (self as unknown as Worker).postMessage(reply);

/** The source from the pieces of its UTF-8 bytes the page handed over. */
function decodePieces(pieces: Uint8Array[]): string {
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  return pieces.map((piece) => decoder.decode(piece, { stream: true })).join('') + decoder.decode();
}

async function run(request: Extract<WorkerRequest, { job: number }>): Promise<void> {
  const { job, kind } = request;
  try {
    // Valid UTF-8 (the page decoded the same bytes); a byte-order mark stays, as in a read.
    const source = 'bytes' in request ? decodePieces(request.bytes) : request.source;
    if (kind === 'txt') {
      post({ job, html: [renderPlainText(source)], progress: 1 });
    } else {
      // The first screen from the start of the source alone (lexing the whole document
      // takes a while): shown until the first part of the whole document replaces it.
      // (The page sanitises the document's own HTML in it, as in every part.)
      const preview = renderPreview(source, FIRST_PART_CHARS);
      if (preview !== null) post({ job, preview });
      for (const part of renderMarkdownParts(source, FIRST_PART_CHARS, PART_CHARS)) {
        if (cancelled.has(job)) return;
        post({ job, html: part.html, progress: part.progress });
        // Lets a cancel message in between two parts.
        await nextTask();
      }
    }
    if (!cancelled.has(job)) post({ job, done: true });
  } catch (error) {
    post({ job, error: errorText(error) });
  } finally {
    cancelled.delete(job);
  }
}

self.onmessage = (event: MessageEvent<WorkerRequest>) => {
  const request = event.data;
  if ('cancel' in request) cancelled.add(request.cancel);
  else void run(request);
};
