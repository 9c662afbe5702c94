// Mermaid diagrams through the real app. No network is used: the engine is either copied into
// the cache from the tests' own pinned package, or served by a loopback HTTP server that the
// app is pointed at through its test overrides.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, pinnedMermaidScript, seedMermaidCache, startApp, startFileServer, tempDir } from './harness.mjs';

// What the page asked the maker site for besides usage events (window "main" sends its start
// record there too).
// The update check and the usage report go to the same maker site at times of their own.
const scriptRequests = (server) => server.requests.filter((p) => p !== '/api/telemetry' && p !== '/updates/portable.json');
const DIAGRAMS = [
  '# Diagrams',
  '',
  '```mermaid',
  'graph TD',
  '  A[Start] --> B{Choice}',
  '  B --> C[End]',
  '```',
  '',
  '```mermaid',
  'this is not a diagram at all',
  '```',
  '',
  '```mermaid',
  'sequenceDiagram',
  '  Alice->>Bob: Hi',
  '```',
  '',
].join('\n');

const run = (app, fn, ...args) => app.browser.execute(fn, ...args);

/** The state of the active article's mermaid blocks. */
const blocks = (app) =>
  run(app, () =>
    [...document.querySelectorAll('article.markdown-body:not(.hidden) pre')]
      .filter((pre) => pre.matches('.mermaid-rendered, .mermaid-error') || pre.querySelector('code.language-mermaid'))
      .map((pre) => ({
        state: pre.classList.contains('mermaid-rendered') ? 'rendered' : pre.classList.contains('mermaid-error') ? 'error' : 'code',
        svg: !!pre.querySelector('.mermaid-wrap > svg'),
        title: pre.title,
        caption: getComputedStyle(pre, '::after').content,
      })),
  );

const promptText = (app) => run(app, () => document.querySelector('.mermaid-prompt')?.textContent ?? null);

describe('mermaid diagrams from the cached engine', () => {
  let app;
  before(async () => {
    const dataDir = tempDir('norva-mermaid-data-');
    await seedMermaidCache(dataDir);
    const doc = path.join(tempDir('norva-mermaid-'), 'diagrams.md');
    writeFileSync(doc, DIAGRAMS);
    app = await startApp({ args: [doc], dataDir });
  });
  after(async () => app && (await app.stop()));

  it('draws two diagrams, shows the broken one as code with its caption, and asks nothing', async () => {
    const states = await eventually(async () => {
      const found = await blocks(app);
      return found.length === 3 && found.every((b) => b.state !== 'code') && found;
    });
    assert.deepEqual(
      states.map((b) => [b.state, b.svg]),
      [
        ['rendered', true],
        ['error', false],
        ['rendered', true],
      ],
    );
    assert.equal(states[1].caption, '"图表渲染失败"');
    assert.equal(await promptText(app), null);
    // The engine came from the cache through the local-file scheme, injected once.
    const scripts = await run(app, () => [...document.querySelectorAll('script[data-mermaid-src]')].map((s) => s.src));
    assert.equal(scripts.length, 1);
    assert.match(scripts[0], /^asset:\/\/localhost\/.*mermaid\.min\.js$/);
    // A failed render leaves none of the engine's scratch elements in the page.
    assert.equal(await run(app, () => document.querySelectorAll('body > div[id^="dmermaid-"]').length), 0);
  });

  it('zooms between 50 % and 400 % with the buttons and Ctrl+wheel; double-click resets', async () => {
    const transform = () => run(app, () => document.querySelector('.mermaid-wrap > svg').style.transform);
    const press = (title, times) =>
      run(
        app,
        (t, n) => {
          const button = document.querySelector(`.mermaid-wrap .mt-btn[title="${t}"]`);
          for (let i = 0; i < n; i++) button.click();
        },
        title,
        times,
      );
    await press('放大', 12);
    assert.match(await transform(), /scale\(4\)$/);
    assert.equal(await run(app, () => document.querySelector('.mermaid-wrap').classList.contains('mermaid-zoomed')), true);
    await press('缩小', 20);
    assert.match(await transform(), /scale\(0\.5\)$/);
    await run(app, () => {
      const wrap = document.querySelector('.mermaid-wrap');
      wrap.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, bubbles: true, cancelable: true }));
    });
    assert.match(await transform(), /scale\(0\.55\d*\)$/);
    await run(app, () => document.querySelector('.mermaid-wrap').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    assert.match(await transform(), /^translate\(0px(, 0px)?\) scale\(1\)$/);
    assert.equal(await run(app, () => document.querySelector('.mermaid-wrap').classList.contains('mermaid-zoomed')), false);
  });

  it('a click on the diagram opens the full-screen view and Escape closes it', async () => {
    await run(app, () => document.querySelector('.mermaid-wrap > svg').dispatchEvent(new MouseEvent('click', { bubbles: true })));
    const layer = await eventually(() =>
      run(app, () => {
        const el = document.querySelector('.mermaid-fullscreen');
        return el && { svg: !!el.querySelector('svg'), close: el.querySelector('.mermaid-fs-close')?.textContent };
      }),
    );
    assert.deepEqual(layer, { svg: true, close: '✕' });
    await app.browser.keys('Escape');
    await eventually(async () => !(await run(app, () => !!document.querySelector('.mermaid-fullscreen'))));
  });
});

describe('mermaid engine download', () => {
  const pinned = readFileSync(pinnedMermaidScript);
  const tampered = Buffer.from(pinned);
  tampered[tampered.length - 2] ^= 1;

  /** Starts the app on a document with diagrams, an empty cache and the loopback sources. */
  async function startWithSources(routes) {
    const server = await startFileServer(routes);
    const dataDir = tempDir('norva-mermaid-dl-');
    const root = tempDir('norva-mermaid-dl-docs-');
    const doc = path.join(root, 'diagrams.md');
    const other = path.join(root, 'plain.md');
    writeFileSync(doc, DIAGRAMS);
    writeFileSync(other, '# No diagrams here\n');
    const app = await startApp({
      args: [doc],
      dataDir,
      env: {
        NORVA_MAKER_SITE: server.origin,
        NORVA_MERMAID_MIRRORS: JSON.stringify([`${server.origin}/mirror/mermaid/`, `${server.origin}/cdn/mermaid@`]),
      },
    });
    return { app, server, dataDir, other };
  }

  it('asks first; "暂不" keeps the code and the question returns after a tab switch; "下载并显示" draws', async () => {
    const { app, server, dataDir, other } = await startWithSources({ '/lib/mermaid.min.js': pinned });
    try {
      const text = await eventually(() => promptText(app));
      assert.match(text, /检测到 Mermaid 图表/);
      assert.match(text, /需要下载渲染引擎（约 2MB）才能显示图表，下载后离线可用。是否下载？/);
      await (await app.browser.$('.mermaid-prompt .mp-decline')).click();
      assert.equal(await promptText(app), null);
      assert.deepEqual(
        (await blocks(app)).map((b) => b.state),
        ['code', 'code', 'code'],
      );

      await run(app, (p) => window.__norvaTest.shell.workspace.openDocument(p), other);
      await eventually(() => run(app, () => document.querySelector('article.markdown-body:not(.hidden) h1')?.textContent === 'No diagrams here'));
      assert.equal(await promptText(app), null);
      await run(app, () => {
        const ws = window.__norvaTest.shell.workspace;
        ws.switchToTab(ws.tabs[0].id);
      });
      await eventually(() => promptText(app));
      assert.deepEqual(scriptRequests(server), []);

      await (await app.browser.$('.mermaid-prompt .mp-accept')).click();
      const states = await eventually(async () => {
        const found = await blocks(app);
        return found.every((b) => b.state !== 'code') && found;
      });
      assert.deepEqual(
        states.map((b) => b.state),
        ['rendered', 'error', 'rendered'],
      );
      assert.deepEqual(scriptRequests(server), ['/lib/mermaid.min.js']);
      assert.deepEqual(readdirSync(path.join(dataDir, 'mermaid')), ['mermaid.min.js']);
    } finally {
      await app.stop();
      await server.close();
    }
  });

  it('refuses a tampered copy from every source: the blocks say why and the cache stays empty; the question returns', async () => {
    const { app, server, dataDir, other } = await startWithSources({
      '/lib/mermaid.min.js': tampered,
      '/mirror/mermaid/11.17.2/files/dist/mermaid.min.js': tampered,
      '/cdn/mermaid@11.17.2/dist/mermaid.min.js': tampered,
    });
    try {
      await eventually(() => promptText(app));
      await (await app.browser.$('.mermaid-prompt .mp-accept')).click();
      const states = await eventually(async () => {
        const found = await blocks(app);
        return found.every((b) => b.state === 'error') && found;
      });
      for (const block of states) assert.match(block.title, /^图表加载失败: Mermaid 文件校验失败: SHA-256 [0-9a-f]{64} /);
      assert.deepEqual(scriptRequests(server), [
        '/lib/mermaid.min.js',
        '/mirror/mermaid/11.17.2/files/dist/mermaid.min.js',
        '/cdn/mermaid@11.17.2/dist/mermaid.min.js',
      ]);
      assert.deepEqual(readdirSync(path.join(dataDir, 'mermaid')), []);
      assert.equal(await run(app, () => typeof window.mermaid), 'undefined');

      // Shown again after another tab, the document offers the download again.
      await run(app, (p) => window.__norvaTest.shell.workspace.openDocument(p), other);
      await eventually(() => run(app, () => document.querySelector('article.markdown-body:not(.hidden) h1')?.textContent === 'No diagrams here'));
      await run(app, () => {
        const ws = window.__norvaTest.shell.workspace;
        ws.switchToTab(ws.tabs[0].id);
      });
      await eventually(() => promptText(app));
      assert.deepEqual(
        (await blocks(app)).map((b) => [b.state, b.title]),
        [['code', ''], ['code', ''], ['code', '']],
      );
    } finally {
      await app.stop();
      await server.close();
    }
  });
});
