// Folder search helpers: grouping content hits by file, paths relative to the searched
// folder, and the search text marked in result lines.
import { baseName } from '$lib/common/paths';

export interface SearchMatch {
  file: string;
  line: number;
  text: string;
}

export interface ContentGroup {
  file: string;
  relPath: string;
  count: number;
  expanded: boolean;
  matches: SearchMatch[];
}

export interface NameHit {
  file: string;
  name: string;
  relPath: string;
}

export const TOO_MANY_TEXT = '结果过多，已显示前 500 条，请细化关键词';

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

/** The path below the folder, with "/" separators; the whole path when it lies elsewhere. */
export function relativeToFolder(path: string, folder: string): string {
  const p = path.replace(/\\/g, '/');
  if (!folder) return path;
  const f = folder.replace(/\\/g, '/').replace(/\/+$/, '');
  return p.startsWith(f + '/') ? p.slice(f.length + 1) : p;
}


/** Hits grouped by file in first-seen order, then sorted by file name. */
export function groupContentMatches(matches: SearchMatch[], folder: string): ContentGroup[] {
  const groups = new Map<string, ContentGroup>();
  for (const m of matches) {
    let g = groups.get(m.file);
    if (!g) {
      g = { file: m.file, relPath: relativeToFolder(m.file, folder), count: 0, expanded: false, matches: [] };
      groups.set(m.file, g);
    }
    g.matches.push(m);
    g.count++;
  }
  return [...groups.values()].sort((a, b) => a.file.localeCompare(b.file));
}

/** A file-name hit of the native search. */
export interface FileNameMatch {
  file: string;
  name?: string;
}

export function mapNameHits(files: FileNameMatch[], folder: string): NameHit[] {
  return files.map(({ file, name }) => ({ file, name: name || baseName(file), relPath: relativeToFolder(file, folder) }));
}

function wrapRanges(text: string, ranges: [number, number][]): string {
  let out = '';
  let at = 0;
  for (const [s, e] of ranges) {
    out += escapeHtml(text.slice(at, s)) + '<mark>' + escapeHtml(text.slice(s, e)) + '</mark>';
    at = e;
  }
  return out + escapeHtml(text.slice(at));
}

/** The text as HTML with occurrences of the query marked. */
export function highlightSearchText(text: string, query: string, caseSensitive: boolean, useRegex: boolean): string {
  if (query.trim() === '') return escapeHtml(text);
  const ranges: [number, number][] = [];
  if (useRegex) {
    let re: RegExp;
    try {
      re = new RegExp(query, caseSensitive ? 'g' : 'gi');
    } catch {
      return escapeHtml(text);
    }
    let m: RegExpExecArray | null;
    while ((m = re.exec(text)) !== null) {
      if (m[0].length === 0) {
        re.lastIndex = m.index + 1;
        continue;
      }
      ranges.push([m.index, m.index + m[0].length]);
    }
  } else {
    const hay = caseSensitive ? text : text.toLowerCase();
    const needle = caseSensitive ? query : query.toLowerCase();
    let at = hay.indexOf(needle);
    while (at >= 0) {
      ranges.push([at, at + needle.length]);
      at = hay.indexOf(needle, at + needle.length);
    }
  }
  return wrapRanges(text, ranges);
}
