import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// A native command call has one type, `Invoke`: a feature that declares its own signature for
// it drifts from the bridge (a missing reply type, arguments made required) and its fakes with it.

const LIB = fileURLToPath(new URL('..', import.meta.url));

function sources(dir = LIB): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name) ? [path] : [];
  });
}

/** The lines (1-based) that declare an invoke signature of their own. */
function ownSignatures(text: string): number[] {
  const own = /\binvoke\??(<[^>]*>)?\s*(\(\s*cmd\s*:|:\s*\(\s*cmd\s*:)/;
  return text.split('\n').flatMap((line, i) => (own.test(line) ? [i + 1] : []));
}

describe('one type for a native command call', () => {
  it.each([
    ['  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;', 1],
    ['  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;', 1],
    ['  invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>,', 1],
    ['  invoke: Invoke;', 0],
    ["    invoke: (cmd, args) => native.invoke(cmd, args),", 0],
    ["  await invoke('sync_recent_files', { paths });", 0],
  ])('%j declares %i', (line, count) => {
    expect(ownSignatures(line)).toHaveLength(count);
  });

  it('only the bridge declares it', () => {
    const found = sources().flatMap((path) => {
      const name = relative(LIB, path);
      // The bridge itself: the exported function and its raw transport.
      if (name === join('native', 'index.ts')) return [];
      return ownSignatures(readFileSync(path, 'utf8')).map((line) => `${name}:${line}`);
    });
    expect(found).toEqual([]);
  });
});
