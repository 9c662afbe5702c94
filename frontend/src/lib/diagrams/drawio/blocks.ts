// The reading view's diagram blocks: each `code.language-drawio` becomes a drawn diagram with
// a small toolbar (edit, full screen), redrawn when the theme changes, and a full-screen view.

/* eslint-disable @typescript-eslint/no-explicit-any */
import type { Palette } from '$lib/themes/palette';
import { extractModel, readWrapper } from './codec';
import { createGraph, fitGraph } from './graph';
import { errorText } from '$lib/common/errors';
import { liftAppPart } from '$lib/reading/appParts';

export const FAILED_PREFIX = '框图加载失败: ';

export interface BlockDeps {
  palette(themeId: string): Palette;
}


function fail(pre: HTMLElement, error: unknown): void {
  pre.classList.remove('drawio-rendered');
  pre.classList.add('drawio-error');
  pre.title = FAILED_PREFIX + errorText(error);
}

function addToolbar(pre: HTMLElement): void {
  if (pre.querySelector(':scope > .drawio-toolbar')) return;
  const bar = document.createElement('div');
  bar.className = 'drawio-toolbar';
  const button = (text: string, title: string, run: () => void) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.title = title;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      if (!pre.classList.contains('drawio-error')) run();
    });
    bar.append(b);
  };
  button('✎ 编辑框图', '编辑框图', () => pre.dispatchEvent(new CustomEvent('drawio-edit', { bubbles: true })));
  button('⛶ 全屏', '全屏查看', () => void openDiagramFullscreen(pre, (id) => paletteOf.get(pre)!(id)));
  pre.append(bar);
  liftAppPart(pre);
}

// The palette lookup each block was drawn with (the full-screen view uses the document's theme).
const paletteOf = new WeakMap<HTMLElement, (id: string) => Palette>();

async function draw(pre: HTMLElement, xml: string, themeId: string, deps: BlockDeps): Promise<void> {
  pre.replaceChildren();
  pre.classList.remove('drawio-error');
  pre.classList.add('drawio-rendered');
  const canvas = document.createElement('div');
  canvas.className = 'drawio-canvas';
  pre.append(canvas);
  paletteOf.set(pre, deps.palette);
  try {
    const graph = await createGraph(canvas, xml, { palette: deps.palette(themeId) });
    // The canvas is as tall as the drawing.
    const bounds = graph.getGraphBounds();
    canvas.style.height = `${Math.max(120, Math.ceil(bounds.y + bounds.height) + 16)}px`;
  } catch (error) {
    fail(pre, error);
  }
  addToolbar(pre);
}

/** The post-render step: every drawio block of the body drawn, in document order. */
export async function renderDiagrams(body: HTMLElement, themeId: string, deps: BlockDeps): Promise<void> {
  const codes = [...body.querySelectorAll<HTMLElement>('pre > code.language-drawio')];
  const jobs = codes.map((code, index) => {
    const pre = code.parentElement as HTMLElement;
    pre.dataset.drawioIndex = String(index);
    const text = code.textContent ?? '';
    let xml: string;
    try {
      xml = extractModel(text);
    } catch (error) {
      // The XML cannot be read: the code stays visible.
      pre.classList.add('drawio-error');
      pre.title = FAILED_PREFIX + errorText(error);
      paletteOf.set(pre, deps.palette);
      addToolbar(pre);
      return Promise.resolve();
    }
    pre.dataset.drawioSrc = xml;
    const wrapper = readWrapper(text);
    if (wrapper) pre.dataset.drawioWrapper = JSON.stringify(wrapper);
    else delete pre.dataset.drawioWrapper;
    return draw(pre, xml, themeId, deps);
  });
  await Promise.all(jobs);
}

/** The theme changed: every drawn block not being edited is drawn again. */
export async function rerenderDiagrams(body: ParentNode, themeId: string, deps: BlockDeps): Promise<void> {
  const blocks = [...body.querySelectorAll<HTMLElement>('pre.drawio-rendered')].filter((pre) => pre.dataset.drawioEditing !== '1');
  await Promise.all(blocks.map((pre) => draw(pre, pre.dataset.drawioSrc ?? '', themeId, deps)));
}

/** A read-only, pannable view of the block over the whole window; Escape, ✕ or the backdrop close it. */
export async function openDiagramFullscreen(pre: HTMLElement, palette: (id: string) => Palette): Promise<void> {
  const xml = pre.dataset.drawioSrc;
  if (!xml) return;
  const layer = document.createElement('div');
  layer.className = 'drawio-fullscreen';
  const canvas = document.createElement('div');
  canvas.className = 'drawio-fullscreen-canvas';
  const close = document.createElement('button');
  close.className = 'drawio-fullscreen-close';
  close.type = 'button';
  close.textContent = '✕';
  close.title = '关闭 (Esc)';
  layer.append(canvas, close);
  document.body.append(layer);
  let graph: any = null;
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    end();
  };
  const end = () => {
    document.removeEventListener('keydown', onKey, true);
    graph?.destroy?.();
    layer.remove();
  };
  document.addEventListener('keydown', onKey, true);
  close.addEventListener('click', end);
  layer.addEventListener('click', (e) => e.target === layer && end());
  const theme = document.body.getAttribute('data-theme') ?? 'default';
  try {
    graph = await createGraph(canvas, xml, { palette: palette(theme), panning: true });
    fitGraph(graph);
  } catch {
    end();
  }
}
