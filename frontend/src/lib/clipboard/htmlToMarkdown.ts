// HTML pasted into a Markdown editor, turned into Markdown. Loaded as its own chunk on the
// first paste that carries HTML.
import TurndownService from 'turndown';
import { gfm } from 'turndown-plugin-gfm';

const BLOCK_TAGS =
  /<(table|thead|tbody|tr|td|th|ul|ol|li|h[1-6]|blockquote|pre|code|a|strong|em|b|i|del|s|hr|figure|img)\b/i;

/** Whether the HTML carries structure worth converting rather than the plain text. */
export function shouldConvertHtml(html: string, plain: string): boolean {
  if (!html || html.trim() === '') return false;
  if (BLOCK_TAGS.test(html)) return true;
  const text = html.replace(/<[^>]*>/g, '').replace(/&nbsp;/g, ' ').trim();
  return text !== '' && (plain ?? '') !== '' && text !== plain.trim();
}

let service: TurndownService | null = null;

function converter(): TurndownService {
  if (service) return service;
  const td = new TurndownService({
    headingStyle: 'atx',
    hr: '---',
    bulletListMarker: '-',
    codeBlockStyle: 'fenced',
    emDelimiter: '*',
    strongDelimiter: '**',
    linkStyle: 'inlined',
  });
  td.use(gfm);
  // Own rules are added after the plugin's, and turndown tries the latest rule first.
  td.addRule('strikethrough', {
    filter: ['del', 's'],
    replacement: (content) => `~~${content}~~`,
  });
  td.addRule('softBreak', {
    filter: 'br',
    replacement: () => '  \n',
  });
  td.addRule('dropEmptyBlocks', {
    filter: (node) => node.nodeName === 'P' && (node.textContent ?? '').trim() === '' && !node.querySelector('img'),
    replacement: () => '',
  });
  // Text that was text in the clipboard stays text: a "<" or an entity shown on the page is
  // escaped, so markup written out as text never becomes live HTML in the source.
  const escapeMarkdown = td.escape.bind(td);
  td.escape = (text: string) =>
    escapeMarkdown(text)
      .replace(/</g, '\\<')
      .replace(/&(?=#?[0-9A-Za-z]+;)/g, '\\&');
  // A preformatted block without a code element is code too: its text goes into a fence.
  td.addRule('bareFencedBlock', {
    filter: (node) => node.nodeName === 'PRE' && !node.querySelector('code'),
    replacement: (_content, node) => {
      const text = (node.textContent ?? '').replace(/\n$/, '');
      const longest = Math.max(2, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
      const fence = '`'.repeat(longest + 1);
      return `\n\n${fence}\n${text}\n${fence}\n\n`;
    },
  });
  service = td;
  return td;
}

// This engine writes a plain space at the edge of an element as a no-break space in a span of
// its own; it is an ordinary space in the source text.
const ENGINE_SPACE = /<span class="?Apple-converted-space"?>((?:\u00a0|&nbsp;| )+)<\/span>/gi;

/** The HTML as Markdown; empty when blank or when the conversion fails. */
export function htmlToMarkdown(html: string): string {
  if (!html || html.trim() === '') return '';
  try {
    const md = converter().turndown(html.replace(ENGINE_SPACE, (_m, spaces: string) => ' '.repeat(spaces.replace(/&nbsp;/gi, ' ').length)));
    return md
      .replace(/^([ \t]*)([-*+]|\d+[.)])[ \t]{2,}/gm, '$1$2 ')
      .replace(/\n{3,}/g, '\n\n')
      .trim();
  } catch {
    return '';
  }
}
