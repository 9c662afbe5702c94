// The body of a packed document read back into plain records, so that tests can state what
// Word will show: paragraphs with their style, numbering, alignment, spacing, shading and runs,
// and tables with their cells.

import { readOmml } from './omml';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const M = 'http://schemas.openxmlformats.org/officeDocument/2006/math';
const R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

export interface RunInfo {
  text: string;
  bold?: boolean;
  italics?: boolean;
  strike?: boolean;
  underline?: string;
  font?: string;
  eastAsiaFont?: string;
  size?: number;
  color?: string;
  fill?: string;
  /** The hyperlink's target, for runs inside one. */
  link?: string;
  break?: true;
  picture?: true;
  math?: string;
}

export interface ParagraphInfo {
  kind: 'p';
  text: string;
  style?: string;
  numId?: string;
  level?: number;
  align?: string;
  spacing?: Record<string, string>;
  indentLeft?: number;
  fill?: string;
  runs: RunInfo[];
}

export interface TableInfo {
  kind: 'tbl';
  rows: { text: string; fill?: string }[][];
  borders: Record<string, string>;
  width: string;
  layout?: string;
  grid: number[];
}

const child = (el: Element | undefined, name: string) => (el ? [...el.children].find((c) => c.namespaceURI === W && c.localName === name) : undefined);
const attr = (el: Element | undefined, name: string) => el?.getAttributeNS(W, name) ?? undefined;
const on = (rPr: Element | undefined, name: string) => {
  const el = child(rPr, name);
  return el ? attr(el, 'val') !== 'false' && attr(el, 'val') !== '0' : undefined;
};

function runInfo(r: Element, link?: string): RunInfo {
  const rPr = child(r, 'rPr');
  const info: RunInfo = { text: [...r.getElementsByTagNameNS(W, 't')].map((t) => t.textContent).join('') };
  if (child(r, 'br')) info.break = true;
  if (child(r, 'drawing')) info.picture = true;
  if (on(rPr, 'b')) info.bold = true;
  if (on(rPr, 'i')) info.italics = true;
  if (on(rPr, 'strike')) info.strike = true;
  const u = attr(child(rPr, 'u'), 'val');
  if (u) info.underline = u;
  const fonts = child(rPr, 'rFonts');
  if (fonts) {
    info.font = attr(fonts, 'ascii');
    info.eastAsiaFont = attr(fonts, 'eastAsia');
  }
  const size = attr(child(rPr, 'sz'), 'val');
  if (size) info.size = Number(size);
  const color = attr(child(rPr, 'color'), 'val');
  if (color) info.color = color;
  const fill = attr(child(rPr, 'shd'), 'fill');
  if (fill) info.fill = fill;
  if (link !== undefined) info.link = link;
  return info;
}

function paragraphInfo(p: Element, links: Map<string, string>): ParagraphInfo {
  const pPr = child(p, 'pPr');
  const runs: RunInfo[] = [];
  for (const c of p.children) {
    if (c.namespaceURI === W && c.localName === 'r') runs.push(runInfo(c));
    else if (c.namespaceURI === W && c.localName === 'hyperlink') {
      const target = links.get(c.getAttributeNS(R, 'id') ?? '') ?? `#${attr(c, 'anchor')}`;
      for (const r of c.children) if (r.localName === 'r') runs.push(runInfo(r, target));
    } else if (c.namespaceURI === M && c.localName === 'oMath') runs.push({ text: '', math: readOmml(c) });
  }
  const info: ParagraphInfo = { kind: 'p', text: runs.map((r) => r.text).join(''), runs };
  const style = attr(child(pPr, 'pStyle'), 'val');
  if (style) info.style = style;
  const numPr = child(pPr, 'numPr');
  if (numPr) {
    info.numId = attr(child(numPr, 'numId'), 'val');
    info.level = Number(attr(child(numPr, 'ilvl'), 'val'));
  }
  const align = attr(child(pPr, 'jc'), 'val');
  if (align) info.align = align;
  const spacing = child(pPr, 'spacing');
  if (spacing) info.spacing = Object.fromEntries([...spacing.attributes].map((a) => [a.localName, a.value]));
  const indent = attr(child(pPr, 'ind'), 'left') ?? attr(child(pPr, 'ind'), 'start');
  if (indent) info.indentLeft = Number(indent);
  const fill = attr(child(pPr, 'shd'), 'fill');
  if (fill) info.fill = fill;
  return info;
}

function tableInfo(tbl: Element, links: Map<string, string>): TableInfo {
  const tblPr = child(tbl, 'tblPr');
  const borders: Record<string, string> = {};
  for (const b of child(tblPr, 'tblBorders')?.children ?? []) borders[b.localName] = `${attr(b, 'val')} ${attr(b, 'sz')} ${attr(b, 'color')}`;
  const width = child(tblPr, 'tblW');
  return {
    kind: 'tbl',
    borders,
    width: `${attr(width, 'w')} ${attr(width, 'type')}`,
    layout: attr(child(tblPr, 'tblLayout'), 'type'),
    grid: [...(child(tbl, 'tblGrid')?.children ?? [])].map((col) => Number(attr(col, 'w'))),
    rows: [...tbl.children]
      .filter((c) => c.localName === 'tr')
      .map((tr) =>
        [...tr.children]
          .filter((c) => c.localName === 'tc')
          .map((tc) => {
            const fill = attr(child(child(tc, 'tcPr'), 'shd'), 'fill');
            const text = [...tc.children].filter((c) => c.localName === 'p').map((p) => paragraphInfo(p, links).text).join('\n');
            return fill ? { text, fill } : { text };
          }),
      ),
  };
}

/** The body's paragraphs and tables in order. */
export function readBody(documentXml: Document, relationships: Map<string, { external?: string }>): (ParagraphInfo | TableInfo)[] {
  const links = new Map<string, string>();
  for (const [id, rel] of relationships) if (rel.external !== undefined) links.set(id, rel.external);
  const body = documentXml.getElementsByTagNameNS(W, 'body')[0];
  return [...body.children]
    .filter((c) => c.localName === 'p' || c.localName === 'tbl')
    .map((c) => (c.localName === 'p' ? paragraphInfo(c, links) : tableInfo(c, links)));
}
