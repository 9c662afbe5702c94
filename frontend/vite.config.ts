import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';
import { readFileSync } from 'node:fs';

// The version and default font stacks of the application configuration, fixed into the page
// at build time.
const appConfig = JSON.parse(readFileSync(new URL('../config/app.json', import.meta.url), 'utf8'));

export default defineConfig({
  plugins: [sveltekit()],
  // Tests run Svelte's client runtime, so reactive state and effects behave as in the page.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  // No module preloading: the engine fetches and compiles a preloaded chunk again when it is
  // imported, so the page's 1 MB chunk was fetched, decompressed and compiled twice at start.
  // The largest chunks (the page with its renderer, the editor, the diagram library, each with
  // the code highlighter's languages) pass Rollup's 500 kB mark as they are meant to; the mark
  // sits above them so that a build warns only when one grows well past today's size.
  build: { modulePreload: false, chunkSizeWarningLimit: 800 },
  define: {
    __NORVA_VERSION__: JSON.stringify(appConfig.version),
    __NORVA_FONT_STACKS__: JSON.stringify(appConfig.fontStacks),
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // A guard against a test that hangs, not a bound on its speed: on a loaded machine a test
    // of a few hundred milliseconds can take many seconds (benchmarks measure speed).
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // The page loads the renderer's libraries before it renders; tests render at once. Each
    // test also gives the worker's event loop a turn first (see the file).
    setupFiles: ['src/lib/render/eagerLibraries.ts', 'src/testSetup.ts'],
    // A style sheet imported as text (`?raw`: an export document carries some) is read as it
    // is; by default the test runner hands every sheet over empty.
    css: { include: [/\.css\?raw$/] },
  },
});
