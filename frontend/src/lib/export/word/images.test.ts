// @vitest-environment jsdom
// Drawing on a canvas and decoding pictures are the engine's: the end-to-end Word test covers
// them. Here: which pictures are taken as they are, which addresses are read and how, and
// what a serialised SVG carries.
import { afterEach, describe, expect, it, vi } from 'vitest';
import katex from 'katex';
import { formulaBox, rasterizeElement, resolveWordImage, svgElementToDataUrl, wordImageFromDataUrl, type ImageDeps } from './images';
import { fakeInvoke } from '$lib/native/fakeInvoke';

afterEach(() => vi.restoreAllMocks());

describe('wordImageFromDataUrl', () => {
  const cases: [string, string | null][] = [
    ['data:image/png;base64,AAAA', 'png'],
    ['data:image/jpeg;base64,AAAA', 'jpg'],
    ['DATA:IMAGE/JPG;BASE64,AAAA', 'jpg'],
    ['data:image/gif;base64,AAAA', 'gif'],
    ['data:image/BMP;base64,AAAA', 'bmp'],
    ['data:image/webp;base64,AAAA', null],
    ['data:image/svg+xml;base64,AAAA', null],
    ['data:image/png,rawbytes', null],
    ['data:image/pngx;base64,AAAA', null],
    ['image/png;base64,AAAA', null],
  ];
  it.each(cases)('%s gives %s', (url, type) => {
    const image = wordImageFromDataUrl(url, 12.5, 8);
    expect(image).toEqual(type === null ? null : { type, data: url, width: 12.5, height: 8 });
  });
});

function fakeDeps(answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {}) {
  const calls: string[] = [];
  const deps: ImageDeps = {
    invoke: fakeInvoke(async (cmd, args) => {
      calls.push(`${cmd} ${JSON.stringify(args)}`);
      const answer = answers[cmd];
      if (!answer) throw new Error(`unexpected ${cmd}`);
      return await answer(args);
    }),
    loadHtml2canvas: async () => {
      throw new Error('not loaded');
    },
  };
  return { deps, calls };
}

function img(src: string | null, natural?: [number, number]): HTMLImageElement {
  const el = document.createElement('img');
  if (src !== null) el.setAttribute('src', src);
  if (natural) {
    Object.defineProperty(el, 'naturalWidth', { value: natural[0] });
    Object.defineProperty(el, 'naturalHeight', { value: natural[1] });
  }
  return el;
}

describe('resolveWordImage', () => {
  const PNG = 'data:image/png;base64,iVBORw0KGgo=';
  const GIF = 'data:image/gif;base64,R0lGODlh';

  it('reads local files through the native commands, at the natural size or 600 by 400', async () => {
    const { deps, calls } = fakeDeps({
      read_file_base64: async (a) => (String(a.path).endsWith('.gif') ? GIF : PNG),
      resolve_image_path: async (a) => `/docs/${a.imgSrc}`,
    });
    expect(await resolveWordImage(img('asset://localhost/%2Fdocs%2Fa%20b.png', [30, 20]), '/docs/x.md', deps)).toEqual({ type: 'png', data: PNG, width: 30, height: 20 });
    expect(await resolveWordImage(img('http://asset.localhost/%2Fdocs%2Fc.png'), '', deps)).toEqual({ type: 'png', data: PNG, width: 600, height: 400 });
    expect(await resolveWordImage(img('pics/d.gif', [5, 6]), '/docs/x.md', deps)).toEqual({ type: 'gif', data: GIF, width: 5, height: 6 });
    expect(calls).toEqual([
      'read_file_base64 {"path":"/docs/a b.png"}',
      'read_file_base64 {"path":"/docs/c.png"}',
      'resolve_image_path {"mdPath":"/docs/x.md","imgSrc":"pics/d.gif"}',
      'read_file_base64 {"path":"/docs/pics/d.gif"}',
    ]);
  });

  it('takes a data URL as it is and never fetches a web picture', async () => {
    const { deps, calls } = fakeDeps();
    expect(await resolveWordImage(img(PNG, [2, 3]), '/docs/x.md', deps)).toEqual({ type: 'png', data: PNG, width: 2, height: 3 });
    for (const src of ['https://example.test/a.png', 'HTTP://example.test/b.jpg', 'http://asset.localhost.example.test/c.png']) {
      expect(await resolveWordImage(img(src), '/docs/x.md', deps)).toBeNull();
    }
    expect(calls).toEqual([]);
  });

  it('gives null for a data picture the image check refuses, as for a refused file', async () => {
    const { deps, calls } = fakeDeps();
    const asked: string[] = [];
    const BOMB = 'data:image/png;base64,BOMB';
    deps.admitsImage = async (src) => (asked.push(src), src !== BOMB);
    expect(await resolveWordImage(img(BOMB), '/docs/x.md', deps)).toBeNull();
    expect(await resolveWordImage(img(PNG, [2, 3]), '/docs/x.md', deps)).toEqual({ type: 'png', data: PNG, width: 2, height: 3 });
    expect(await resolveWordImage(img('https://example.test/a.png'), '/docs/x.md', deps)).toBeNull();
    expect(asked).toEqual([BOMB, PNG]);
    expect(calls).toEqual([]);
  });

  it('gives null when the file cannot be found or read', async () => {
    const refused = fakeDeps({
      resolve_image_path: async () => Promise.reject('图片路径超出允许范围'),
      read_file_base64: async () => Promise.reject('读取图片失败: No such file'),
    });
    expect(await resolveWordImage(img('../outside.png'), '/docs/x.md', refused.deps)).toBeNull();
    expect(await resolveWordImage(img('asset://localhost/%2Fgone.png'), '/docs/x.md', refused.deps)).toBeNull();
    // A relative picture of a never saved document has nothing to be resolved against.
    expect(await resolveWordImage(img('a.png'), '', refused.deps)).toBeNull();
    expect(await resolveWordImage(img(null), '', refused.deps)).toBeNull();
    expect(refused.calls).toEqual(['resolve_image_path {"mdPath":"/docs/x.md","imgSrc":"../outside.png"}', 'read_file_base64 {"path":"/gone.png"}']);
  });
});

describe('svgElementToDataUrl', () => {
  const decode = (uri: string) => {
    expect(uri.startsWith('data:image/svg+xml;charset=utf-8,')).toBe(true);
    return new DOMParser().parseFromString(decodeURIComponent(uri.slice(uri.indexOf(',') + 1)), 'image/svg+xml').documentElement;
  };

  it('sizes the copy from the attributes when the view gives none, else 600 by 400', () => {
    const host = document.createElement('div');
    host.innerHTML = '<svg width="120.2" height="80"><rect/></svg><svg><rect/></svg>';
    document.body.replaceChildren(host);
    const [sized, bare] = [...host.querySelectorAll('svg')].map((s) => svgElementToDataUrl(s));
    expect([sized.width, sized.height, bare.width, bare.height]).toEqual([121, 80, 600, 400]);
    const copy = decode(sized.uri);
    expect([copy.getAttribute('xmlns'), copy.getAttribute('width'), copy.getAttribute('height')]).toEqual(['http://www.w3.org/2000/svg', '121', '80']);
    expect(host.querySelector('svg')!.getAttribute('width')).toBe('120.2');
  });

  it('appends the page’s presentation styles to each element of the copy', () => {
    const host = document.createElement('div');
    host.innerHTML = '<svg><g style="opacity:0.5"><rect class="node"/></g><text>t</text></svg>';
    document.body.replaceChildren(host);
    const values: Record<string, Record<string, string>> = {
      G: { opacity: '0.5' },
      RECT: { fill: 'rgb(1, 2, 3)', stroke: 'rgb(9, 9, 9)', 'stroke-width': '2px' },
      TEXT: { 'font-family': '"trebuchet ms"', 'font-size': '16px', 'text-anchor': 'middle' },
    };
    vi.spyOn(window, 'getComputedStyle').mockImplementation(
      (el: Element) => ({ getPropertyValue: (p: string) => values[el.tagName.toUpperCase()]?.[p] ?? '' }) as CSSStyleDeclaration,
    );
    const copy = decode(svgElementToDataUrl(host.querySelector('svg')!).uri);
    expect([...copy.querySelectorAll('*')].map((e) => e.getAttribute('style'))).toEqual([
      'opacity:0.5;opacity:0.5',
      'fill:rgb(1, 2, 3);stroke:rgb(9, 9, 9);stroke-width:2px',
      'font-family:"trebuchet ms";font-size:16px;text-anchor:middle',
    ]);
  });
});

describe('rasterizeElement', () => {
  function formula(): HTMLElement {
    const el = document.createElement('span');
    el.className = 'katex-display';
    // KaTeX draws a root sign as an inner SVG: a picture of it alone would lose the formula.
    el.innerHTML = '<span class="katex" data-tex="\\sqrt{\\hat{x}}"><svg width="10" height="20"></svg></span>';
    document.body.replaceChildren(el);
    vi.spyOn(el, 'getBoundingClientRect').mockReturnValue({ width: 40, height: 0 } as DOMRect);
    return el;
  }

  it('captures a formula whole on white at the scale', async () => {
    const seen: unknown[] = [];
    const deps: ImageDeps = {
      invoke: async () => Promise.reject(new Error('no commands')),
      loadHtml2canvas: async () => async (element, options) => {
        seen.push(element, options);
        return { width: 120, height: 60, toDataURL: () => 'data:image/png;base64,AAAA' } as HTMLCanvasElement;
      },
    };
    const el = formula();
    expect(await rasterizeElement(el, 3, deps)).toEqual({ data: 'data:image/png;base64,AAAA', width: 40, height: 20 });
    expect(seen).toEqual([el, { scale: 3, backgroundColor: '#FFFFFF', logging: false, useCORS: true, ignoreElements: expect.any(Function), onclone: expect.any(Function) }]);
    // The capture's copy of the page lets the formula's stretched pictures fill their boxes.
    const copy = document.implementation.createHTMLDocument('');
    copy.body.innerHTML = '<span class="katex"><svg viewBox="0 0 667 48001"></svg></span>';
    (seen[1] as { onclone: (doc: Document) => void }).onclone(copy);
    expect(copy.querySelector('svg')!.getAttribute('preserveAspectRatio')).toBe('none');
    // The copy of the page the capture lays out leaves web pictures out, so none is fetched.
    const ignored = (seen[1] as { ignoreElements: (node: Element) => boolean }).ignoreElements;
    const picture = (src: string) => img(src);
    expect([picture('https://example.test/a.png'), picture('http://asset.localhost/%2Fa.png'), picture('assets/a.png'), document.createElement('p')].map(ignored)).toEqual([true, false, false, false]);
  });

  it('captures a display formula at the size of its glyphs, not of the column', async () => {
    // The formula as KaTeX typesets it: two pieces of the line (split at the relation) and
    // the equation number.
    const holder = document.createElement('div');
    holder.innerHTML = katex.renderToString('a = b \\tag{1}', { displayMode: true, output: 'html' });
    const el = holder.firstElementChild as HTMLElement;
    document.body.replaceChildren(el);
    const pieces = el.querySelectorAll('.katex-html > *');
    expect(pieces).toHaveLength(3);
    vi.spyOn(el, 'getBoundingClientRect').mockReturnValue({ left: 20, top: 100, width: 1200, height: 70 } as DOMRect);
    const boxes = [
      { left: 500.5, top: 110, right: 560, bottom: 150.2 },
      { left: 560, top: 104, right: 640, bottom: 146 },
      { left: 1150, top: 120, right: 1190, bottom: 140 },
    ];
    pieces.forEach((piece, i) =>
      vi.spyOn(piece, 'getBoundingClientRect').mockReturnValue({ ...boxes[i], width: boxes[i].right - boxes[i].left, height: boxes[i].bottom - boxes[i].top } as DOMRect),
    );
    expect(formulaBox(el)).toEqual({ left: 500, top: 104, width: 690, height: 47 });
    const seen: Record<string, unknown>[] = [];
    const deps: ImageDeps = {
      invoke: async () => Promise.reject(new Error('no commands')),
      loadHtml2canvas: async () => async (_element, options) => {
        seen.push(options as Record<string, unknown>);
        return { width: 1380, height: 94, toDataURL: () => 'data:image/png;base64,AAAA' } as HTMLCanvasElement;
      },
    };
    expect(await rasterizeElement(el, 2, deps)).toEqual({ data: 'data:image/png;base64,AAAA', width: 690, height: 47 });
    // The crop is given from the element's corner, as the library reads it.
    expect(seen[0]).toMatchObject({ x: 480, y: 4, width: 690, height: 47 });
    // Without laid-out pieces there is no box of its own: the element is captured as it is.
    expect(formulaBox(document.createElement('div'))).toBeNull();
  });

  it('gives null when the capture library cannot load or the capture fails', async () => {
    const failing: ImageDeps = { invoke: async () => null as never, loadHtml2canvas: async () => Promise.reject(new Error('chunk failed')) };
    expect(await rasterizeElement(formula(), 3, failing)).toBeNull();
    const throwing: ImageDeps = { invoke: async () => null as never, loadHtml2canvas: async () => async () => Promise.reject(new Error('tainted')) };
    expect(await rasterizeElement(formula(), 3, throwing)).toBeNull();
  });
});
