// Local images of rendered HTML as data: URLs, so that an exported document stands alone.
// The reading view shows local images through the local-file scheme; those addresses are
// turned back into paths (`assetUrlToPath`), other relative addresses go to a resolver made
// from the document's path, and each file is read with `read_file_base64`.

import { assetUrlToPath } from '$lib/native/assetUrl';
import { LOCAL_FILE_WEB_HOST } from '$lib/native/assetUrl';

export { assetUrlToPath };

/** An image address to a local path; rejects when it cannot be resolved. */
export type ImageResolver = (src: string) => Promise<string | null>;

export interface ImageReader {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

const WEB_ADDRESS = /^https?:/i;
const DATA_ADDRESS = /^data:/i;
const LOCAL_WEB_FORM = new RegExp(`^https?://${LOCAL_FILE_WEB_HOST.replace('.', '\\.')}/`, 'i');

/** The resolver of a document: `resolve_image_path` with its path; none without a path. */
export function imageResolverFor(reader: ImageReader, mdPath: string | null | undefined): ImageResolver | null {
  if (!mdPath) return null;
  return async (imgSrc) => (await reader.invoke('resolve_image_path', { mdPath, imgSrc })) as string | null;
}

async function inlineOne(img: Element, reader: ImageReader, resolver: ImageResolver | null): Promise<void> {
  const src = img.getAttribute('src') ?? '';
  if (DATA_ADDRESS.test(src)) return;
  if (WEB_ADDRESS.test(src) && !LOCAL_WEB_FORM.test(src)) return;
  let path = assetUrlToPath(src);
  if (path === null && resolver) {
    try {
      path = await resolver(src);
    } catch {
      return;
    }
  }
  if (!path) return;
  try {
    const data = await reader.invoke('read_file_base64', { path });
    if (typeof data === 'string') img.setAttribute('src', data);
  } catch {
    // the image keeps its address
  }
}

/** Inlines every image under the node, all at once; one image never fails the rest. */
export async function inlineImages(root: ParentNode, reader: ImageReader, resolver: ImageResolver | null): Promise<void> {
  await Promise.all([...root.querySelectorAll('img')].map((img) => inlineOne(img, reader, resolver)));
}

/** Parses the HTML, inlines its images and returns the body's inner HTML. Never fails. */
export async function inlineImagesInHtml(html: string, reader: ImageReader, resolver: ImageResolver | null): Promise<string> {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  await inlineImages(doc.body, reader, resolver);
  return doc.body.innerHTML;
}

/** The same operation under the name the clipboard uses. */
export const inlineLocalImages = inlineImagesInHtml;
