// The process as a whole: second launches, quitting, a fatal start-up failure, and a start
// that ends before the driver reaches it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { binary, eventually, startApp, tempDir } from './harness.mjs';

function launch(args, env, cwd) {
  return spawnSync(binary, args, { env: { ...process.env, ...env }, cwd, encoding: 'utf8', timeout: 20000 });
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

  it('forwards a relative file name made absolute in its own working folder and exits 0', async () => {
    const second = launch(['notes/rel|ative.md', 'ignored.md'], { XDG_RUNTIME_DIR: app.runtimeDir }, workDir);
    assert.equal(second.status, 0, second.stderr);
    await eventually(async () => (await app.events('open-file-in-tab')).length === 1);
    assert.deepEqual(await app.events('open-file-in-tab'), [path.join(workDir, 'notes/rel|ative.md')]);
    assert.equal(await app.invoke('plugin:window|is_visible'), true);
  });

  it('changes nothing when started again without arguments', async () => {
    const second = launch([], { XDG_RUNTIME_DIR: app.runtimeDir }, workDir);
    assert.equal(second.status, 0, second.stderr);
    // A later launch with a file is handled after the empty one: once its file arrives, an
    // event of the empty launch would have arrived before it.
    const barrier = path.join(workDir, 'barrier.md');
    assert.equal(launch(['barrier.md'], { XDG_RUNTIME_DIR: app.runtimeDir }, workDir).status, 0);
    await eventually(async () => (await app.events('open-file-in-tab')).includes(barrier));
    assert.deepEqual(await app.events('open-file-in-tab'), [path.join(workDir, 'notes/rel|ative.md'), barrier]);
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
      await eventually(() => existsSync(exitFile) && readFileSync(exitFile, 'utf8').trim() !== '', { timeout: 15000 });
      assert.equal(readFileSync(exitFile, 'utf8').trim(), '0');
    } finally {
      await app.stop();
    }
  });

  it('a fatal start-up failure exits 101 with its message on standard error', () => {
    const env = { ...process.env, XDG_RUNTIME_DIR: tempDir('norva-run-'), NORVA_DATA_DIR: tempDir('norva-data-') };
    delete env.DISPLAY;
    const result = spawnSync(binary, [], { env, encoding: 'utf8', timeout: 20000 });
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
