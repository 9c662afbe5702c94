import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startApp } from './harness.mjs';

describe('system services through the real app', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => app && (await app.stop()));

  it('replies the same device identity to every call', async () => {
    const first = await app.invoke('get_device_id');
    const second = await app.invoke('get_device_id');
    assert.match(first, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(second, first);
  });

  it('lists the installed fonts, sorted and without duplicates', async () => {
    const fonts = await app.invoke('list_system_fonts');
    assert.ok(Array.isArray(fonts) && fonts.length > 0);
    const sorted = [...fonts].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    assert.deepEqual(fonts, sorted);
    assert.equal(new Set(fonts).size, fonts.length);
  });

  it('writes a preference backup and refuses a name that leaves its folder', async () => {
    assert.equal(await app.invoke('write_config_backup', { fileName: 'norva-config-1-20261214.json', content: '{"x":1}' }), null);
    assert.equal(readFileSync(path.join(app.dataDir, 'backups', 'norva-config-1-20261214.json'), 'utf8'), '{"x":1}');
    const refused = await app.call('write_config_backup', { fileName: '../escape.json', content: 'x' });
    assert.deepEqual(refused, { ok: false, message: '备份文件名无效：../escape.json' });
    assert.equal(existsSync(path.join(app.dataDir, 'escape.json')), false);
  });

  it('answers the folder picker with the chosen folder, or null when cancelled', async () => {
    await app.invoke('plugin:test|push_dialog_answer', { answer: app.dataDir });
    assert.equal(await app.invoke('open_directory_dialog'), app.dataDir);
    assert.equal(await app.invoke('open_directory_dialog'), null);
  });
});
