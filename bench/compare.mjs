#!/usr/bin/env node
// Block compare speed: two generated sides of 20,000 blocks with half of the blocks changed
// (replaced, removed, or followed by a new block), compared with the front end's compareBlocks
// (ids, diff, rows and statistics), and GNU diff over the same blocks' integer ids written one
// per line, in the same run.
// Prints compare_ms_20k (our median) and compare_ratio_vs_gnu_diff (our median over GNU diff's
// median, with the cost of starting a process, measured on `true`, taken off GNU diff's time).
// Run: node bench/compare.mjs [runs]   (needs `npm ci` in frontend/ and GNU diff)
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { importFrontendModule } from './frontend-module.mjs';

const runs = Math.max(3, Number(process.argv[2]) || 9);

const { compareBlocks, blockIds } = await importFrontendModule('src/lib/compare/blockDiff.ts');

const BLOCKS = 20000;
// A fixed pseudo-random sequence, so every run compares the same sides.
let seed = 12345;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;

const block = (text) => ({ tag: 'p', html: `<p>${text}</p>`, text });
const left = Array.from({ length: BLOCKS }, (_, i) => block(`Paragraph ${i}: the measured value of run ${i} was ${i * 7} units.`));
// Half of the blocks: a third replaced, a third removed, a third with a block added after it.
const right = [];
for (const [i, b] of left.entries()) {
  const r = random();
  if (r < 0.5 / 3) right.push(block(`${b.text} (revised)`));
  else if (r < 1 / 3) continue;
  else if (r < 0.5) right.push(b, block(`Inserted note ${i}.`));
  else right.push(b);
}

const dir = mkdtempSync(join(tmpdir(), 'norva-compare-bench-'));
const [a, b] = blockIds(left, right);
const leftFile = join(dir, 'left.txt');
const rightFile = join(dir, 'right.txt');
writeFileSync(leftFile, a.join('\n') + '\n');
writeFileSync(rightFile, b.join('\n') + '\n');

const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];
function time(fn) {
  const start = performance.now();
  const result = fn();
  return [performance.now() - start, result];
}
const run = (cmd, args) => {
  const result = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  if (result.error) throw result.error;
  return result.status;
};

const ours = [];
const gnu = [];
const start = [];
let stats;
try {
  for (let i = 0; i < runs; i++) {
    const [t, result] = time(() => compareBlocks(left, right));
    ours.push(t);
    stats = result.stats;
    const [g, status] = time(() => run('diff', [leftFile, rightFile]));
    if (status !== 1) throw new Error(`GNU diff ended with ${status}`);
    gnu.push(g);
    start.push(time(() => run('true', []))[0]);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
if (stats.tooLarge) throw new Error('the comparison gave up');
const gnuNet = Math.max(0.1, median(gnu) - median(start));
console.log(`# ${BLOCKS} / ${right.length} blocks: +${stats.added} -${stats.removed} ~${stats.modified}, ${stats.hunks} hunks`);
console.log(`# gnu_diff_ms ${median(gnu).toFixed(1)} (process start ${median(start).toFixed(1)})`);
console.log(`compare_ms_20k ${median(ours).toFixed(1)}`);
console.log(`compare_ratio_vs_gnu_diff ${(median(ours) / gnuNet).toFixed(3)}`);
