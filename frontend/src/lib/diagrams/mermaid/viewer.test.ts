// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { attachViewer, diagramLinkAction } from './viewer';

function setup() {
  document.body.innerHTML = '<article class="markdown-body"><pre><svg id="mermaid-abcdefgh"><g class="node"><a href="#sec-2"><rect></rect></a><a href="https://example.org/x"><text>x</text></a><a href="javascript:alert(1)"><text>y</text></a></g></svg></pre></article>';
  const pre = document.querySelector('pre')!;
  const svg = pre.querySelector('svg')!;
  const deps = { scrollToAnchor: vi.fn(), openExternal: vi.fn() };
  attachViewer(pre, svg, deps);
  const wrap = pre.querySelector<HTMLElement>('.mermaid-wrap')!;
  return { pre, svg, wrap, deps };
}

const pointer = (type: string, x: number, y: number) => new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y });

describe('the diagram viewer', () => {
  beforeEach(() => document.querySelector('.mermaid-fullscreen')?.remove());

  it.each([
    [2, 1, true],
    [3, 0, true],
    [3, 1, false],
    [10, 10, false],
  ])('a press moved by (%i, %i) then released counts as a click: %s', (dx, dy, opens) => {
    const { svg, wrap } = setup();
    wrap.dispatchEvent(pointer('pointerdown', 100, 100));
    wrap.dispatchEvent(pointer('pointermove', 100 + dx, 100 + dy));
    expect(wrap.classList.contains('mermaid-dragging')).toBe(true);
    wrap.dispatchEvent(pointer('pointerup', 100 + dx, 100 + dy));
    expect(wrap.classList.contains('mermaid-dragging')).toBe(false);
    svg.dispatchEvent(pointer('click', 100 + dx, 100 + dy));
    expect(document.querySelector('.mermaid-fullscreen') !== null).toBe(opens);
    // Either way the drag moved the drawing.
    expect(svg.style.transform).toBe(`translate(${dx}px, ${dy}px) scale(1)`);
  });

  it('a click on a diagram element does not open the full-screen view; links act by kind', () => {
    const { svg, deps } = setup();
    svg.querySelector('rect')!.parentElement!.parentElement!.dispatchEvent(pointer('click', 0, 0));
    expect(document.querySelector('.mermaid-fullscreen')).toBeNull();
    for (const link of svg.querySelectorAll('a')) link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(deps.scrollToAnchor).toHaveBeenCalledWith('sec-2', expect.any(HTMLElement));
    expect(deps.openExternal).toHaveBeenCalledWith('https://example.org/x');
    expect(deps.openExternal).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.mermaid-fullscreen')).toBeNull();
  });

  it('the full-screen layer shows an untransformed copy and closes on Escape, backdrop and button', () => {
    const { svg, wrap } = setup();
    wrap.querySelector<HTMLButtonElement>('.mt-btn[title="放大"]')!.click();
    const open = () => {
      wrap.querySelector<HTMLButtonElement>('.mt-btn[title="全屏"]')!.click();
      return document.querySelector<HTMLElement>('.mermaid-fullscreen')!;
    };
    let layer = open();
    expect(svg.style.transform).toContain('scale(1.2)');
    expect(layer.querySelector('svg')!.style.transform).toBe('');
    expect(layer.querySelector('svg')!.id).toBe(svg.id);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(document.querySelector('.mermaid-fullscreen')).toBeNull();
    layer = open();
    layer.querySelector('.mermaid-fs-stage')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(document.querySelector('.mermaid-fullscreen')).not.toBeNull();
    layer.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(document.querySelector('.mermaid-fullscreen')).toBeNull();
    open().querySelector<HTMLButtonElement>('.mermaid-fs-close')!.click();
    expect(document.querySelector('.mermaid-fullscreen')).toBeNull();
  });

  it.each([
    ['#heading-3', { kind: 'anchor', id: 'heading-3' }],
    ['HTTPS://Example.org', { kind: 'external', url: 'HTTPS://Example.org' }],
    ['http://a.b/c', { kind: 'external', url: 'http://a.b/c' }],
    ['file:///etc/passwd', { kind: 'none' }],
    ['javascript:alert(1)', { kind: 'none' }],
    [null, { kind: 'none' }],
  ])('link %s: %o', (href, action) => {
    expect(diagramLinkAction(href)).toEqual(action);
  });
});
