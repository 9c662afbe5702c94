// Renders the split preview of a large document off the page's thread and answers with the
// patch from the rendering the page shows (see `PreviewSession`).
import { markdownBlockSources } from '$lib/render/markdown';
import { PreviewSession, type PreviewRequest, type PreviewResult } from './previewBlocks';

const session = new PreviewSession();

self.onmessage = (event: MessageEvent<PreviewRequest>) => {
  const { id, source, base } = event.data;
  try {
    const result: PreviewResult = { id, ...session.update(id, base, markdownBlockSources(source)) };
    self.postMessage(result);
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};
