// Block compare speed against GNU diff, two cases: a generated document of 3,000 blocks
// against a copy with a few changed blocks (the figure the compare view waits for), and two
// sides of 20,000 blocks with half of the blocks changed (replaced, removed, or followed by a
// new block). Each is compared with the front end's compareBlocks (ids, diff, rows and
// statistics), and GNU diff over the same blocks' integer ids written one per line, in the
// same run, alternating.
// Prints compare_ms_3k and compare_ratio_vs_gnu_diff (the 3,000-block case), compare_ms_20k and
// compare_ratio_vs_gnu_diff_20k: our median over GNU diff's median, with the cost of starting a
// process, measured on `true`, taken off GNU diff's time.
// Run: node bench/compare.mjs [runs]   (needs `npm ci` in frontend/ and GNU diff)
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { importFrontendModule } from './frontend-module.mjs';

const runs = Math.max(3, Number(process.argv[2]) || 9);

const { compareBlocks, blockIds } = await importFrontendModule('src/lib/compare/blockDiff.ts');

// A fixed pseudo-random sequence, so every run compares the same sides.
let seed = 12345;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;

const block = (text) => ({ tag: 'p', html: `<p>${text}</p>`, text });
const paragraphs = (count) =>
  Array.from({ length: count }, (_, i) => block(`Paragraph ${i}: the measured value of run ${i} was ${i * 7} units.`));

/** Half of the blocks changed: a third replaced, a third removed, a third with a block added after it. */
function halfChanged(left) {
  const right = [];
  for (const [i, b] of left.entries()) {
    const r = random();
    if (r < 0.5 / 3) right.push(block(`${b.text} (revised)`));
    else if (r < 1 / 3) continue;
    else if (r < 0.5) right.push(b, block(`Inserted note ${i}.`));
    else right.push(b);
  }
  return right;
}

/** Six changed blocks spread over the document: two modified, two removed, two inserted. */
function fewChanged(left) {
  const right = [...left];
  const step = Math.floor(left.length / 7);
  for (let n = 6; n >= 1; n--) {
    const at = n * step;
    if (n % 3 === 0) right[at] = block(`${left[at].text} (revised)`);
    else if (n % 3 === 1) right.splice(at, 1);
    else right.splice(at, 0, block(`An inserted paragraph before block ${at}.`));
  }
  return right;
}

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

/** Compares the sides `rounds` times each way, alternating; prints the figures with `suffix`. */
function measure(left, right, suffix, rounds) {
  const dir = mkdtempSync(join(tmpdir(), 'norva-compare-bench-'));
  const [a, b] = blockIds(left, right);
  const leftFile = join(dir, 'left.txt');
  const rightFile = join(dir, 'right.txt');
  writeFileSync(leftFile, a.join('\n') + '\n');
  writeFileSync(rightFile, b.join('\n') + '\n');
  const ours = [];
  const gnu = [];
  const start = [];
  let stats;
  try {
    for (let i = 0; i < rounds; i++) {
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
  console.log(`# ${left.length} / ${right.length} blocks: +${stats.added} -${stats.removed} ~${stats.modified}, ${stats.hunks} hunks`);
  console.log(`# gnu_diff_ms${suffix} ${median(gnu).toFixed(2)} (process start ${median(start).toFixed(2)})`);
  console.log(`compare_ms${suffix} ${median(ours).toFixed(2)}`);
  return median(ours) / gnuNet;
}

const few = paragraphs(3000);
console.log(`compare_ratio_vs_gnu_diff ${measure(few, fewChanged(few), '_3k', Math.max(runs, 31)).toFixed(3)}`);
const many = paragraphs(20000);
console.log(`compare_ratio_vs_gnu_diff_20k ${measure(many, halfChanged(many), '_20k', runs).toFixed(3)}`);
