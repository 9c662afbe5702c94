// What a click on a link in a rendered document does. Web addresses go to the system
// browser, "#id" links scroll inside the tab's own article, paths open another document
// in a tab; anything else is cancelled so the application page never navigates away.
import { parentFolder } from '$lib/common/paths';

export type LinkAction =
  | { kind: 'external'; url: string }
  | { kind: 'anchor'; id: string }
  | { kind: 'document'; path: string; fragment: string }
  | { kind: 'none' };

const WEB_ADDRESS = /^https?:\/\//i;
// A scheme of two letters or more; a single letter before ":" is a drive.
const OTHER_SCHEME = /^[a-z][a-z0-9+.-]+:/i;
const ABSOLUTE_PATH = /^(?:\/|\\|[a-z]:[\\/])/i;

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Resolves "." and ".." segments of a path lexically, keeping its root. */
export function normalizePath(path: string): string {
  const separator = path.includes('/') || !path.includes('\\') ? '/' : '\\';
  const root = /^(?:[a-z]:)?[\\/]/i.exec(path)?.[0] ?? '';
  const parts: string[] = [];
  for (const part of path.slice(root.length).split(/[\\/]+/)) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (parts.length > 0 && parts[parts.length - 1] !== '..') parts.pop();
      else if (!root) parts.push(part);
      continue;
    }
    parts.push(part);
  }
  return root.replace(/[\\/]$/, separator) + parts.join(separator);
}

export function classifyLink(href: string | null | undefined, documentPath: string): LinkAction {
  const target = (href ?? '').trim();
  if (!target) return { kind: 'none' };
  if (WEB_ADDRESS.test(target)) return { kind: 'external', url: target };
  if (target.startsWith('#')) {
    const id = decode(target.slice(1));
    return id ? { kind: 'anchor', id } : { kind: 'none' };
  }
  let rest = target;
  if (/^file:/i.test(rest)) rest = rest.replace(/^file:(?:\/\/[^/]*)?/i, '');
  else if (OTHER_SCHEME.test(rest)) return { kind: 'none' };

  const hash = rest.indexOf('#');
  const fragment = hash >= 0 ? decode(rest.slice(hash + 1)) : '';
  let pathPart = hash >= 0 ? rest.slice(0, hash) : rest;
  const query = pathPart.indexOf('?');
  if (query >= 0) pathPart = pathPart.slice(0, query);
  pathPart = decode(pathPart);
  if (!pathPart) return fragment ? { kind: 'anchor', id: fragment } : { kind: 'none' };
  if (ABSOLUTE_PATH.test(pathPart)) return { kind: 'document', path: normalizePath(pathPart), fragment };
  const folder = parentFolder(documentPath);
  if (!folder) return { kind: 'none' };
  return { kind: 'document', path: normalizePath(`${folder}/${pathPart}`), fragment };
}
