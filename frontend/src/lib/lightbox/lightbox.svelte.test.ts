import { describe, expect, it } from 'vitest';
import { imageTypeOf, LightboxState } from './lightbox.svelte';
import { fakeInvoke } from '$lib/native/fakeInvoke';

function viewer(options: { dialog?: string | null; fetchFails?: boolean } = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const errors: string[] = [];
  const dialogs: unknown[] = [];
  const lightbox = new LightboxState({
    invoke: fakeInvoke(async (cmd, args) => {
      calls.push([cmd, args]);
      return cmd === 'read_file_base64' ? 'data:image/png;base64,AAAA' : null;
    }),
    saveDialog: async (o) => (dialogs.push(o), options.dialog === undefined ? '/out/x.png' : options.dialog),
    showError: (text) => errors.push(text),
    writeImage: async () => {},
    fetch: async () => {
      if (options.fetchFails) throw new Error('offline');
      return new Response(new Blob(['GIF89a'], { type: 'image/gif' }));
    },
    closeBodyMenu: () => {},
  });
  return { lightbox, calls, errors, dialogs };
}

describe('lightbox save-as', () => {
  it.each([
    ['asset://localhost/%2Fd%2Fpic%20one.png', ['read_file_base64', { path: '/d/pic one.png' }], 'data:image/png;base64,AAAA'],
    ['data:image/gif;base64,R0lG', null, 'data:image/gif;base64,R0lG'],
    ['https://example.org/a.gif', null, 'data:image/gif;base64,R0lGODlh'],
  ])('%s', async (src, read, written) => {
    const { lightbox, calls, errors } = viewer();
    lightbox.openLightbox(src, '');
    await lightbox.saveLightboxImageAs();
    expect(errors).toEqual([]);
    expect(calls).toEqual([...(read ? [read] : []), ['save_file_base64', { path: '/out/x.png', dataBase64: written }]]);
  });

  it('proposes the extension of the image type and reports failures with their prefix', async () => {
    const { lightbox, dialogs, errors, calls } = viewer({ fetchFails: true });
    lightbox.openLightbox('https://example.org/photo.JPG?x=1', '');
    await lightbox.saveLightboxImageAs();
    expect((dialogs[0] as { defaultPath: string }).defaultPath).toMatch(/^image-\d+\.jpg$/);
    expect(errors).toEqual(['另存图片失败: 图片转换失败']);
    expect(calls).toEqual([]);
    const cancelled = viewer({ dialog: null });
    cancelled.lightbox.openLightbox('asset://localhost/%2Fa.png', '');
    await cancelled.lightbox.saveLightboxImageAs();
    expect(cancelled.calls).toEqual([]);
  });

  it.each([
    ['data:image/webp;base64,x', 'image/webp'],
    ['asset://localhost/%2Fd%2Fa.jpeg', 'image/jpeg'],
    ['https://x/y', null],
  ])('imageTypeOf(%s)', (src, type) => {
    expect(imageTypeOf(src)).toBe(type);
  });
});

describe('lightbox view', () => {
  it('zooms at the pointer, caps at 400 %, resets and closes', () => {
    const { lightbox } = viewer();
    lightbox.openLightbox('data:image/png;base64,x', 'alt');
    for (let i = 0; i < 40; i++) lightbox.zoomLightbox({ deltaY: -1, clientX: 50, clientY: 50 }, { x: 0, y: 0 });
    expect(lightbox.zoom).toBe(4);
    const offset = lightbox.offset;
    lightbox.zoomLightbox({ deltaY: -1, clientX: 500, clientY: 500 }, { x: 0, y: 0 });
    expect(lightbox.offset).toBe(offset);
    lightbox.startLightboxDrag({ clientX: 10, clientY: 10 });
    lightbox.moveLightboxDrag({ clientX: 30, clientY: 5 });
    expect(lightbox.offset).toEqual({ x: offset.x + 20, y: offset.y - 5 });
    lightbox.resetLightboxView();
    expect([lightbox.zoom, lightbox.zoomed]).toEqual([1, false]);
    lightbox.closeLightbox();
    expect(lightbox.isOpen).toBe(false);
  });
});
