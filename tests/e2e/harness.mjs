// Starts the real executable under WebKitWebDriver and drives its pages with webdriverio.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Key, remote } from 'webdriverio';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
// NORVA_E2E_BINARY runs the suite against another build (e.g. one with a fault put in on purpose).
export const binary = process.env.NORVA_E2E_BINARY ? path.resolve(process.env.NORVA_E2E_BINARY) : path.join(repoRoot, 'out', 'norva');

// Every temporary folder a test file makes is removed when its process ends, also when a
// test failed half-way.
const madeDirs = new Set();
process.on('exit', () => {
  for (const dir of madeDirs) rmSync(dir, RM_OPTIONS);
});

// The engine's processes may still be writing below a data folder for a moment.
const RM_OPTIONS = { recursive: true, force: true, maxRetries: 10, retryDelay: 100 };

/** Removes `dir` (and everything in it) when the test process ends. */
export function removeAtExit(dir) {
  madeDirs.add(dir);
  return dir;
}

/** A new temporary folder, removed when the test process ends. */
export function tempDir(prefix = 'norva-e2e-') {
  return removeAtExit(mkdtempSync(path.join(tmpdir(), prefix)));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts an X server of this process's own and returns its display name. The test files run
 * side by side, each in its own process: with a display each, the keys, clicks, clipboard and
 * windows of one file's app never reach another's. Xvfb picks a free display number and
 * writes it to fd 3 once it accepts clients. It runs below a shell that ends it when this
 * process ends, also when this process is killed: the shell's stdin then closes. It never
 * resets: by default an X server starts over once its last client has gone, and an app started
 * right after the previous one stopped could find it in the middle of that and not connect.
 */
async function startDisplay() {
  const server = spawn(
    'sh',
    ['-c', 'Xvfb "$@" & x=$!; exec 3>&-; trap \'kill $x 2>/dev/null\' EXIT; cat >/dev/null', 'sh', '-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['pipe', 'ignore', 'pipe', 'pipe'] },
  );
  let log = '';
  server.stderr.on('data', (chunk) => (log += chunk));
  const number = await new Promise((resolve, reject) => {
    let out = '';
    server.stdio[3].on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.trim());
    });
    server.stdio[3].on('end', () => reject(new Error(`Xvfb did not start: ${log}`)));
  });
  server.stdio[3].destroy();
  // Once it runs, neither the shell nor its pipes keep the test process alive.
  server.unref();
  server.stdin.unref();
  server.stderr.unref();
  return `:${number}`;
}

// Everything this process starts (the driver, the app, xdotool, a window manager) inherits it.
process.env.DISPLAY = await startDisplay();
delete process.env.XAUTHORITY;

// The per-user folders of this file's own, inherited the same way: what the app, a second
// launch or the desktop's tools read or write there (the desktop entry, the default program
// for a file type, the engine's caches, recent files) is never the user's, nor another file's.
for (const [name, folder] of [
  ['XDG_CONFIG_HOME', 'config'],
  ['XDG_DATA_HOME', 'data'],
  ['XDG_CACHE_HOME', 'cache'],
  ['XDG_STATE_HOME', 'state'],
]) {
  process.env[name] = tempDir(`norva-xdg-${folder}-`);
}

function parentOf(pid) {
  try {
    // "pid (name) state ppid ...": the name may hold spaces, so read after its last ")".
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

function alive(pid) {
  try {
    // A zombie has ended; only its parent has yet to collect it.
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/** The id of the app process that runs on `dataDir`, or null when there is none. */
export function appPid(dataDir) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`NORVA_DATA_DIR=${dataDir}`)) return Number(entry);
    } catch {
      // gone, or not ours
    }
  }
  return null;
}

/** Every process started for the app on `dataDir`: the app and the engine's processes (they inherit its environment). */
export function processesOf(dataDir) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`NORVA_DATA_DIR=${dataDir}`)) found.push(Number(entry));
    } catch {
      // gone, or not ours
    }
  }
  return found;
}

/** `pid` and every process below it (the engine's web and network processes). */
export function processTree(pid) {
  const tree = [pid];
  const entries = readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number);
  for (let i = 0; i < tree.length; i++) {
    for (const child of entries) if (parentOf(child) === tree[i] && !tree.includes(child)) tree.push(child);
  }
  return tree;
}

/** Waits until none of `pids` runs any more; false when `timeout` passed first. */
export async function processesEnded(pids, timeout = 20000) {
  const end = Date.now() + timeout;
  while (pids.some(alive)) {
    if (Date.now() > end) return false;
    await sleep(25);
  }
  return true;
}

function filesBelow(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesBelow(full));
    else if (entry.isFile()) out.push(full);
  }
  return out;
}

/**
 * Whether the engine's stored web data below `dataDir` holds `text` on disk (local storage
 * keeps its values as UTF-16 in an SQLite file and its write-ahead log). Once it does, the
 * value survives the app being killed. `text` must lie within one database page: a whole
 * value of up to a few hundred characters, or a marker near the start of a longer one (the
 * rest of a long value is spread over further pages).
 */
export function storedOnDisk(dataDir, text) {
  if (!existsSync(dataDir)) return false;
  const needles = [Buffer.from(text, 'utf16le'), Buffer.from(text, 'utf8')];
  for (const file of filesBelow(dataDir)) {
    if (!/localstorage|\.sqlite3|-wal$/i.test(file)) continue;
    try {
      if (statSync(file).size === 0) continue;
      const bytes = readFileSync(file);
      if (needles.some((needle) => bytes.includes(needle))) return true;
    } catch {
      // rotated away while reading
    }
  }
  return false;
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

/** The socket inodes listening on TCP port `port` (any local address). */
function listenersOn(port) {
  const hex = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      // "sl local_address rem_address st ... inode": state 0A is LISTEN.
      const fields = line.trim().split(/\s+/);
      if (fields.length > 9 && fields[1].endsWith(hex) && fields[3] === '0A') inodes.add(fields[9]);
    }
  }
  return inodes;
}

/** Whether one of `pids` holds one of the socket `inodes`. */
function holdsSocket(pids, inodes) {
  for (const pid of pids) {
    let fds = [];
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
        if (target.startsWith('socket:[') && inodes.has(target.slice('socket:['.length, -1))) return true;
      } catch {
        // closed meanwhile
      }
    }
  }
  return false;
}

/** The loopback port named by variable `name` in the environment of process `pid`, or null. */
function portInEnvironment(pid, name) {
  try {
    const entry = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((e) => e.startsWith(`${name}=`));
    const port = Number(entry?.slice(entry.lastIndexOf(':') + 1));
    return Number.isInteger(port) && port > 0 ? port : null;
  } catch {
    return null;
  }
}

// The driver starts this in place of the program: it notes its process id, which the program
// keeps as it takes the script's place, so that the harness sees a launch that ends before it
// answers the driver (the driver itself would wait for it for ever). What the program prints
// on standard error goes to a file: once the program has ended, the file holds all of it,
// where a pipe read by this process may not have been read yet.
const launcher = path.join(tempDir('norva-launch-'), 'launch.sh');
writeFileSync(launcher, '#!/bin/sh\necho $$ > "$NORVA_E2E_PID_FILE"\nexec "$NORVA_E2E_PROGRAM" "$@" 2>>"$NORVA_E2E_APP_LOG"\n', {
  mode: 0o755,
});

/** What the app started with `env` has printed on standard error so far. */
function appOutput(env) {
  try {
    return readFileSync(path.join(env.TMPDIR, 'app.log'), 'utf8');
  } catch {
    return '';
  }
}

/** How long one page script of a test may run before the driver gives up on it. */
const SCRIPT_LIMIT_MS = 300000;

/**
 * How long a test waits for what it expects (a condition, an element, a file, a process that
 * runs to its end). On a loaded machine a step is slow, not lost: a wait ends when what it
 * waits for came, when the app's session is gone (nothing can come any more), or at this
 * limit, which only a hung app reaches.
 */
export const WAIT_LIMIT_MS = SCRIPT_LIMIT_MS;

/** A session start given up for a cause outside the app (a port another process took first); it is tried again. */
class PortTaken extends Error {}

/**
 * Starts WebKitWebDriver on a free port and opens a session with the app. Two races are
 * watched: another process may take the port between our look and the driver's listen (the
 * driver then ends, and a session asked of the other's driver would start our app with its
 * environment), and the driver picks the port of the engine's inspector the same way, which
 * another starting app may take too (then our app can never answer). Either throws PortTaken.
 * A launch that ends before it answers throws with what the driver and the app printed.
 */
async function openSession(env, options) {
  const port = await freePort();
  const pidFile = path.join(env.TMPDIR, 'launch.pid');
  rmSync(pidFile, { force: true });
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...env, NORVA_E2E_PROGRAM: options.binary ?? binary, NORVA_E2E_PID_FILE: pidFile, NORVA_E2E_APP_LOG: path.join(env.TMPDIR, 'app.log') },
    cwd: options.cwd ?? repoRoot,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (chunk) => (driverLog += chunk));
  const driverExited = new Promise((resolve) => driver.once('exit', resolve));
  const ended = () => driver.exitCode !== null || driver.signalCode !== null;
  const stopDriver = async () => {
    if (!ended()) driver.kill();
    await driverExited;
  };

  // The driver listens once it holds a listening socket on the port itself.
  while (!holdsSocket([driver.pid], listenersOn(port))) {
    if (ended()) {
      await driverExited;
      if (/Unable to listen/.test(driverLog)) throw new PortTaken(`port ${port} was taken`);
      throw new Error(`WebKitWebDriver ended (${driver.exitCode ?? driver.signalCode}): ${driverLog}`);
    }
    await sleep(25);
  }

  let answered = false;
  let failure = null;
  let inspectorOurs = false;
  const watch = (async () => {
    while (!answered) {
      const pid = existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8').trim()) || null : null;
      if (ended()) failure = new Error(`WebKitWebDriver ended (${driver.exitCode ?? driver.signalCode}) before the session started: ${driverLog}`);
      else if (pid && !alive(pid)) failure = new Error(`the app ended before it answered the driver: ${appOutput(env)}${driverLog}`);
      else if (pid && !inspectorOurs) {
        // Once another process listens on our app's inspector port, our app can never listen there.
        const inspector = portInEnvironment(pid, 'WEBKIT_INSPECTOR_SERVER');
        const listening = inspector ? listenersOn(inspector) : new Set();
        if (listening.size > 0) inspectorOurs = holdsSocket([pid], listening) || holdsSocket(processTree(pid), listening);
        if (listening.size > 0 && !inspectorOurs) {
          failure = new PortTaken(`the inspector port ${inspector} was taken`);
          for (const p of processTree(pid)) {
            try {
              process.kill(p, 'SIGKILL');
            } catch {
              // ended meanwhile
            }
          }
        }
      }
      // Ending the driver ends the session request it holds.
      if (failure) return stopDriver();
      await sleep(50);
    }
  })();
  try {
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'error',
      connectionRetryCount: 0,
      // A request waits as long as a page script may run: a page busy with a large document on
      // a loaded machine answers late, not never.
      connectionRetryTimeout: SCRIPT_LIMIT_MS + 30000,
      // An element a test acts on may come with a chunk the page loads on demand: on a loaded
      // machine that takes longer than the driver's default wait of a few seconds.
      waitforTimeout: WAIT_LIMIT_MS,
      capabilities: {
        'webkitgtk:browserOptions': { binary: launcher, args: ['--automation', ...(options.args ?? [])] },
      },
    });
    answered = true;
    await watch;
    const pid = Number(readFileSync(pidFile, 'utf8').trim());
    return { driver, driverExited, browser, pid };
  } catch (error) {
    answered = true;
    await watch;
    await stopDriver();
    if (failure) throw failure;
    throw new Error(`session failed: ${error.message}\n${appOutput(env)}${driverLog}`);
  }
}

/**
 * Starts the app. Options: args (command line after the flags), dataDir (application-data
 * folder; a new one by default), runtimeDir (single-instance folder), env, cwd, binary (a
 * program to start instead of out/norva, e.g. a wrapper that records the exit code),
 * lazyRenderer (the page loads its formula and code libraries when it needs them, as it does
 * for a user; by default they are loaded before the test starts).
 */
export async function startApp(options = {}) {
  const dataDir = removeAtExit(options.dataDir ?? tempDir('norva-data-'));
  const runtimeDir = removeAtExit(options.runtimeDir ?? tempDir('norva-run-'));
  const env = {
    ...process.env,
    NORVA_DATA_DIR: dataDir,
    NORVA_CACHE_DIR: path.join(dataDir, '.cache'),
    XDG_RUNTIME_DIR: runtimeDir,
    // What the app and the engine leave in the temporary directory (an update package, the
    // staging folder of a print preview still open when the app stops) goes with the test.
    TMPDIR: tempDir('norva-tmp-'),
    // The user's data and configuration folders, where a first start writes the desktop
    // entry and the default for Markdown files: never the real ones.
    XDG_DATA_HOME: tempDir('norva-xdg-data-'),
    XDG_CONFIG_HOME: tempDir('norva-xdg-config-'),
    NORVA_SCRIPTED_DIALOGS: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    // The app gives up on a print preview that has not loaded within a minute; on a loaded
    // machine a test's preview is slow, not lost. A test of that limit sets its own.
    NORVA_PRINT_TIMEOUT_MS: '600000',
    ...(options.env ?? {}),
  };
  // A port that another process took first is no fault of the app: the start is tried again.
  let session;
  for (let tries = 1; !session; tries++) {
    try {
      session = await openSession(env, options);
    } catch (error) {
      if (!(error instanceof PortTaken) || tries === 5) throw error;
    }
  }
  const { browser, driver, driverExited, pid: launchedPid } = session;
  // A script sent while the page is still being replaced may fail; a page lost, or an app that
  // ended, fails the start at once.
  const pageHas = async (check, missing) => {
    try {
      await eventually(() => browser.execute(check).then((value) => value === true), {
        timeout: SCRIPT_LIMIT_MS,
        stopIf: () => (alive(launchedPid) ? null : `the app ended: ${appOutput(env)}`),
      });
    } catch (error) {
      throw new Error(`${missing}: ${error.message}`);
    }
  };
  // Waits until a new page (`fresh` tells it from the one before) exposes its test bridge and,
  // unless `lazyRenderer`, has its renderer's libraries loaded.
  const pageReady = async (fresh) => {
    await pageHas(fresh, 'the page did not load again');
    await pageHas(() => typeof window.__norvaTest === 'object', 'the page did not expose its test bridge');
    // The page loads its renderer's libraries and the features its first screen does not show
    // after its start sequence; tests render and export through the test bridge at once, so they
    // are loaded here (`lazyRenderer` leaves them to the page).
    if (!options.lazyRenderer) {
      await pageHas(() => typeof window.__norvaTest.renderLibraries === 'function', 'the page did not mount');
      const failed = await browser.executeAsync((done) => window.__norvaTest.renderLibraries().then(() => done(null), (e) => done(String(e))));
      if (failed) throw new Error(`the renderer's libraries did not load: ${failed}`);
      // The features and parts the page loads after its start, which tests reach at once.
      await browser.executeAsync((done) => window.__norvaTest.laterParts().then(() => done()));
    }
  };
  const app = {
    browser,
    dataDir,
    runtimeDir,
    /** The environment the app runs with. */
    env,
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
    /**
     * Loads the main window's page again, as a new start of the page in the same process (the
     * app refuses every other reload of its page), and waits until it is up as at the start.
     */
    async reload() {
      await browser.execute(() => (window.__pageBeforeReload = true));
      await app.invoke('plugin:test|reload_page', { label: 'main' });
      await pageReady(() => window.__pageBeforeReload === undefined);
    },
    /** The app process's id (null once it has ended). */
    pid() {
      return appPid(dataDir);
    },
    /** Waits until the app's stored web data holds `text` on disk (see storedOnDisk). */
    async stored(text, { timeout = WAIT_LIMIT_MS } = {}) {
      return eventually(() => storedOnDisk(dataDir, text), { timeout, interval: 25 });
    },
    /**
     * Waits until the current value of local-storage item `key` (read from the page) is on
     * disk. Short values only (see storedOnDisk); for a long one wait for a marker with stored().
     */
    async storedItem(key, options) {
      const value = await browser.execute((k) => localStorage.getItem(k), key);
      if (value === null) throw new Error(`local storage holds no ${key}`);
      if (value.length > 400) throw new Error(`${key} holds ${value.length} characters: wait for a marker with stored()`);
      return app.stored(value, options);
    },
    /**
     * Ends the session, then waits for the app and the engine's processes to end, so that
     * the next app started on the same data folder finds it free.
     */
    async stop() {
      const pid = appPid(dataDir);
      const tree = [...new Set([...(pid ? processTree(pid) : []), ...processesOf(dataDir)])].filter(
        (p) => p !== process.pid && p !== driver.pid,
      );
      try {
        await browser.deleteSession();
      } catch {
        // the app may already be gone
      }
      if (!(await processesEnded(tree))) {
        for (const p of tree) {
          try {
            process.kill(p, 'SIGKILL');
          } catch {
            // ended meanwhile
          }
        }
        await processesEnded(tree);
      }
      if (driver.exitCode === null && driver.signalCode === null) {
        driver.kill();
        await driverExited;
      }
      // The engine's processes that outlived an app which had quit by itself.
      await processesEnded(processesOf(dataDir).filter((p) => p !== process.pid && p !== driver.pid));
      if (!options.keepDirs && !options.dataDir) rmSync(dataDir, RM_OPTIONS);
      if (!options.runtimeDir) rmSync(runtimeDir, RM_OPTIONS);
    },
  };
  try {
    // A page script may run as long as the work it waits for: the driver's own 30-second limit
    // would fail a long export on a busy machine, not a broken one.
    await browser.setTimeout({ script: SCRIPT_LIMIT_MS });
    // The page loads its code and mounts in its own time, which on a loaded machine runs to tens
    // of seconds: it is waited for as long as the app runs, up to the limit of a page script.
    // An app that ends meanwhile fails the start at once, with what it printed.
    await pageReady(() => true);
  } catch (error) {
    await app.stop();
    throw error;
  }
  return app;
}

/** Waits until the app's page no longer answers: the process has ended. */
export async function appEnded(app, { timeout = WAIT_LIMIT_MS } = {}) {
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

/**
 * Starts noting, in order, every text that an element matching `selector` shows from now on.
 * A notice that hides itself after a moment (a toast, a gesture's hint) can come and go
 * between two looks of a test on a loaded machine; the page's own record of its changes does
 * not miss it. Read the texts with shownTexts().
 */
export async function watchTexts(app, selector) {
  await app.browser.execute((sel) => {
    window.__shown ??= {};
    window.__shown[sel]?.observer.disconnect();
    const texts = [];
    const look = () => {
      for (const el of document.querySelectorAll(sel)) {
        const text = el.textContent.trim();
        if (text && texts.at(-1) !== text) texts.push(text);
      }
    };
    const observer = new MutationObserver(look);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    window.__shown[sel] = { texts, observer };
  }, selector);
}

/** The texts noted since watchTexts(app, selector). */
export function shownTexts(app, selector) {
  return app.browser.execute((sel) => window.__shown?.[sel]?.texts ?? [], selector);
}

/**
 * What turns a point of the page into the screen point xdotool moves to: the window's place
 * plus the view's offset in it, measured with one real pointer move. From then on the page
 * keeps the last point the pointer moved to in `window.__lastMove`.
 */
export async function pageToScreen(app) {
  await app.browser.execute(() => {
    window.__lastMove = null;
    window.addEventListener('mousemove', (e) => (window.__lastMove = [e.clientX, e.clientY]), true);
  });
  const { sx, sy } = await app.browser.execute(() => ({ sx: window.screenX, sy: window.screenY }));
  execFileSync('xdotool', ['mousemove', String(sx + 300), String(sy + 300)]);
  const [cx, cy] = await eventually(() => app.browser.execute(() => window.__lastMove));
  return (x, y) => [Math.round(sx + 300 - cx + x), Math.round(sy + 300 - cy + y)];
}

/** Waits until the page has drawn `n` more frames (what a scroll or a load changed is then painted). */
export async function framesDrawn(app, n = 2) {
  await app.browser.executeAsync((count, done) => {
    const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
    step(count);
  }, n);
}

/**
 * A screenshot of the window as PNG bytes. The driver's screenshot waits for the page's next
 * frame, which an idle page never paints: a pixel in the top left corner changes on every
 * frame while it is taken.
 */
export async function screenshot(app) {
  await app.browser.execute(() => {
    const dot = document.body.appendChild(document.createElement('div'));
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;z-index:2147483647;pointer-events:none';
    const step = (n) => {
      if (!dot.isConnected) return;
      dot.style.background = n % 2 ? '#000' : '#fff';
      requestAnimationFrame(() => step(n + 1));
    };
    window.__screenshotDot = dot;
    step(0);
  });
  try {
    return Buffer.from(await app.browser.takeScreenshot(), 'base64');
  } finally {
    await app.browser.execute(() => window.__screenshotDot?.remove());
  }
}

/** Runs `fn(shell, ...args)` on the page's shell (the test bridge) and returns its JSON result. */
export function inShell(app, fn, ...args) {
  return app.browser.execute(new Function('...a', `const shell = window.__norvaTest.shell; return (${fn})(shell, ...a);`), ...args);
}

/**
 * Starts the app for cases that save by hand: once its page has started, the automatic save is
 * off (a file changes only when a case saves) and the further preferences `prefs` are set.
 */
export async function startSavingByHand(prefs = {}) {
  const app = await startApp();
  await eventually(() => inShell(app, (shell) => shell.started));
  await inShell(app, (shell, values) => {
    for (const [key, value] of Object.entries(values)) shell.prefs.setPref(key, value);
  }, { autoSave: false, ...prefs });
  return app;
}

/** Opens a file in a tab of the app's window; resolves once the workspace has opened it. */
export function openInTab(app, file) {
  return app.browser.executeAsync((p, done) => void window.__norvaTest.shell.workspace.openDocument(p).then(done), file);
}

/**
 * A suite's fresh files, each in a folder of its own under `dir` (`case1`, `case2`, …).
 * `folder()`: the path of the next folder (not made). `open(content, name)`: writes `content`
 * to a file in a new folder (`name(n)` names the file of the n-th), opens it in a tab of the
 * app and returns its path. `app` and `dir` are read at each call (a suite sets them in `before`).
 */
export function freshFiles(app, dir) {
  let serial = 0;
  const folder = () => path.join(dir(), `case${++serial}`);
  return {
    folder,
    async open(content, name) {
      const where = folder();
      mkdirSync(where);
      const file = path.join(where, name(serial));
      writeFileSync(file, content);
      await openInTab(app(), file);
      return file;
    },
  };
}

/** Runs a menu command through the page's command handler and waits until it has acted. */
export function menuCommand(app, id) {
  return app.browser.executeAsync((name, done) => {
    window.__norvaTest.shell.menuCommand(name).then(
      () => done(null),
      (error) => done(String(error)),
    );
  }, id);
}

/** Whether `error` says the driver's session is gone (the page crashed or the app ended). */
function sessionLost(error) {
  return /invalid session id|session deleted/i.test(String(error?.message ?? ''));
}

/**
 * Polls `check` until it returns a truthy value. A check that finds the session gone fails at
 * once: nothing it waits for can come any more.
 */
export async function eventually(check, { timeout = WAIT_LIMIT_MS, interval = 50, stopIf = null } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      if (sessionLost(error)) throw error;
      last = error;
    }
    // `stopIf` names a reason the condition can never be met any more (the app has ended).
    const stop = stopIf?.();
    if (stop) throw new Error(stop);
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`condition not met in ${timeout} ms (last: ${last})`);
}

/**
 * The X windows `xdotool search` finds for `args`, once `accept(ids)` holds. The search walks the
 * window tree, and a window that goes while it walks (a preview closing) ends it with BadWindow:
 * that, like a list not yet accepted, is asked again.
 */
export function windowsFound(args, accept = (ids) => ids.length > 0) {
  return eventually(() => {
    let text;
    try {
      text = execFileSync('xdotool', ['search', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
      // No match exits 1 with nothing on stderr; a vanished window prints an X error.
      if (error.status === 1 && !String(error.stderr ?? '').trim()) text = '';
      else throw error;
    }
    const ids = text.trim().split('\n').filter(Boolean);
    return accept(ids) ? ids : null;
  });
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

/**
 * Waits until the page has handled every key sent to it before: a marker key (Pause, which
 * nothing in the app takes) is pressed, and its release is seen by a listener that runs before
 * the page's own. Keys reach the page in the order sent, so every earlier key's handlers have
 * run by then. This is how a test shows that a key did nothing.
 */
export async function keysHandled(browser) {
  const seen = await browser.execute(() => {
    if (window.__pauseReleases === undefined) {
      window.__pauseReleases = 0;
      window.addEventListener('keyup', (e) => e.key === 'Pause' && window.__pauseReleases++, true);
    }
    return window.__pauseReleases;
  });
  await browser.keys([Key.Pause]);
  await eventually(() => browser.execute((n) => window.__pauseReleases > n, seen));
}

/**
 * How many saves of the active tab (Ctrl+S, the menu's "保存") have ended so far, whatever each
 * decided. The first call wraps the workspace's save once; every save the page runs calls it
 * by name, so a test reads the count, acts, and waits until it grows.
 */
export function savesEnded(browser) {
  return browser.execute(() => {
    const ws = window.__norvaTest.shell.workspace;
    if (window.__savesEnded === undefined) {
      window.__savesEnded = 0;
      const saveTab = ws.saveActiveTab;
      ws.saveActiveTab = function (...args) {
        return saveTab.apply(this, args).finally(() => window.__savesEnded++);
      };
    }
    return window.__savesEnded;
  });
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
