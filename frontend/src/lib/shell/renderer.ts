// The shell's door to the renderer module: what the tabs need from it.
import { dropStart, firstScreenDrawn, offerEncoded, offerStart } from '$lib/render';
import { markStartup, readMarkdownFile } from '$lib/native';

export { renderForKind, renderReady } from '$lib/render';

/**
 * A Markdown document's text for a tab. A large one's first screen is rendered from its start
 * while the rest is read (`firstScreen` gets it as soon as it is); the bytes it was loaded as
 * go on to the rendering worker with its first render.
 */
export async function readMarkdown(path: string, firstScreen?: (html: string) => void): Promise<string> {
  try {
    // A first screen shown early is drawn before the rest of the file is loaded: the engine
    // paints late while it takes a file of megabytes in.
    const { text, bytes } = await readMarkdownFile(
      path,
      (start) => {
        markStartup('document start read');
        return offerStart(
          start,
          firstScreen &&
            ((html) => {
              markStartup('first screen rendered');
              firstScreen(html);
              markStartup('first screen painted', { painted: true });
            }),
        );
      },
      firstScreen && (() => firstScreenDrawn()),
    );
    markStartup('document read');
    if (bytes) offerEncoded(text, bytes);
    return text;
  } catch (error) {
    dropStart();
    throw error;
  }
}
