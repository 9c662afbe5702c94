// The application page's style sheets as one text for an export document, made
// self-contained: every url() the rules hold is resolved against its own sheet's address and
// replaced by a data: URL of the file, read from the app's own scheme; a font keeps only its
// woff2 source. The engine serialises a collected url() as written in its sheet (relative to
// that sheet), which would point nowhere from a saved file or a staged export page.

/** Reads one address of the app and answers it as a data: URL. */
export type DataUrlFetcher = (url: string) => Promise<string>;

const URL_TOKEN = /url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^)"'\s]*))\s*\)/g;
const FONT_SRC = /(\bsrc\s*:\s*)([^;}]*)/;
// Commas between the sources of a font, not inside the parentheses of url() or format().
const TOP_LEVEL_COMMA = /,(?![^()]*\))/;

function resolved(address: string, base: string): string {
  if (/^data:/i.test(address) || address.startsWith('#')) return address;
  try {
    return new URL(address, base).href;
  } catch {
    return address;
  }
}

/** Every url() of a rule's text resolved against `base`, written in double quotes. */
export function resolveCssUrls(text: string, base: string): string {
  return text.replace(URL_TOKEN, (_whole, dq?: string, sq?: string, bare?: string) => {
    const address = dq ?? sq ?? bare ?? '';
    return `url("${resolved(address, base)}")`;
  });
}

/** A font rule's sources cut down to its woff2 ones (all kept when it has none). */
export function keepWoff2Sources(rule: string): string {
  return rule.replace(FONT_SRC, (whole, head: string, value: string) => {
    const sources = value.split(TOP_LEVEL_COMMA);
    const woff2 = sources.filter((s) => /format\(\s*["']?woff2["']?\s*\)|\.woff2["')?#\s]/i.test(s));
    if (woff2.length === 0 || woff2.length === sources.length) return whole;
    return head + woff2.map((s) => s.trim()).join(', ');
  });
}

/** A style sheet's rules, one text per rule; nothing when they cannot be read. */
function sheetRules(sheet: CSSStyleSheet): string[] {
  let rules: CSSRuleList;
  try {
    rules = sheet.cssRules;
  } catch {
    return [];
  }
  return [...rules].map((rule) => rule.cssText);
}

/**
 * The style sheets that belong to a document rather than to the page: those inside a rendered
 * article or a drawing (a diagram's own styles). An export carries its own document's with its
 * body, and never the sheets of other documents open, or opened before, in the window.
 */
function documentSheets(doc: Document): Set<StyleSheet> {
  const owners = doc.querySelectorAll<HTMLStyleElement | HTMLLinkElement>('.markdown-body style, .markdown-body link, svg style');
  return new Set([...owners].map((owner) => owner.sheet).filter((sheet): sheet is CSSStyleSheet => sheet !== null));
}

/**
 * Every rule of every style sheet of the page, in order, each followed by a line break, with
 * its url()s resolved against the sheet's address and fonts cut to their woff2 sources.
 * The documents' own sheets are left out (see `documentSheets`).
 */
export function collectPageCss(doc: Document): string {
  let out = '';
  const documents = documentSheets(doc);
  for (const sheet of doc.styleSheets) {
    if (documents.has(sheet)) continue;
    const base = sheet.href ?? doc.baseURI;
    for (const text of sheetRules(sheet)) {
      const absolute = text.includes('url(') ? resolveCssUrls(text, base) : text;
      out += (absolute.startsWith('@font-face') ? keepWoff2Sources(absolute) : absolute) + '\n';
    }
  }
  return out;
}

/**
 * Replaces every url() that is not already a data: URL by the data: URL of its file, each
 * file read once. An address that cannot be read keeps its place.
 */
export async function embedCssUrls(css: string, fetchDataUrl: DataUrlFetcher): Promise<string> {
  const wanted = new Set<string>();
  for (const match of css.matchAll(URL_TOKEN)) {
    const address = match[1] ?? match[2] ?? match[3] ?? '';
    if (address && !/^data:/i.test(address) && !address.startsWith('#')) wanted.add(address);
  }
  const found = new Map<string, string>();
  await Promise.all(
    [...wanted].map(async (address) => {
      try {
        found.set(address, await fetchDataUrl(address));
      } catch {
        // left as it is
      }
    }),
  );
  if (found.size === 0) return css;
  return css.replace(URL_TOKEN, (whole, dq?: string, sq?: string, bare?: string) => {
    const data = found.get(dq ?? sq ?? bare ?? '');
    return data === undefined ? whole : `url("${data}")`;
  });
}

const fetched = new Map<string, Promise<string>>();

/** Reads an address of the page's own origin as a data: URL; the files are kept for the session. */
export function fetchAsDataUrl(url: string): Promise<string> {
  let pending = fetched.get(url);
  if (!pending) {
    pending = fetch(url)
      .then((response) => {
        if (!response.ok) throw new Error(`${response.status} ${url}`);
        return response.blob();
      })
      .then(
        (blob) =>
          new Promise<string>((resolve, reject) => {
            const reader = new FileReader();
            reader.onload = () => resolve(String(reader.result));
            reader.onerror = () => reject(reader.error);
            reader.readAsDataURL(blob);
          }),
      );
    pending.catch(() => fetched.delete(url));
    fetched.set(url, pending);
  }
  return pending;
}
