#!/usr/bin/env node
// Markdown rendering speed in the page's engine: the twin of bench/render.mjs. The front end's
// renderMarkdown is bundled once and run on the same generated 1 MB document inside the app's
// page (JavaScriptCore, started with --automation under WebKitWebDriver) and in Node, in
// alternating rounds of the same run.
// Prints render_page_ms_per_mb, render_node_ms_per_mb (medians of the warm rounds) and
// render_page_ratio_vs_node (page median over Node median).
// Run: node bench/render_page.mjs [rounds]   (needs `make build`; a display or xvfb-run)
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';
import { generate } from './markdown_doc.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const frontend = join(root, 'frontend');
const require = createRequire(join(frontend, 'package.json'));
const esbuild = require('esbuild');
const { startApp } = await import(pathToFileURL(join(root, 'tests/e2e/harness.mjs')).href);
const rounds = Math.max(3, Number(process.argv[2]) || 5);

// One bundle per engine from the same sources (styles are not needed).
const out = mkdtempSync(join(tmpdir(), 'norva-bench-'));
const common = {
  entryPoints: [join(frontend, 'src/lib/render/index.ts')],
  bundle: true,
  loader: { '.css': 'empty' },
  logLevel: 'error',
};
await esbuild.build({ ...common, format: 'esm', platform: 'node', outfile: join(out, 'node.mjs') });
await esbuild.build({ ...common, format: 'iife', platform: 'browser', globalName: 'NorvaRender', outfile: join(out, 'page.js') });
const { renderMarkdown, ensureRenderLibraries } = await import(pathToFileURL(join(out, 'node.mjs')).href);
// Formulas and code are rendered by libraries the renderer loads on its own, in each engine.
await ensureRenderLibraries();
const pageBundle = readFileSync(join(out, 'page.js'), 'utf8');
rmSync(out, { recursive: true, force: true });

const text = generate(1024 * 1024);
const mb = Buffer.byteLength(text) / (1024 * 1024);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const app = await startApp();
try {
  const { browser } = app;
  await browser.setTimeout({ script: 3_600_000 });
  await browser.execute(`${pageBundle}\nwindow.__benchRender = NorvaRender.renderMarkdown;\nwindow.__benchReady = NorvaRender.ensureRenderLibraries;`);
  const ready = await browser.executeAsync((done) => window.__benchReady().then(() => done('ok'), (error) => done(String(error))));
  if (ready !== 'ok') throw new Error(`the render libraries did not load in the page: ${ready}`);
  const inPage = () =>
    browser.executeAsync((src, done) => {
      const t0 = performance.now();
      const html = window.__benchRender(src);
      done({ ms: performance.now() - t0, length: html.length });
    }, text);
  const inNode = () => {
    const t0 = performance.now();
    const html = renderMarkdown(text);
    return { ms: performance.now() - t0, length: html.length };
  };

  const coldPage = await inPage();
  const coldNode = inNode();
  if (coldPage.length !== coldNode.length) throw new Error(`different HTML: page ${coldPage.length}, node ${coldNode.length} characters`);
  const page = [];
  const node = [];
  for (let r = 0; r < rounds; r++) {
    page.push((await inPage()).ms);
    node.push(inNode().ms);
  }
  console.log(`document_bytes: ${Buffer.byteLength(text)}`);
  console.log(`rounds: ${rounds}  page_ms: [${page.map(Math.round)}]  node_ms: [${node.map(Math.round)}]`);
  console.log(`render_page_cold_ms_per_mb: ${(coldPage.ms / mb).toFixed(1)}`);
  console.log(`render_page_ms_per_mb: ${(median(page) / mb).toFixed(1)}`);
  console.log(`render_node_ms_per_mb: ${(median(node) / mb).toFixed(1)}`);
  console.log(`render_page_ratio_vs_node: ${(median(page) / median(node)).toFixed(2)}`);
} finally {
  await app.stop();
}
