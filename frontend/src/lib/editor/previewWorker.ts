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
  const { id, source, base } = event.data;
  try {
    const result: PreviewResult = { id, ...session.update(id, base, blocks.update(source)) };
    self.postMessage(result);
  } catch (error) {
    self.postMessage({ id, error: errorText(error) });
  }
};
