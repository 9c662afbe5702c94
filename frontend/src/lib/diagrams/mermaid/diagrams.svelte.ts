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
  /** The reading body the open prompt asks about. */
  private promptBody: HTMLElement | null = null;
  /** Counts the prompt's declines: a pass that began before the last one does not ask again. */
  private declines = 0;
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
    const declines = this.declines;
    if (!this.mermaid.enginePresent) this.mermaid.clearLoadFailures(body);
    const theme = this.deps.currentTheme();
    if (this.mermaid.hasStaleDiagrams(body, theme)) await this.mermaid.rerenderMermaid(body, theme);
    if (!hasMermaidBlocks(body)) return;
    if (await this.mermaid.loadMermaidFromCache()) await this.mermaid.renderMermaid(body, this.deps.currentTheme());
    // The cache lookup takes a moment: the question is only put for the document still shown,
    // and not again by a pass (the render's and the tab's activation both run one) that was
    // already under way when the reader said no.
    else if (this.declines === declines && this.deps.activeBody() === body) this.openPrompt(body);
  }

  private openPrompt(body: HTMLElement): void {
    this.promptBody = body;
    this.promptOpen = true;
  }

  private closePrompt(): void {
    this.promptBody = null;
    this.promptOpen = false;
  }

  declinePrompt(): void {
    this.declines++;
    this.closePrompt();
  }

  /**
   * Another document shown (opened from a drop or a second launch while the question was up):
   * the question was about the one before and goes; that document asks again when shown again.
   */
  activeChanged(): void {
    if (this.promptOpen && this.deps.activeBody() !== this.promptBody) this.closePrompt();
  }

  /** "下载并显示": downloads the engine, then draws the active document's blocks. */
  async acceptPrompt(): Promise<void> {
    this.closePrompt();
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
