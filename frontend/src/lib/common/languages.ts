// The programming languages the program knows: names, aliases, labels and fence words, and
// the map of file-name extensions that makes a file a source file. The grammar loaders are
// attached by the editor module; this table holds only names so that deciding a document's
// kind costs nothing.

import { extensionOf } from './paths';

export interface CodeLanguage {
  /** Language id, lower case. */
  name: string;
  /** Other names a fence may use, lower case. */
  alias: string[];
  /** Display name. */
  label: string;
  /** The word the fence completion inserts. */
  fence: string;
  /** File extensions mapped to this language. */
  extensions: string[];
}

const lang = (name: string, label: string, fence: string, alias: string[], extensions: string[]): CodeLanguage => ({
  name,
  label,
  fence,
  alias,
  extensions,
});

/** The registry in its fixed order (the order of the completion list and the selector). */
export const CODE_LANGUAGES: readonly CodeLanguage[] = Object.freeze([
  lang('javascript', 'JavaScript', 'js', ['js', 'mjs', 'cjs'], ['js', 'mjs', 'cjs', 'jsx']),
  lang('typescript', 'TypeScript', 'ts', ['ts'], ['ts', 'tsx']),
  lang('python', 'Python', 'py', ['py'], ['py']),
  lang('json', 'JSON', 'json', [], ['json', 'jsonc']),
  lang('html', 'HTML', 'html', ['xhtml', 'svg'], ['html', 'htm', 'xhtml', 'svg']),
  lang('css', 'CSS', 'css', [], ['css']),
  lang('sql', 'SQL', 'sql', [], ['sql']),
  lang('rust', 'Rust', 'rust', [], ['rs']),
  lang('java', 'Java', 'java', [], ['java']),
  lang('c', 'C', 'c', ['h'], ['c', 'h']),
  lang('cpp', 'C++', 'cpp', ['c++', 'hpp', 'cc'], ['cpp', 'cc', 'cxx', 'hpp', 'hxx']),
  lang('go', 'Go', 'go', [], ['go']),
  lang('yaml', 'YAML', 'yaml', ['yml'], ['yaml', 'yml']),
  lang('php', 'PHP', 'php', [], ['php']),
  lang('bash', 'Bash', 'bash', ['sh', 'shell', 'zsh'], ['sh', 'bash', 'zsh']),
  lang('diff', 'Diff', 'diff', [], ['diff', 'patch']),
  lang('csharp', 'C#', 'csharp', ['cs'], ['cs']),
  lang('powershell', 'PowerShell', 'powershell', ['ps1', 'pwsh'], ['ps1']),
  lang('swift', 'Swift', 'swift', [], ['swift']),
  lang('kotlin', 'Kotlin', 'kotlin', ['kt', 'kts'], ['kt', 'kts']),
  lang('markdown', 'Markdown', 'markdown', [], []),
  lang('lua', 'Lua', 'lua', [], ['lua']),
  lang('toml', 'TOML', 'toml', [], ['toml']),
  lang('ini', 'INI', 'ini', [], ['ini', 'conf', 'cfg', 'properties']),
  lang('ruby', 'Ruby', 'ruby', ['rb'], ['rb']),
  lang('dockerfile', 'Dockerfile', 'dockerfile', ['docker'], []),
]);

/** Extensions of files shown as source without a grammar. */
const PLAINTEXT_EXTENSIONS = ['log', 'csv', 'tsv'];

function buildExtensionMap(): Map<string, string> {
  const map = new Map<string, string>();
  for (const language of CODE_LANGUAGES) for (const ext of language.extensions) map.set(ext, language.name);
  for (const ext of PLAINTEXT_EXTENSIONS) map.set(ext, 'plaintext');
  return map;
}

/** Extension (lower case, no dot) to language id; "md", "txt" and unknown ones are absent. */
export const CODE_EXTENSION_MAP: ReadonlyMap<string, string> = buildExtensionMap();

/** Every extension of the map, in registry order (the open dialog's source-file filter). */
export const CODE_EXTENSIONS: readonly string[] = Object.freeze([...CODE_EXTENSION_MAP.keys()]);

/** The language choices of the code viewer's selector: plain text first, then the registry. */
export const CODE_LANGUAGE_CHOICES: readonly { id: string; label: string }[] = Object.freeze([
  { id: 'plaintext', label: '纯文本' },
  ...CODE_LANGUAGES.map((l) => ({ id: l.name, label: l.label })),
]);


/** The language id of a source file, or null when the path is not a source file. */
export function languageForPath(path: string): string | null {
  return CODE_EXTENSION_MAP.get(extensionOf(path)) ?? null;
}

export function isCodeFile(path: string): boolean {
  return languageForPath(path) !== null;
}

/** A registry entry by its name or one of its aliases. */
export function findLanguage(id: string): CodeLanguage | undefined {
  const key = id.toLowerCase();
  return CODE_LANGUAGES.find((l) => l.name === key || l.alias.includes(key));
}
