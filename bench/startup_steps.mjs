#!/usr/bin/env node
// The steps of a launch with a 1 MB document (the document of bench/startup.py), timed by the
// app's start-up log: the app starts with --automation under WebKitWebDriver, the log named by
// NORVA_STARTUP_LOG, and each step's time is printed from the process's start (median of the
// runs) with the time since the step before. The driver asks for the window: the steps before
// "main window made" include its wait, those after it are the launch's own.
// Run: node bench/startup_steps.mjs [runs]   (needs `make build`; a display or xvfb-run)
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const { startApp, eventually } = await import(pathToFileURL(join(root, 'tests/e2e/harness.mjs')).href);
const runs = Math.max(1, Number(process.argv[2]) || 5);
// The app is ended once both of the page's last steps are noted: they come in either order, and
// ending at the first would leave the other out of the slow runs' figures.
const LAST = ['page document painted', 'page start sequence done'];

/** About `target` bytes of Markdown: headings, paragraphs, code and tables, maths below the first screen. */
function largeDocument(target) {
  const parts = ['# Start-up with a document\n\n'];
  let size = Buffer.byteLength(parts[0]);
  for (let i = 0; size < target; i++) {
    const maths = i >= 20 ? `Inline maths $a_{${i}} = \\frac{x}{y+${i}}$ in paragraph ${i}.\n\n` : '';
    const rows = [0, 1, 2, 3].map((r) => `| row ${r} | ${i * r} |\n`).join('');
    const text =
      `## Section ${i}\n\nParagraph ${i} has *emphasis*, **strong text**, \`inline code\` and a ` +
      `[link](https://example.org/${i}). 中文段落用于测试混排的文字。\n\n${maths}| Name | Value |\n|---|---:|\n${rows}` +
      `\n\`\`\`python\ndef f_${i}(x):\n    return x * ${i}\n\`\`\`\n\n- item one of ${i}\n- item two\n\n`;
    parts.push(text);
    size += Buffer.byteLength(text);
  }
  return parts.join('');
}

/** The log's steps as [name, ms since the process started]; a step noted twice keeps its first time. */
function steps(text) {
  const lines = text.trim().split('\n').map((line) => {
    const at = line.indexOf(' ');
    return [line.slice(at + 1), Number(line.slice(0, at))];
  });
  const start = lines.find(([name]) => name === 'process started')?.[1] ?? lines[0][1];
  const seen = new Map();
  for (const [name, ms] of lines) if (!seen.has(name)) seen.set(name, ms - start);
  return [...seen];
}

const work = mkdtempSync(join(tmpdir(), 'norva-bench-steps-'));
const doc = join(work, 'startup-probe.md');
writeFileSync(doc, largeDocument(1024 * 1024));
const all = new Map();
try {
  for (let run = 0; run < runs; run++) {
    const log = join(work, `steps-${run}.log`);
    const app = await startApp({ args: [doc], lazyRenderer: true, env: { NORVA_STARTUP_LOG: log } });
    try {
      await eventually(() => existsSync(log) && LAST.every((step) => readFileSync(log, 'utf8').includes(step)), { timeout: 120000 });
    } finally {
      await app.stop();
    }
    for (const [name, ms] of steps(readFileSync(log, 'utf8'))) all.set(name, [...(all.get(name) ?? []), ms]);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = [...all].map(([name, times]) => [name, median(times), times.length]).sort((a, b) => a[1] - b[1]);
console.log(`load_average: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}  runs: ${runs}`);
let before = 0;
for (const [name, ms, count] of rows) {
  console.log(`${ms.toFixed(1).padStart(8)} ms  +${(ms - before).toFixed(1).padStart(7)}  ${name}${count < runs ? ` (in ${count} of ${runs} runs)` : ''}`);
  before = ms;
}
