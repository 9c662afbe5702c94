// Local images of a rendered document: each relative or absolute path is resolved by the
// native side (which admits the file to the local-file scheme) and the image is pointed at
// the local-file address. All of a document's images are resolved at the same time; every
// image gets exactly the result it would get if they were resolved one after another.

import { LOCAL_FILE_SCHEME } from '$lib/native';
import { errorText } from '$lib/common/errors';

/** The part of an `img` element this module reads and writes. */
export interface ImageElement {
  getAttribute(name: string): string | null;
  setAttribute(name: string, value: string): void;
  classList: { add(name: string): void };
  title: string;
}

export interface ImageContainer {
  querySelectorAll(selector: string): ArrayLike<ImageElement>;
}

/** Resolves an image source of a document into an admitted absolute path. */
export type ImagePathResolver = (mdPath: string, imgSrc: string) => Promise<string>;

const NOT_LOCAL = /^(?:https?:|data:)/i;
const LOCAL_FILE_ADDRESS = new RegExp(`^${LOCAL_FILE_SCHEME}:`, 'i');

/** Whether an image source must be resolved through the native side. */
export function isLocalImageSource(src: string): boolean {
  // An address of the local-file scheme was resolved by an earlier pass over the same article.
  return !NOT_LOCAL.test(src) && !LOCAL_FILE_ADDRESS.test(src);
}

export async function resolveLocalImages(
  container: ImageContainer | null | undefined,
  mdPath: string,
  resolve: ImagePathResolver,
  toAddress: (path: string) => string,
): Promise<void> {
  if (!container) return;
  const images = Array.from(container.querySelectorAll('img'));
  const pending = new Map<string, Promise<{ path: string } | { error: string }>>();
  const jobs = images.flatMap((img) => {
    const src = img.getAttribute('src') ?? '';
    if (!isLocalImageSource(src)) return [];
    let result = pending.get(src);
    if (!result) {
      result = resolve(mdPath, src).then(
        (path) => ({ path }),
        (error: unknown) => ({ error: errorText(error) }),
      );
      pending.set(src, result);
    }
    return [{ img, result }];
  });
  for (const { img, result } of jobs) {
    const outcome = await result;
    if ('path' in outcome) {
      img.setAttribute('src', toAddress(outcome.path));
    } else {
      img.classList.add('img-error');
      img.title = `图片加载失败: ${outcome.error}`;
    }
  }
}
