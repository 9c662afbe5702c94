#!/usr/bin/env node
// Markdown rendering speed: renders a generated 1 MB document (headings, lists, tables, code,
// inline and display maths) with the front end's renderMarkdown and with plain marked.parse
// of the same text in the same run.
// Prints render_ms_per_mb (median of the warm runs) and render_ratio_vs_marked (our median
// over marked's median); render_cold_ms_per_mb is the first run with empty caches.
// Run: node bench/render.mjs [runs]   (needs `npm ci` in frontend/)
import { importFrontendModule, importPackage } from './frontend-module.mjs';

const runs = Math.max(3, Number(process.argv[2]) || 7);

const { renderMarkdown } = await importFrontendModule('src/lib/render/index.ts');
const { marked } = await importPackage('marked');

/** About `bytes` of Markdown; formulas and code come from pools, as real documents repeat. */
function generate(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const f = i % 300;
    const section = [
      `## Section ${i}: results of run ${i}`,
      '',
      `The value $a_{${f}} + b^{${f % 7}}$ grows with **n** and _m_; see [the notes](notes/${i}.md) and \`code ${i}\`.`,
      `It costs about ${i} units per item, which is ~~too much~~ acceptable for run ${i}.`,
      '',
      `- item ${i} with $x_${f % 10}$`,
      `  - nested item ${i}`,
      `- [ ] open task ${i}`,
      `- [x] done task ${i}`,
      '',
      '| name | value | note |',
      '|:-----|------:|:----:|',
      `| a${i} | ${i * 3} | first |`,
      `| b${i} | ${i * 7} | second |`,
      '',
      '```' + (i % 2 ? 'js' : 'python'),
      i % 2 ? `function f${f % 200}(x) {\n  return x * ${f % 200} + 1;\n}` : `def f${f % 200}(x):\n    return x * ${f % 200} + 1`,
      '```',
      '',
      '$$',
      `\\sum_{k=1}^{${f}} \\frac{k^2}{${f % 13} + k} = \\int_0^1 x^{${f % 5}} \\, dx`,
      '$$',
      '',
      `> Quoted remark ${i}: keep the first line.`,
      `> And the second line of it.`,
      '',
    ].join('\n');
    parts.push(section);
    size += Buffer.byteLength(section) + 1;
  }
  return parts.join('\n');
}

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
