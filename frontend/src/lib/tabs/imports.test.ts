import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The tabs sit below the editors and the shell: both use them, so the tabs take nothing from
// either at run time (a type is fine), or loading one would start with the other half-made.

const HERE = fileURLToPath(new URL('.', import.meta.url));

/** The folders of `$lib` a source text imports at run time (type-only imports left out). */
function runTimeImports(text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(/^\s*import\s+(?!type\b)([^;]*?)\s*from\s+'\$lib\/([^/']+)/gm)) {
    const names = match[1].trim();
    const typesOnly = /^\{[^}]*\}$/.test(names) && names.slice(1, -1).split(',').every((n) => n.trim() === '' || /^type\s/.test(n.trim()));
    if (!typesOnly) found.push(match[2]);
  }
  return found;
}

describe('the tabs take nothing from the editors or the shell at run time', () => {
  it.each([
    ["import { languageForPath } from '$lib/editor/languages';", ['editor']],
    ["import type { Shell } from '$lib/shell/shell.svelte';", []],
    ["import { type LiveEditor } from '$lib/editor/split.svelte';", []],
    ["import { baseName, type X } from '$lib/common/paths';", ['common']],
  ])('reads %j as %j', (line, folders) => {
    expect(runTimeImports(line)).toEqual(folders);
  });

  const sources = readdirSync(HERE).filter((name) => /\.(ts|svelte)$/.test(name) && !name.endsWith('.test.ts'));
  it.each(sources)('%s', (name) => {
    const folders = runTimeImports(readFileSync(join(HERE, name), 'utf8'));
    expect(folders.filter((f) => f === 'editor' || f === 'shell')).toEqual([]);
  });
});
