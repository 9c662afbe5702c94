// After `vite build`: the page's boot script asks for the route modules and the chunks they
// import at once, beside the router's own entry modules. Otherwise the engine learns of the
// page's large chunk only after the router has loaded and started (four round trips later),
// and fetches and compiles it then. An import() shares the module map with the router's later
// imports of the same files: each module is still fetched and evaluated once.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROUTER_BOOT = /(\n([ \t]*)Promise\.all\(\[[\s\S]*?\n\2\}\);)/;

/**
 * The static imports of a built module, as paths relative to it ("../chunks/x.js").
 * @param {string} source
 * @returns {string[]}
 */
export function staticImports(source) {
  const found = [];
  for (const match of source.matchAll(/(?:^|[;}\s])(?:import|export)\s*(?:[^"'();]*?\sfrom\s*|[^"'();]*?from)?["'](\.{1,2}\/[^"']+)["']/g))
    if (!found.includes(match[1])) found.push(match[1]);
  return found;
}

/**
 * The page's boot script with the given style sheets linked and modules imported right after
 * the router's imports. The sheets are linked from the script, so they never hold the script up;
 * the router's loader finds them linked and does not link them again.
 * @param {string} html
 * @param {{ modules: string[], sheets: string[] }} asked
 * @returns {string}
 */
export function withBootImports(html, { modules, sheets }) {
  const boot = html.match(ROUTER_BOOT);
  if (!boot) throw new Error('boot-imports: the router boot script was not found in index.html');
  const indent = boot[2];
  const lines = [];
  if (sheets.length > 0)
    lines.push(
      `${indent}for (const s of ${JSON.stringify(sheets)}) document.head.append(Object.assign(document.createElement('link'), { rel: 'stylesheet', href: s }));`,
    );
  if (modules.length > 0) lines.push(`${indent}for (const m of ${JSON.stringify(modules)}) import(m).catch(() => {});`);
  if (lines.length === 0) return html;
  return html.replace(ROUTER_BOOT, () => `${boot[1]}\n${lines.join('\n')}`);
}

/**
 * The style sheets the router loads with its routes (listed in its entry module).
 * @param {string} entrySource
 * @param {string} entryAddress
 * @returns {string[]}
 */
export function routeSheets(entrySource, entryAddress) {
  const sheets = [];
  for (const list of entrySource.matchAll(/\.f=\[([^\]]*)\]/g))
    for (const item of list[1].matchAll(/["']([^"']+\.css)["']/g)) {
      const address = new URL(item[1], `http://x${entryAddress}`).pathname;
      if (!sheets.includes(address)) sheets.push(address);
    }
  return sheets;
}

/**
 * What the boot asks for: every route node with the chunks it imports, and the chunks those
 * import in turn (otherwise the engine finds them only once the large chunk importing them is
 * compiled), and the routes' sheets.
 * @param {string} immutableDir
 * @returns {{ modules: string[], sheets: string[] }}
 */
export function bootAddresses(immutableDir, base = '/_app/immutable') {
  const addresses = [];
  const add = (address) => {
    if (addresses.includes(address)) return;
    addresses.push(address);
    const source = readFileSync(join(immutableDir, address.slice(base.length + 1)), 'utf8');
    for (const dep of staticImports(source)) add(new URL(dep, `http://x${address}`).pathname);
  };
  for (const node of readdirSync(join(immutableDir, 'nodes')).filter((f) => f.endsWith('.js')).sort())
    add(`${base}/nodes/${node}`);
  const sheets = [];
  for (const entry of readdirSync(join(immutableDir, 'entry')).filter((f) => /^app\..*\.js$/.test(f)))
    sheets.push(...routeSheets(readFileSync(join(immutableDir, 'entry', entry), 'utf8'), `${base}/entry/${entry}`));
  return { modules: addresses, sheets };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2] ?? '../build';
  const page = join(out, 'index.html');
  writeFileSync(page, withBootImports(readFileSync(page, 'utf8'), bootAddresses(join(out, '_app', 'immutable'))));
}
