// How a page learns its window's role: from the window label and the address query, once,
// when it starts.

export type WindowRole = 'compare' | 'main' | 'secondary';

export interface PageQuery {
  openFile: string | null;
  diffWindow: string | null;
  left: string;
  right: string;
}

/**
 * Undoes the percent-encoding the native side applies to window addresses. Each run of
 * "%XX" escapes is decoded as UTF-8; a "%" not followed by two hex digits stays as written.
 */
function decodeComponent(text: string): string {
  return text.replace(/(?:%[0-9A-Fa-f]{2})+/g, (run) => {
    const bytes = new Uint8Array(run.length / 3);
    for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(run.slice(i * 3 + 1, i * 3 + 3), 16);
    return new TextDecoder().decode(bytes);
  });
}

/**
 * Reads the page's query parameters from an address ("?a=b&c=d", or a full address whose
 * query may also follow a "#"). "+" stays a plus: the native encoder never writes it for a space.
 */
export function parseQuery(address: string): PageQuery {
  const params = new Map<string, string>();
  const queries = address.split('#').map((part) => {
    const q = part.indexOf('?');
    return q < 0 ? '' : part.slice(q + 1);
  });
  for (const query of queries) {
    for (const pair of query.split('&')) {
      if (!pair) continue;
      const eq = pair.indexOf('=');
      const key = decodeComponent(eq < 0 ? pair : pair.slice(0, eq));
      const value = decodeComponent(eq < 0 ? '' : pair.slice(eq + 1));
      if (!params.has(key)) params.set(key, value);
    }
  }
  return {
    openFile: params.get('openFile') ?? null,
    diffWindow: params.get('diffWindow') ?? null,
    left: params.get('left') ?? '',
    right: params.get('right') ?? '',
  };
}

/** The role, tested in order: compare window, window "main", any other label. */
export function windowRole(label: string, query: PageQuery): WindowRole {
  if (label.startsWith('diff-') || query.diffWindow === '1') return 'compare';
  if (label === 'main') return 'main';
  return 'secondary';
}
