// Clipboard helpers: the one clipboard writer, local images carried as data URLs, image file
// names and the visible article for select-all.
import { assetUrlToPath } from '$lib/native/assetUrl';
import { lastSegment } from '$lib/common/paths';

/** Writes one clipboard item: "text/plain" always, "text/html" when HTML is given. */
export async function writeClipboard(text: string, html?: string): Promise<void> {
  const parts: Record<string, Blob> = { 'text/plain': new Blob([text ?? ''], { type: 'text/plain' }) };
  if (html !== undefined) parts['text/html'] = new Blob([html], { type: 'text/html' });
  await navigator.clipboard.write([new ClipboardItem(parts)]);
}

/** The shown rendered article inside a container. */
export function visibleArticle(container: ParentNode | null | undefined): HTMLElement | null {
  return container?.querySelector<HTMLElement>('article.markdown-body:not(.hidden)') ?? null;
}

export interface InlineImageDeps {
  /** A file's content as a data URL (`read_file_base64`). */
  readDataUrl(path: string): Promise<string>;
  /** Resolves a document-relative image source into a path (`resolve_image_path`), when the document has a path. */
  resolve?(src: string): Promise<string>;
}

/**
 * The HTML with every local image (the local-file scheme or a document-relative source) turned
 * into a data URL, so it travels to other programs; web and data images are kept, and an
 * image that cannot be read keeps its source.
 */
export async function inlineLocalImages(html: string, deps: InlineImageDeps): Promise<string> {
  const template = document.createElement('template');
  template.innerHTML = html;
  const images = [...template.content.querySelectorAll('img')];
  await Promise.all(
    images.map(async (img) => {
      const src = img.getAttribute('src') ?? '';
      if (src === '' || /^(data:|https?:)/i.test(src) && assetUrlToPath(src) === null) return;
      try {
        let path = assetUrlToPath(src);
        if (path === null) {
          if (!deps.resolve) return;
          path = await deps.resolve(src);
        }
        img.setAttribute('src', await deps.readDataUrl(path));
      } catch {
        // left as it was
      }
    }),
  );
  return template.innerHTML;
}

/** The local time stamp of image names: YYYYMMDD-HHMMSS. */
export function imageStamp(date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
}

export function imageFileName(extension: string, date = new Date()): string {
  return `image-${imageStamp(date)}.${extension}`;
}

/** The alt text and extension of a chosen image file. */
export function describeImagePath(path: string): { alt: string; extension: string } {
  const name = lastSegment(path);
  const dot = name.lastIndexOf('.');
  const hasExt = dot > 0;
  const alt = (hasExt ? name.slice(0, dot) : name).replace(/[[\]]/g, '');
  const extension = hasExt ? name.slice(dot + 1).toLowerCase() || 'png' : 'png';
  return { alt, extension };
}
