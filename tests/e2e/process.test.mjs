// The process as a whole: second launches, quitting, a fatal start-up failure, and a start
// that ends before the driver reaches it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { binary, eventually, startApp, tempDir, WAIT_LIMIT_MS } from './harness.mjs';

function launch(args, env, cwd) {
  return spawnSync(binary, args, { env: { ...process.env, ...env }, cwd, encoding: 'utf8', timeout: WAIT_LIMIT_MS });
}

describe('second launch', () => {
  let app;
  let workDir;
  before(async () => {
    workDir = tempDir('norva-cwd-');
    app = await startApp();
    await app.record('open-file-in-tab');
  });
  after(async () => app && (await app.stop()));

  it('forwards every file name, made absolute in its own working folder, in order, and exits 0', async () => {
    const second = launch(['notes/rel|ative.md', '../up.md', '/abs/three.md'], { XDG_RUNTIME_DIR: app.runtimeDir }, workDir);
    assert.equal(second.status, 0, second.stderr);
    await eventually(async () => (await app.events('open-file-in-tab')).length === 3);
    assert.deepEqual(await app.events('open-file-in-tab'), [
      path.join(workDir, 'notes/rel|ative.md'),
      path.join(path.dirname(workDir), 'up.md'),
      '/abs/three.md',
    ]);
    assert.equal(await app.invoke('plugin:window|is_visible'), true);
  });

  it('shows a hidden window when started again without arguments, and opens nothing', async () => {
    await app.invoke('hide_to_tray');
    assert.equal(await app.invoke('plugin:window|is_visible'), false);
    const second = launch([], { XDG_RUNTIME_DIR: app.runtimeDir }, workDir);
    assert.equal(second.status, 0, second.stderr);
    await eventually(async () => (await app.invoke('plugin:window|is_visible')) === true);
    // A later launch with a file is handled after the empty one: once its file arrives, an
    // event of the empty launch would have arrived before it.
    const barrier = path.join(workDir, 'barrier.md');
    assert.equal(launch(['barrier.md'], { XDG_RUNTIME_DIR: app.runtimeDir }, workDir).status, 0);
    await eventually(async () => (await app.events('open-file-in-tab')).includes(barrier));
    assert.equal((await app.events('open-file-in-tab')).at(-2), '/abs/three.md');
  });
});

describe('files named on the first command line', () => {
  it('open by their absolute paths from another folder, the last one in front, and a restart from a third folder restores both', async () => {
    const docs = tempDir('norva-docs-');
    mkdirSync(path.join(docs, 'sub'));
    writeFileSync(path.join(docs, 'one.md'), '# one\n');
    writeFileSync(path.join(docs, 'sub', 'two.md'), '# two\n');
    const wanted = [path.join(docs, 'one.md'), path.join(docs, 'sub', 'two.md')];
    const dataDir = tempDir('norva-data-');
    const state = (app) =>
      app.browser.execute(() => {
        const shell = window.__norvaTest.shell;
        return {
          started: shell.started,
          tabs: shell.workspace.tabs.map((t) => t.filePath),
          active: shell.workspace.active?.filePath ?? null,
          recent: shell.recent.map((e) => e.path),
          error: document.querySelector('.error-box')?.textContent.trim() ?? '',
        };
      });
    let app = await startApp({ dataDir, keepDirs: true, cwd: docs, args: ['one.md', 'sub/../sub/two.md'] });
    try {
      await eventually(async () => (await state(app)).started);
      let seen = await state(app);
      assert.deepEqual(seen.tabs, wanted);
      assert.equal(seen.active, wanted[1]);
      assert.deepEqual([...seen.recent].sort(), [...wanted].sort());
      assert.equal(await app.invoke('get_initial_file'), wanted[0]);
      const stored = await app.browser.execute(() => JSON.stringify(JSON.parse(localStorage.getItem('velloran.prefs')).data.sessionTabs));
      assert.equal(stored, JSON.stringify(wanted));
      await app.stored(stored);
      await app.stop();

      app = await startApp({ dataDir, keepDirs: true, cwd: tempDir('norva-elsewhere-') });
      await eventually(async () => (await state(app)).started);
      seen = await state(app);
      assert.deepEqual(seen.tabs, wanted);
      assert.equal(seen.error, '');
    } finally {
      await app.stop();
    }
  });
});

describe('the file asked for is in front', () => {
  let app;
  let docs;
  let dataDir;
  const shown = () =>
    app.browser.execute(() => {
      const ws = window.__norvaTest.shell.workspace;
      return {
        started: window.__norvaTest.shell.started,
        tabs: ws.tabs.map((t) => t.fileName),
        active: ws.active?.fileName ?? null,
        error: document.querySelector('.error-box')?.textContent.trim() ?? '',
      };
    });
  before(async () => {
    docs = tempDir('norva-docs-');
    dataDir = tempDir('norva-data-');
    for (const name of ['one', 'two', 'three']) writeFileSync(path.join(docs, `${name}.md`), `# ${name}\n`);
    // A last session of two tabs, on disk before the next start.
    app = await startApp({ dataDir, keepDirs: true });
    for (const name of ['two', 'three'])
      await app.browser.executeAsync((p, done) => window.__norvaTest.shell.workspace.openDocument(p).then(() => done()), path.join(docs, `${name}.md`));
    const stored = await app.browser.execute(() => JSON.stringify(JSON.parse(localStorage.getItem('velloran.prefs')).data.sessionTabs));
    assert.match(stored, /three\.md/);
    await app.stored(stored);
    await app.stop();
    app = await startApp({ dataDir, keepDirs: true, args: [path.join(docs, 'one.md')] });
  });
  after(async () => app && (await app.stop()));

  it('shows the file of the command line, not a tab of the restored session', async () => {
    // Once the start has run to its end: the session and the drafts are back.
    await eventually(async () => (await shown()).started);
    const { tabs, active } = await shown();
    assert.deepEqual([...tabs].sort(), ['one.md', 'three.md', 'two.md']);
    assert.equal(active, 'one.md');
    assert.equal(await app.invoke('plugin:window|title'), 'one.md — Norva');
  });

  it('opens a relative path of a second launch from another working folder', async () => {
    await app.browser.executeAsync((p, done) => window.__norvaTest.shell.workspace.openDocument(p).then(() => done()), path.join(docs, 'two.md'));
    writeFileSync(path.join(docs, 'four.md'), '# four\n');
    const second = launch(['four.md'], { XDG_RUNTIME_DIR: app.runtimeDir }, docs);
    assert.equal(second.status, 0, second.stderr);
    await eventually(async () => (await shown()).active === 'four.md');
    assert.equal((await shown()).error, '');
    // A file already open comes to the front.
    assert.equal(launch(['three.md'], { XDG_RUNTIME_DIR: app.runtimeDir }, docs).status, 0);
    await eventually(async () => (await shown()).active === 'three.md');
    assert.equal((await shown()).tabs.length, 4);
  });
});

describe('exit codes', () => {
  it('quit_app ends the process with code 0', async () => {
    const dir = tempDir('norva-exit-');
    const exitFile = path.join(dir, 'code');
    const wrapper = path.join(dir, 'norva-wrapper.sh');
    writeFileSync(wrapper, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${exitFile}"\n`);
    chmodSync(wrapper, 0o755);
    const app = await startApp({ binary: wrapper });
    try {
      // The driver may lose the page before it answers: the process is on its way out.
      await app.browser
        .execute(() => {
          window.__norvaTest.invoke('quit_app').catch(() => {});
        })
        .catch(() => {});
      await eventually(() => existsSync(exitFile) && readFileSync(exitFile, 'utf8').trim() !== '');
      assert.equal(readFileSync(exitFile, 'utf8').trim(), '0');
    } finally {
      await app.stop();
    }
  });

  it('a fatal start-up failure exits 101 with its message on standard error', () => {
    const env = { ...process.env, XDG_RUNTIME_DIR: tempDir('norva-run-'), NORVA_DATA_DIR: tempDir('norva-data-') };
    delete env.DISPLAY;
    const result = spawnSync(binary, [], { env, encoding: 'utf8', timeout: WAIT_LIMIT_MS });
    assert.equal(result.status, 101);
    assert.match(result.stderr, /cannot open display/);
  });

  it('a start that ends before it answers the driver fails the test at once, with what it printed', async () => {
    // The driver alone would wait for such a start for ever.
    const wrapper = path.join(tempDir('norva-exit-'), 'norva-ends.sh');
    writeFileSync(wrapper, '#!/bin/sh\necho "ended on purpose" >&2\nexit 3\n');
    chmodSync(wrapper, 0o755);
    await assert.rejects(startApp({ binary: wrapper }), /the app ended before it answered the driver: ended on purpose/);
  });
});

describe('the start-up log', () => {
  /** The log's lines as {ms, step}. */
  const stepsIn = (file) =>
    readFileSync(file, 'utf8')
      .trim()
      .split('\n')
      .map((line) => ({ ms: Number(line.slice(0, line.indexOf(' '))), step: line.slice(line.indexOf(' ') + 1) }));

  it('notes the steps of a start with a document in their order, from the process start to the document painted', async () => {
    const dir = tempDir('norva-steps-');
    const doc = path.join(dir, 'steps.md');
    writeFileSync(doc, '# Steps\n\n```js\nconst x = 1;\n```\n');
    const log = path.join(dir, 'start.log');
    const order = [
      'process started',
      'run entered',
      'single instance held',
      'display opened',
      'web context made',
      'main window made',
      'main page load committed',
      'page composing',
      // Window "main" asks for its file while the page is made, before it is mounted.
      'page document asked',
      'page mounted',
      'page document read',
      'page document opened',
      'page document painted',
    ];
    // The page notes its start sequence done when its native questions are answered, which may
    // come before or after the document's painted frames; the app is closed only once the log
    // holds every step read below, or it would end the start before its last step is noted.
    const wanted = [...order, 'page start sequence done', 'main titled steps.md — Norva'];
    const app = await startApp({ args: [doc], lazyRenderer: true, env: { NORVA_STARTUP_LOG: log } });
    try {
      await eventually(() => {
        const noted = new Set(existsSync(log) ? stepsIn(log).map((s) => s.step) : []);
        const missing = wanted.filter((step) => !noted.has(step));
        // Thrown, the steps still missing are what a wait that runs out reports.
        if (missing.length > 0) throw new Error(`not yet noted: ${missing.join(', ')}`);
        return true;
      });
    } finally {
      await app.stop();
    }
    const steps = stepsIn(log);
    const at = (step) => {
      const found = steps.find((s) => s.step === step);
      assert.ok(found, `"${step}" is noted in:\n${readFileSync(log, 'utf8')}`);
      assert.ok(Number.isFinite(found.ms), `"${step}" has a time`);
      return found.ms;
    };
    for (let i = 1; i < order.length; i++) assert.ok(at(order[i]) >= at(order[i - 1]), `"${order[i]}" comes after "${order[i - 1]}"`);
    assert.ok(at('page start sequence done') >= at('page document opened'));
    assert.ok(at('main titled steps.md — Norva') >= at('page document asked'));
  });

  it('is written only when the run is automated', () => {
    // Without a display the start ends at the display: the steps before it are noted or not.
    for (const [flags, noted] of [
      [['--automation'], ['process started', 'run entered', 'single instance held']],
      [[], null],
    ]) {
      const log = path.join(tempDir('norva-steps-'), 'start.log');
      const env = { ...process.env, XDG_RUNTIME_DIR: tempDir('norva-run-'), NORVA_DATA_DIR: tempDir('norva-data-'), NORVA_STARTUP_LOG: log };
      delete env.DISPLAY;
      const result = spawnSync(binary, flags, { env, encoding: 'utf8', timeout: WAIT_LIMIT_MS });
      assert.equal(result.status, 101, result.stderr);
      if (noted === null) assert.equal(existsSync(log), false, 'a run without --automation writes no log');
      else assert.deepEqual(stepsIn(log).map((s) => s.step), noted);
    }
  });
});
