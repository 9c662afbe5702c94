// Renders the split preview of a large document off the page's thread: the blocks of the
// document with their source lines made relative to each block's first line, so that blocks
// that only moved compare equal to their earlier rendering.
import { renderMarkdownBlocks } from '$lib/render/markdown';
import { relativeBlock, type PreviewRequest, type PreviewResult } from './previewBlocks';

self.onmessage = (event: MessageEvent<PreviewRequest>) => {
  const { id, source } = event.data;
  try {
    const { blocks, sanitize } = renderMarkdownBlocks(source);
    const result: PreviewResult = { id, blocks: blocks.map(relativeBlock), sanitize };
    self.postMessage(result);
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};
