// Web pictures that the document could not show hold no export back. The paginated page and
// the long image would ask for each again and wait for its failure (offline, a whole
// connection time-out each); instead the reading view's own outcome is taken: pictures still
// loading get one short wait, all together, and those that did not load are left out of the
// drawing (their alternative text stays in the document). A data picture the view could not
// show (the native image check refused it, or it is broken) is left out the same way rather
// than drawn as the engine's broken-image sign.

import { LOCAL_FILE_WEB_HOST } from '$lib/native/assetUrl';

/** How long the pictures still loading are waited for, all together. */
export const WEB_IMAGE_WAIT_MS = 3000;

const WEB_ADDRESS = /^https?:/i;
const LOCAL_WEB_FORM = new RegExp(`^https?://${LOCAL_FILE_WEB_HOST.replace('.', '\\.')}/`, 'i');

const DATA_ADDRESS = /^data:/i;

function isWebOrDataPicture(src: string): boolean {
  return (WEB_ADDRESS.test(src) && !LOCAL_WEB_FORM.test(src)) || DATA_ADDRESS.test(src);
}

export type Timer = (done: () => void, ms: number) => void;

/**
 * The addresses of the element's web and data pictures that did not load, once those still loading
 * have loaded, failed or had `limit` ms, all together; none loading, no wait.
 */
export async function unloadedWebImages(root: ParentNode, limit = WEB_IMAGE_WAIT_MS, timer: Timer = (done, ms) => void setTimeout(done, ms)): Promise<Set<string>> {
  const pictures = [...root.querySelectorAll('img')].filter((img) => isWebOrDataPicture(img.getAttribute('src') ?? ''));
  const loading = pictures.filter((img) => !img.complete);
  if (loading.length > 0) {
    const settled = Promise.all(
      loading.map(
        (img) =>
          new Promise<void>((resolve) => {
            img.addEventListener('load', () => resolve(), { once: true });
            img.addEventListener('error', () => resolve(), { once: true });
          }),
      ),
    );
    await Promise.race([settled, new Promise<void>((resolve) => timer(resolve, limit))]);
  }
  return new Set(pictures.filter((img) => !img.complete || img.naturalWidth === 0).map((img) => img.getAttribute('src') ?? ''));
}

/** An attribute value as the engine serialises it between double quotes. */
export function serialisedAttribute(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/\u00a0/g, '&nbsp;').replace(/"/g, '&quot;');
}

/** The HTML with the address taken off every `img` that shows one of `addresses`. */
export function withoutImageAddresses(html: string, addresses: ReadonlySet<string>): string {
  if (addresses.size === 0) return html;
  const written = new Set([...addresses].map(serialisedAttribute));
  return html.replace(/<img\b[^>]*>/gi, (tag) => tag.replace(/\ssrc="([^"]*)"/i, (whole, src: string) => (written.has(src) ? '' : whole)));
}

/** Takes the address off every `img` under the node that shows one of `addresses`. */
export function dropImageAddresses(root: ParentNode, addresses: ReadonlySet<string>): void {
  if (addresses.size === 0) return;
  for (const img of root.querySelectorAll('img')) if (addresses.has(img.getAttribute('src') ?? '')) img.removeAttribute('src');
}
