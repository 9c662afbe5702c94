// Connects the export actions to a window's shell: the active tab, the current theme, the
// preferences, the diagram integration, the busy overlays (`shell.busy`), the saved flash,
// the error box and the usage events; gives the export commands.

import * as native from '$lib/native';
import type { Shell } from '$lib/shell/shell.svelte';
import type { DiagramState } from '$lib/diagrams/mermaid/diagrams.svelte';
import type { ThemeState } from '$lib/themes/themes.svelte';
import { themeCss } from '$lib/themes/palette';
import type { UsageEvents } from '$lib/updates/attach';
import { ExportActions } from './actions';
import { loadSteppedCanvas } from './html2canvas';
import { exportLongImage } from './longImage';
import { LongImageRun } from './longImageRun.svelte';
import { exportCommands, type ExportCommands } from './menu';
import { ExportPageBuilder } from './page';
import { fetchAsDataUrl } from './pageCss';
import type { ExportBuilders } from './types';

export const SAVED_FLASH_TEXT = '已保存';
/** The native event of a failed print (its payload: the print's job and the message). */
export const PRINT_FAILED_EVENT = 'print-failed';

export interface ExportOptions {
  /** The usage-event recorder ("export_done" with the kind); inert when not given. */
  usage?: UsageEvents;
  /** The in-place editor, whose open block an export shows as its text as typed. */
  inlineEditor?(): { showRenderedWhile<T>(work: () => Promise<T>): Promise<T> };
  /** The split editor, whose preview an export brings up to the typed text before reading it. */
  splitEditor?(): { previewUpToDate(): Promise<void> };
}

/** The one place the export actions record their usage events. */
export function usageForwarder(usage: UsageEvents | undefined): (name: string, detail: string) => void {
  return (name, detail) => usage?.record(name, detail);
}

export interface ExportAttachment {
  actions: ExportActions;
  /** The page builder (the benchmark takes its paginated document from here). */
  pages: ExportPageBuilder;
  /** The running long image: its progress and its cancel, for the overlay. */
  image: LongImageRun;
  commands: ExportCommands;
}

export function attachExport(shell: Shell, themes: ThemeState, diagrams: DiagramState, options: ExportOptions = {}): ExportAttachment {
  const dialog = (o: { defaultPath: string; filters: { name: string; extensions: string[] }[] }) => native.saveDialog(o);
  const pages = new ExportPageBuilder({
    invoke: native.invoke,
    saveDialog: dialog,
    themeBlock: (theme) => themeCss(theme, themes.colors(theme)),
    document,
    fetchDataUrl: fetchAsDataUrl,
    makerSite: native.makerSite,
  });
  const image = new LongImageRun();
  const builders: ExportBuilders = {
    saveHtmlExport: (o) => pages.saveHtmlExport(o),
    savePdfExport: (o) => pages.savePdfExport(o),
    openPrintPreview: (o) => pages.openPrintPreview(o),
    exportLongImage: (o) =>
      exportLongImage(
        {
          invoke: native.invoke,
          saveDialog: dialog,
          loadRenderer: loadSteppedCanvas,
          palette: (theme) => themes.colors(theme),
          makerSite: native.makerSite,
        },
        o,
        image.begin(),
      ),
    // The Word writer is loaded with the first Word export.
    exportWordDocument: (o) => import('./word/exporter').then((word) => word.exportWordDocument(o)),
  };
  const actions = new ExportActions({
    activeTab: () => shell.workspace.active,
    currentTheme: () => themes.current,
    prefs: () => shell.prefs.prefs,
    root: () => document,
    renderMermaidBlocks: (element, theme) => diagrams.mermaid.renderMermaid(element, theme),
    builders,
    invoke: native.invoke,
    get busy() {
      return shell.busy;
    },
    showError: (text) => shell.showError(text),
    // Shown for 1,500 ms from the first success; a second one meanwhile does not extend it.
    flashSaved: () => {
      if (!shell.saveFlash.text) shell.saveFlash.show(SAVED_FLASH_TEXT);
    },
    recordUsageEvent: usageForwarder(options.usage),
    showTypedTextWhile: (work) => (options.inlineEditor ? options.inlineEditor().showRenderedWhile(work) : work()),
    // Every reader of the text flushes the editors first; the split preview follows at once.
    textUpToDate: async () => {
      const tab = shell.workspace.active;
      if (tab) shell.workspace.text.read(tab);
      await options.splitEditor?.().previewUpToDate();
    },
  });
  // A print started from a preview's dialog fails after the preview command has answered.
  native.listen(PRINT_FAILED_EVENT, (event) => {
    const text = pages.printFailure(event.payload);
    if (text !== null) shell.showError(text);
  }).catch(() => {});
  return { actions, pages, image, commands: exportCommands(actions) };
}
