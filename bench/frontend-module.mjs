// Loads a TypeScript module of the front end into a benchmark: bundled once with esbuild into a
// temporary file (styles left out), imported, and the file removed. `resolve` finds the front
// end's own npm packages.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const frontend = join(root, 'frontend');
const require = createRequire(join(frontend, 'package.json'));

/** Imports one of the front end's npm packages by name. */
export const importPackage = (name) => import(pathToFileURL(require.resolve(name)).href);

/** Imports a front-end source module (a path under frontend/). */
export async function importFrontendModule(entry) {
  const esbuild = require('esbuild');
  const out = mkdtempSync(join(tmpdir(), 'norva-bench-'));
  const bundle = join(out, 'module.mjs');
  try {
    await esbuild.build({
      entryPoints: [join(frontend, entry)],
      bundle: true,
      format: 'esm',
      platform: 'node',
      outfile: bundle,
      loader: { '.css': 'empty' },
      logLevel: 'error',
    });
    return await import(pathToFileURL(bundle).href);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}
