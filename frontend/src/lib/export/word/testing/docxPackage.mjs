// The check every Word test runs on a written .docx: the package unzips, every XML part is
// well-formed UTF-8 XML, every part has a content type, every internal relationship leads to
// a part that exists, and every picture's extent agrees between its drawing and its shape.
// Used by the unit tests and by the end-to-end tests (plain JavaScript, so both can load it).

import { unzipSync } from 'fflate';
import { JSDOM } from 'jsdom';

const { DOMParser } = new JSDOM('').window;

export const EMU_PER_PIXEL = 9525;

const NS = {
  ct: 'http://schemas.openxmlformats.org/package/2006/content-types',
  rel: 'http://schemas.openxmlformats.org/package/2006/relationships',
  wp: 'http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing',
  a: 'http://schemas.openxmlformats.org/drawingml/2006/main',
  r: 'http://schemas.openxmlformats.org/officeDocument/2006/relationships',
};

function fail(message) {
  throw new Error(`docx package: ${message}`);
}

function isXmlPart(name) {
  return name.endsWith('.xml') || name.endsWith('.rels');
}

function parseXml(name, bytes) {
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    fail(`${name} is not UTF-8`);
  }
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0 || doc.documentElement.localName === 'parsererror') {
    fail(`${name} is not well-formed XML`);
  }
  return doc;
}

// "word/_rels/document.xml.rels" belongs to "word/document.xml"; "_rels/.rels" to the package.
function relsSource(relsName) {
  const at = relsName.lastIndexOf('_rels/');
  return relsName.slice(0, at) + relsName.slice(at + '_rels/'.length, -'.rels'.length);
}

function resolveTarget(sourcePart, target) {
  if (target.startsWith('/')) return target.slice(1);
  const parts = sourcePart.split('/').slice(0, -1);
  for (const step of target.split('/')) {
    if (step === '..') parts.pop();
    else if (step !== '.' && step !== '') parts.push(step);
  }
  return parts.join('/');
}

/**
 * Checks the .docx in `data` (bytes, or base64 text with or without a data-URL prefix) and
 * returns its parts: `files` (name to bytes), `xml(name)` (a parsed part), `text(name)`, and
 * `pictures` in document order: {part, bytes, widthPx, heightPx} from each drawing's extent.
 * Throws an Error naming the first fault.
 */
export function checkDocxPackage(data) {
  const bytes = typeof data === 'string' ? Buffer.from(data.slice(data.indexOf(',') + 1), 'base64') : data;
  let files;
  try {
    files = unzipSync(new Uint8Array(bytes));
  } catch (error) {
    fail(`not a zip archive (${error.message})`);
  }
  const names = Object.keys(files).filter((n) => !n.endsWith('/'));
  const parsed = new Map();
  for (const name of names) if (isXmlPart(name)) parsed.set(name, parseXml(name, files[name]));

  const types = parsed.get('[Content_Types].xml') ?? fail('no [Content_Types].xml');
  const byExtension = new Map();
  for (const d of types.getElementsByTagNameNS(NS.ct, 'Default')) byExtension.set(d.getAttribute('Extension').toLowerCase(), d.getAttribute('ContentType'));
  const overrides = new Set([...types.getElementsByTagNameNS(NS.ct, 'Override')].map((o) => o.getAttribute('PartName')));
  for (const name of names) {
    if (name === '[Content_Types].xml') continue;
    const extension = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
    if (!overrides.has(`/${name}`) && !byExtension.has(extension)) fail(`${name} has no content type`);
  }

  const relations = new Map();
  for (const [name, doc] of parsed) {
    if (!name.endsWith('.rels')) continue;
    const source = relsSource(name);
    const ids = new Map();
    for (const rel of doc.getElementsByTagNameNS(NS.rel, 'Relationship')) {
      const target = rel.getAttribute('Target') ?? '';
      if (rel.getAttribute('TargetMode') === 'External') {
        ids.set(rel.getAttribute('Id'), { external: target });
        continue;
      }
      const part = resolveTarget(source, target);
      if (!files[part]) fail(`${name}: relationship ${rel.getAttribute('Id')} leads to missing ${part}`);
      ids.set(rel.getAttribute('Id'), { part });
    }
    relations.set(source, ids);
  }

  const pictures = [];
  const body = parsed.get('word/document.xml') ?? fail('no word/document.xml');
  const documentRels = relations.get('word/document.xml') ?? new Map();
  const holders = [...body.getElementsByTagNameNS(NS.wp, '*')].filter((e) => e.localName === 'inline' || e.localName === 'anchor');
  for (const holder of holders) {
    const extent = holder.getElementsByTagNameNS(NS.wp, 'extent')[0] ?? fail('a drawing without wp:extent');
    const cx = Number(extent.getAttribute('cx'));
    const cy = Number(extent.getAttribute('cy'));
    if (!(Number.isInteger(cx) && cx > 0 && Number.isInteger(cy) && cy > 0)) fail(`picture extent ${cx} x ${cy}`);
    const shapeExt = holder.getElementsByTagNameNS(NS.a, 'ext')[0];
    if (shapeExt && (Number(shapeExt.getAttribute('cx')) !== cx || Number(shapeExt.getAttribute('cy')) !== cy)) {
      fail(`picture extent ${cx} x ${cy} differs from its shape's`);
    }
    const blip = holder.getElementsByTagNameNS(NS.a, 'blip')[0] ?? fail('a drawing without a:blip');
    const rel = documentRels.get(blip.getAttributeNS(NS.r, 'embed'));
    if (!rel?.part) fail(`picture relationship ${blip.getAttributeNS(NS.r, 'embed')} does not resolve`);
    pictures.push({ part: rel.part, bytes: files[rel.part], widthPx: cx / EMU_PER_PIXEL, heightPx: cy / EMU_PER_PIXEL });
  }
  return {
    files,
    names,
    pictures,
    relationships: relations,
    xml: (name) => parsed.get(name) ?? fail(`no part ${name}`),
    text: (name) => new TextDecoder().decode(files[name] ?? fail(`no part ${name}`)),
  };
}
