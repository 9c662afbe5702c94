// The export actions: the one way into every export. Each action reads the active tab, the
// current theme and the export preferences afresh, draws pending diagrams into the document,
// calls its builder (with the busy flag of the slow formats set), and reports the outcome:
// the saved flash, the usage event, the opening of the written file, or the error box.

import { typesetAllInSteps } from '$lib/render/formulas';
import { wholeArticle } from '$lib/reading/heldRest';
import { exportHtmlOf } from './chrome';
import { unloadedWebImages, withoutImageAddresses } from './webImages';
import { nextFrame } from './longImage';
import type { ExportBuilders, ExportKind, PdfOptions, PrintOptions } from './types';
import { errorText } from '$lib/common/errors';
import { besideFile } from '$lib/common/paths';
import type { Invoke } from '$lib/native';

export const NO_TAB_TEXT = '请先打开文件';
export const OPEN_FAILED_PREFIX = '打开导出文件失败：';
/** A mermaid block that has not been drawn yet. */
export const PENDING_MERMAID_SELECTOR = 'pre code.language-mermaid';

export interface ExportTab {
  id: number;
  fileName: string;
  filePath: string;
  kind: string;
  mode: string;
}

/** The preferences the actions read at every export. */
export interface ExportPrefs {
  embedImages: boolean;
  exportBrandMark: boolean;
  autoOpenAfterExport: boolean;
  pngScale: number;
  pdfTableBreak: boolean;
  pdfRepeatHeader: boolean;
  pdfH1PageBreak: boolean;
  pdfH2PageBreak: boolean;
  pdfH3PageBreak: boolean;
}

/** The busy flags; each shows its overlay while true. */
export interface ExportBusy {
  pdf: boolean;
  print: boolean;
  word: boolean;
  image: boolean;
}
export type BusyFlag = keyof ExportBusy;

export interface ExportActionDeps {
  activeTab(): ExportTab | null;
  currentTheme(): string;
  prefs(): ExportPrefs;
  /** Where the export target element is looked up. */
  root(): ParentNode;
  /** Draws the element's pending mermaid blocks with the theme (the diagram integration). */
  renderMermaidBlocks(element: HTMLElement, theme: string): Promise<unknown>;
  builders: ExportBuilders;
  invoke: Invoke;
  /** The reactive busy flags the overlays follow. */
  busy: ExportBusy;
  showError(text: string): void;
  /** The saved flash: set for 1,500 ms, a second success within that time not extending it. */
  flashSaved(): void;
  recordUsageEvent(name: string, detail: string): void;
  /**
   * Runs an export's work with a block open for in-place editing shown as the rendering of
   * its text as typed, not as its editor; without it the work runs as it is.
   */
  showTypedTextWhile?<T>(work: () => Promise<T>): Promise<T>;
  /** Flushes the editors into the tab's text and brings the view the export reads up to it. */
  textUpToDate?(): Promise<void>;
}

const FORMAT_EXTENSION: Record<Exclude<ExportKind, 'print'>, string> = {
  html: '.html',
  pdf: '.pdf',
  docx: '.docx',
  png: '.png',
};

/**
 * The name a save dialog offers: a final lower-case ".md" replaced by the format's extension;
 * any other name gets the extension appended, so that an export never proposes the document's
 * own file ("README.MD") as its target.
 */
export function defaultExportName(fileName: string, kind: Exclude<ExportKind, 'print'>): string {
  const extension = FORMAT_EXTENSION[kind];
  if (fileName.endsWith('.md')) return fileName.slice(0, -3) + extension;
  return fileName + extension;
}

/** What a save dialog proposes: the default name in the document's own folder (the name alone for a document never saved). */
export function exportTarget(tab: Pick<ExportTab, 'fileName' | 'filePath'>, kind: Exclude<ExportKind, 'print'>): string {
  const name = defaultExportName(tab.fileName, kind);
  return besideFile(tab.filePath, name);
}

/** The five pagination options from the preferences. */
export function pdfOptionsFromPreferences(prefs: ExportPrefs): PdfOptions {
  return {
    allowTableBreak: prefs.pdfTableBreak,
    repeatTableHeader: prefs.pdfRepeatHeader,
    h1PageBreak: prefs.pdfH1PageBreak,
    h2PageBreak: prefs.pdfH2PageBreak,
    h3PageBreak: prefs.pdfH3PageBreak,
  };
}

/** The rendered element an export takes: the split preview while editing, else the tab's article. */
export function exportTargetElement(root: ParentNode, tab: ExportTab | null): HTMLElement | null {
  if (!tab) return null;
  if (tab.mode === 'edit') return root.querySelector<HTMLElement>('.preview-pane .markdown-body');
  for (const element of root.querySelectorAll<HTMLElement>('.markdown-body[data-tab-id]')) {
    if (element.getAttribute('data-tab-id') === String(tab.id)) return element;
  }
  return null;
}

/**
 * What the PDF and print flows are both given: the element's HTML without the web pictures it
 * could not show, which the paginated page would otherwise wait for again.
 */
async function paginatedOptions(el: HTMLElement, tab: ExportTab, prefs: ExportPrefs, theme: string): Promise<PrintOptions> {
  return {
    bodyHtml: withoutImageAddresses(exportHtmlOf(el), await unloadedWebImages(el)),
    theme,
    title: tab.fileName,
    mdPath: tab.filePath,
    embedImages: prefs.embedImages,
    pdfOpts: pdfOptionsFromPreferences(prefs),
    brandMark: prefs.exportBrandMark,
  };
}

/** How one action runs: its kind, its busy flag, the theme it prepares with, and its builder call. */
interface ActionSpec {
  kind: ExportKind;
  busy?: BusyFlag;
  theme: string;
  build(element: HTMLElement, tab: ExportTab, prefs: ExportPrefs): Promise<string | null | void>;
}

export class ExportActions {
  constructor(private readonly deps: ExportActionDeps) {}

  /**
   * Typesets the element's formulas that still stand in as text (a large document typesets
   * them near the screen only) and draws its pending mermaid blocks in the theme; drawing
   * failures are ignored.
   */
  async prepareExportElement(element: HTMLElement, theme: string): Promise<void> {
    await typesetAllInSteps(element, nextFrame);
    if (!element.querySelector(PENDING_MERMAID_SELECTOR)) return;
    try {
      await this.deps.renderMermaidBlocks(element, theme);
    } catch {
      // the export goes on with what is drawn
    }
  }

  /** Opens a written file with the system; a failure shows in the error box. */
  async openExportedFile(path: string): Promise<void> {
    try {
      await this.deps.invoke('open_file_with_default_app', { path });
    } catch (error) {
      this.deps.showError(OPEN_FAILED_PREFIX + errorText(error));
    }
  }

  exportHtmlAction(theme?: string): Promise<void> {
    const chosen = theme ?? this.deps.currentTheme();
    return this.run({
      kind: 'html',
      theme: chosen,
      build: (el, tab, prefs) =>
        this.deps.builders.saveHtmlExport({
          bodyHtml: exportHtmlOf(el),
          theme: chosen,
          title: tab.fileName,
          defaultName: exportTarget(tab, 'html'),
          mdPath: tab.filePath,
          embedImages: prefs.embedImages,
          brandMark: prefs.exportBrandMark,
        }),
    });
  }

  /** The HTML export with another theme; the document view keeps the current one. */
  exportHtmlWithTheme(theme: string): Promise<void> {
    return this.exportHtmlAction(theme);
  }

  exportPdfAction(): Promise<void> {
    const theme = this.deps.currentTheme();
    return this.run({
      kind: 'pdf',
      busy: 'pdf',
      theme,
      build: async (el, tab, prefs) =>
        this.deps.builders.savePdfExport({ ...(await paginatedOptions(el, tab, prefs, theme)), defaultName: exportTarget(tab, 'pdf') }),
    });
  }

  printAction(): Promise<void> {
    const theme = this.deps.currentTheme();
    return this.run({
      kind: 'print',
      busy: 'print',
      theme,
      build: async (el, tab, prefs) => this.deps.builders.openPrintPreview(await paginatedOptions(el, tab, prefs, theme)),
    });
  }

  exportWordAction(): Promise<void> {
    const theme = this.deps.currentTheme();
    return this.run({
      kind: 'docx',
      busy: 'word',
      theme,
      build: (el, tab) =>
        this.deps.builders.exportWordDocument({ container: el, defaultName: exportTarget(tab, 'docx'), mdPath: tab.filePath }),
    });
  }

  exportImageAction(): Promise<void> {
    const theme = this.deps.currentTheme();
    return this.run({
      kind: 'png',
      busy: 'image',
      theme,
      build: async (el, tab, prefs) =>
        this.deps.builders.exportLongImage({
          container: el,
          unloadedImages: await unloadedWebImages(el),
          theme,
          title: tab.fileName,
          defaultName: exportTarget(tab, 'png'),
          mdPath: tab.filePath,
          embedImages: prefs.embedImages,
          pngScale: prefs.pngScale,
          brandMark: prefs.exportBrandMark,
        }),
    });
  }

  /** The sequence every action runs. Never fails outward. */
  private async run(spec: ActionSpec): Promise<void> {
    const d = this.deps;
    const tab = d.activeTab();
    if (!tab) {
      d.showError(NO_TAB_TEXT);
      return;
    }
    // Plain text and source files are never exported.
    if (tab.kind === 'txt' || tab.kind === 'code') return;
    await d.textUpToDate?.();
    const element = exportTargetElement(d.root(), tab);
    if (!element) return;
    const work = () => this.runOn(spec, element, tab);
    await (d.showTypedTextWhile ? d.showTypedTextWhile(work) : work());
  }

  private async runOn(spec: ActionSpec, element: HTMLElement, tab: ExportTab): Promise<void> {
    const d = this.deps;
    // The busy overlay owns the keys from the start: the preparation already awaits frames.
    if (spec.busy) d.busy[spec.busy] = true;
    try {
      // A very large article that holds back its rest is exported whole.
      await wholeArticle(element);
      await this.prepareExportElement(element, spec.theme);
      const prefs = d.prefs();
      let result: string | null | void;
      try {
        result = await spec.build(element, tab, prefs);
      } catch (error) {
        d.showError(errorText(error));
        return;
      }
      if (spec.kind === 'print') {
        d.recordUsageEvent('export_done', 'print');
        return;
      }
      if (typeof result !== 'string') return;
      d.recordUsageEvent('export_done', spec.kind);
      d.flashSaved();
      if (prefs.autoOpenAfterExport) await this.openExportedFile(result);
    } finally {
      if (spec.busy) d.busy[spec.busy] = false;
    }
  }
}
