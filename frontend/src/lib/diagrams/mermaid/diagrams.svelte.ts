// A window's diagrams: the post-render step that draws mermaid blocks (or asks to download the
// engine), the download prompt, and the redraw when the theme changes.

import { hasMermaidBlocks, MermaidIntegration, type MermaidDeps } from './mermaid';

export const PROMPT_TITLE = '检测到 Mermaid 图表';
export const PROMPT_TEXT = '需要下载渲染引擎（约 2MB）才能显示图表，下载后离线可用。是否下载？';

export interface DiagramDeps extends MermaidDeps {
  /** The active document's reading body. */
  activeBody(): HTMLElement | null;
  currentTheme(): string;
}

/** A redraw step of another diagram kind, run with mermaid's on every theme change. */
export type ThemeRedraw = (body: HTMLElement, themeId: string) => Promise<unknown> | unknown;

export class DiagramState {
  promptOpen = $state(false);
  readonly mermaid: MermaidIntegration;
  /** Further diagram kinds join the theme-change redraw here. */
  readonly themeRedraws: ThemeRedraw[] = [];

  constructor(private readonly deps: DiagramDeps) {
    this.mermaid = new MermaidIntegration(deps);
  }

  /**
   * The post-render step: draw the blocks with the cached engine, or open the prompt. Blocks
   * left failed by an earlier download are tried again (a tab shown again, a reload).
   */
  async renderMermaidStep(body: HTMLElement): Promise<void> {
    if (!this.mermaid.enginePresent) this.mermaid.clearLoadFailures(body);
    const theme = this.deps.currentTheme();
    if (this.mermaid.hasStaleDiagrams(body, theme)) await this.mermaid.rerenderMermaid(body, theme);
    if (!hasMermaidBlocks(body)) return;
    if (await this.mermaid.loadMermaidFromCache()) await this.mermaid.renderMermaid(body, this.deps.currentTheme());
    else this.promptOpen = true;
  }

  declinePrompt(): void {
    this.promptOpen = false;
  }

  /** "下载并显示": downloads the engine, then draws the active document's blocks. */
  async acceptPrompt(): Promise<void> {
    this.promptOpen = false;
    try {
      await this.mermaid.downloadMermaidEngine();
    } catch (error) {
      const body = this.deps.activeBody();
      if (body) this.mermaid.markLoadFailed(body, error);
      return;
    }
    const body = this.deps.activeBody();
    if (body) await this.mermaid.renderMermaid(body, this.deps.currentTheme());
  }

  /** A theme change: the active document's diagrams are drawn again in the new colours. */
  async themeChanged(themeId: string): Promise<void> {
    const body = this.deps.activeBody();
    if (!body) return;
    if (this.mermaid.enginePresent) await this.mermaid.rerenderMermaid(body, themeId);
    for (const redraw of this.themeRedraws) await redraw(body, themeId);
  }
}
