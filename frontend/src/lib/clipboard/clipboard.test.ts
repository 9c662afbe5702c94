// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { describeImagePath, imageFileName, inlineLocalImages, visibleArticle } from './clipboard';
import { extensionForType } from '$lib/common/imageTypes';

describe('image names', () => {
  it('stamps local time and takes the extension of the type', () => {
    const when = new Date(2026, 0, 5, 7, 8, 9);
    expect(imageFileName(extensionForType('image/jpeg'), when)).toBe('image-20260105-070809.jpg');
    expect(extensionForType('image/x-icon')).toBe('png');
    expect(extensionForType('image/WEBP')).toBe('webp');
  });

  it.each([
    ['/p/My [shot].PNG', 'My shot', 'png'],
    ['/p/archive.tar.gz', 'archive.tar', 'gz'],
    ['/p/.hidden', '.hidden', 'png'],
    ['/p/noext', 'noext', 'png'],
    ['/p/trailing.', 'trailing', 'png'],
  ])('describeImagePath(%s)', (path, alt, extension) => {
    expect(describeImagePath(path)).toEqual({ alt, extension });
  });
});

describe('inlineLocalImages', () => {
  it('turns local-file and relative images into data URLs and keeps the others', async () => {
    const read: string[] = [];
    const html = await inlineLocalImages(
      '<p><img src="asset://localhost/%2Ftmp%2Fa%20b.png"><img src="pics/c.png"><img src="https://x/y.png"><img src="data:image/gif;base64,R0"><img src="missing.png"></p>',
      {
        readDataUrl: async (path) => {
          read.push(path);
          if (path.includes('missing')) throw new Error('gone');
          return `data:image/png;base64,${btoa(path)}`;
        },
        resolve: async (src) => `/doc/${src}`,
      },
    );
    const srcs = [...html.matchAll(/src="([^"]*)"/g)].map((m) => m[1]);
    expect(srcs).toEqual([
      `data:image/png;base64,${btoa('/tmp/a b.png')}`,
      `data:image/png;base64,${btoa('/doc/pics/c.png')}`,
      'https://x/y.png',
      'data:image/gif;base64,R0',
      'missing.png',
    ]);
    expect(read.sort()).toEqual(['/doc/missing.png', '/doc/pics/c.png', '/tmp/a b.png']);
  });

  it('leaves relative images alone without a document path', async () => {
    const html = await inlineLocalImages('<img src="x.png">', { readDataUrl: async () => 'data:,' });
    expect(html).toBe('<img src="x.png">');
  });
});

describe('visibleArticle', () => {
  it('finds the shown article only', () => {
    const root = document.createElement('div');
    root.innerHTML = '<article class="markdown-body hidden" id="a"></article><article class="markdown-body" id="b"></article>';
    expect(visibleArticle(root)?.id).toBe('b');
    expect(visibleArticle(null)).toBeNull();
  });
});
