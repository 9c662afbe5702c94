#!/usr/bin/env node
// Block compare speed: two generated sides of 20,000 blocks with 10 % of them changed,
// compared with the front end's compareBlocks (diff, rows and statistics) and with jsdiff's
// bare diffArrays on the same text lists in the same run.
// Prints compare_ms_20k (median) and compare_ratio_vs_diffarrays (our median over the bare
// diff's median).
// Run: node bench/compare.mjs [runs]   (needs `npm ci` in frontend/)
import { importFrontendModule, importPackage } from './frontend-module.mjs';

const runs = Math.max(3, Number(process.argv[2]) || 7);

const { compareBlocks } = await importFrontendModule('src/lib/compare/blockDiff.ts');
const { diffArrays } = await importPackage('diff');

const BLOCKS = 20000;
// A fixed pseudo-random sequence, so every run compares the same sides.
let seed = 12345;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

const block = (text) => ({ tag: 'p', html: `<p>${text}</p>`, text });
const left = Array.from({ length: BLOCKS }, (_, i) => block(`Paragraph ${i}: the measured value of run ${i} was ${i * 7} units.`));
// 10 %: a third replaced, a third removed, a third with a block added after it.
const right = [];
for (const [i, b] of left.entries()) {
  const r = random();
  if (r < 0.0333) right.push(block(`${b.text} (revised)`));
  else if (r < 0.0667) continue;
  else if (r < 0.1) right.push(b, block(`Inserted note ${i}.`));
  else right.push(b);
}
const leftTexts = left.map((b) => b.text);
const rightTexts = right.map((b) => b.text);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
function time(fn) {
  const start = performance.now();
  const result = fn();
  return [performance.now() - start, result];
}

const ours = [];
const bare = [];
let stats;
for (let i = 0; i < runs; i++) {
  const [a, result] = time(() => compareBlocks(left, right, 60000));
  const [b] = time(() => diffArrays(leftTexts, rightTexts));
  ours.push(a);
  bare.push(b);
  stats = result.stats;
}
if (stats.tooLarge) throw new Error('the comparison gave up');
console.log(`# ${BLOCKS} / ${right.length} blocks: +${stats.added} -${stats.removed} ~${stats.modified}, ${stats.hunks} hunks`);
console.log(`compare_ms_20k ${median(ours).toFixed(1)}`);
console.log(`compare_ratio_vs_diffarrays ${(median(ours) / median(bare)).toFixed(3)}`);
