// Which menu ids, command slots and toolbar rows reach which export action. The command
// handler routes each id to its slot ("export_theme_{id}" with the normalised theme id); the
// export feature fills the slots from this table, and the toolbar's drop-down lists the same
// rows in its own order.

import type { MenuSlots } from '$lib/menus/slots';
import type { ExportActions } from './actions';
import type { ExportKind } from './types';

export type ExportActionName = 'exportHtmlAction' | 'exportPdfAction' | 'printAction' | 'exportWordAction' | 'exportImageAction';
export type ExportSlotName = 'exportHtml' | 'exportPdf' | 'printAction' | 'exportWord' | 'exportImage';

export interface ExportMenuRow {
  /** The menu item id (native and in-window menus). */
  id: string;
  /** The command slot the handler calls for it. */
  slot: ExportSlotName;
  action: ExportActionName;
  kind: ExportKind;
  /** The toolbar drop-down's label. */
  label: string;
}

/** One row per format. */
export const EXPORT_MENU_ROWS: readonly ExportMenuRow[] = [
  { id: 'export_html', slot: 'exportHtml', action: 'exportHtmlAction', kind: 'html', label: '导出 HTML' },
  { id: 'export_pdf', slot: 'exportPdf', action: 'exportPdfAction', kind: 'pdf', label: '导出 PDF' },
  { id: 'export_word', slot: 'exportWord', action: 'exportWordAction', kind: 'docx', label: '导出 Word' },
  { id: 'export_image', slot: 'exportImage', action: 'exportImageAction', kind: 'png', label: '导出长图 PNG' },
  { id: 'file_print', slot: 'printAction', action: 'printAction', kind: 'print', label: '打印…' },
];

/** The rows of the toolbar drop-down's format group, in its order (print follows a separator). */
export const EXPORT_FORMAT_ROWS = EXPORT_MENU_ROWS.filter((row) => row.kind !== 'print');
export const PRINT_ROW = EXPORT_MENU_ROWS.find((row) => row.kind === 'print')!;

/** Fills the export slots from the table. The HTML slot takes the theme id the handler gives. */
export function fillExportSlots(slots: MenuSlots, actions: ExportActions): void {
  for (const row of EXPORT_MENU_ROWS) {
    if (row.slot === 'exportHtml') slots.exportHtml = (theme) => actions.exportHtmlWithTheme(theme);
    else slots[row.slot] = () => actions[row.action]();
  }
}
