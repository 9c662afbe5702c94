// A compact reading of Office Math for tests: runs by their text, structures by name with
// their parts in brackets, e.g. "sSup(x|2) + sSup(y|2)".

const M = 'http://schemas.openxmlformats.org/officeDocument/2006/math';

const kids = (el: Element, name?: string) =>
  [...el.children].filter((c) => c.namespaceURI === M && (name === undefined || c.localName === name));
const part = (el: Element, name: string) => kids(el, name)[0];
const val = (el: Element | undefined, name: string) => (el ? part(el, name)?.getAttributeNS(M, 'val') ?? part(el, name)?.getAttribute('m:val') : null);

/** The children of an OMML element read as a space-separated sequence. */
export function readOmml(el: Element | undefined): string {
  if (!el) return '∅';
  return kids(el)
    .filter((c) => !c.localName.endsWith('Pr'))
    .map(readNode)
    .join(' ');
}

function readNode(el: Element): string {
  const pr = kids(el).find((c) => c.localName.endsWith('Pr'));
  switch (el.localName) {
    case 'r':
      return JSON.stringify(part(el, 't')?.textContent ?? '');
    case 'f':
      return `f(${readOmml(part(el, 'num'))}|${readOmml(part(el, 'den'))})`;
    case 'rad':
      return val(pr, 'degHide') === '1' ? `sqrt(${readOmml(part(el, 'e'))})` : `root(${readOmml(part(el, 'deg'))}|${readOmml(part(el, 'e'))})`;
    case 'sSup':
      return `sSup(${readOmml(part(el, 'e'))}|${readOmml(part(el, 'sup'))})`;
    case 'sSub':
      return `sSub(${readOmml(part(el, 'e'))}|${readOmml(part(el, 'sub'))})`;
    case 'sSubSup':
      return `sSubSup(${readOmml(part(el, 'e'))}|${readOmml(part(el, 'sub'))}|${readOmml(part(el, 'sup'))})`;
    case 'nary': {
      const sub = val(pr, 'subHide') === '1' ? '-' : readOmml(part(el, 'sub'));
      const sup = val(pr, 'supHide') === '1' ? '-' : readOmml(part(el, 'sup'));
      return `nary[${val(pr, 'chr') ?? '∫'} ${val(pr, 'limLoc')}](${sub}|${sup}|${readOmml(part(el, 'e'))})`;
    }
    case 'd':
      return `d${val(pr, 'begChr') ?? '('}${readOmml(part(el, 'e'))}${val(pr, 'endChr') ?? ')'}`;
    default:
      return `?${el.localName}`;
  }
}
