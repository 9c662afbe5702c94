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
      showImageFailure(img, outcome.error);
    }
  }
}

/** Gives an image the placeholder of an image that cannot be shown, with the reason. */
export function showImageFailure(img: ImageElement, reason: string): void {
  img.classList.add('img-error');
  img.title = `图片加载失败: ${reason}`;
}

/** What finding the reason for a failed image reaches outside the page. */
export interface ImageFailureDeps {
  /** Whether the engine loads the source through the native image check (web and data addresses). */
  isChecked(src: string): boolean;
  /** The check's reason for refusing a web or data image source (empty for none); rejects when no answer came. */
  refusalOf(src: string): Promise<string>;
  /** The local-file scheme's answer for an address: its status and, for a failure, its text; rejects when none came. */
  localAnswer(address: string): Promise<{ status: number; text: string }>;
}

const LOCAL_FILE = new RegExp(`^${LOCAL_FILE_SCHEME}:`, 'i');
const UNREADABLE = '图片文件无法读取';
const NOT_SHOWN = '图片无法显示';

/**
 * Why the engine could not show an image it loaded: the check's reason for an image of the
 * web or a data address, the local-file scheme's answer for a local file (the file may have
 * changed since it was resolved), a plain text otherwise.
 */
export async function failedImageReason(src: string, deps: ImageFailureDeps): Promise<string> {
  try {
    if (deps.isChecked(src)) {
      const reason = await deps.refusalOf(src);
      return reason.trim() !== '' ? reason : NOT_SHOWN;
    }
    if (LOCAL_FILE.test(src)) {
      const answer = await deps.localAnswer(src);
      if (answer.status >= 200 && answer.status < 300) return NOT_SHOWN;
      return answer.status === 413 && answer.text.trim() !== '' ? answer.text : UNREADABLE;
    }
  } catch {
    // no answer: the plain text
  }
  return NOT_SHOWN;
}

/**
 * Gives every image of a rendered document that the engine fails to load (a refused image of
 * the web, a local file refused or gone after it was resolved) the placeholder with its
 * reason, instead of the engine's broken-image sign. Images still to be resolved (relative
 * paths) are left to `resolveLocalImages`. Returns the function that stops watching.
 */
export function watchImageFailures(target: EventTarget, deps: ImageFailureDeps): () => void {
  const failed = (event: Event) => {
    const img = event.target as (ImageElement & Element & { currentSrc?: string; src?: string }) | null;
    if (!img || (img as Element).localName !== 'img' || !(img as Element).closest?.('.markdown-body')) return;
    // Judged by the address the document's image names (a relative one resolves against the
    // page until it is resolved); the reason is asked for the address the engine loaded.
    const written = (img as Element).getAttribute('src') || img.currentSrc || '';
    if (!deps.isChecked(written) && !LOCAL_FILE.test(written)) return;
    const src = img.currentSrc || img.src || written;
    void failedImageReason(src, deps).then((reason) => {
      if ((img.currentSrc || img.src || '') === src) showImageFailure(img, reason);
    });
  };
  // An image's error event does not bubble: it is caught on its way down.
  target.addEventListener('error', failed, true);
  return () => target.removeEventListener('error', failed, true);
}
