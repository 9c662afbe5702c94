#!/usr/bin/env node
// Hostile documents in the page's engine. Two figures:
// - for each short shape that once made parsing super-linear, the renderer's time at 8×
//   the input over its time at 1× (linear is about 8; the goal is at most 10), timed inside the
//   app's page (JavaScriptCore) with the front end's renderMarkdown bundled once: Markdown to
//   HTML alone, no DOM and no layout (the engine's share is in the second figure). The 1×
//   input is at least 4 KB (4 KB to 32 KB, the sizes the shapes were first measured at). The
//   sizes are timed in 24 rounds, after one untimed render of each: in a round each size is
//   rendered again and again for at least 50 ms (the page's clock has 1 ms steps), 1× and 8×
//   one after the other; the figure is the median over the rounds of each round's 8× time over
//   its 1× time, and the times printed are each size's median. The engine runs a script in
//   slower code until its optimising compilers have compiled it, and again for a while after
//   it drops compiled code an input invalidated: measured, renders took about twice their
//   least time for seconds at a time, in the page's own processor time as much as by its clock
//   (not other work holding the processor), and not with the engine's last compiler turned
//   off; a faster spell came after eight seconds of one shape, in time for its larger sizes
//   only. Each size's least time over seven samples of 300 ms taken in turn gave 8×/1× from
//   4.4 to 13.3 for linear shapes in one quiet run. Times taken a few tens of milliseconds
//   apart share the engine's state and the machine's load, and the median leaves out the
//   rounds that a change of either splits. A plain document is timed the same way
//   (hostile_ratio_8x_plain), as a reference for what a linear renderer shows;
// - for each hostile file (those shapes at their 8× size, thousands of nested quotes, a sidecar
//   with a long passage and one with thousands of records, an ink stroke of 200,000 points),
//   the longest gap between the page's frames while the real app opens it, over the longest
//   gap while it opens a plain document of the same size (the goal is at most 3), the least of
//   several openings of each.
// - for hostile images (an SVG of nested `<use>` at 5 and 8 levels, a 20,000 × 20,000 grey PNG),
//   each beside the document and again from a web address (a loopback server the benchmark
//   runs, rows named web_…), and the HTML export of a document with six 60 MB images, the same stall ratio against a
//   plain document of the same size (for the export: exporting that plain document; for an
//   image, the least of several openings as for the files), and the growth of the app's and
//   the web process's peak resident memory while each opens or exports (the most of any
//   opening; the goal is at most 300 MB each). The export starts once the view has shown
//   its images; what that opening grew is printed beside the export's figure.
// Prints hostile_ratio_8x_<shape>, hostile_stall_ratio_<file>, hostile_stall_ratio_<image> and
// hostile_peak_growth_mb_<image> lines, with the times they come from.
// Run: node bench/hostile.mjs [base_bytes] [openings] [names]   (needs `make build`; a display or
// xvfb-run). `names` (comma-separated shapes and files) measures only those; `openings` 0
// measures the render figure alone.
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const frontend = join(root, 'frontend');
const require = createRequire(join(frontend, 'package.json'));
const esbuild = require('esbuild');
const { menuCommand, processTree, startApp } = await import(pathToFileURL(join(root, 'tests/e2e/harness.mjs')).href);
const { greyPng, noisePng } = await import(pathToFileURL(join(root, 'tests/e2e/png.mjs')).href);
const { nestedUseSvg, startImageServer } = await import(pathToFileURL(join(root, 'tests/e2e/hostileImages.mjs')).href);
const base = Math.max(256, Number(process.argv[2]) || 2048);
/** The 1× input of the render figure (see above); the hostile files of the second figure are 8 × `base`. */
const renderBase = Math.max(base, 4096);
/** How many times each file of the second figure opens (the least longest gap counts); 0: none. */
const OPENINGS = process.argv[3] === '0' ? 0 : Math.max(1, Number(process.argv[3]) || 3);
const only = process.argv[4] ? new Set(process.argv[4].split(',')) : null;
const measured = (name) => only === null || only.has(name);

/** Repeats a unit up to about `bytes` characters. */
const repeatTo = (unit, bytes) => unit.repeat(Math.max(1, Math.round(bytes / unit.length)));

// The shapes: each makes a document of about the given size.
const SHAPES = {
  underscore_a: (n) => repeatTo('_a', n),
  comment_open: (n) => repeatTo('<!--', n),
  brackets: (n) => repeatTo('[', n / 2) + repeatTo(']', n / 2),
  star_a: (n) => repeatTo('*a', n),
  reference_definitions: (n) => {
    const count = Math.max(1, Math.round(n / 24));
    const defs = Array.from({ length: count }, (_, i) => `[r${i}]: /u${i}\n`).join('');
    const uses = Array.from({ length: count }, (_, i) => `[r${i}]`).join(' ');
    return `${defs}\n${uses}\n`;
  },
  tilde_a: (n) => repeatTo('~~a', n),
  link_open: (n) => repeatTo('[a](', n),
  link_title_open: (n) => repeatTo('[a](/u "t', n),
  html_lt: (n) => repeatTo('<a', n),
};

// Emphasis runs nothing closes, list markers nested on one line, list lines before a rule,
// display formulas inside a line (and such a line over a table's delimiter row), and one-cell
// rows under a wide header (which marked pads to the header's count of cells).
Object.assign(SHAPES, {
  underscore_star_a: (n) => repeatTo('_*a', n),
  star_underscore_a: (n) => repeatTo('*_a', n),
  underscore_2star_a: (n) => repeatTo('_**a', n),
  underscore_star_a_space: (n) => repeatTo('_*a ', n),
  padded_table_rows: (n) => '|' + 'a|'.repeat(90) + '\n|' + '-|'.repeat(90) + '\n' + repeatTo('|x\n', Math.max(3, n - 364)),
  dash_one_line: (n) => repeatTo('- ', n) + 'x',
  dash_a_lines_rule: (n) => repeatTo('- a\n', n) + '---',
  dollars_a: (n) => repeatTo('$$a', n),
  dollars_a_pipe_then_delimiter: (n) => repeatTo('$$a|', n) + '\n|-|\n',
});

const out = mkdtempSync(join(tmpdir(), 'norva-bench-'));
await esbuild.build({
  entryPoints: [join(frontend, 'src/lib/render/index.ts')],
  bundle: true,
  loader: { '.css': 'empty' },
  logLevel: 'error',
  format: 'iife',
  platform: 'browser',
  globalName: 'NorvaRender',
  outfile: join(out, 'page.js'),
});
const pageBundle = readFileSync(join(out, 'page.js'), 'utf8');

/** A plain document of about `bytes` characters: paragraphs of words. */
function plainDocument(bytes) {
  const paragraph = 'Plain words make a plain paragraph of an ordinary document here. '.repeat(8) + '\n\n';
  return repeatTo(paragraph, bytes);
}

/** The hostile files of the second figure: name, document text, sidecar text (or null). */
function hostileFiles() {
  const files = Object.entries(SHAPES).map(([name, make]) => [name, make(base * 8), null]);
  files.push(['nested_quotes', '> '.repeat(16000) + 'x\n', null]);
  // One record whose passage is 8 KB of words the document almost holds.
  const words = Array.from({ length: 1400 }, (_, i) => `w${i % 50}`).join(' ');
  const passageDoc = plainDocument(32 * 1024) + words.replace(/w49/g, 'w48') + '\n';
  const record = (id, text) => ({ id, type: 'highlight', text, note: '', color: 'yellow', createdAt: 1, updatedAt: 1 });
  files.push(['sidecar_long_passage', passageDoc, JSON.stringify([record('ann-1', words)])]);
  files.push(['sidecar_many_records', plainDocument(32 * 1024), JSON.stringify(Array.from({ length: 20000 }, (_, i) => record(`ann-${i}`, `passage ${i} not in the document`)))]);
  const points = Array.from({ length: 200_000 }, (_, i) => [Math.round((i % 1000) / 10) / 100, Math.round(i / 2000) / 100]);
  files.push(['ink_200k_points', plainDocument(32 * 1024), JSON.stringify([{ id: 'ink-1', type: 'ink', anchorLine: 0, points, color: 'red', width: 3, createdAt: 1, updatedAt: 1 }])]);
  return files;
}

// ---- Hostile images and the export of large images ----

/** A PNG of random RGB pixels stored without compression: `megabytes` on disk, all of it pixels. */
const storedPng = (megabytes) => noisePng(4000, Math.ceil((megabytes * 1048576) / (4000 * 3 + 1)));

/** Resident and peak resident memory of a process, in kB. */
function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return { rss: Number(/VmRSS:\s+(\d+)/.exec(status)[1]), peak: Number(/VmHWM:\s+(\d+)/.exec(status)[1]) };
}

/** The app's process and its web processes. */
function appProcesses(app) {
  const pid = app.pid();
  const web = processTree(pid).filter((p) => p !== pid && readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));
  return { app: [pid], web };
}

/**
 * Runs `work` and answers how far each process's peak resident memory rose above what it held
 * when the work began, in MB (the largest over the web processes). The peaks are reset first.
 */
async function peakGrowth(app, work) {
  const groups = appProcesses(app);
  const before = new Map();
  for (const pid of [...groups.app, ...groups.web]) {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    before.set(pid, memoryOf(pid).rss);
  }
  const result = await work();
  const growth = (pids) => Math.max(0, ...pids.map((pid) => (memoryOf(pid).peak - before.get(pid)) / 1024));
  return { result, app: growth(groups.app), web: growth(groups.web) };
}

/** Starts counting the page's frames; `watchedFrames` reads the longest gap once 60 more were drawn. */
const watchFrames = (browser) =>
  browser.execute(() => {
    const watch = { last: performance.now(), longest: 0, after: -1 };
    window.__benchFrames = watch;
    const frame = (now) => {
      watch.longest = Math.max(watch.longest, now - watch.last);
      watch.last = now;
      if (watch.after >= 0) watch.after++;
      if (watch.after < 60) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });

async function watchedFrames(browser) {
  await browser.execute(() => {
    if (window.__benchFrames.after < 0) window.__benchFrames.after = 0;
  });
  const deadline = Date.now() + 600_000;
  for (;;) {
    const watch = await browser.execute(() => window.__benchFrames);
    if (watch.after >= 60) return watch.longest;
    if (Date.now() > deadline) throw new Error('the page drew no frames for 10 minutes');
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Opens the document and waits until it shows, each of its images has loaded or been refused,
 * and those in sight are decoded (the engine draws them anyway). An image counts as loaded
 * only with its picture's size known: `complete` alone is true also before the view has
 * given a local image its file's address (an image with no address yet, or one whose first,
 * relative address failed, is "complete"), and an export measured from there took the
 * loading of the view's images as its own.
 */
async function openWithImages(browser, file) {
  await browser.execute((p) => void window.__norvaTest.shell.workspace.openDocument(p), file);
  const deadline = Date.now() + 600_000;
  while (
    !(await browser.execute((p) => {
      const article = document.querySelector('article.markdown-body:not(.hidden)');
      if (window.__norvaTest.shell.workspace.active?.filePath !== p || !article || article.childElementCount === 0) return false;
      return [...article.querySelectorAll('img')].every((img) => img.classList.contains('img-error') || (img.complete && img.naturalWidth > 0));
    }, file))
  ) {
    if (Date.now() > deadline) throw new Error(`${file} did not show within 10 minutes`);
    await new Promise((r) => setTimeout(r, 50));
  }
  const decoded = await browser.executeAsync((done) => {
    const article = document.querySelector('article.markdown-body:not(.hidden)');
    const inSight = [...article.querySelectorAll('img:not(.img-error)')].filter((img) => {
      const box = img.getBoundingClientRect();
      return box.bottom > 0 && box.top < innerHeight && box.right > 0 && box.left < innerWidth;
    });
    Promise.all(inSight.map((img) => img.decode()))
      .then(() => new Promise((frame) => requestAnimationFrame(() => requestAnimationFrame(frame))))
      .then(() => done('ok'), (error) => done(String(error)));
  });
  if (decoded !== 'ok') throw new Error(`an image of ${file} in sight did not decode: ${decoded}`);
}

/** The image and export figures. */
async function imageFigures(app, dir) {
  const { browser } = app;
  const closeActive = () =>
    browser.execute(() => {
      const ws = window.__norvaTest.shell.workspace;
      if (ws.active) ws.closeTab(ws.active.id);
    });
  const report = (name, hostile, plain, bytes, growth, extra = '') => {
    console.log(`hostile_stall_ms_${name}: ${hostile.toFixed(0)} (plain document of ${bytes} bytes: ${plain.toFixed(0)}${extra})`);
    console.log(`hostile_stall_ratio_${name}: ${(hostile / Math.max(plain, 1)).toFixed(2)}`);
    console.log(`hostile_peak_growth_mb_${name}: app ${growth.app.toFixed(0)}, web ${growth.web.toFixed(0)}`);
  };
  const images = [
    ['use_svg_l5', 'laughs5.svg', () => nestedUseSvg(5)],
    ['use_svg_l8', 'laughs8.svg', () => nestedUseSvg(8)],
    ['png_20000_grey', 'grey.png', () => greyPng(20000, 20000)],
  ];
  // The same images from web addresses, which the app fetches and checks before the engine
  // gets them.
  const served = {};
  const server = await startImageServer(served);
  for (const [name, file, make] of [...images]) images.push([`web_${name}`, file, make, `${server.origin}/${file}`]);
  for (const [name, file, make, address = file] of images) {
    if (!measured(name)) continue;
    const bytes = await make();
    writeFileSync(join(dir, file), bytes);
    served[`/${file}`] = [file.endsWith('.svg') ? 'image/svg+xml' : 'image/png', Buffer.from(bytes)];
    const text = `# ${name}\n\n![${name}](${address})\n`;
    const plainDoc = join(dir, `${name}_plain.md`);
    writeFileSync(plainDoc, plainDocument(text.length));
    // As for the files above: `OPENINGS` openings in turn with the plain document, the least
    // longest gap of each; the peak growth is the most any opening of the image took.
    let hostile = Infinity;
    let plain = Infinity;
    let growth = { app: 0, web: 0 };
    let shown = '';
    for (let round = 0; round < OPENINGS; round++) {
      const doc = join(dir, `${name}_${round}.md`);
      writeFileSync(doc, text);
      await watchFrames(browser);
      const grew = await peakGrowth(app, () => openWithImages(browser, doc));
      growth = { app: Math.max(growth.app, grew.app), web: Math.max(growth.web, grew.web) };
      hostile = Math.min(hostile, await watchedFrames(browser));
      shown = await browser.execute(() => document.querySelector('article.markdown-body:not(.hidden) img')?.title || 'shown');
      await closeActive();
      await watchFrames(browser);
      await openWithImages(browser, plainDoc);
      plain = Math.min(plain, await watchedFrames(browser));
      await closeActive();
    }
    report(name, hostile, plain, text.length, growth, `; the image: ${shown}`);
  }
  await server.close();

  const exportName = 'html_export_six_60mb_images';
  if (measured(exportName)) {
    const png = storedPng(60);
    const text = `# Six\n\n${Array.from({ length: 6 }, (_, i) => `![p${i}](big${i}.png)\n`).join('\n')}`;
    for (let i = 0; i < 6; i++) writeFileSync(join(dir, `big${i}.png`), png);
    const doc = join(dir, 'six.md');
    writeFileSync(doc, text);
    const plainDoc = join(dir, 'six_plain.md');
    writeFileSync(plainDoc, plainDocument(text.length));
    await browser.execute(() => window.__norvaTest.shell.prefs.setPref('autoOpenAfterExport', false));
    // Exports the active document to `target`: the longest frame gap, the seconds and the outcome.
    const exportTo = async (target) => {
      await app.invoke('plugin:test|push_dialog_answer', { answer: target });
      await watchFrames(browser);
      const started = Date.now();
      const failed = await menuCommand(app, 'export_html');
      const error = await browser.execute(() => window.__norvaTest.shell.errorText ?? '');
      const seconds = (Date.now() - started) / 1000;
      return { longest: await watchedFrames(browser), seconds, outcome: failed ?? (error || (existsSync(target) ? `${statSync(target).size} bytes written` : 'nothing written')) };
    };
    // The export is measured once the view has shown the images: what opening the document
    // costs (the engine holds the files and decodes the pictures in sight) is printed beside
    // it, not counted as the export's.
    const opening = await peakGrowth(app, () => openWithImages(browser, doc));
    const growth = await peakGrowth(app, () => exportTo(join(dir, 'six.html')));
    const hostile = growth.result;
    await closeActive();
    await openWithImages(browser, plainDoc);
    const plain = await exportTo(join(dir, 'six_plain.html'));
    await closeActive();
    report(exportName, hostile.longest, plain.longest, text.length, growth, `; export ${hostile.seconds.toFixed(1)} s against ${plain.seconds.toFixed(1)} s; ${hostile.outcome}; opening the document before it grew app ${opening.app.toFixed(0)}, web ${opening.web.toFixed(0)} MB`);
    for (let i = 0; i < 6; i++) rmSync(join(dir, `big${i}.png`), { force: true });
    rmSync(join(dir, 'six.html'), { force: true });
  }
}

const app = await startApp();
try {
  const { browser } = app;
  await browser.setTimeout({ script: 3_600_000 });
  console.log(`load_average: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);

  // Figure 1: render time at 8x over 1x, in the page's engine.
  await browser.execute(`${pageBundle}\nwindow.__benchRender = NorvaRender.renderMarkdown;\nwindow.__benchReady = NorvaRender.ensureRenderLibraries;`);
  const ready = await browser.executeAsync((done) => window.__benchReady().then(() => done('ok'), (error) => done(String(error))));
  if (ready !== 'ok') throw new Error(`the render libraries did not load in the page: ${ready}`);
  // One round: each source in the given order rendered again and again for at least 50 ms;
  // the time of one render of each.
  const renderRound = (texts, order) =>
    browser.execute(
      (texts, order) => {
        const times = [];
        for (const i of order) {
          let runs = 0;
          let elapsed = 0;
          const start = performance.now();
          do {
            window.__benchRender(texts[i]);
            runs++;
          } while ((elapsed = performance.now() - start) < 50);
          times[i] = elapsed / runs;
        }
        return times;
      },
      texts,
      order,
    );
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  // The four sizes' times over `ROUNDS` rounds (see above), 1× and 8× next to each other in
  // each round and every other round the other way round: each size's median time, and the
  // median of the rounds' 8×/1× ratios.
  const ROUNDS = 24;
  const renderFigure = async (sources) => {
    await browser.execute((texts) => texts.forEach((text) => window.__benchRender(text)), sources);
    const rounds = [];
    for (let round = 0; round < ROUNDS; round++) rounds.push(await renderRound(sources, round % 2 === 0 ? [0, 3, 1, 2] : [2, 1, 3, 0]));
    return { times: sources.map((_, i) => median(rounds.map((times) => times[i]))), ratio: median(rounds.map((times) => times[3] / times[0])) };
  };
  const renderShapes = [...Object.entries(SHAPES), ['plain', plainDocument]];
  for (const [name, make] of renderShapes) {
    if (!measured(name)) continue;
    const { times, ratio } = await renderFigure([1, 2, 4, 8].map((factor) => make(renderBase * factor)));
    console.log(`hostile_ms_${name}: [${times.map((t) => t.toFixed(2)).join(', ')}] at ${renderBase}, ${renderBase * 2}, ${renderBase * 4}, ${renderBase * 8} bytes`);
    console.log(`hostile_ratio_8x_${name}: ${ratio.toFixed(2)}`);
  }

  // Figure 2: the longest gap between frames while the app opens a file.
  const dir = mkdtempSync(join(tmpdir(), 'norva-hostile-bench-'));
  const openAndWatch = async (name, text, sidecar) => {
    const file = join(dir, `${name}.md`);
    writeFileSync(file, text);
    if (sidecar !== null) writeFileSync(`${file}.norva.json`, sidecar);
    // The page counts frames from here; the document opens; once it shows and the page has
    // had 60 frames after that, the longest gap is read.
    await watchFrames(browser);
    await browser.execute((p) => void window.__norvaTest.shell.workspace.openDocument(p), file);
    const deadline = Date.now() + 600_000;
    for (;;) {
      const state = await browser.execute((p) => {
        // Shown: its tab is the active one and its article has content, or its rendering has
        // ended (a document that is one unclosed comment shows nothing).
        const tab = window.__norvaTest.shell.workspace.active;
        const article = document.querySelector('article.markdown-body:not(.hidden)');
        const shown = tab?.filePath === p && article !== null && (article.childElementCount > 0 || (tab.renderProgress == null && tab.source.length > 0));
        const watch = window.__benchFrames;
        if (shown && watch.after < 0) watch.after = 0;
        return { done: watch.after >= 60, longest: watch.longest };
      }, file);
      if (state.done) return state.longest;
      if (Date.now() > deadline) throw new Error(`${name} did not open within 10 minutes`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  // Each file opens `OPENINGS` times, in turn with its plain document, and the least longest
  // gap of each counts: one opening's figure moves with whatever else the machine does then,
  // and other work only ever adds to it. Each opening's tab is closed once it is measured.
  const closeActive = () => browser.execute(() => {
    const ws = window.__norvaTest.shell.workspace;
    if (ws.active) ws.closeTab(ws.active.id);
  });
  for (const [name, text, sidecar] of OPENINGS > 0 ? hostileFiles() : []) {
    if (!measured(name)) continue;
    let hostile = Infinity;
    let plain = Infinity;
    const seen = [];
    for (let round = 0; round < OPENINGS; round++) {
      const one = await openAndWatch(`${name}_${round}`, text, sidecar);
      await closeActive();
      const other = await openAndWatch(`${name}_plain_${round}`, plainDocument(text.length), null);
      await closeActive();
      seen.push(`${one.toFixed(0)}/${other.toFixed(0)}`);
      hostile = Math.min(hostile, one);
      plain = Math.min(plain, other);
    }
    console.log(`hostile_stall_ms_${name}: ${hostile.toFixed(0)} (plain document of ${text.length} bytes: ${plain.toFixed(0)}; each opening: ${seen.join(' ')})`);
    console.log(`hostile_stall_ratio_${name}: ${(hostile / Math.max(plain, 1)).toFixed(2)}`);
  }
  if (OPENINGS > 0) await imageFigures(app, dir);
  rmSync(dir, { recursive: true, force: true });
  console.log(`load_average: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  rmSync(out, { recursive: true, force: true });
  await app.stop();
}
