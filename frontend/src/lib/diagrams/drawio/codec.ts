// The diagram blocks' XML: reading the model out of a block's source, the mxfile wrapper
// around it, our own writer of the model, and the cell-style codec.

export const MISSING_MODEL = '未找到 mxGraphModel 节点';

export interface Wrapper {
  prefix: string;
  suffix: string;
}

function parse(text: string): Document | null {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  return doc.getElementsByTagName('parsererror').length > 0 ? null : doc;
}

/** The first `mxGraphModel` element of the text, serialised; throws when there is none. */
export function extractModel(text: string): string {
  const doc = parse(text);
  const model = doc?.getElementsByTagName('mxGraphModel')[0];
  if (!model) throw new Error(MISSING_MODEL);
  return new XMLSerializer().serializeToString(model);
}

/** Escapes an attribute value: the five XML characters and line feed, carriage return, tab. */
export function escapeAttr(value: string): string {
  return value.replace(/[&<>"'\n\r\t]/g, (c) => ESCAPES[c]);
}
const ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&apos;',
  '\n': '&#10;',
  '\r': '&#13;',
  '\t': '&#9;',
};

const attrsOf = (element: Element) => [...element.attributes].map((a) => ` ${a.name}="${escapeAttr(a.value)}"`).join('');

/**
 * The wrapper of an `mxfile` source, or null. Pages after the first one are kept verbatim in
 * the suffix, so that writing the first page back loses none of them.
 */
export function readWrapper(text: string): Wrapper | null {
  const doc = parse(text);
  const file = doc?.getElementsByTagName('mxfile')[0];
  const diagram = file?.getElementsByTagName('diagram')[0];
  if (!file || !diagram) return null;
  const prefix = `<mxfile${attrsOf(file)}>\n  <diagram${attrsOf(diagram)}>\n`;
  const firstEnd = text.indexOf('</diagram>');
  const fileEnd = text.lastIndexOf('</mxfile>');
  const rest = firstEnd >= 0 && fileEnd > firstEnd ? text.slice(firstEnd + '</diagram>'.length, fileEnd).trimEnd() : '';
  return { prefix, suffix: `\n  </diagram>${rest.trim() ? rest : ''}\n</mxfile>` };
}

/**
 * The model XML with every repeated element id after the first renamed to a fresh "n1", "n2",
 * … (skipping ids present), so that files whose cells share ids can be drawn; references keep
 * pointing at the first holder. Text without repeated ids comes back unchanged.
 */
export function withUniqueIds(xml: string): string {
  const doc = parse(xml);
  if (!doc) return xml;
  const holders = [...doc.getElementsByTagName('*')].filter((e) => e.hasAttribute('id'));
  const present = new Set(holders.map((e) => e.getAttribute('id')!));
  if (present.size === holders.length) return xml;
  const seen = new Set<string>();
  let n = 0;
  for (const element of holders) {
    const id = element.getAttribute('id')!;
    if (!seen.has(id)) {
      seen.add(id);
      continue;
    }
    let fresh: string;
    do fresh = `n${++n}`;
    while (present.has(fresh));
    present.add(fresh);
    element.setAttribute('id', fresh);
  }
  return new XMLSerializer().serializeToString(doc);
}

export function wrapModel(model: string, wrapper: Wrapper | null): string {
  return wrapper ? wrapper.prefix + model + wrapper.suffix : model;
}

// ---- cell styles ---------------------------------------------------------------------

/** A cell style as the graph keeps it: base style names, the default-style flag, key/values. */
export interface StyleObject {
  baseStyleNames?: string[];
  ignoreDefaultStyle?: boolean;
  [key: string]: unknown;
}

export function parseStyle(style: string | StyleObject | null | undefined): StyleObject {
  if (style && typeof style === 'object') {
    const copy: StyleObject = { ...style };
    if (style.baseStyleNames) copy.baseStyleNames = [...style.baseStyleNames];
    return copy;
  }
  const out: StyleObject = {};
  const text = style ?? '';
  if (text.startsWith(';')) out.ignoreDefaultStyle = true;
  for (const raw of text.split(';')) {
    const token = raw.trim();
    if (!token) continue;
    const eq = token.indexOf('=');
    if (eq < 0) (out.baseStyleNames ??= []).push(token);
    else out[token.slice(0, eq).trim()] = token.slice(eq + 1);
  }
  return out;
}

export function formatStyle(style: StyleObject | string | null | undefined): string {
  const s = parseStyle(style);
  const parts: string[] = [];
  if (s.ignoreDefaultStyle) parts.push('');
  parts.push(...(s.baseStyleNames ?? []));
  for (const [key, value] of Object.entries(s)) {
    if (key === 'baseStyleNames' || key === 'ignoreDefaultStyle') continue;
    if (value === undefined || value === null || value === '') continue;
    parts.push(`${key}=${value}`);
  }
  return parts.length === 0 ? '' : parts.join(';') + ';';
}

// ---- the model writer ----------------------------------------------------------------

export interface PointLike {
  x: number;
  y: number;
}

export interface GeometryLike {
  x: number;
  y: number;
  width: number;
  height: number;
  relative?: boolean;
  sourcePoint?: PointLike | null;
  targetPoint?: PointLike | null;
  offset?: PointLike | null;
  points?: PointLike[] | null;
}

/** The cell fields the writer reads (maxGraph's cells have them). */
export interface CellLike {
  id?: string | null;
  value?: unknown;
  style?: StyleObject | string | null;
  // The graph library reads "0" and "1" of the XML as numbers.
  vertex?: boolean | number;
  edge?: boolean | number;
  parent?: CellLike | null;
  source?: CellLike | null;
  target?: CellLike | null;
  visible?: boolean | number;
  collapsed?: boolean | number;
  connectable?: boolean | number;
  geometry?: GeometryLike | null;
  children?: CellLike[] | null;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const isElement = (v: unknown): v is Element =>
  typeof v === 'object' && v !== null && (v as Node).nodeType === 1 && typeof (v as Element).getAttribute === 'function';

function walk(root: CellLike): CellLike[] {
  const out: CellLike[] = [];
  const visit = (cell: CellLike) => {
    out.push(cell);
    for (const child of cell.children ?? []) visit(child);
  };
  visit(root);
  return out;
}

/** Ids for every cell: kept when non-empty and not taken earlier, else "n1", "n2", … skipping present ids. */
export function assignIds(cells: readonly CellLike[]): Map<CellLike, string> {
  const present = new Set(cells.map((c) => c.id).filter((id): id is string => !!id));
  const given = new Set<string>();
  const ids = new Map<CellLike, string>();
  let n = 0;
  for (const cell of cells) {
    let id = cell.id ?? '';
    if (!id || given.has(id)) {
      do id = `n${++n}`;
      while (present.has(id) || given.has(id));
    }
    given.add(id);
    ids.set(cell, id);
  }
  return ids;
}

function geometryLines(g: GeometryLike, pad: string): string[] {
  let open = '<mxGeometry';
  if (g.relative) open += ' relative="1"';
  // A relative geometry keeps its coordinates too: an edge label's place on its edge.
  for (const key of ['x', 'y', 'width', 'height'] as const) {
    const v = num(g[key]);
    if (v !== 0) open += ` ${key}="${v}"`;
  }
  open += ' as="geometry"';
  const children: string[] = [];
  for (const role of ['sourcePoint', 'targetPoint', 'offset'] as const) {
    const p = g[role];
    if (p) children.push(`${pad}  <mxPoint as="${role}" x="${num(p.x)}" y="${num(p.y)}"/>`);
  }
  if (g.points && g.points.length > 0) {
    children.push(`${pad}  <Array as="points">`);
    for (const p of g.points) children.push(`${pad}    <mxPoint x="${num(p.x)}" y="${num(p.y)}"/>`);
    children.push(`${pad}  </Array>`);
  }
  return children.length === 0 ? [`${pad}${open}/>`] : [`${pad}${open}>`, ...children, `${pad}</mxGeometry>`];
}

function cellLines(cell: CellLike, ids: Map<CellLike, string>, pad: string): string[] {
  const id = ids.get(cell)!;
  const user = isElement(cell.value) ? cell.value : null;
  let open = '<mxCell';
  // A cell whose value is an element (a user object with its label and link) carries its id
  // on that element, which wraps the cell.
  if (!user) open += ` id="${escapeAttr(id)}"`;
  if (typeof cell.value === 'string' && cell.value !== '') open += ` value="${escapeAttr(cell.value)}"`;
  const style = formatStyle(cell.style ?? null);
  if (style) open += ` style="${escapeAttr(style)}"`;
  if (cell.vertex) open += ' vertex="1"';
  else if (cell.edge) open += ' edge="1"';
  for (const key of ['parent', 'source', 'target'] as const) {
    const ref = cell[key];
    if (ref && ids.has(ref)) open += ` ${key}="${escapeAttr(ids.get(ref)!)}"`;
  }
  const off = (v: boolean | number | undefined) => v !== undefined && v !== null && !v;
  if (off(cell.visible)) open += ' visible="0"';
  if (cell.collapsed) open += ' collapsed="1"';
  if (off(cell.connectable)) open += ' connectable="0"';
  const inner = user ? pad + '  ' : pad;
  const body = cell.geometry
    ? [`${inner}${open}>`, ...geometryLines(cell.geometry, inner + '  '), `${inner}</mxCell>`]
    : [`${inner}${open}/>`];
  if (!user) return body;
  const attrs = [...user.attributes].filter((a) => a.name !== 'id');
  const head = `<${user.nodeName}${attrs.map((a) => ` ${a.name}="${escapeAttr(a.value)}"`).join('')} id="${escapeAttr(id)}">`;
  return [`${pad}${head}`, ...body, `${pad}</${user.nodeName}>`];
}

/** Our writer of a graph model (its root cell), at `indent` levels of two blanks. */
export function serializeModel(root: CellLike, indent = 0): string {
  const base = '  '.repeat(indent);
  const cells = walk(root);
  const ids = assignIds(cells);
  const lines = [`${base}<mxGraphModel>`, `${base}  <root>`];
  for (const cell of cells) lines.push(...cellLines(cell, ids, base + '    '));
  lines.push(`${base}  </root>`, `${base}</mxGraphModel>`);
  return lines.join('\n');
}
