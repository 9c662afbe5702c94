// Find helpers: building the pattern from the panel's options, listing matches in a text and
// replacing every match. Pure, so the panel and the tests share them.

export interface FindOptions {
  useRegex: boolean;
  caseSensitive: boolean;
}

export interface TextMatch {
  start: number;
  end: number;
}

/** Every character with a meaning in a regular expression preceded by a backslash. */
export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** A global expression for the query; null for an empty or non-text query or an invalid pattern. */
export function buildFindRegex(query: unknown, options: FindOptions): RegExp | null {
  if (typeof query !== 'string' || query === '') return null;
  try {
    return new RegExp(options.useRegex ? query : escapeRegExp(query), options.caseSensitive ? 'g' : 'gi');
  } catch {
    return null;
  }
}

/** Every match from position 0; an empty match moves the search on by one. */
export function listMatches(text: string, regex: RegExp | null | undefined): TextMatch[] {
  if (!regex || !regex.global) return [];
  const matches: TextMatch[] = [];
  regex.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = regex.exec(text)) !== null) {
    matches.push({ start: m.index, end: m.index + m[0].length });
    if (m[0].length === 0) regex.lastIndex = m.index + 1;
  }
  regex.lastIndex = 0;
  return matches;
}

/** Replaces every match, reading "$1", "$&" and the other patterns in the replacement. */
export function replaceAllInText(text: string, regex: RegExp | null | undefined, replacement: string): { text: string; count: number } {
  const count = listMatches(text, regex).length;
  if (!regex || count === 0) return { text, count: 0 };
  regex.lastIndex = 0;
  const replaced = text.replace(regex, replacement);
  regex.lastIndex = 0;
  return { text: replaced, count };
}
