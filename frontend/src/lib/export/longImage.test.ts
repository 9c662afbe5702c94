// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_PALETTE } from '$lib/themes/palette';
import type { SteppedCanvas } from './steppedCanvas';
import { exportLongImage, planSlices, TOO_LONG_TEXT, type LongImageControl, type LongImageDeps } from './longImage';
import { fakeInvoke } from '$lib/native/fakeInvoke';

describe('planSlices', () => {
  it.each([
    // width, height, requested scale, chosen scale, slice count, slice height, last slice
    [800, 50000, 2, 1, 7, 8192, 848],
    [800, 10000, 3, 3, 4, 2730, 10000 - 3 * 2730],
    [800, 1000, 2, 2, 1, 4096, 1000],
    [100, 200000, 1, 0.25, 7, 32768, 200000 - 6 * 32768],
    [800, 98000, 2, 0.5, 6, 16384, 98000 - 5 * 16384],
    [800, 5_000_000, 3, 0.1875, 115, 43690, 5_000_000 - 114 * 43690],
    [800, 5_000_000, 2, 0.25, 153, 32768, 5_000_000 - 152 * 32768],
  ])('%i x %i at %d: scale %d, %i slices of %i, the last %i', (w, h, requested, scale, count, height, last) => {
    const plan = planSlices(w, h, requested);
    expect(plan.scale).toBe(scale);
    expect(plan.slices).toHaveLength(count);
    expect(plan.slices[0]).toEqual({ top: 0, height: Math.min(height, h) });
    expect(plan.slices.at(-1)!.height).toBe(last);
    // The slices follow one another without gap or overlap and cover the whole height.
    let top = 0;
    for (const slice of plan.slices) {
      expect(slice.top).toBe(top);
      top += slice.height;
    }
    expect(top).toBe(h);
  });

  it('keeps the final canvas within 65,535 a side and 16384² in area while it can', () => {
    // Within the side limit at scale 1, but 300 million pixels in area.
    const plan = planSlices(5000, 60000, 2);
    expect(plan.scale).toBe(0.5);
    expect(planSlices(4000, 60000, 2).scale).toBe(1);
    expect(planSlices(800, 0, 2).slices).toEqual([]);
  });
});

describe('exportLongImage', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  function setup(size: { width: number; height: number }, options: { failOnSlice?: number; dialog?: string | null; unwritable?: string } = {}) {
    const container = document.createElement('article');
    container.className = 'markdown-body';
    container.innerHTML = '<p>text</p><img src="asset://localhost/%2Fd%2Fa.png">';
    document.body.appendChild(container);
    vi.spyOn(container, 'getBoundingClientRect').mockReturnValue({ ...size, x: 0, y: 0, top: 0, left: 0, right: size.width, bottom: size.height, toJSON: () => ({}) });
    const drawn: [number, number][] = [];
    const ctx = {
      drawImage: (_c: unknown, x: number, y: number) => void drawn.push([x, y]),
      save() {},
      restore() {},
      fillRect() {},
      beginPath() {},
      moveTo() {},
      lineTo() {},
      stroke() {},
      fillText() {},
      getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
    };
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
    const rendered: { wrapperInPage: boolean; transform: string; options: unknown; page: Document }[] = [];
    const render = (async (wrapper: HTMLElement, opts: unknown) => {
      const page = wrapper.ownerDocument;
      rendered.push({ wrapperInPage: wrapper.isConnected, transform: (wrapper.firstElementChild as HTMLElement).style.transform, options: opts, page });
      if (rendered.length === options.failOnSlice) throw new Error('Attempting to parse an unsupported color function "color"');
      return document.createElement('canvas');
    }) as unknown as SteppedCanvas;
    const calls: [string, Record<string, unknown>][] = [];
    const deps: LongImageDeps = {
      invoke: fakeInvoke(async (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'check_save_target' && options.unwritable) throw options.unwritable;
        if (cmd === 'begin_file_write') return 7;
        return cmd === 'read_file_base64' ? 'data:image/png;base64,QQ==' : null;
      }),
      saveDialog: async () => (options.dialog === undefined ? '/out/a.png' : options.dialog),
      loadRenderer: async () => render,
      palette: () => DEFAULT_PALETTE,
      makerSite: () => 'https://norva.example.org',
    };
    const run = (control: LongImageControl = {}) =>
      exportLongImage(deps, { container, theme: 'default', defaultName: 'a.png', mdPath: '/d/a.md', pngScale: 2 }, { yieldToPage: async () => {}, ...control });
    return { run, calls, rendered, drawn };
  }

  it('renders the bands, stitches them and saves the PNG, reporting its progress', async () => {
    const s = setup({ width: 800, height: 10000 });
    const progress: number[][] = [];
    expect(await s.run({ bandHeight: 3000, progress: (done, total) => progress.push([done, total]) })).toBe('/out/a.png');
    // 10,040 px at scale 2: slices of 4096 CSS px, each cut into bands of at most 3000.
    const bands = [0, 3000, 4096, 7096, 8192];
    expect(s.rendered.map((r) => [r.wrapperInPage, r.transform])).toEqual(bands.map((top) => [true, `translateY(${-top}px)`]));
    expect(s.rendered[4].options).toMatchObject({ scale: 2, width: 800, height: 10040 - 8192, useCORS: true, logging: false, backgroundColor: '#FFFFFF' });
    expect(s.drawn).toEqual(bands.map((top) => [0, top * 2]));
    expect(progress).toEqual([0, 1, 2, 3, 4, 5].map((done) => [done, 5]));
    const commands = s.calls.map(([cmd]) => cmd);
    expect([...commands.slice(0, 3), commands.at(-1)]).toEqual(['check_save_target', 'read_file_base64', 'begin_file_write', 'finish_file_write']);
    expect([s.calls[0][1], s.calls[2][1], s.calls.at(-1)![1]]).toEqual([{ path: '/out/a.png' }, { path: '/out/a.png' }, { id: 7 }]);
    // The PNG of the 1,600 x 20,080 canvas, in the pieces of write 7.
    const pieces = s.calls.filter(([cmd]) => cmd === 'append_file_write').map(([, args]) => args);
    expect(pieces.length).toBe(commands.length - 4);
    expect(pieces.every((args) => args.id === 7)).toBe(true);
    const png = Buffer.concat(pieces.map((args) => Buffer.from(String(args.dataBase64), 'base64')));
    expect([png.subarray(1, 4).toString(), png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual(['PNG', 1600, 20080]);
    expect(document.body.children).toHaveLength(1);
    // Encoding the 32-Mpx canvas takes about a second alone; on a busy machine, much more:
    // the run's own guard against a hang applies.
  });

  it("gives the page its turn before a band's copy, before it is placed, before it is drawn and before it is put on the image", async () => {
    const s = setup({ width: 800, height: 10000 });
    const events: string[] = [];
    const drawn = s.rendered.push.bind(s.rendered);
    s.rendered.push = (...items) => (events.push('draw'), drawn(...items));
    const put = s.drawn.push.bind(s.drawn);
    s.drawn.push = (...items) => (events.push('put'), put(...items));
    expect(await s.run({ bandHeight: 3000, yieldToPage: async () => void events.push('turn') })).toBe('/out/a.png');
    // For each band: a turn before its copy is made, one before it is laid out to be
    // placed, one before it is drawn, and one before the drawing is put on the image.
    const bands = events.slice(events.indexOf('draw') - 3, events.lastIndexOf('put') + 1).join(' ');
    expect(bands).toBe(Array(5).fill('turn turn turn draw turn put').join(' '));
  });

  it('draws in a page of its own: standards mode, the root and body attributes, only the rules the document uses', async () => {
    document.documentElement.className = 'theme-dark';
    document.body.dataset.theme = 'dark';
    document.head.innerHTML = '<style>.markdown-body p { margin: 0; } .sidebar { width: 9px; }</style>';
    const s = setup({ width: 800, height: 500 });
    expect(await s.run()).toBe('/out/a.png');
    const page = s.rendered[0].page;
    expect(page).not.toBe(document);
    expect([page.compatMode, page.documentElement.className, page.body.dataset.theme]).toEqual(['CSS1Compat', 'theme-dark', 'dark']);
    expect(page.head.textContent).toContain('.markdown-body p');
    expect(page.head.textContent).not.toContain('.sidebar');
    // The page goes with the export.
    expect(document.querySelector('iframe')).toBeNull();
    document.head.innerHTML = '';
    document.documentElement.className = '';
    delete document.body.dataset.theme;
  });

  it('stops when cancelled, drawing no further band and writing nothing', async () => {
    const s = setup({ width: 800, height: 10000 });
    const stop = new AbortController();
    const result = await s.run({ bandHeight: 1000, signal: stop.signal, progress: (done) => done === 2 && stop.abort() });
    expect(result).toBeNull();
    // The bands under way when it was cancelled finish; no other starts.
    expect(s.rendered.length).toBeLessThan(5);
    expect(s.calls.some(([cmd]) => cmd.endsWith('_file_write'))).toBe(false);
    expect(document.body.children).toHaveLength(1);
  });

  it('stops when cancelled while the document is copied, reading, drawing and writing nothing', async () => {
    const s = setup({ width: 800, height: 1000 });
    const stop = new AbortController();
    let turns = 0;
    // Every step outlasts the budget, so the copy gives the page a turn before each child;
    // the stop comes with the first.
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += 50));
    const result = await s.run({ signal: stop.signal, yieldToPage: async () => void (turns++ === 0 && stop.abort()) });
    expect(result).toBeNull();
    expect(s.calls.map(([cmd]) => cmd)).toEqual(['check_save_target']);
    expect(s.rendered).toEqual([]);
  });

  it('stops when cancelled after the last band, encoding and writing nothing', async () => {
    const s = setup({ width: 800, height: 1000 });
    const stop = new AbortController();
    const result = await s.run({ signal: stop.signal, progress: (done, total) => done === total && stop.abort() });
    expect(result).toBeNull();
    expect(s.calls.some(([cmd]) => cmd.endsWith('_file_write'))).toBe(false);
  });

  it('refuses a document too long for any canvas before rendering anything', async () => {
    const s = setup({ width: 20000, height: 5_000_000 });
    await expect(s.run()).rejects.toBe(TOO_LONG_TEXT);
    expect(s.rendered).toEqual([]);
    expect(s.calls.some(([cmd]) => cmd.endsWith('_file_write'))).toBe(false);
  });

  it('rejects with a failing slice, removing its wrapper and writing nothing', async () => {
    const s = setup({ width: 800, height: 10000 }, { failOnSlice: 2 });
    await expect(s.run({ bandHeight: 1000 })).rejects.toThrow('unsupported color function');
    expect(s.rendered.length).toBeLessThan(5);
    expect(document.body.children).toHaveLength(1);
    expect(s.calls.some(([cmd]) => cmd.endsWith('_file_write'))).toBe(false);
  });

  it('a target that cannot be written fails before anything is drawn', async () => {
    const s = setup({ width: 800, height: 10000 }, { unwritable: '保存失败: Not a directory (os error 20)' });
    await expect(s.run()).rejects.toBe('保存失败: Not a directory (os error 20)');
    expect([s.rendered, s.calls.map(([cmd]) => cmd)]).toEqual([[], ['check_save_target']]);
  });

  it('renders and reads nothing after a cancelled dialog', async () => {
    const s = setup({ width: 800, height: 1000 }, { dialog: null });
    expect(await s.run()).toBeNull();
    expect([s.rendered, s.calls]).toEqual([[], []]);
  });
});

