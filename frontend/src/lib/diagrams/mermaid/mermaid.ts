// Mermaid diagrams in rendered documents. The engine is not among the page's assets: it is a
// script file the native side keeps in the application-data folder (found in the cache, or
// downloaded from the configured sources after the reader agrees), loaded through the
// local-file scheme. Blocks are drawn one after another with one theme per pass.

import type { Palette } from '$lib/themes/palette';
import { mermaidThemeConfig } from './mermaidTheme';
import { attachViewer, type ViewerDeps } from './viewer';
import { errorText } from '$lib/common/errors';
import type { Invoke } from '$lib/native';

export const LOAD_FAILED_TEXT = 'Mermaid 引擎加载失败';
export const DOWNLOAD_FAILED_TEXT = 'Mermaid 引擎下载失败';
export const BLOCK_LOAD_FAILED_PREFIX = '图表加载失败: ';

/** What the page relies on of the engine's global object. */
export interface MermaidEngine {
  initialize(config: object): void;
  render(id: string, text: string): Promise<{ svg: string }>;
}

export interface MermaidSites {
  maker: string;
  mermaidMirrors: readonly string[];
  mermaidVersion: string;
}

// The path after each mirror's prefix ("…/mermaid/" for the package mirror, "…/mermaid@" for
// the CDN), with the exact pinned version: the native side accepts only the pinned digest.
const MIRROR_PATHS = ['{v}/files/dist/mermaid.min.js', '{v}/dist/mermaid.min.js'];
const MAKER_PATH = '/lib/mermaid.min.js';

/** The download sources in the order they are tried: the maker's server, then the mirrors. */
export function mermaidSources(sites: MermaidSites | null): string[] {
  if (!sites) return [];
  const list = [sites.maker.replace(/\/+$/, '') + MAKER_PATH];
  sites.mermaidMirrors.forEach((prefix, i) => {
    const path = MIRROR_PATHS[Math.min(i, MIRROR_PATHS.length - 1)];
    list.push(prefix + path.replace('{v}', sites.mermaidVersion));
  });
  return list;
}

export interface MermaidDeps {
  invoke: Invoke;
  /** The local-file scheme address of a path. */
  fileAddress(path: string): string;
  /** The download addresses, in order. */
  sources(): string[];
  /** The engine's global object, when the script has run. */
  engine(): MermaidEngine | undefined;
  palette(themeId: string): Palette;
  viewer: ViewerDeps;
  document?: Document;
}

/** Marks a block whose drawing failed because the engine could not be loaded. */
const LOAD_FAILED_ATTR = 'data-mermaid-load-failed';
const BLOCK_SELECTOR = 'pre:not(.mermaid-error):not(.mermaid-rendered) > code.language-mermaid';
const RENDERED_SELECTOR = 'pre.mermaid-rendered[data-mermaid-src]';

/** The unrendered mermaid blocks' code elements, in document order. */
function unrenderedBlocks(body: ParentNode): HTMLElement[] {
  return [...body.querySelectorAll<HTMLElement>(BLOCK_SELECTOR)];
}

/** Whether the body holds at least one unrendered mermaid block. */
export function hasMermaidBlocks(body: ParentNode): boolean {
  return body.querySelector(BLOCK_SELECTOR) !== null;
}

const ID_CHARS = '0123456789abcdefghijklmnopqrstuvwxyz';

function diagramId(): string {
  let id = 'mermaid-';
  for (let i = 0; i < 8; i++) id += ID_CHARS[Math.floor(Math.random() * 36)];
  return id;
}

export class MermaidIntegration {
  private readonly loads = new Map<string, Promise<void>>();

  constructor(private readonly deps: MermaidDeps) {}

  private get doc(): Document {
    return this.deps.document ?? document;
  }

  get enginePresent(): boolean {
    return this.deps.engine() !== undefined;
  }

  /** Appends the engine script once per address; fails (and removes it) when it does not load. */
  injectEngineScript(url: string): Promise<void> {
    // A load still under way is shared, so a second caller does not take it for done.
    const pending = this.loads.get(url);
    if (pending) return pending;
    const head = this.doc.head;
    for (const script of head.querySelectorAll('script[data-mermaid-src]')) {
      if (script.getAttribute('data-mermaid-src') === url) return Promise.resolve();
    }
    const load = new Promise<void>((resolve, reject) => {
      const script = this.doc.createElement('script');
      script.src = url;
      script.setAttribute('data-mermaid-src', url);
      script.onload = () => resolve();
      script.onerror = () => {
        script.remove();
        reject(LOAD_FAILED_TEXT);
      };
      head.appendChild(script);
    }).finally(() => this.loads.delete(url));
    this.loads.set(url, load);
    return load;
  }

  /** True when the engine is present, or a cached copy was found and loaded. */
  async loadMermaidFromCache(): Promise<boolean> {
    if (this.enginePresent) return true;
    try {
      const path = await this.deps.invoke<string | null>('get_mermaid_cache');
      if (typeof path !== 'string' || path === '') return false;
      await this.injectEngineScript(this.deps.fileAddress(path));
      return this.enginePresent;
    } catch {
      return false;
    }
  }

  /** Downloads and loads the engine from the first source that works; fails with the last error. */
  async downloadMermaidEngine(): Promise<void> {
    let last: unknown = null;
    for (const url of this.deps.sources()) {
      try {
        const path = await this.deps.invoke<string>('download_mermaid', { url });
        await this.injectEngineScript(this.deps.fileAddress(path));
        if (this.enginePresent) return;
      } catch (error) {
        last = error;
      }
    }
    if (this.enginePresent) return;
    throw last ?? DOWNLOAD_FAILED_TEXT;
  }

  /** Draws the body's unrendered blocks; false when the engine is absent. */
  async renderMermaid(body: ParentNode, themeId: string): Promise<boolean> {
    const blocks = unrenderedBlocks(body);
    if (blocks.length === 0) return true;
    const engine = this.deps.engine();
    if (!engine) return false;
    engine.initialize(mermaidThemeConfig(this.deps.palette(themeId)));
    for (const code of blocks) {
      const pre = code.parentElement;
      // Another pass may have drawn it meanwhile.
      if (!pre || !code.isConnected || pre.classList.contains('mermaid-rendered')) continue;
      const source = code.textContent ?? '';
      const svg = await this.draw(engine, source);
      if (svg === null) {
        pre.classList.add('mermaid-error');
        continue;
      }
      if (pre.classList.contains('mermaid-rendered')) continue;
      pre.setAttribute('data-mermaid-src', source);
      this.show(pre, svg, themeId);
      pre.classList.add('mermaid-rendered');
    }
    return true;
  }

  /** Draws the rendered diagrams again from their sources in another theme. */
  async rerenderMermaid(body: ParentNode, themeId: string): Promise<boolean> {
    const engine = this.deps.engine();
    if (!engine) return false;
    const pres = [...body.querySelectorAll<HTMLElement>(RENDERED_SELECTOR)];
    if (pres.length === 0) return true;
    engine.initialize(mermaidThemeConfig(this.deps.palette(themeId)));
    for (const pre of pres) {
      const svg = await this.draw(engine, pre.getAttribute('data-mermaid-src') ?? '');
      if (svg === null) pre.classList.add('mermaid-error');
      else this.show(pre, svg, themeId);
    }
    return true;
  }

  /** Whether some rendered diagram of the body was drawn in another theme. */
  hasStaleDiagrams(body: ParentNode, themeId: string): boolean {
    return [...body.querySelectorAll(RENDERED_SELECTOR)].some((pre) => pre.getAttribute('data-mermaid-theme') !== themeId);
  }

  /**
   * Marks every unrendered block as failed to load, with the error as its tooltip. The mark
   * says the engine was missing, not that the diagram is wrong: `clearLoadFailures` undoes it.
   */
  markLoadFailed(body: ParentNode, error: unknown): void {
    for (const code of unrenderedBlocks(body)) {
      const pre = code.parentElement!;
      pre.classList.add('mermaid-error');
      pre.setAttribute(LOAD_FAILED_ATTR, '');
      pre.title = BLOCK_LOAD_FAILED_PREFIX + errorText(error);
    }
  }

  /** Blocks that failed only because the engine could not be had count as unrendered again. */
  clearLoadFailures(body: ParentNode): void {
    for (const pre of body.querySelectorAll<HTMLElement>(`pre[${LOAD_FAILED_ATTR}]`)) {
      pre.classList.remove('mermaid-error');
      pre.removeAttribute(LOAD_FAILED_ATTR);
      pre.removeAttribute('title');
    }
  }

  private async draw(engine: MermaidEngine, source: string): Promise<string | null> {
    const id = diagramId();
    try {
      return (await engine.render(id, source)).svg;
    } catch {
      // A failed render may leave its scratch elements in the page.
      for (const stray of [this.doc.getElementById(id), this.doc.getElementById(`d${id}`)]) stray?.remove();
      return null;
    }
  }

  private show(pre: HTMLElement, svg: string, themeId: string): void {
    pre.innerHTML = svg;
    pre.setAttribute('data-mermaid-theme', themeId);
    const element = pre.querySelector('svg');
    if (element) attachViewer(pre, element, this.deps.viewer);
  }
}
