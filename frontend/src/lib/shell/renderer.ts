// The shell's door to the renderer module: what the tabs need from it.
import { offerEncoded } from '$lib/render';
import { readMarkdownFile } from '$lib/native';

export { isPlainTextPath, markdownNameFor, renderForKind, renderReady, samePath } from '$lib/render';

/**
 * A Markdown document's text for a tab. The bytes a large one was loaded as go on to the
 * rendering worker with its first render.
 */
export async function readMarkdown(path: string): Promise<string> {
  const { text, bytes } = await readMarkdownFile(path);
  if (bytes) offerEncoded(text, bytes);
  return text;
}
