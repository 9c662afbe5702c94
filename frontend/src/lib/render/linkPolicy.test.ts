// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { ExportPageBuilder } from '$lib/export/page';
import { renderMarkdown } from './markdown';
import { parsedAddress, safeUrl } from './linkPolicy';
import { fakeInvoke } from '$lib/native/fakeInvoke';

// Addresses a hostile document may write: each reaches "javascript:" (or another refused
// scheme) only once the URL parser drops controls, spaces, tabs and newlines.
const HOSTILE = [
  '\x01javascript:alert(1)',
  '\x00\x1fjavascript:alert(1)',
  '\x7fjavascript:alert(1)', // DEL is no C0 control: stays a relative path
  'java\tscript:alert(1)',
  '\tjava\tscript:alert(1)',
  '\x0c\x0bfile:///etc/passwd',
  ' vbscript:msgbox(1)\x02',
  '\x01da\tta:text/html,%3Cscript%3Ealert(1)%3C/script%3E',
];
// Line breaks inside an address: only HTML written in the document can hold them.
const HTML_ONLY = ['java\rscript:alert(1)', 'java\nscript:alert(1)', 'java\r\nscript:alert(1)'];

// Every way a Markdown link or image names its address.
const FORMS: [string, string[], (address: string) => string][] = [
  ['inline link', HOSTILE, (a) => `[x](<${a}>)`],
  ['reference definition', HOSTILE, (a) => `[x][r]\n\n[r]: <${a}>`],
  ['image', HOSTILE, (a) => `![x](<${a}>)`],
  ['HTML link and image', [...HOSTILE, ...HTML_ONLY], (a) => `<a href="${a}">x</a><img src="${a}">`],
];

const ALLOWED = new Set(['app:', 'http:', 'https:', 'mailto:', 'tel:']);

/** The scheme of every link's and image's address as the engine resolves it inside the app ("none" without one). */
function resolvedSchemes(html: string): string[] {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  return [...doc.querySelectorAll('a, img')].map((el) => {
    const address = el.getAttribute(el.localName === 'a' ? 'href' : 'src');
    if (address === null) return 'none';
    const url = new URL(address, 'app://localhost/');
    return url.protocol === 'data:' && /^data:image\//i.test(url.href) ? 'app:' : url.protocol;
  });
}

async function htmlExport(bodyHtml: string): Promise<string> {
  const saved: Buffer[] = [];
  const pages = new ExportPageBuilder({
    // The export is written in pieces of base64.
    invoke: fakeInvoke(async (cmd, args) => {
      if (cmd === 'append_file_write') saved.push(Buffer.from((args as { dataBase64: string }).dataBase64, 'base64'));
      return null;
    }),
    saveDialog: async () => '/out/x.html',
    themeBlock: () => '',
    document,
    fetchDataUrl: async () => 'data:,',
    makerSite: () => 'https://norva.example.org/',
  });
  await pages.saveHtmlExport({ bodyHtml, theme: 'default', title: 'x', defaultName: 'x.html', mdPath: null, embedImages: false });
  return Buffer.concat(saved).toString('utf8');
}

describe('the link policy reads an address as the URL parser does', () => {
  it('drops outer controls and spaces and inner tabs and newlines, in linear steps', () => {
    expect(parsedAddress('\x00 \x1fa\tb\nc\rd \x01')).toBe('abcd');
    expect(parsedAddress('a\x0bb\x7f')).toBe('a\x0bb\x7f');
    expect(parsedAddress(' '.repeat(200_000) + 'x')).toBe('x');
    expect(safeUrl('\x01https://x.org/')).toBe('\x01https://x.org/');
    expect(safeUrl('\t#top')).toBe('#top');
  });

  describe.each(FORMS)('%s', (_form, addresses, write) => {
    it.each(addresses)('%j stays dead in the reading view and the HTML export', async (address) => {
      const reading = renderMarkdown(write(address));
      const schemes = resolvedSchemes(reading);
      expect(schemes.length).toBeGreaterThan(0);
      expect(schemes.filter((s) => !ALLOWED.has(s) && s !== 'none')).toEqual([]);
      // The export reads the article the reading view filled.
      const article = document.createElement('article');
      article.innerHTML = reading;
      const exported = await htmlExport(article.innerHTML);
      const inBody = exported.slice(exported.indexOf('<article'), exported.indexOf('</article>'));
      expect(resolvedSchemes(inBody)).toEqual(schemes);
    });
  });

  it('keeps the allowed schemes live however they are written', () => {
    const html = renderMarkdown('[a](<\x01https://x.org/>) [b](<mai\tlto:a@b.c>) ![c](<\tdata:image/png;base64,AA>)');
    expect(resolvedSchemes(html)).toEqual(['https:', 'mailto:', 'app:']);
  });
});
