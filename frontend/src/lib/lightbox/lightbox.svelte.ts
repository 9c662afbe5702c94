// The image viewer's state: the image, wheel zoom around the pointer, dragging, and its own
// context menu with copy and save-as.
import { errorText } from '$lib/common/errors';
import { assetUrlToPath } from '$lib/native/assetUrl';
import { extensionForType } from '$lib/common/imageTypes';
import { dragOffset, nextZoom, zoomAroundPoint, type Point } from './zoom';
import type { Invoke } from '$lib/native';

export interface LightboxDeps {
  invoke: Invoke;
  saveDialog(options: { defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  showError(text: string): void;
  writeImage(blob: Blob): Promise<void>;
  fetch(url: string): Promise<Response>;
  /** Closes the page's body context menu (a right-click on the image opens this one instead). */
  closeBodyMenu(): void;
}

const SAVE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'];

async function blobToDataUrl(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${blob.type || 'application/octet-stream'};base64,${btoa(binary)}`;
}

/** The type of an image source, read from a data URL or the file name; null when unknown. */
export function imageTypeOf(src: string): string | null {
  const data = /^data:([^;,]+)/i.exec(src);
  if (data) return data[1].toLowerCase();
  const ext = /\.([a-z0-9]+)(?:[?#].*)?$/i.exec(src)?.[1]?.toLowerCase();
  const types: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', bmp: 'image/bmp', svg: 'image/svg+xml' };
  return ext ? (types[ext] ?? null) : null;
}

export class LightboxState {
  image = $state.raw<{ src: string; alt: string } | null>(null);
  zoom = $state(1);
  offset = $state.raw<Point>({ x: 0, y: 0 });
  menu = $state.raw<Point | null>(null);
  private drag: { clientX: number; clientY: number; offsetX: number; offsetY: number } | null = null;

  constructor(private readonly deps: LightboxDeps) {}

  get isOpen(): boolean {
    return this.image !== null;
  }

  get zoomed(): boolean {
    return this.zoom !== 1 || this.offset.x !== 0 || this.offset.y !== 0;
  }

  openLightbox(src: string, alt: string): void {
    this.image = { src, alt };
    this.zoom = 1;
    this.offset = { x: 0, y: 0 };
    this.drag = null;
    this.menu = null;
  }

  closeLightbox(): void {
    this.image = null;
    this.menu = null;
    this.drag = null;
    this.zoom = 1;
    this.offset = { x: 0, y: 0 };
  }

  /** A wheel over the overlay; `corner` is the image's untransformed top-left corner. */
  zoomLightbox(e: { deltaY: number; clientX: number; clientY: number }, corner: Point): void {
    const next = nextZoom(this.zoom, e.deltaY);
    if (next === this.zoom) return;
    this.offset = zoomAroundPoint(corner, this.offset, { x: e.clientX, y: e.clientY }, this.zoom, next);
    this.zoom = next;
  }

  startLightboxDrag(e: { clientX: number; clientY: number }): void {
    this.drag = { clientX: e.clientX, clientY: e.clientY, offsetX: this.offset.x, offsetY: this.offset.y };
  }

  moveLightboxDrag(e: { clientX: number; clientY: number }): void {
    const d = this.drag;
    if (!d) return;
    this.offset = dragOffset({ x: d.offsetX, y: d.offsetY }, { x: d.clientX, y: d.clientY }, { x: e.clientX, y: e.clientY });
  }

  endLightboxDrag(): void {
    this.drag = null;
  }

  resetLightboxView(): void {
    this.zoom = 1;
    this.offset = { x: 0, y: 0 };
  }

  openMenu(x: number, y: number): void {
    this.deps.closeBodyMenu();
    this.menu = { x, y };
  }

  closeMenu(): void {
    this.menu = null;
  }

  async copyLightboxImage(): Promise<void> {
    this.menu = null;
    const src = this.image?.src;
    if (!src) return;
    try {
      const data = await (await this.deps.fetch(src)).blob();
      const type = data.type.startsWith('image/') ? data.type : 'image/png';
      await this.deps.writeImage(data.type === type ? data : new Blob([data], { type }));
    } catch (error) {
      this.deps.showError(`复制图片失败: ${errorText(error)}`);
    }
  }

  /** The image's content as a data URL. */
  private async dataUrl(src: string): Promise<string> {
    if (src.startsWith('data:')) return src;
    if (/^asset:/i.test(src)) {
      const path = assetUrlToPath(src);
      if (path === null) throw new Error('无法解析图片路径');
      return this.deps.invoke<string>('read_file_base64', { path });
    }
    try {
      return await blobToDataUrl(await (await this.deps.fetch(src)).blob());
    } catch {
      throw new Error('图片转换失败');
    }
  }

  async saveLightboxImageAs(): Promise<void> {
    this.menu = null;
    const src = this.image?.src;
    if (!src) return;
    // The proposed name carries the extension of the image's own type.
    const type = imageTypeOf(src);
    const extension = type ? extensionForType(type) : 'png';
    try {
      const path = await this.deps.saveDialog({
        defaultPath: `image-${Date.now()}.${type === 'image/svg+xml' ? 'svg' : extension}`,
        filters: [{ name: '图片', extensions: SAVE_EXTENSIONS }],
      });
      if (!path) return;
      const dataBase64 = await this.dataUrl(src);
      await this.deps.invoke('save_file_base64', { path, dataBase64 });
    } catch (error) {
      this.deps.showError(`另存图片失败: ${errorText(error)}`);
    }
  }
}
