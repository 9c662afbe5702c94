// @vitest-environment jsdom
import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { Bounds } from 'html2canvas/dist/lib/css/layout/bounds';
import { Context } from 'html2canvas/dist/lib/core/context';
import { parseTree } from 'html2canvas/dist/lib/dom/node-parser';
import type { ElementContainer } from 'html2canvas/dist/lib/dom/element-container';
import { DocumentCloner } from 'html2canvas/dist/lib/dom/document-cloner';
import { copyInSteps, drawInSteps, LONG_BLOCK_ELEMENTS, parseTreeInSteps, stepsWithin, TextBoxMetrics } from './steppedCanvas';
import { HIDDEN_RUN_ATTRIBUTE } from './bands';

/** What the painting uses of a parsed tree: the kind of each container, its flags, texts and children. */
function shape(container: ElementContainer): unknown {
  return {
    kind: container.constructor.name,
    flags: container.flags,
    text: container.textNodes.map((t) => t.text),
    children: container.elements.map(shape),
  };
}

// Lists and their items, stacking contexts (positioned with a z-index, floating, made
// transparent), hidden elements and their contents, replaced elements, a text
// area whose insides are not walked, blank text.
const FIXTURE =
  '<p>a <b>b <i>c</i></b> <span>  </span></p>' +
  '<ol start="3"><li>x</li><li>y<ul><li>z</li></ul></li></ol>' +
  '<div style="position:relative;z-index:1">z<span style="float:left">f</span></div>' +
  '<div style="opacity:0.5"><em>half</em></div>' +
  '<i style="display:none">hidden <b>inside</b></i><span style="visibility:hidden">v</span>' +
  '<img src="data:image/png;base64,QQ=="><canvas></canvas><input value="in"><textarea>t</textarea>' +
  '<table><tr><td>cell</td></tr></table>';

/** The engine's computed style stands in as the inline style (jsdom's computes little); properties without one take the library's initial values. */
function inlineStylesAsComputed(view: Window): void {
  vi.spyOn(view, 'getComputedStyle').mockImplementation(
    (element) =>
      new Proxy({}, { get: (_, name) => ((element as HTMLElement).style as unknown as Record<string | symbol, string>)?.[name] || undefined }) as CSSStyleDeclaration,
  );
}

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('parseTreeInSteps', () => {
  function setup() {
    inlineStylesAsComputed(window);
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    // A copy each: the library splits text nodes where the engine cannot measure ranges.
    const copy = () => {
      const root = document.createElement('div');
      root.innerHTML = FIXTURE;
      document.body.appendChild(root);
      return root;
    };
    const context = new Context({ logging: false, allowTaint: false, imageTimeout: 0, useCORS: false }, new Bounds(0, 0, 800, 600));
    return { copy, context };
  }

  it('builds the tree the library builds, pausing only as the turn asks', async () => {
    const { copy, context } = setup();
    const expected = shape(parseTree(context, copy()));
    let turns = 0;
    expect(shape(await parseTreeInSteps(context, copy(), async () => void turns++))).toEqual(expected);
    // A turn before each element the walk takes up (hidden ones too, the insides of a
    // text area not): the page can have its turn between any two.
    expect(turns).toBe(copy().querySelectorAll('*').length - copy().querySelectorAll('textarea *, [style*="none"] *').length);
  });

  it('gives the page its turn while it parses, and the same tree whatever the turns', async () => {
    const { copy, context } = setup();
    const expected = shape(parseTree(context, copy()));
    const order: string[] = [];
    const pause = () => new Promise<void>((resolve) => setTimeout(() => (order.push('page'), resolve()), 0));
    let n = 0;
    const parsed = parseTreeInSteps(context, copy(), async () => {
      if (++n % 4 === 0) await pause();
    });
    order.push('started');
    expect(shape(await parsed)).toEqual(expected);
    expect(order.slice(0, 2)).toEqual(['started', 'page']);
    expect(order.filter((o) => o === 'page').length).toBe(Math.floor(n / 4));
  });
});

describe('drawInSteps', () => {
  it('measures the fonts in the drawing page, once per font for all its drawings', async () => {
    // A 2D context that takes every call (jsdom has none).
    const context2d = new Proxy({} as Record<string | symbol, unknown>, {
      get: (target, name) => (name in target ? target[name] : name === 'measureText' ? () => ({ width: 0 }) : () => undefined),
      set: (target, name, value) => ((target[name] = value), true),
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context2d as unknown as CanvasRenderingContext2D);
    // The measuring of a font (a private method).
    const measuring = TextBoxMetrics.prototype as unknown as { measure(family: string, size: string): unknown };
    const measured = vi.spyOn(measuring, 'measure');
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const page = frame.contentDocument!;
    // jsdom lays nothing out, and its ranges have no boxes at all.
    const ranges = (frame.contentWindow as unknown as { Range: typeof Range }).Range.prototype;
    const boxes = { getClientRects: () => [], getBoundingClientRect: () => new DOMRect() };
    Object.assign(ranges, boxes);
    inlineStylesAsComputed(frame.contentWindow as Window);
    inlineStylesAsComputed(window);
    const added: Node[] = [];
    const watch = new MutationObserver((records) => records.forEach((r) => added.push(...r.addedNodes)));
    watch.observe(document.body, { childList: true, subtree: true });

    const band = (texts: [string, string][]) => {
      const element = page.createElement('div');
      for (const [font, text] of texts) {
        const p = page.createElement('p');
        p.style.cssText = `font-family:${font.replace(' italic', ';font-style:italic')};font-size:12px`;
        p.textContent = text;
        element.appendChild(p);
      }
      page.body.appendChild(element);
      return element;
    };
    const options = { scale: 1, backgroundColor: null, width: 100, height: 40, logging: false };
    await drawInSteps(band([['Alpha', 'one'], ['Beta', 'two'], ['Alpha', 'three']]), options);
    await drawInSteps(band([['Beta', 'four'], ['Alpha', 'five'], ['Gamma', 'six'], ['Alpha italic', 'seven']]), options);
    watch.disconnect();

    for (const name of Object.keys(boxes)) delete (ranges as unknown as Record<string, unknown>)[name];

    // Each font whole: a family's italic is measured apart from its upright type.
    expect(measured.mock.calls.map(([font]) => font)).toEqual(['normal  400 12px Alpha', 'normal  400 12px Beta', 'normal  400 12px Gamma', 'italic  400 12px Alpha']);
    // The application's page is not touched: no probe element is ever put into it.
    expect(added).toEqual([]);
    // Each band's copy is taken away again; the bands themselves stay.
    expect(page.body.children.length).toBe(2);
  });

  it('draws on the given canvas with every device row covered, a band a fraction of a pixel high included', async () => {
    // A 2D context that takes every call (jsdom has none).
    const context2d = new Proxy({} as Record<string | symbol, unknown>, {
      get: (target, name) => (name in target ? target[name] : name === 'measureText' ? () => ({ width: 0 }) : () => undefined),
      set: (target, name, value) => ((target[name] = value), true),
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context2d as unknown as CanvasRenderingContext2D);
    inlineStylesAsComputed(window);
    // jsdom lays nothing out, and its ranges have no boxes at all.
    const boxes = { getClientRects: () => [], getBoundingClientRect: () => new DOMRect() };
    Object.assign(Range.prototype, boxes);
    onTestFinished(() => {
      for (const name of Object.keys(boxes)) delete (Range.prototype as unknown as Record<string, unknown>)[name];
    });
    const cases: [number, number, number, [number, number]][] = [
      [1, 100, 40, [100, 40]],
      [2, 100, 212.47, [200, 425]],
      [2, 896, 0.47, [1792, 1]],
      [1, 100.5, 0.2, [101, 1]],
    ];
    for (const [scale, width, height, expected] of cases) {
      const element = document.createElement('div');
      element.textContent = 'x';
      document.body.appendChild(element);
      const canvas = document.createElement('canvas');
      const drawn = await drawInSteps(element, { scale, backgroundColor: null, width, height, logging: false, canvas });
      expect([drawn === canvas, canvas.width, canvas.height]).toEqual([true, ...expected]);
    }
  });
});

describe('copyInSteps', () => {
  // Counters and quotes stand in the data attributes: a reset and an increment on the element,
  // the content of its ::before and ::after (jsdom computes neither).
  function countersAsComputed(): void {
    vi.spyOn(window, 'getComputedStyle').mockImplementation((element, pseudo) => {
      const data = (element as HTMLElement).dataset;
      const own: Record<string, string | undefined> = pseudo
        ? { content: data[pseudo.includes('before') ? 'before' : 'after'] ?? 'none', display: 'inline', quotes: '"“" "”" "‘" "’"' }
        : { counterReset: data.reset, counterIncrement: data.increment, display: 'block' };
      return new Proxy({}, { get: (_, name) => own[name as string] }) as CSSStyleDeclaration;
    });
  }

  const BLOCKS =
    '<p data-increment="n" data-before=\'counter(n) ". "\'>a</p>\n' +
    '<p><q data-before="open-quote" data-after="close-quote">q <q data-before="open-quote" data-after="close-quote">inner</q></q></p>\n' +
    '<ul data-reset="n"><li data-increment="n" data-before="counter(n)">x</li><li data-increment="n" data-before=\'counters(n, ".")\'>y</li></ul>\n' +
    '<p data-increment="n" data-before=\'counter(n) ". "\'>b</p>';

  // The block's container and the wrapper around it, with the content of their ::after.
  it.each([
    ['the blocks one step each', '""', undefined, 4],
    ["at once when the container's ::after shows a counter", 'counter(n)', undefined, 0],
    ["at once when the wrapper's ::after shows a quote", '""', 'close-quote', 0],
  ])('copies as the library copies: %s', async (_, containerAfter, wrapperAfter, steps) => {
    countersAsComputed();
    document.body.innerHTML = `<div data-reset="n 5"><article>${BLOCKS}</article></div>`;
    const wrapper = document.body.firstElementChild as HTMLElement;
    wrapper.querySelector('article')!.dataset.after = containerAfter;
    if (wrapperAfter) wrapper.dataset.after = wrapperAfter;
    const context = new Context({ logging: false, allowTaint: false, imageTimeout: 0, useCORS: false }, new Bounds(0, 0, 800, 600));
    const options = { allowTaint: false, inlineImages: false, copyStyles: false };
    const copyOf = (cloner: DocumentCloner) => (cloner as unknown as { documentElement: HTMLElement }).documentElement.outerHTML;

    const expected = copyOf(new DocumentCloner(context, wrapper, options));
    // The fixture's counters and quotes show in the copy: 6, then 1 and 6.2 in the list, 7.
    expect(expected.replace(/<[^>]*>/g, '')).toMatch(/6\. a\n“q ‘inner’”\n1x6\.2y\n7\. b/);
    let turns = 0;
    const stepped = await copyInSteps(context, wrapper, options, async () => {
      turns++;
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(copyOf(stepped)).toBe(expected);
    expect(stepped.clonedReferenceElement?.parentElement?.tagName).toBe('BODY');
    expect(turns).toBe(steps);
  });

  // A band of the long image: a spacer, blocks, and a highlighted code block of `lines` lines.
  const codeBand = (lines: number, extra = '') =>
    '<article><div style="height:40px"></div><p data-increment="n" data-before=\'counter(n) ". "\'>a</p>' +
    `<pre${extra}><code class="hljs">` +
    Array.from({ length: lines }, (_, i) => `<span class="hljs-keyword">const</span> v${i} = <span class="hljs-number">${i}</span>;`).join('\n') +
    '</code></pre><p data-increment="n" data-before=\'counter(n) ". "\'>b</p></article>';

  it.each([
    ['a long code block: its pieces, one step each', LONG_BLOCK_ELEMENTS / 2 + 1, '', 'CODE'],
    ['a short code block: the blocks', LONG_BLOCK_ELEMENTS / 2 - 1, '', 'ARTICLE'],
    ['a long block holding a list: the blocks', LONG_BLOCK_ELEMENTS / 2 + 1, '><ul><li>x</li></ul', 'ARTICLE'],
  ])('steps through %s, copying as the library copies', async (_, lines, extra, stepped) => {
    countersAsComputed();
    document.body.innerHTML = `<div data-reset="n 5">${codeBand(lines, extra)}</div>`;
    const wrapper = document.body.firstElementChild as HTMLElement;
    expect(stepsWithin(wrapper)?.tagName).toBe(stepped);
    const context = new Context({ logging: false, allowTaint: false, imageTimeout: 0, useCORS: false }, new Bounds(0, 0, 800, 600));
    const options = { allowTaint: false, inlineImages: false, copyStyles: false };
    const copyOf = (cloner: DocumentCloner) => (cloner as unknown as { documentElement: HTMLElement }).documentElement.outerHTML;
    const expected = copyOf(new DocumentCloner(context, wrapper, options));
    let turns = 0;
    const copy = await copyInSteps(context, wrapper, options, async () => {
      turns++;
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(copyOf(copy)).toBe(expected);
    expect(turns).toBe(stepsWithin(wrapper)!.childElementCount);
  });
  it('copies a hidden run of a band as it is, reading no style of what it holds', async () => {
    countersAsComputed();
    const run = `<span style="visibility:hidden" ${HIDDEN_RUN_ATTRIBUTE}=""><span class="hljs-keyword">const</span> v0;\n<span class="hljs-number">1</span>\n</span>`;
    document.body.innerHTML = `<div><article><p>a</p><pre><code class="hljs">${run}<span class="hljs-keyword">let</span> shown;\n</code></pre></article></div>`;
    const wrapper = document.body.firstElementChild as HTMLElement;
    const context = new Context({ logging: false, allowTaint: false, imageTimeout: 0, useCORS: false }, new Bounds(0, 0, 800, 600));
    const read = vi.mocked(window.getComputedStyle);
    const copy = await copyInSteps(context, wrapper, { allowTaint: false, inlineImages: false, copyStyles: false }, async () => {});
    const inside = [...wrapper.querySelectorAll(`[${HIDDEN_RUN_ATTRIBUTE}] *`)];
    expect(inside).toHaveLength(2);
    expect(read.mock.calls.filter(([element]) => inside.includes(element))).toEqual([]);
    // The run itself is not read either; the piece after it is, as the library reads it.
    expect(read.mock.calls.some(([element]) => element.hasAttribute(HIDDEN_RUN_ATTRIBUTE))).toBe(false);
    expect(read.mock.calls.some(([element]) => element.textContent === 'let')).toBe(true);
    const copied = copy.clonedReferenceElement!.querySelector(`[${HIDDEN_RUN_ATTRIBUTE}]`)!;
    expect(copied.outerHTML).toBe(run);
    expect(copied.nextElementSibling?.textContent).toBe('let');
  });
});
