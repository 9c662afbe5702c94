// Renders the split preview of a large document off the page's thread and answers with the
// patch from the rendering the page shows (see `PreviewSession`). The document's blocks are
// kept from one request to the next, so only the part around a change is lexed again.
import '$lib/render/eagerLibraries';
import { MarkdownBlocks } from '$lib/render/markdownBlocks';
import { PreviewSession, type PreviewRequest, type PreviewResult } from './previewBlocks';
import { errorText } from '$lib/common/errors';

const session = new PreviewSession();
const blocks = new MarkdownBlocks();

self.onmessage = (event: MessageEvent<PreviewRequest>) => {
  const request = event.data;
  const { id } = request;
  try {
    const result: PreviewResult =
      request.kind === 'blocks'
        ? { id, rendered: session.renderBlocks(id, request.indexes) }
        : { id, ...session.update(id, request.base, blocks.update(request.source), request.near) };
    self.postMessage(result);
  } catch (error) {
    self.postMessage(request.kind === 'blocks' ? { id, rendered: [], error: errorText(error) } : { id, error: errorText(error) });
  }
};
