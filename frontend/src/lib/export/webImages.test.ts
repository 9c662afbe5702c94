// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { dropImageAddresses, unloadedWebImages, withoutImageAddresses } from './webImages';

/** An img whose load state is set as the engine would leave it. */
function picture(src: string, complete: boolean, naturalWidth: number): HTMLImageElement {
  const img = document.createElement('img');
  img.setAttribute('src', src);
  Object.defineProperty(img, 'complete', { configurable: true, get: () => complete });
  Object.defineProperty(img, 'naturalWidth', { configurable: true, get: () => naturalWidth });
  return img;
}

describe('web pictures the document could not show', () => {
  it('are the failed and still-loading web and data addresses, never local ones, without a wait when none loads', async () => {
    const root = document.createElement('div');
    root.append(
      picture('https://example.org/ok.png', true, 10),
      picture('https://example.org/failed.png?a=1&b="2"', true, 0),
      picture('http://asset.localhost/%2Fdoc%2Flocal.png', true, 0),
      picture('data:image/png;base64,AAAA', true, 0),
      picture('DATA:image/png;base64,BBBB', true, 7),
      picture('rel.png', true, 0),
    );
    let waited = false;
    const found = await unloadedWebImages(root, 3000, () => void (waited = true));
    expect([...found]).toEqual(['https://example.org/failed.png?a=1&b="2"', 'data:image/png;base64,AAAA']);
    expect(waited).toBe(false);

    // Pictures still loading get one wait for all; those that settle meanwhile count as they end.
    const loading = picture('https://example.org/slow.png', false, 0);
    const late = picture('https://example.org/late.png', false, 0);
    root.append(loading, late);
    let fire: () => void = () => {};
    const waiting = unloadedWebImages(root, 3000, (done, ms) => {
      expect(ms).toBe(3000);
      fire = done;
    });
    Object.defineProperty(late, 'complete', { get: () => true });
    Object.defineProperty(late, 'naturalWidth', { get: () => 5 });
    late.dispatchEvent(new Event('load'));
    fire();
    expect([...(await waiting)].sort()).toEqual(['data:image/png;base64,AAAA', 'https://example.org/failed.png?a=1&b="2"', 'https://example.org/slow.png']);
  });

  it('lose their address in serialised HTML and in a copied tree, and nothing else does', () => {
    const root = document.createElement('div');
    root.innerHTML = '<p><img alt="a" src="https://e.org/x.png?a=1&amp;b=2"> <img src="https://e.org/y.png"><img src="https://e.org/x.png"></p>';
    const gone = new Set(['https://e.org/x.png?a=1&b=2']);
    expect(withoutImageAddresses(root.innerHTML, gone)).toBe('<p><img alt="a"> <img src="https://e.org/y.png"><img src="https://e.org/x.png"></p>');
    expect(withoutImageAddresses(root.innerHTML, new Set())).toBe(root.innerHTML);
    dropImageAddresses(root, gone);
    expect([...root.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual([null, 'https://e.org/y.png', 'https://e.org/x.png']);
  });
});
