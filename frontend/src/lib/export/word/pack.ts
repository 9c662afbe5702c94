// Word blocks to a .docx: formulas and images inside the runs are resolved first, one after
// another in document order, then every block is mapped to paragraphs or a table of the docx
// library and the document is packed. The output is plain on purpose: one A4 section, one
// body font, black text, light grey shading for code and quotations, thin grey table borders.

import type * as DocxLib from 'docx';
import type { WordBlock, WordBreakRun, WordCell, WordRun, WordTextRun } from './blocks';
import { wordImageFromDataUrl, type RasterPicture, type WordImage } from './images';
import { formulaToWordMath, type Docx } from './omml';

export type ResolvedRun = WordTextRun | WordBreakRun | { omml: DocxLib.Math } | { inlineImage: WordImage };

export interface PackOptions {
  docx: Docx;
  /** A picture of the element at the scale, or null (never throws for the export's sake). */
  rasterize(element: Element, scale: number): Promise<RasterPicture | null>;
  resolveImage(img: HTMLImageElement): Promise<WordImage | null>;
}

export const ORDERED_NUMBERING = 'r126-ordered';
const BODY_FONT_NAME = '微软雅黑';
const BODY_FONT = { ascii: BODY_FONT_NAME, hAnsi: BODY_FONT_NAME, eastAsia: BODY_FONT_NAME, cs: BODY_FONT_NAME };
const CODE_FONT = { ascii: 'Consolas', hAnsi: 'Consolas', eastAsia: BODY_FONT_NAME, cs: BODY_FONT_NAME };
const BODY_SIZE = 22;
const CODE_SIZE = 20;
const TEXT_COLOR = '000000';
const CODE_FILL = 'F6F8FA';
const QUOTE_FILL = 'F4F6F8';
const HEADER_FILL = 'EEF1F4';
const OUTER_BORDER = '999999';
const INNER_BORDER = 'BBBBBB';
const RULE_TEXT = '─'.repeat(40);
const PLACEHOLDER_COLOR = '888888';
const PLACEHOLDER = '［图片］';
const QUOTE_INDENT = 480;
/** How far each list level's text stands in (as Word's built-in bullets do). */
const LIST_STEP = 720;
const BLOCK_PICTURE_MAX = 600;
const BLOCK_PICTURE_DEFAULT = { width: 600, height: 400 };
const INLINE_PICTURE_MAX = 400;
const INLINE_PICTURE_DEFAULT = { width: 200, height: 40 };
export const RASTER_SCALE = 3;
/** Word knows list levels 0 to 8; anything nested deeper is shown at the last one. */
const DEEPEST_LEVEL = 8;
const EMPTY_DOCUMENT = '（空文档）';

const SPACING = {
  ordinary: { before: 60, after: 60 },
  heading: { before: 240, after: 120 },
  cell: { before: 20, after: 20 },
  picture: { before: 120, after: 120 },
};

/** The .docx of the blocks as base64 text (no data-URL prefix). */
export async function packWordDocument(blocks: WordBlock[], options: PackOptions): Promise<string> {
  const { docx } = options;
  const resolved: WordBlock<ResolvedRun>[] = [];
  for (const block of blocks) resolved.push(await resolveBlock(block, options));

  const body: (DocxLib.Paragraph | DocxLib.Table)[] = [];
  for (const block of resolved) body.push(...(await blockToWord(block, options)));
  if (body.length === 0) body.push(new docx.Paragraph({ children: [new docx.TextRun(EMPTY_DOCUMENT)] }));

  const document = new docx.Document({
    numbering: { config: [{ reference: ORDERED_NUMBERING, levels: orderedLevels(docx) }] },
    styles: { default: { document: { run: { font: BODY_FONT, size: BODY_SIZE } } } },
    sections: [{ children: body }],
  });
  return docx.Packer.toBase64String(document);
}

/** Decimal, lower-case letter, lower-case roman, and round again for the levels below. */
function orderedLevels(docx: Docx) {
  const formats = [docx.LevelFormat.DECIMAL, docx.LevelFormat.LOWER_LETTER, docx.LevelFormat.LOWER_ROMAN];
  return Array.from({ length: DEEPEST_LEVEL + 1 }, (_, level) => ({
    level,
    format: formats[level % 3],
    text: `%${level + 1}.`,
    alignment: docx.AlignmentType.START,
  }));
}

// ---------------------------------------------------------------------------------------
// Resolution pass: formula and image runs become equations, inline pictures or text.

async function resolveBlock(block: WordBlock, options: PackOptions): Promise<WordBlock<ResolvedRun>> {
  if (block.kind === 'table') {
    const rows: WordCell<ResolvedRun>[][] = [];
    for (const row of block.rows) {
      const cells: WordCell<ResolvedRun>[] = [];
      for (const cell of row) cells.push({ header: cell.header, runs: await resolveRuns(cell.runs, options) });
      rows.push(cells);
    }
    return { ...block, rows };
  }
  if ('runs' in block) return { ...block, runs: await resolveRuns(block.runs, options) } as WordBlock<ResolvedRun>;
  return block;
}

async function resolveRuns(runs: WordRun[], options: PackOptions): Promise<ResolvedRun[]> {
  const out: ResolvedRun[] = [];
  for (const run of runs) out.push(await resolveRun(run, options));
  return out;
}

async function resolveRun(run: WordRun, options: PackOptions): Promise<ResolvedRun> {
  if ('formula' in run) {
    const omml = formulaToWordMath(options.docx, run.formula);
    if (omml) return { omml };
    const picture = await rasterized(run.formula, options);
    if (picture) return { inlineImage: picture };
    return { text: run.formula.textContent ?? '' };
  }
  if ('image' in run) {
    const image = await options.resolveImage(run.image).catch(() => null);
    if (image) return { inlineImage: image };
    return { text: PLACEHOLDER + (run.image.getAttribute('alt') ?? '') };
  }
  return run;
}

async function rasterized(element: Element, options: PackOptions): Promise<WordImage | null> {
  const picture = await options.rasterize(element, RASTER_SCALE).catch(() => null);
  return picture ? wordImageFromDataUrl(picture.data, picture.width, picture.height) : null;
}

// ---------------------------------------------------------------------------------------
// Runs and blocks to Word.

type ParagraphChild = DocxLib.ParagraphChild;

function runsToWord(runs: ResolvedRun[], docx: Docx): ParagraphChild[] {
  const out: ParagraphChild[] = runs.map((run): ParagraphChild => {
    if ('break' in run) return new docx.TextRun({ break: 1 });
    if ('omml' in run) return run.omml;
    if ('inlineImage' in run) {
      const { width, height } = fitPicture(run.inlineImage, INLINE_PICTURE_DEFAULT, INLINE_PICTURE_MAX);
      return imageRun(docx, run.inlineImage, width, height);
    }
    const text = run.text;
    if (run.link !== undefined) {
      return new docx.ExternalHyperlink({
        link: run.link,
        children: [new docx.TextRun({ text, font: BODY_FONT, color: TEXT_COLOR, underline: { type: docx.UnderlineType.SINGLE } })],
      });
    }
    return new docx.TextRun({
      text,
      ...(run.bold ? { bold: true } : {}),
      ...(run.italics ? { italics: true } : {}),
      ...(run.strike ? { strike: true } : {}),
      ...(run.code ? { font: CODE_FONT, size: CODE_SIZE, shading: shading(docx, CODE_FILL) } : { font: BODY_FONT }),
      color: run.color ?? TEXT_COLOR,
    });
  });
  return out.length > 0 ? out : [new docx.TextRun('')];
}

/**
 * A picture's size on the page: its own (or the default when it has none), scaled down as a
 * whole to at most `maxWidth` wide and to the page's text height, so that Word shows all of it.
 */
export function fitPicture(image: { width: number; height: number }, fallback: { width: number; height: number }, maxWidth: number): { width: number; height: number } {
  const width = image.width || fallback.width;
  const height = image.height || fallback.height;
  const scale = Math.min(1, maxWidth / width, PICTURE_MAX_HEIGHT / height);
  return scale < 1 ? { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) } : { width, height };
}

function imageRun(docx: Docx, image: WordImage, width: number, height: number): DocxLib.ImageRun {
  return new docx.ImageRun({ type: image.type, data: image.data, transformation: { width, height } });
}

function shading(docx: Docx, fill: string) {
  return { type: docx.ShadingType.CLEAR, fill, color: 'auto' };
}

function picture(docx: Docx, image: WordImage): DocxLib.Paragraph {
  const { width, height } = fitPicture(image, BLOCK_PICTURE_DEFAULT, BLOCK_PICTURE_MAX);
  return new docx.Paragraph({
    alignment: docx.AlignmentType.CENTER,
    spacing: SPACING.picture,
    children: [imageRun(docx, image, width, height)],
  });
}

async function blockToWord(block: WordBlock<ResolvedRun>, options: PackOptions): Promise<(DocxLib.Paragraph | DocxLib.Table)[]> {
  const { docx } = options;
  const P = (o: DocxLib.IParagraphOptions) => [new docx.Paragraph(o)];
  switch (block.kind) {
    case 'heading':
      return P({ heading: HEADINGS[block.level - 1], spacing: SPACING.heading, children: runsToWord(block.runs, docx) });
    case 'para': {
      const left = itemIndent(block) + (block.quote ? QUOTE_INDENT : 0);
      return P({
        spacing: SPACING.ordinary,
        children: runsToWord(block.runs, docx),
        ...(left > 0 ? { indent: { left } } : {}),
        ...(block.quote ? { shading: shading(docx, QUOTE_FILL) } : {}),
      });
    }
    case 'list': {
      const level = Math.min(block.level, DEEPEST_LEVEL);
      const numbering = block.ordered
        ? { numbering: { reference: ORDERED_NUMBERING, level, instance: block.list } }
        : { bullet: { level } };
      return P({ ...numbering, spacing: SPACING.ordinary, children: runsToWord(block.runs, docx) });
    }
    case 'code':
      return P({
        spacing: { before: 120, after: 120, line: 260, lineRule: docx.LineRuleType.AUTO },
        shading: shading(docx, CODE_FILL),
        ...(itemIndent(block) > 0 ? { indent: { left: itemIndent(block) } } : {}),
        children: runsToWord(block.runs, docx),
      });
    case 'table':
      return table(block.rows, docx, block.widths);
    case 'hr':
      return P({
        alignment: docx.AlignmentType.CENTER,
        spacing: SPACING.ordinary,
        children: [new docx.TextRun({ text: RULE_TEXT, color: INNER_BORDER, font: BODY_FONT })],
      });
    case 'formula': {
      const math = formulaToWordMath(docx, block.el);
      if (math) return P({ alignment: docx.AlignmentType.CENTER, spacing: SPACING.ordinary, children: [math] });
      const image = await rasterized(block.el, options);
      return image ? [picture(docx, image)] : [];
    }
    case 'diagram': {
      const image = await rasterized(block.el, options);
      return image ? [picture(docx, image)] : [];
    }
    case 'image': {
      const image = await options.resolveImage(block.el).catch(() => null);
      if (image) return [picture(docx, image)];
      const text = (PLACEHOLDER + (block.el.getAttribute('alt') ?? '')).trim();
      return P({
        alignment: docx.AlignmentType.CENTER,
        spacing: SPACING.ordinary,
        children: [new docx.TextRun({ text, font: BODY_FONT, color: PLACEHOLDER_COLOR })],
      });
    }
  }
}

/** Where a block of a list item stands in: at its item's text; 0 outside lists. */
const itemIndent = (block: WordBlock<ResolvedRun>) => (block.within === undefined ? 0 : LIST_STEP * (Math.min(block.within, DEEPEST_LEVEL) + 1));

const HEADINGS = ['Heading1', 'Heading2', 'Heading3', 'Heading4', 'Heading5', 'Heading6'] as const;

/** The text width of the document's A4 page with its 1-inch margins, in twentieths of a point. */
export const TEXT_WIDTH_TWIPS = 11906 - 2 * 1440;
/** The text height of that page. */
export const TEXT_HEIGHT_TWIPS = 16838 - 2 * 1440;
/**
 * The tallest picture, in CSS pixels (15 twips each): the text height less the picture
 * paragraph's spacing and a line's leading around it.
 */
export const PICTURE_MAX_HEIGHT = Math.floor(TEXT_HEIGHT_TWIPS / 15) - 40;

/** A cell's left and right margins in Word's default table style (0.19 cm each). */
const CELL_MARGINS_TWIPS = 2 * 108;
/** The narrowest column: its margins and room for a character of the body text. */
export const MIN_COLUMN_TWIPS = CELL_MARGINS_TWIPS + 240;

/** The width of a character of the body text, in twips: a Latin letter, and a wide (CJK) one twice that. */
const CHAR_TWIPS = 120;
/** The longest word a column is widened for: longer ones wrap inside the word. */
const WORD_CHARS = 14;

/** A word's width in characters of the body text, a wide (CJK, fullwidth) character counting two. */
export function wordChars(word: string): number {
  let n = 0;
  for (const c of word) n += /[\u1100-\u115F\u2E80-\uA4CF\uAC00-\uD7A3\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFF60\uFFE0-\uFFE6]|[\u{20000}-\u{3FFFD}]/u.test(c) ? 2 : 1;
  return n;
}

/**
 * The grid of a table that spans the text width: the columns in the proportions they were laid
 * out in, or equal when unknown or not matching the rows. Each column is at least as wide as
 * its cell margins and its longest word (`words`, in characters, up to 14), so that a heading or
 * a key is not broken a letter or two a line; where the text width cannot hold every column at
 * that, each gets the same share of what it wants, and never less than its margins and a
 * character. The room is taken from the wider columns in proportion.
 */
export function tableGrid(widths: number[] | undefined, columns: number, words: number[] = []): number[] {
  const shares = widths && widths.length === columns && widths.every((w) => w > 0) ? widths : Array<number>(columns).fill(1);
  const floor = Math.min(MIN_COLUMN_TWIPS, Math.floor(TEXT_WIDTH_TWIPS / columns));
  const wanted = Array.from({ length: columns }, (_, i) => Math.max(floor, CELL_MARGINS_TWIPS + Math.min(words[i] ?? 1, WORD_CHARS) * CHAR_TWIPS));
  const total = wanted.reduce((a, b) => a + b, 0);
  const least = total <= TEXT_WIDTH_TWIPS ? wanted : wanted.map((w) => Math.max(floor, Math.floor((w * TEXT_WIDTH_TWIPS) / total)));
  const narrow = new Set<number>();
  for (;;) {
    const free = TEXT_WIDTH_TWIPS - [...narrow].reduce((a, i) => a + least[i], 0);
    const sum = shares.reduce((a, share, i) => (narrow.has(i) ? a : a + share), 0);
    const grid = shares.map((share, i) => (narrow.has(i) ? least[i] : Math.floor((share / sum) * free)));
    const more = grid.findIndex((width, i) => !narrow.has(i) && width < least[i]);
    if (more < 0) return grid;
    grid.forEach((width, i) => width < least[i] && narrow.add(i));
  }
}

/** The longest word of each column, in characters of the body text. */
function longestWords(rows: WordCell<ResolvedRun>[][], columns: number): number[] {
  const longest = Array<number>(columns).fill(0);
  for (const row of rows) {
    row.forEach((cell, i) => {
      const text = cell.runs.map((run) => ('text' in run ? run.text : ' ')).join('');
      for (const word of text.split(/\s+/)) longest[i] = Math.max(longest[i], wordChars(word));
    });
  }
  return longest;
}

function table(rows: WordCell<ResolvedRun>[][], docx: Docx, widths?: number[]): DocxLib.Table[] {
  // A row needs a cell and a table a row, or Word finds the file damaged.
  const kept = rows.filter((row) => row.length > 0);
  if (kept.length === 0) return [];
  const line = (color: string) => ({ style: docx.BorderStyle.SINGLE, size: 4, color });
  const columns = Math.max(...kept.map((row) => row.length));
  return [
    new docx.Table({
      // However many columns, the table keeps to the page: a fixed grid across the text
      // width, whose cells wrap their text.
      width: { size: TEXT_WIDTH_TWIPS, type: docx.WidthType.DXA },
      columnWidths: tableGrid(widths, columns, longestWords(kept, columns)),
      layout: docx.TableLayoutType.FIXED,
      borders: {
        top: line(OUTER_BORDER),
        bottom: line(OUTER_BORDER),
        left: line(OUTER_BORDER),
        right: line(OUTER_BORDER),
        insideHorizontal: line(INNER_BORDER),
        insideVertical: line(INNER_BORDER),
      },
      rows: kept.map(
        (row) =>
          new docx.TableRow({
            children: row.map(
              (cell) =>
                new docx.TableCell({
                  ...(cell.header ? { shading: shading(docx, HEADER_FILL) } : {}),
                  children: [new docx.Paragraph({ spacing: SPACING.cell, children: runsToWord(cell.runs, docx) })],
                }),
            ),
          }),
      ),
    }),
  ];
}
