// The about dialog, the feedback form and usage events through the real app, against a
// loopback server that answers the CORS preflight of the app's origin like the real one.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { eventually, shownTexts, startApp, tempDir, watchTexts } from './harness.mjs';

const page = (app, fn, ...args) => app.browser.execute(fn, ...args);
const menu = (app, id) => page(app, (i) => window.__norvaTest.shell.menuCommand(i), id);
const started = (app) => eventually(() => page(app, () => window.__norvaTest.shell.started));
/** Sends the page's queued usage events now, as its 5-second timer does, and waits until it has. */
const flushUsage = (app) => app.browser.executeAsync((done) => window.__norvaTest.usage.flush().then(() => done()));

async function startServer() {
  const posts = [];
  const status = { '/api/telemetry': 200, '/api/feedback': 200 };
  const server = http.createServer((req, res) => {
    const headers = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'content-type',
      'Access-Control-Allow-Methods': 'POST, OPTIONS',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, headers);
      res.end();
      return;
    }
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      posts.push({ path: req.url, body: JSON.parse(body || 'null') });
      res.writeHead(status[req.url] ?? 404, { ...headers, 'Content-Type': 'application/json' });
      res.end('{}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, posts, status, close: () => new Promise((r) => server.close(r)) };
}

describe('about, feedback and usage events', () => {
  let server;
  let app;
  let dataDir;
  let env;
  let deviceId;
  const telemetry = () => server.posts.filter((p) => p.path === '/api/telemetry');

  before(async () => {
    server = await startServer();
    dataDir = tempDir('norva-about-data-');
    env = { NORVA_MAKER_SITE: server.base, NORVA_FEEDBACK_SITE: server.base };
    app = await startApp({ dataDir, env });
    await started(app);
    deviceId = await app.invoke('get_device_id');
  });
  after(async () => {
    if (app) await app.stop();
    await server.close();
  });

  it('window "main" sends the start record {device_id, version}', async () => {
    await eventually(() => telemetry().length === 1);
    assert.deepEqual(telemetry()[0].body, { device_id: deviceId, version: '0.7.21' });
  });

  it('about shows the version and device number; sharing copies the text and sends ("share_click", "about") after 5 s', async () => {
    await menu(app, 'help_about');
    const dialog = await app.browser.$('.about-modal');
    const text = await dialog.getText();
    assert.match(text, /版本 0\.7\.21/);
    assert.match(text, new RegExp(`设备编号 ${deviceId}`));
    const clickedAt = Date.now();
    await watchTexts(app, '.update-toast');
    await app.browser.$('button=推荐给朋友').click();
    await eventually(async () => (await shownTexts(app, '.update-toast')).includes('推荐语已复制，粘贴给朋友即可'));
    const copied = await app.browser.executeAsync((done) => navigator.clipboard.readText().then(done, (e) => done(String(e))));
    assert.equal(
      copied,
      `推荐一个 Windows 上的 Markdown 阅读器：Norva（岚卷）。阅读优先、编辑为辅，完全免费无广告，不到 5 MB 双击即开，文档不上传。官网 ${server.base}`,
    );
    await eventually(() => telemetry().length === 2);
    assert.ok(Date.now() - clickedAt >= 4500, 'the batch waited for the 5 s timer');
    assert.deepEqual(telemetry()[1].body, { device_id: deviceId, version: '0.7.21', events: [{ e: 'share_click', r: 'about' }] });
    await app.browser.$('button=确定').click();
    assert.equal(await app.browser.$('.about-modal').isExisting(), false);
  });

  it('feedback: a blank description cannot be sent; success notice; a 500 answer shows the failure', async () => {
    await menu(app, 'help_feedback');
    const submit = await app.browser.$('.feedback-submit');
    assert.equal(await submit.isEnabled(), false);
    await app.browser.$('.feedback-modal textarea').setValue('   ');
    assert.equal(await submit.isEnabled(), false);
    await app.browser.$('.feedback-modal textarea').setValue('导出后图片丢失');
    await app.browser.$('.feedback-modal input').setValue('me@example.org');
    await submit.click();
    await eventually(() => page(app, () => document.querySelector('.feedback-notice')?.textContent.trim() === '反馈已提交，感谢您的支持！'));
    const sent = server.posts.filter((p) => p.path === '/api/feedback');
    assert.equal(sent.length, 1);
    assert.deepEqual({ ...sent[0].body, os: typeof sent[0].body.os }, {
      type: 'bug',
      description: '导出后图片丢失',
      contact: 'me@example.org',
      version: '0.7.21',
      os: 'string',
    });
    assert.equal(await app.browser.$('.feedback-modal textarea').getValue(), '');

    server.status['/api/feedback'] = 500;
    await app.browser.$('.feedback-modal textarea').setValue('第二次');
    await submit.click();
    await eventually(() => page(app, () => document.querySelector('.feedback-notice')?.textContent.trim() === '提交失败，请稍后重试'));
    assert.equal(await app.browser.$('.feedback-modal textarea').getValue(), '第二次');
    await app.browser.$('button=取消').click();
  });

  it('with "匿名统计" off nothing is sent, and the next start sends no start record', async () => {
    await menu(app, 'tool_settings');
    await app.browser.$('.settings-modal [role="switch"][aria-label="匿名统计"]').click();
    await eventually(() => page(app, () => document.querySelector('.device-id')?.textContent.includes('（已停用上报）')));
    await app.browser.$('.settings-close').click();
    const before = telemetry().length;
    await menu(app, 'help_about');
    await watchTexts(app, '.update-toast');
    await app.browser.$('button=推荐给朋友').click();
    await eventually(async () => (await shownTexts(app, '.update-toast')).includes('推荐语已复制，粘贴给朋友即可'));
    await flushUsage(app);
    assert.equal(telemetry().length, before);
    await app.stored('"telemetryEnabled":false');
    await app.stop();

    app = await startApp({ dataDir, env });
    await started(app);
    // Switched on again, the next event goes out at once: the first post of this start is
    // that batch, not a start record.
    await menu(app, 'tool_settings');
    await app.browser.$('.settings-modal [role="switch"][aria-label="匿名统计"]').click();
    await eventually(() => page(app, () => !document.querySelector('.device-id')?.textContent.includes('（已停用上报）')));
    await app.browser.$('.settings-close').click();
    await menu(app, 'help_about');
    await watchTexts(app, '.update-toast');
    await app.browser.$('button=推荐给朋友').click();
    await eventually(async () => (await shownTexts(app, '.update-toast')).includes('推荐语已复制，粘贴给朋友即可'));
    await flushUsage(app);
    await eventually(() => telemetry().length > before);
    assert.deepEqual(
      telemetry().slice(before).map((p) => p.body),
      [{ device_id: deviceId, version: '0.7.21', events: [{ e: 'share_click', r: 'about' }] }],
    );
  });
});
