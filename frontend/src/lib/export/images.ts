// Local images of rendered HTML as data: URLs, so that an exported document stands alone.
// The reading view shows local images through the local-file scheme; those addresses are
// turned back into paths (`assetUrlToPath`), other relative addresses go to a resolver made
// from the document's path, and each file is read with `read_file_base64`.

import { assetUrlToPath } from '$lib/native/assetUrl';
import { LOCAL_FILE_WEB_HOST } from '$lib/native/assetUrl';
import type { WritePart } from './pieceWrite';
import { serialisedAttribute } from './webImages';
import type { Invoke } from '$lib/native';

export { assetUrlToPath };

/** An image address to a local path; rejects when it cannot be resolved. */
export type ImageResolver = (src: string) => Promise<string | null>;

export interface ImageReader {
  invoke: Invoke;
}

const WEB_ADDRESS = /^https?:/i;
const DATA_ADDRESS = /^data:/i;
const LOCAL_WEB_FORM = new RegExp(`^https?://${LOCAL_FILE_WEB_HOST.replace('.', '\\.')}/`, 'i');

/** The resolver of a document: `resolve_image_path` with its path; none without a path. */
export function imageResolverFor(reader: ImageReader, mdPath: string | null | undefined): ImageResolver | null {
  if (!mdPath) return null;
  return async (imgSrc) => (await reader.invoke('resolve_image_path', { mdPath, imgSrc })) as string | null;
}

/** The local file an image shows, or null: data and web addresses, and those that cannot be resolved, have none. */
async function localPathOf(img: Element, resolver: ImageResolver | null): Promise<string | null> {
  const src = img.getAttribute('src') ?? '';
  if (DATA_ADDRESS.test(src)) return null;
  if (WEB_ADDRESS.test(src) && !LOCAL_WEB_FORM.test(src)) return null;
  const path = assetUrlToPath(src);
  if (path !== null || !resolver) return path;
  try {
    return await resolver(src);
  } catch {
    return null;
  }
}

async function inlineOne(img: Element, reader: ImageReader, resolver: ImageResolver | null): Promise<void> {
  const path = await localPathOf(img, resolver);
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

/** A local image of an export written by the native side: its file and the address it had. */
export interface ImageMark {
  path: string;
  src: string;
}

/**
 * Points every local image under the node at a mark, `prefix` and its number in `marks`, in
 * place of its data: the file is added to the written export by the native side, a piece at a
 * time, so that no image is ever held whole by the page (six of 60 MB as data addresses did
 * not fit in the engine's memory).
 */
export async function markLocalImages(root: ParentNode, resolver: ImageResolver | null, prefix: string, marks: ImageMark[]): Promise<void> {
  await Promise.all(
    [...root.querySelectorAll('img')].map(async (img) => {
      const src = img.getAttribute('src') ?? '';
      const path = await localPathOf(img, resolver);
      if (path) img.setAttribute('src', `${prefix}${marks.push({ path, src }) - 1}`);
    }),
  );
}

/** Parses the HTML, marks its local images and returns the body's inner HTML. Never fails. */
export async function markImagesInHtml(html: string, resolver: ImageResolver | null, prefix: string, marks: ImageMark[]): Promise<string> {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  await markLocalImages(doc.body, resolver, prefix, marks);
  return doc.body.innerHTML;
}

/**
 * The written document's parts: its text as UTF-8 between the marks, and each marked image as
 * its file (with the address it had, as the engine writes it, should the file not be added).
 */
export function partsAtImageMarks(html: string, prefix: string, marks: readonly ImageMark[]): WritePart[] {
  const encoder = new TextEncoder();
  const parts: WritePart[] = [];
  const escaped = prefix.replace(/[.*+?^$|()[\]{}\\]/g, '\\$&');
  const mark = new RegExp(`${escaped}(\\d+)`, 'g');
  let from = 0;
  for (const found of html.matchAll(mark)) {
    const image = marks[Number(found[1])];
    if (!image) continue;
    parts.push(encoder.encode(html.slice(from, found.index)));
    parts.push({ imagePath: image.path, fallback: serialisedAttribute(image.src) });
    from = found.index + found[0].length;
  }
  parts.push(encoder.encode(html.slice(from)));
  return parts;
}
