// The export page builder: the rendered document as one standalone HTML document with the
// page's style sheets, the theme's colours and (optionally) inlined images; and the three
// flows that use it: the HTML file, the PDF (through `export_pdf`) and the print preview
// (through `print_document`). The PDF and print documents carry the A4 page sheet and the
// paginator script, which cut the content into pages when the document loads.

import { brandHost, BRAND_PREFIX } from './brand';
import { withoutReadingChrome } from './chrome';
import { imageResolverFor, inlineImagesInHtml, markImagesInHtml, partsAtImageMarks, type ImageMark, type ImageReader } from './images';
import { writeInPieces } from './pieceWrite';
import { collectPageCss, embedCssUrls, type DataUrlFetcher } from './pageCss';
import type { HtmlExportOptions, PdfExportOptions, PdfOptions, PrintOptions } from './types';

export interface PageBuilderDeps extends ImageReader {
  /** The save dialog: the chosen path, or null when cancelled. */
  saveDialog(options: { defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  /** The theme block of an id: its selector and its sixteen colour variables. */
  themeBlock(theme: string): string;
  /** The application page whose sheets and content variables the document takes. */
  document: Document;
  /** Reads a url() of the collected sheets as a data: URL. */
  fetchDataUrl: DataUrlFetcher;
  /** The maker's web address (https). */
  makerSite(): string;
}

export interface BuildOptions {
  bodyHtml: string;
  theme: string;
  title: string;
  mdPath?: string | null;
  embedImages?: boolean;
  paginate?: boolean;
  pdfOpts?: PdfOptions | null;
  brandMark?: boolean;
  /** Local images as marks to be written by the native side, in place of data addresses. */
  imageMarks?: { prefix: string; marks: ImageMark[] };
}

/** `&`, `<`, `>` and the double quote as entities; the apostrophe stays. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const CONTENT_VARIABLES: readonly [string, string][] = [
  ['--content-max-width', '800px'],
  ['--content-font-size', '16px'],
  ['--content-line-height', '1.75'],
];

/** The root block with the page's content width, font size and line height. */
export function contentVariablesCss(doc: Document): string {
  const style = doc.defaultView?.getComputedStyle(doc.documentElement);
  const lines = CONTENT_VARIABLES.map(([name, fallback]) => {
    const value = style?.getPropertyValue(name).trim() || fallback;
    return `  ${name}: ${value};`;
  });
  return [':root {', ...lines, '}'].join('\n');
}

/** Both forms scroll in a window (the print preview shows every page), whatever the app's body does. */
export const SCROLL_BLOCK = ['html, body { height: auto; min-height: 0; overflow: visible; }', 'body { display: block; }'].join('\n');

/** The scrolling form on screen: a wide table scrolls in its own box, as in the reading view. */
export const SCREEN_TABLE_BLOCK = '@media screen { .markdown-body .table-wrap { max-width: 100%; overflow-x: auto; } }';

export const BRAND_BLOCK = [
  '.norva-export-brand { margin: 3em auto 0; padding-top: 1.2em; border-top: 1px solid var(--color-hr, #E5E0D6); max-width: 800px; text-align: center; font-size: .78em; line-height: 1.8; color: var(--color-muted, #6F6A60); letter-spacing: .02em; page-break-inside: avoid; break-inside: avoid; }',
  '.norva-export-brand a { color: inherit; text-decoration: none; border-bottom: 1px dotted currentColor; }',
].join('\n');

const WRAP_CELLS = 'th, td { overflow-wrap: anywhere; }';
const PRINT_LINES = [
  '@media print {',
  '.markdown-body { max-width: none; padding: 0; }',
  'img { break-inside: avoid; }',
  'h1, h2, h3, h4, h5, h6 { break-after: avoid; }',
  'pre, table, blockquote { break-inside: auto; }',
  'pre { white-space: pre-wrap; word-break: break-word; }',
  'table { max-width: 100%; }',
  WRAP_CELLS,
  'p, li { orphans: 3; widows: 3; }',
  '}',
];

export const PRINT_BLOCK = PRINT_LINES.join('\n');

/**
 * The paginated form prints the layout its paginator measured on screen: cells keep their
 * words whole there (a wide table is scaled instead), so they do in print too.
 */
export const PAGED_PRINT_BLOCK = PRINT_LINES.filter((line) => line !== WRAP_CELLS).join('\n');

/** The footer of the scrolling form: the brand text with the maker's address as a link. */
export function brandFooter(site: string): string {
  const host = brandHost(site);
  return `<footer class="norva-export-brand">${BRAND_PREFIX}<a href="https://${escapeHtml(host)}" target="_blank" rel="noopener">${escapeHtml(host)}</a></footer>`;
}

export interface ComposeParts {
  /** The collected sheets, the content variables block and the maker's site. */
  pageCss: string;
  contentCss: string;
  site: string;
  /** The paginated form's page sheet and paginator script (needed only when paginating). */
  paginator?: { sheet: string; script: string };
}

/** The export document's text, line by line; an empty insertion leaves its line empty. */
export function composeExportDocument(
  bodyHtml: string,
  theme: string,
  title: string,
  themeBlock: string,
  paginate: boolean,
  pdfOpts: PdfOptions | null,
  brandMark: boolean,
  parts: ComposeParts,
): string {
  const scrolling = !paginate;
  return [
    '<!DOCTYPE html>',
    `<html lang="zh-CN" data-theme="${theme}">`,
    '<head>',
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
    `<title>${escapeHtml(title)}</title>`,
    '<style>',
    parts.pageCss,
    themeBlock,
    parts.contentCss,
    scrolling ? `${SCROLL_BLOCK}\n${SCREEN_TABLE_BLOCK}` : SCROLL_BLOCK,
    paginate ? (parts.paginator?.sheet ?? '') : '',
    scrolling && brandMark ? BRAND_BLOCK : '',
    paginate ? PAGED_PRINT_BLOCK : PRINT_BLOCK,
    '</style>',
    '</head>',
    '<body>',
    `<article class="markdown-body">${bodyHtml}</article>`,
    scrolling && brandMark ? brandFooter(parts.site) : '',
    paginate ? `<script>window.__norvaBrand=${brandMark ? 1 : 0};</script>` : '',
    paginate && pdfOpts ? `<script>window.__norvaPdfOpts=${JSON.stringify(orderedOptions(pdfOpts))};</script>` : '',
    paginate ? `<script>${parts.paginator?.script ?? ''}</script>` : '',
    '</body>',
    '</html>',
  ].join('\n');
}

function orderedOptions(o: PdfOptions): PdfOptions {
  return {
    allowTableBreak: o.allowTableBreak,
    repeatTableHeader: o.repeatTableHeader,
    h1PageBreak: o.h1PageBreak,
    h2PageBreak: o.h2PageBreak,
    h3PageBreak: o.h3PageBreak,
  };
}

export class ExportPageBuilder {
  constructor(private readonly deps: PageBuilderDeps) {}

  /** The standalone document of a rendered body. */
  async buildExportPage(o: BuildOptions): Promise<string> {
    const d = this.deps;
    const bare = withoutReadingChrome(o.bodyHtml, d.document);
    const resolver = imageResolverFor(d, o.mdPath);
    const body = !o.embedImages ? bare : o.imageMarks ? await markImagesInHtml(bare, resolver, o.imageMarks.prefix, o.imageMarks.marks) : await inlineImagesInHtml(bare, d, resolver);
    const pageCss = await embedCssUrls(collectPageCss(d.document), d.fetchDataUrl);
    const site = d.makerSite();
    // The paginator's texts (15 KB of script) are loaded with the first paginated page.
    const paginator = o.paginate ? await import('./paginator').then((p) => ({ sheet: p.PAGE_SHEET, script: p.paginatorScript(site) })) : undefined;
    return composeExportDocument(body, o.theme, o.title, d.themeBlock(o.theme), o.paginate ?? false, o.pdfOpts ?? null, o.brandMark ?? true, {
      pageCss,
      contentCss: contentVariablesCss(d.document),
      site,
      paginator,
    });
  }

  /**
   * The HTML file: the dialog first (a cancel builds and reads nothing), then the scrolling
   * form, written in pieces; its local images never pass through the page: the native side
   * adds each file where its mark stands.
   */
  async saveHtmlExport(o: HtmlExportOptions): Promise<string | null> {
    const path = await this.deps.saveDialog({ defaultPath: o.defaultName, filters: [{ name: 'HTML', extensions: ['html'] }] });
    if (!path) return null;
    await this.deps.invoke('check_save_target', { path });
    const imageMarks = { prefix: `norva-export-image-${Date.now().toString(36)}${Math.random().toString(36).slice(2)}-`, marks: [] as ImageMark[] };
    const content = await this.buildExportPage({ ...withDefaults(o), paginate: false, imageMarks });
    await writeInPieces(this.deps, path, partsAtImageMarks(content, imageMarks.prefix, imageMarks.marks), async () => true);
    return path;
  }

  /** The PDF: the dialog first, then the paginated form printed by `export_pdf`. */
  async savePdfExport(o: PdfExportOptions): Promise<string | null> {
    const path = await this.deps.saveDialog({ defaultPath: o.defaultName, filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    if (!path) return null;
    // A target that cannot be written fails before the document is built and printed.
    await this.deps.invoke('check_save_target', { path });
    const html = await this.buildExportPage({ ...withDefaults(o), paginate: true, pdfOpts: o.pdfOpts ?? null });
    await this.deps.invoke('export_pdf', { html, path });
    return path;
  }

  /**
   * The print preview of the paginated form; the title goes to the window unescaped, the
   * document's path (when it has one) to the print dialog's file target.
   */
  async openPrintPreview(o: PrintOptions): Promise<void> {
    const html = await this.buildExportPage({ ...withDefaults(o), paginate: true, pdfOpts: o.pdfOpts ?? null });
    const job = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
    this.printJob = job;
    await this.deps.invoke('print_document', { html, title: o.title, path: o.mdPath ?? '', job });
  }

  /** The job of this window's latest print preview. */
  private printJob = '';

  /**
   * The error box's text for a failure of the printing a preview's dialog started (it comes
   * as an event to every window, after the preview command has answered): the message when
   * the failure is of this window's latest preview, else null.
   */
  printFailure(payload: unknown): string | null {
    if (!payload || typeof payload !== 'object') return null;
    const { job, message } = payload as { job?: unknown; message?: unknown };
    if (!this.printJob || job !== this.printJob || typeof message !== 'string') return null;
    return message;
  }
}

function withDefaults<T extends { mdPath?: string | null; embedImages?: boolean; brandMark?: boolean }>(o: T): T {
  return { ...o, mdPath: o.mdPath ?? null, embedImages: o.embedImages ?? true, brandMark: o.brandMark ?? true };
}
