// Where a menu id's command is: `node frontend/scripts/command.mjs view_font_up` prints the
// id's row in the command handler's table and, for each feature command the row calls
// (`c.run.NAME`), the one line that gives it (`NAME: ...` in the feature's `attach` or the
// window's composition root); for each of the page's own operations it calls (`c.d.NAME`), the
// line of `menuCommandDeps` that gives it.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const LIB = fileURLToPath(new URL('../src/lib/', import.meta.url));
const HANDLER = join(LIB, 'menus/commands.ts');
/** Where the handler's own operations (`MenuCommandDeps`) are given. */
const PAGE_OPERATIONS = join(LIB, 'menus/attach.svelte.ts');

/** The handler's prefixed ids, tried in the handler's order, each with the name of its prefix. */
const PREFIXES = [
  ['recent_', 'RECENT_ITEM_PREFIX'],
  ['export_theme_', 'EXPORT_THEME_ITEM_PREFIX'],
  ['theme_', 'THEME_ITEM_PREFIX'],
];

/** The source files of the front end, tests left out. */
function sources(dir = LIB) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name) ? [path] : [];
  });
}

/** The line gives the command: `NAME: ...`, and not only hands on or reads another's (`NAME: x.NAME,`, `NAME: x.NAME(),`). */
function gives(line, name) {
  return new RegExp(`^\\s*${name}: `).test(line) && !new RegExp(`^\\s*${name}: [\\w.]*\\.${name}(\\(\\))?,?$`).test(line);
}

/** The lines (1-based) of a file that give a command of the map: `NAME: ...` inside a command block. */
function giverLines(text, name) {
  const hits = [];
  let depth = 0;
  text.split('\n').forEach((line, i) => {
    // A command block: an object or function typed as (part of) the command map, or a
    // feature's `commands: {`.
    if (depth === 0 && /(\bcommands\b|Commands\b|CommandMap\b).*\{\s*$/.test(line)) depth = 0.5;
    if (depth > 0 && gives(line, name)) hits.push({ line: i + 1, text: line.trim() });
    if (depth > 0) {
      for (const ch of line) depth += ch === '{' ? 1 : ch === '}' ? -1 : 0;
      if (depth <= 0.5) depth = 0;
    }
  });
  return hits;
}

/**
 * The id's row in the handler (file, line, text; several lines for a row written over several)
 * and the line that gives each feature command it calls. `null` for an id the handler does not
 * route.
 */
export function locateCommand(id) {
  const handler = readFileSync(HANDLER, 'utf8');
  const lines = handler.split('\n');
  let start = lines.findIndex((line) => line.includes(`['${id}',`) || line.trim() === `'${id}',`);
  if (start >= 0 && lines[start].trim() === `'${id}',`) start -= 1;
  let rowLines;
  if (start >= 0) {
    // A row ends at the line that closes its bracket.
    let depth = 0;
    let end = start;
    for (; end < lines.length; end++) {
      for (const ch of lines[end]) depth += ch === '[' ? 1 : ch === ']' ? -1 : 0;
      if (depth <= 0) break;
    }
    rowLines = lines.slice(start, end + 1).map((text, i) => ({ line: start + i + 1, text: text.trim() }));
  } else {
    const prefix = PREFIXES.find(([p]) => id.startsWith(p));
    if (!prefix) return null;
    // The prefix's branch, from its test to its return.
    const at = lines.findIndex((line) => new RegExp(`\\(id\\.startsWith\\(${prefix[1]}\\)\\)`).test(line));
    const end = lines.findIndex((line, i) => i > at && line.trim() === 'return;');
    rowLines = lines.slice(at, end + 1).map((text, i) => ({ line: at + i + 1, text: text.trim() }));
  }
  const called = (pattern) => [...new Set(rowLines.flatMap(({ text }) => [...text.matchAll(pattern)].map((m) => m[1])))];
  const giversIn = (paths) => (name) => ({
    name,
    at: paths.flatMap((path) =>
      giverLines(readFileSync(path, 'utf8'), name).map((hit) => ({
        file: relative(join(LIB, '../..'), path),
        ...hit,
      })),
    ),
  });
  const givers = [...called(/c\.run\.(\w+)/g).map(giversIn(sources())), ...called(/c\.d\.(\w+)/g).map(giversIn([PAGE_OPERATIONS]))];
  return { file: relative(join(LIB, '../..'), HANDLER), row: rowLines, givers };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const id = process.argv[2];
  const found = id ? locateCommand(id) : null;
  if (!found) {
    console.error(id ? `"${id}" is no menu id the command handler routes` : 'usage: command.mjs <menu id>');
    process.exit(1);
  }
  for (const { line, text } of found.row) console.log(`frontend/${found.file}:${line}: ${text}`);
  for (const { at } of found.givers) for (const hit of at) console.log(`frontend/${hit.file}:${hit.line}: ${hit.text}`);
}
