// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Bounds } from 'html2canvas/dist/lib/css/layout/bounds';
import { Context } from 'html2canvas/dist/lib/core/context';
import { parseTree } from 'html2canvas/dist/lib/dom/node-parser';
import type { ElementContainer } from 'html2canvas/dist/lib/dom/element-container';
import { parseTreeInSteps } from './steppedCanvas';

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

describe('parseTreeInSteps', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  function setup() {
    // The engine's computed style stands in as the inline style (jsdom's computes little);
    // properties without one take the library's initial values.
    vi.spyOn(window, 'getComputedStyle').mockImplementation(
      (element) =>
        new Proxy({}, { get: (_, name) => ((element as HTMLElement).style as unknown as Record<string | symbol, string>)?.[name] || undefined }) as CSSStyleDeclaration,
    );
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
