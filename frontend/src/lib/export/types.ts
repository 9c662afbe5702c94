// Shared records of the export actions and the builders they call.

/** The detail of the usage event "export_done". */
export type ExportKind = 'html' | 'pdf' | 'print' | 'docx' | 'png';

/** Pagination options of the paginated export page, in this field order. */
export interface PdfOptions {
  allowTableBreak: boolean;
  repeatTableHeader: boolean;
  h1PageBreak: boolean;
  h2PageBreak: boolean;
  h3PageBreak: boolean;
}

/** What the HTML flow is given. */
export interface HtmlExportOptions {
  bodyHtml: string;
  theme: string;
  title: string;
  defaultName: string;
  mdPath?: string | null;
  embedImages?: boolean;
  brandMark?: boolean;
}

/** What the PDF flow is given. */
export interface PdfExportOptions extends HtmlExportOptions {
  pdfOpts?: PdfOptions | null;
}

/** What the print flow is given: the PDF flow's record without a save dialog. */
export type PrintOptions = Omit<PdfExportOptions, 'defaultName'>;

/** What the long-image export is given. */
/** A band of the long image: its top and height in the page's pixels. */
export interface Slice {
  top: number;
  height: number;
}
/** The long image's scale and the bands it is drawn in. */
export interface SlicePlan {
  scale: number;
  slices: Slice[];
}

export interface LongImageOptions {
  container: HTMLElement;
  theme: string;
  title?: string;
  defaultName: string;
  mdPath?: string | null;
  embedImages?: boolean;
  pngScale?: number;
  brandMark?: boolean;
  /** The web pictures the document could not show: left out of the drawing, not asked for again. */
  unloadedImages?: ReadonlySet<string>;
}

/** What the Word export is given. */
export interface WordExportOptions {
  container: HTMLElement;
  defaultName: string;
  mdPath: string;
}

/** The builders the actions call; each answers the written path, or null when cancelled. */
export interface ExportBuilders {
  saveHtmlExport(options: HtmlExportOptions): Promise<string | null>;
  savePdfExport(options: PdfExportOptions): Promise<string | null>;
  openPrintPreview(options: PrintOptions): Promise<void>;
  exportLongImage(options: LongImageOptions): Promise<string | null>;
  exportWordDocument(options: WordExportOptions): Promise<string | null>;
}
