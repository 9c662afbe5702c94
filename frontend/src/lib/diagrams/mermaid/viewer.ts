// The viewer around a drawn diagram: Ctrl+wheel zoom, drag to pan, double-click to reset, a
// small toolbar, links inside the diagram, and the full-screen layer.

import { liftAppPart } from '$lib/reading/appParts';

export const MIN_SCALE = 0.5;
export const MAX_SCALE = 4;
const DRAG_THRESHOLD = 3;

export interface ViewerDeps {
  /** A "#id" link inside a diagram: scroll the reading area to that element. */
  scrollToAnchor(id: string, from: HTMLElement): void;
  /** An http(s) link inside a diagram. */
  openExternal(url: string): void;
}

export interface ViewState {
  scale: number;
  x: number;
  y: number;
}

export function clampScale(scale: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

/** The scale after a zoom step (wheel ×1.1 / ×0.9, buttons ×1.2 / ÷1.2), kept within 0.5–4. */
export function zoomed(scale: number, factor: number): number {
  return clampScale(scale * factor);
}

export function transformOf(view: ViewState): string {
  return `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;
}

export function isZoomed(view: ViewState): boolean {
  return view.scale !== 1 || view.x !== 0 || view.y !== 0;
}

/** What a link inside a diagram does. */
export function diagramLinkAction(href: string | null): { kind: 'anchor'; id: string } | { kind: 'external'; url: string } | { kind: 'none' } {
  if (!href) return { kind: 'none' };
  if (href.startsWith('#')) return { kind: 'anchor', id: decodeURIComponent(href.slice(1)) };
  if (/^https?:\/\//i.test(href)) return { kind: 'external', url: href };
  return { kind: 'none' };
}

function button(doc: Document, text: string, title: string, onClick: () => void): HTMLButtonElement {
  const element = doc.createElement('button');
  element.type = 'button';
  element.className = 'mt-btn';
  element.textContent = text;
  element.title = title;
  element.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick();
  });
  return element;
}

/** Wraps the pre's SVG in the zoom/pan wrapper with its toolbar. */
export function attachViewer(pre: HTMLElement, svg: SVGSVGElement, deps: ViewerDeps): void {
  const doc = pre.ownerDocument;
  const wrap = doc.createElement('div');
  wrap.className = 'mermaid-wrap';
  const view: ViewState = { scale: 1, x: 0, y: 0 };
  let drag: { startX: number; startY: number; fromX: number; fromY: number; moved: boolean } | null = null;
  let endedDrag = false;

  const update = () => {
    svg.style.transformOrigin = '0 0';
    svg.style.transform = transformOf(view);
    wrap.classList.toggle('mermaid-zoomed', isZoomed(view));
  };
  const setScale = (scale: number) => {
    view.scale = scale;
    update();
  };
  const reset = () => {
    view.scale = 1;
    view.x = 0;
    view.y = 0;
    update();
  };

  const toolbar = doc.createElement('div');
  toolbar.className = 'mermaid-toolbar';
  toolbar.append(
    button(doc, '＋', '放大', () => setScale(zoomed(view.scale, 1.2))),
    button(doc, '－', '缩小', () => setScale(zoomed(view.scale, 1 / 1.2))),
    button(doc, '⟲', '重置', reset),
    button(doc, '⛶', '全屏', () => openFullscreen(svg)),
  );
  // Pointer presses on the toolbar are not drags.
  toolbar.addEventListener('pointerdown', (e) => e.stopPropagation());

  wrap.addEventListener(
    'wheel',
    (e) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      e.stopPropagation();
      setScale(zoomed(view.scale, e.deltaY < 0 ? 1.1 : 0.9));
    },
    { passive: false },
  );
  wrap.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    drag = { startX: e.clientX, startY: e.clientY, fromX: view.x, fromY: view.y, moved: false };
    endedDrag = false;
    wrap.classList.add('mermaid-dragging');
    try {
      wrap.setPointerCapture(e.pointerId);
    } catch {
      // synthetic events have no active pointer
    }
  });
  wrap.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.startX;
    const dy = e.clientY - drag.startY;
    if (Math.abs(dx) + Math.abs(dy) > DRAG_THRESHOLD) drag.moved = true;
    view.x = drag.fromX + dx;
    view.y = drag.fromY + dy;
    update();
  });
  const endDrag = () => {
    if (!drag) return;
    endedDrag = drag.moved;
    drag = null;
    wrap.classList.remove('mermaid-dragging');
  };
  wrap.addEventListener('pointerup', endDrag);
  wrap.addEventListener('pointercancel', endDrag);
  wrap.addEventListener('dblclick', (e) => {
    e.preventDefault();
    reset();
  });
  wrap.addEventListener('click', (e) => {
    const target = e.target as Element | null;
    const link = target?.closest?.('a');
    if (link && wrap.contains(link)) {
      e.preventDefault();
      e.stopPropagation();
      const action = diagramLinkAction(link.getAttribute('href') ?? link.getAttribute('xlink:href'));
      if (action.kind === 'anchor') deps.scrollToAnchor(action.id, pre);
      else if (action.kind === 'external') deps.openExternal(action.url);
      return;
    }
    const wasDrag = endedDrag;
    endedDrag = false;
    if (wasDrag) return;
    if (target === wrap || target === svg) openFullscreen(svg);
  });

  wrap.append(svg, toolbar);
  pre.replaceChildren(wrap);
  liftAppPart(wrap);
  update();
}

/** The full-screen layer with a copy of the diagram fitted to the window. */
export function openFullscreen(svg: SVGSVGElement): HTMLElement {
  const doc = svg.ownerDocument;
  doc.querySelector('.mermaid-fullscreen')?.remove();
  const layer = doc.createElement('div');
  layer.className = 'mermaid-fullscreen';
  const stage = doc.createElement('div');
  stage.className = 'mermaid-fs-stage';
  // The copy keeps the id: the diagram's own style rules are written against it.
  const copy = svg.cloneNode(true) as SVGSVGElement;
  copy.style.transform = '';
  copy.style.transformOrigin = '';
  copy.style.maxWidth = '100%';
  copy.style.maxHeight = '100%';
  copy.setAttribute('width', '100%');
  copy.setAttribute('height', '100%');
  stage.append(copy);
  const close = doc.createElement('button');
  close.type = 'button';
  close.className = 'mermaid-fs-close';
  close.textContent = '✕';
  close.title = '关闭';

  const view = doc.defaultView;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      remove();
    }
  };
  const remove = () => {
    layer.remove();
    view?.removeEventListener('keydown', onKey, true);
  };
  close.addEventListener('click', (e) => {
    e.stopPropagation();
    remove();
  });
  layer.addEventListener('click', (e) => {
    if (e.target === layer) remove();
  });
  view?.addEventListener('keydown', onKey, true);
  layer.append(stage, close);
  doc.body.append(layer);
  return layer;
}
