import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startApp, tempDir } from './harness.mjs';

describe('bridge and dispatcher through the real app', () => {
  let app;
  let docDir;
  before(async () => {
    docDir = tempDir('norva-doc-');
    writeFileSync(path.join(docDir, 'note.md'), '# hello\n');
    app = await startApp({ args: [path.join(docDir, 'note.md')], env: { NORVA_RECORD_OPENER: '1' } });
  });
  after(async () => app && (await app.stop()));

  it('loads the page from the embedded assets', async () => {
    const url = await app.browser.getUrl();
    assert.match(url, /^app:\/\/localhost\//);
    const shell = await app.browser.$('.app-shell').getAttribute('data-window-label');
    assert.equal(shell, 'main');
  });

  it('answers get_initial_file with the file on the command line', async () => {
    assert.equal(await app.invoke('get_initial_file'), path.join(docDir, 'note.md'));
    // extra keys are ignored
    assert.equal(await app.invoke('get_initial_file', { junk: 1 }), path.join(docDir, 'note.md'));
  });

  it('rejects unknown commands and argument errors with the exact texts', async () => {
    assert.deepEqual(await app.call('no_such_command'), { ok: false, message: 'Command no_such_command not found' });
    assert.deepEqual(await app.call('Get_initial_file'), { ok: false, message: 'Command Get_initial_file not found' });
    assert.deepEqual(await app.call('plugin:window|no_such_op'), {
      ok: false,
      message: 'Command plugin:window|no_such_op not found',
    });
  });

  it('refuses a call with a wrong invoke key', async () => {
    const result = await app.browser.executeAsync((done) => {
      window.webkit.messageHandlers.norva
        .postMessage({ cmd: 'get_initial_file', args: {}, key: 'not-the-key' })
        .then(
          (text) => {
            const v = JSON.parse(text);
            done(v.err !== undefined ? { ok: false, e: v.err } : { ok: true, v });
          },
          (e) => done({ ok: false, e: String(e) }),
        );
    });
    assert.deepEqual(result, { ok: false, e: 'invalid invoke key' });
  });

  it('grants framework commands by window label', async () => {
    assert.equal(await app.invoke('plugin:app|version'), '0.7.21');
    assert.equal(await app.invoke('plugin:window|is_maximized'), false);
    // Granted to no window: the confirm question and the process plugin.
    const confirm = await app.call('plugin:dialog|confirm', { message: 'sure?' });
    assert.equal(confirm.ok, false);
    assert.match(confirm.message, /dialog:confirm not allowed/);
    const exit = await app.call('plugin:process|restart');
    assert.match(exit.message, /process:restart not allowed/);
  });

  it('opens with the system only a file this run wrote, never an arbitrary path', async () => {
    const file = path.join(docDir, 'note.md');
    const opened = await app.call('plugin:opener|open_path', { path: file });
    assert.equal(opened.ok, false);
    assert.match(opened.message, /opener:open-path not allowed/);
    assert.deepEqual(await app.call('open_file_with_default_app', { path: file }), {
      ok: false,
      message: '打开文件失败: 只能打开本程序写出的文件',
    });
    // A file the app wrote (as an export does) passes that gate; the recording opener takes it.
    const exported = path.join(docDir, 'exported.html');
    assert.equal(await app.invoke('save_file', { path: exported, content: '<p>x</p>' }), null);
    assert.equal(await app.invoke('open_file_with_default_app', { path: exported }), null);
    assert.deepEqual(await app.invoke('plugin:test|opener_calls'), [`path:${exported}`]);
  });

  it('delivers events emitted by a page to the window', async () => {
    await app.record('ping');
    await app.invoke('plugin:event|emit', { event: 'ping', payload: { n: 1 } });
    await app.browser.waitUntil(async () => (await app.events('ping')).length === 1);
    assert.deepEqual(await app.events('ping'), [{ n: 1 }]);
  });

  it('hands replies and event payloads to the page with their members in the order sent', async () => {
    const keys = await app.browser.executeAsync((done) => {
      const seen = [];
      window.__norvaTest
        .listen('order', (e) => seen.push(Object.keys(e.payload).join()))
        .then(() => window.__norvaTest.invoke('plugin:event|emit', { event: 'order', payload: { z: 1, b: 2, a: 3, m: 4 } }))
        .then(() => window.__norvaTest.invoke('detect_legacy_install'))
        .then((reply) => {
          const wait = () => (seen.length ? done([Object.keys(reply).join(), seen[0]]) : setTimeout(wait, 20));
          wait();
        });
    });
    assert.deepEqual(keys, ['install_dir,start_menu_lnk,desktop_lnk,uninstall_reg,user_dir,user_lnk', 'z,b,a,m']);
  });
});

describe('local storage', () => {
  it('keeps what one run wrote for the next run', async () => {
    const dataDir = tempDir('norva-data-');
    const first = await startApp({ dataDir });
    await first.browser.execute(() => localStorage.setItem('velloran.e2e', 'kept across runs'));
    // WebKit writes local storage to disk shortly after the change.
    await first.storedItem('velloran.e2e');
    await first.stop();
    const second = await startApp({ dataDir });
    try {
      assert.equal(await second.browser.execute(() => localStorage.getItem('velloran.e2e')), 'kept across runs');
    } finally {
      await second.stop();
    }
  });
});
