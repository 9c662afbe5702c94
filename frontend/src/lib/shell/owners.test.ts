import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// Each piece of window state has one owner that alone writes it; every other part calls the
// owner's methods (`setOutlineShown`, `toggleInlineMode`, `clearRecent`, ...). A write anywhere
// else (an assignment, `++`, or a Svelte `bind:`) is found here by reading the sources, the
// end-to-end tests' set-up included.

const LIB = fileURLToPath(new URL('..', import.meta.url));
const E2E = fileURLToPath(new URL('../../../../tests/e2e', import.meta.url));

const OWNERS: readonly [field: string, owner: string][] = [
  ['outlineShown', 'shell/shell.svelte.ts'],
  ['recent', 'shell/shell.svelte.ts'],
  ['favorites', 'shell/shell.svelte.ts'],
  ['inlineMode', 'tabs/workspace.svelte.ts'],
  ['opening', 'tabs/opening.svelte.ts'],
];

function sources(dir = LIB): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name) ? [path] : [];
  });
}

/** The places (file:line) that write `.field` or bind it. */
function writersOf(field: string, files: readonly { name: string; text: string }[]): string[] {
  const write = new RegExp(`\\.${field}\\s*(=(?!=)|\\+\\+|--|[-+*/|&]=)|bind:\\w+=\\{[^}]*\\.${field}\\}`);
  return files.flatMap(({ name, text }) =>
    text.split('\n').flatMap((line, i) => (write.test(line) ? [`${name}:${i + 1}`] : [])),
  );
}

describe('one writer per piece of window state', () => {
  const e2e = readdirSync(E2E)
    .filter((name) => name.endsWith('.mjs'))
    .map((name) => join(E2E, name));
  const files = [...sources(), ...e2e].map((path) => ({ name: relative(LIB, path), text: readFileSync(path, 'utf8') }));

  it.each(OWNERS)('%s is written only in %s', (field, owner) => {
    const writers = writersOf(field, files);
    expect(writers.length).toBeGreaterThan(0);
    expect(writers.filter((at) => !at.startsWith(`${owner}:`))).toEqual([]);
  });

  it.each([
    ['outlineShown', 'shell.outlineShown = false;', 1],
    ['recent', 'this.recent = list;', 1],
    ['inlineMode', 'ws.inlineMode = !ws.inlineMode', 1],
    ['outlineShown', '<Panel bind:open={shell.outlineShown} />', 1],
    ['inlineMode', 'if (ws.inlineMode === false) return;', 0],
    ['outlineShown', 'const shown = shell.outlineShown;', 0],
    ['recent', 'this.recentStore = store;', 0],
  ])('%s: %j is %i write(s)', (field, line, count) => {
    expect(writersOf(field, [{ name: 'x.ts', text: line }])).toHaveLength(count);
  });
});
