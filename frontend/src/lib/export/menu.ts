// Which menu ids, commands and toolbar rows reach which export action. The command handler
// routes each id to its command ("export_theme_{id}" with the normalised theme id); the export
// feature gives those commands from its actions, and the toolbar's drop-down lists the same
// rows in its own order.

import type { CommandMap } from '$lib/menus/commandMap';
import type { ExportActions } from './actions';
import type { ExportKind } from './types';

export type ExportCommandName = 'exportHtml' | 'exportPdf' | 'printAction' | 'exportWord' | 'exportImage';
export type ExportCommands = Pick<CommandMap, ExportCommandName>;

export interface ExportMenuRow {
  /** The menu item id (native and in-window menus). */
  id: string;
  /** The command the handler calls for it. */
  command: ExportCommandName;
  kind: ExportKind;
  /** The toolbar drop-down's label. */
  label: string;
}

/** One row per format. */
export const EXPORT_MENU_ROWS: readonly ExportMenuRow[] = [
  { id: 'export_html', command: 'exportHtml', kind: 'html', label: '导出 HTML' },
  { id: 'export_pdf', command: 'exportPdf', kind: 'pdf', label: '导出 PDF' },
  { id: 'export_word', command: 'exportWord', kind: 'docx', label: '导出 Word' },
  { id: 'export_image', command: 'exportImage', kind: 'png', label: '导出长图 PNG' },
  { id: 'file_print', command: 'printAction', kind: 'print', label: '打印…' },
];

/** The rows of the toolbar drop-down's format group, in its order (print follows a separator). */
export const EXPORT_FORMAT_ROWS = EXPORT_MENU_ROWS.filter((row) => row.kind !== 'print');
export const PRINT_ROW = EXPORT_MENU_ROWS.find((row) => row.kind === 'print')!;

/** The export commands over the actions. The HTML command takes the theme id the handler gives. */
export function exportCommands(actions: ExportActions): ExportCommands {
  return {
    exportHtml: (theme) => actions.exportHtmlWithTheme(theme),
    exportPdf: () => actions.exportPdfAction(),
    exportWord: () => actions.exportWordAction(),
    exportImage: () => actions.exportImageAction(),
    printAction: () => actions.printAction(),
  };
}
