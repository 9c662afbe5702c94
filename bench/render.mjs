#!/usr/bin/env node
// Markdown rendering speed: renders a generated 1 MB document (headings, lists, tables, code,
// inline and display maths) with the front end's renderMarkdown and with plain marked.parse
// of the same text in the same run.
// Prints render_ms_per_mb (median of the warm runs) and render_ratio_vs_marked (our median
// over marked's median); render_cold_ms_per_mb is the first run with empty caches.
// Run: node bench/render.mjs [runs]   (needs `npm ci` in frontend/)
import { importFrontendModule, importPackage } from './frontend-module.mjs';
import { generate } from './markdown_doc.mjs';

const runs = Math.max(3, Number(process.argv[2]) || 7);

const { renderMarkdown, ensureRenderLibraries } = await importFrontendModule('src/lib/render/index.ts');
// Formulas and code are rendered by libraries the renderer loads on its own.
await ensureRenderLibraries();
const { marked } = await importPackage('marked');

const text = generate(1024 * 1024);
const mb = Buffer.byteLength(text) / (1024 * 1024);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function time(fn) {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
}

const cold = time(() => renderMarkdown(text));
const ours = [];
const reference = [];
for (let r = 0; r < runs; r++) {
  ours.push(time(() => renderMarkdown(text)));
  reference.push(time(() => marked.parse(text)));
}
console.log(`render_cold_ms_per_mb: ${(cold / mb).toFixed(1)}`);
console.log(`render_ms_per_mb: ${(median(ours) / mb).toFixed(1)}`);
console.log(`render_ratio_vs_marked: ${(median(ours) / median(reference)).toFixed(2)}`);
