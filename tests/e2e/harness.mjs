// Starts the real executable under WebKitWebDriver and drives its pages with webdriverio.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Key, remote } from 'webdriverio';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const binary = path.join(repoRoot, 'out', 'norva');

export function tempDir(prefix = 'norva-e2e-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

/**
 * Starts the app. Options: args (command line after the flags), dataDir (application-data
 * folder; a new one by default), runtimeDir (single-instance folder), env, cwd, binary (a
 * program to start instead of out/norva, e.g. a wrapper that records the exit code).
 */
export async function startApp(options = {}) {
  const dataDir = options.dataDir ?? tempDir('norva-data-');
  const runtimeDir = options.runtimeDir ?? tempDir('norva-run-');
  const port = await freePort();
  const env = {
    ...process.env,
    NORVA_DATA_DIR: dataDir,
    NORVA_CACHE_DIR: path.join(dataDir, '.cache'),
    XDG_RUNTIME_DIR: runtimeDir,
    NORVA_SCRIPTED_DIALOGS: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    ...(options.env ?? {}),
  };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env,
    cwd: options.cwd ?? repoRoot,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (chunk) => (driverLog += chunk));
  await waitForPort(port);
  let browser;
  try {
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'error',
      connectionRetryCount: 0,
      capabilities: {
        'webkitgtk:browserOptions': { binary: options.binary ?? binary, args: ['--automation', ...(options.args ?? [])] },
      },
    });
  } catch (error) {
    driver.kill();
    throw new Error(`session failed: ${error.message}\n${driverLog}`);
  }
  await browser.waitUntil(() => browser.execute(() => typeof window.__norvaTest === 'object'), {
    timeout: 20000,
    timeoutMsg: 'the page did not expose its test bridge',
  });
  const app = {
    browser,
    dataDir,
    runtimeDir,
    /** Calls a command from the current page; resolves {ok, value} or {ok:false, message}. */
    async call(cmd, args = {}) {
      return browser.executeAsync(
        (c, a, done) =>
          window.__norvaTest.invoke(c, a).then(
            (value) => done({ ok: true, value: value === undefined ? null : value }),
            (error) => done({ ok: false, message: String(error) }),
          ),
        cmd,
        args,
      );
    },
    /** Calls a command and returns its value, throwing its message on failure. */
    async invoke(cmd, args = {}) {
      const result = await app.call(cmd, args);
      if (!result.ok) throw new Error(result.message);
      return result.value;
    },
    /** Starts recording an event in the current page; read it back with events(). */
    async record(event) {
      await browser.executeAsync((name, done) => {
        window.__recorded ??= {};
        window.__recorded[name] ??= [];
        window.__norvaTest.listen(name, (e) => window.__recorded[name].push(e.payload)).then(() => done());
      }, event);
    },
    async events(event) {
      return browser.execute((name) => (window.__recorded?.[name] ?? []).slice(), event);
    },
    async stop() {
      try {
        await browser.deleteSession();
      } catch {
        // the app may already be gone
      }
      driver.kill();
      await new Promise((r) => setTimeout(r, 100));
      if (!options.keepDirs && !options.dataDir) rmSync(dataDir, { recursive: true, force: true });
      if (!options.runtimeDir) rmSync(runtimeDir, { recursive: true, force: true });
    },
  };
  return app;
}

/** Waits until the app's page no longer answers: the process has ended. */
export async function appEnded(app, { timeout = 10000 } = {}) {
  await eventually(
    async () => {
      try {
        await app.browser.execute(() => 1);
        return false;
      } catch {
        return true;
      }
    },
    { timeout },
  );
}

/** Polls `check` until it returns a truthy value. */
export async function eventually(check, { timeout = 10000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`condition not met in ${timeout} ms (last: ${last})`);
}

/**
 * A loopback HTTP server for download tests (no network is used). `routes` maps a path to the
 * bytes served there; other paths get 404. `requests` lists the paths asked for, in order.
 */
export async function startFileServer(routes = {}) {
  const { createServer } = await import('node:http');
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    const body = routes[url.pathname];
    if (body === undefined) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/javascript', 'Content-Length': body.length });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    routes,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** The diagram script pinned by the configuration, from the tests' own devDependency. */
export const pinnedMermaidScript = path.join(here, 'node_modules', 'mermaid', 'dist', 'mermaid.min.js');

/**
 * Copies the pinned diagram script into an application-data folder's cache, after checking
 * that its SHA-256 is one the configuration accepts.
 */
export async function seedMermaidCache(dataDir) {
  const { createHash } = await import('node:crypto');
  const { copyFileSync, mkdirSync, readFileSync } = await import('node:fs');
  const config = JSON.parse(readFileSync(path.join(repoRoot, 'config', 'app.json'), 'utf8'));
  const digest = createHash('sha256').update(readFileSync(pinnedMermaidScript)).digest('hex');
  if (!config.sites.mermaidSha256.includes(digest)) throw new Error(`the test's mermaid copy has digest ${digest}, not a configured one`);
  mkdirSync(path.join(dataDir, 'mermaid'), { recursive: true });
  copyFileSync(pinnedMermaidScript, path.join(dataDir, 'mermaid', 'mermaid.min.js'));
  return digest;
}

/**
 * Types text with WebDriver key actions ("\n" presses Enter). WebKitWebDriver drops a key
 * pressed a second time within one action sequence (a repeated letter, a second space), so the
 * text goes in pieces in which no character repeats.
 */
export async function typeText(browser, text) {
  let piece = [];
  const send = async () => {
    if (piece.length > 0) await browser.keys(piece.map((c) => (c === '\n' ? Key.Enter : c)));
    piece = [];
  };
  for (const c of text) {
    if (piece.includes(c)) await send();
    piece.push(c);
  }
  await send();
}

/** Presses a key with modifiers held. */
export async function chord(browser, modifiers, key) {
  const actions = browser.action('key');
  for (const m of modifiers) actions.down(m);
  actions.down(key).up(key);
  for (const m of [...modifiers].reverse()) actions.up(m);
  await actions.perform();
}

/** Replaces the active Markdown tab's text by typing it into the split editor (entered when needed). */
export async function typeIntoSplitEditor(browser, text) {
  await browser.execute(() => {
    const t = window.__norvaTest;
    if (t.shell.workspace.active.mode !== 'edit') void t.editors.enterSplitEdit();
  });
  await eventually(() => browser.execute(() => window.__norvaTest.editors.activeMarkdownEditor() !== null));
  await browser.execute(() => window.__norvaTest.editors.activeMarkdownEditor().focus());
  await chord(browser, [Key.Ctrl], 'a');
  await typeText(browser, text);
  await eventually(async () => {
    const source = await browser.execute(() => window.__norvaTest.shell.workspace.active.source);
    if (source !== text) throw new Error(`source ${JSON.stringify(source)}`);
    return true;
  });
}
