// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A fake native side: files on a map, commands recorded, events delivered to this page.
const fake = vi.hoisted(() => ({
  files: new Map<string, string>(),
  calls: [] as [string, Record<string, unknown>][],
  listeners: new Map<string, ((e: { event: string; payload: unknown }) => void)[]>(),
  dialogAnswers: [] as unknown[],
  initialFile: null as string | null,
  /** What the bridge names as the initial files (undefined: it does not say). */
  bridgeInitialFiles: undefined as string[] | undefined,
  /** A command whose reply waits until `release` settles (only for `path`, when given). */
  held: null as { cmd: string; path?: string; release: Promise<void> } | null,
  /** Files read in pieces: a longer file's first `start` characters are offered, the rest waits for `release`. */
  pieces: null as { start: number; release: Promise<void> } | null,
}));

vi.mock('$lib/native', () => {
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    fake.calls.push([cmd, args]);
    const path = String(args.path);
    if (fake.held?.cmd === cmd && (fake.held.path === undefined || fake.held.path === path)) await fake.held.release;
    switch (cmd) {
      case 'read_markdown_file':
        if (!fake.files.has(path)) throw `读取文件失败: ${path} (No such file or directory)`;
        return fake.files.get(path);
      case 'get_file_mtime':
        return 1;
      case 'get_initial_file':
        return fake.initialFile;
      case 'plugin:app|version':
        return '0.7.21';
      default:
        return null;
    }
  };
  return {
    isNative: () => true,
    invoke,
    markStartup: () => {},
    readMarkdownFile: async (path: string, head?: (start: string) => boolean) => {
      const text = String(await invoke('read_markdown_file', { path }));
      if (head && fake.pieces && text.length > fake.pieces.start) {
        head(text.slice(0, fake.pieces.start));
        await fake.pieces.release;
      }
      return { text };
    },
    currentWindowLabel: () => 'main',
    initialFiles: () => fake.bridgeInitialFiles,
    listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      fake.listeners.set(event, [...(fake.listeners.get(event) ?? []), handler]);
      return () => {};
    },
    emit: async () => {},
    emitTo: async () => {},
    openDialog: async () => fake.dialogAnswers.shift() ?? null,
    saveDialog: async () => null,
    // The close hook answers with its unsubscribe function at once, as the bridge's does.
    currentWindow: new Proxy({}, { get: (_t, op) => (op === 'onCloseRequested' ? () => () => {} : async () => null) }),
  };
});

const { Shell } = await import('./shell.svelte');
const { WindowStartup } = await import('./startup');

// Every shell a test makes is stopped and destroyed after it, so that none of its timers (the
// layout check runs 1.5 s after the start) fires once the test's document is gone.
const made: InstanceType<typeof Shell>[] = [];
const startups: InstanceType<typeof WindowStartup>[] = [];
function shell(label: string, url: string) {
  // The shell's own tab hooks are the window's (no feature joins them here).
  const one: InstanceType<typeof Shell> = new Shell(label, url);
  one.connect({ menuCommand: async () => {}, checkedStateOf: () => undefined, telemetryChanged: () => {}, tabHooks: one.ownHooks });
  made.push(one);
  return one;
}

/** Runs the window's start-up sequence. */
function start(one: InstanceType<typeof Shell>): Promise<void> {
  const startup = new WindowStartup(one);
  startups.push(startup);
  return startup.run();
}

afterEach(() => {
  for (const startup of startups.splice(0)) startup.stop();
  for (const one of made.splice(0)) one.destroy();
});

function deliver(event: string, payload: unknown = null) {
  for (const handler of fake.listeners.get(event) ?? []) handler({ event, payload });
}

const settle = () => new Promise((r) => setTimeout(r, 10));

beforeEach(() => {
  fake.files = new Map([
    ['/d/a.md', '# A'],
    ['/d/b.md', '# B'],
  ]);
  fake.calls = [];
  fake.listeners = new Map();
  fake.dialogAnswers = [];
  fake.initialFile = null;
  fake.bridgeInitialFiles = undefined;
  fake.held = null;
  fake.pieces = null;
  localStorage.clear();
});

describe('native events by window role', () => {
  it('window main opens dropped files, recent entries and the open dialog; further windows ignore them', async () => {
    const main = shell('main', 'app://localhost/index.html');
    await start(main);
    deliver('open-file-in-tab', '/d/a.md');
    deliver('tray-open-recent', '/d/b.md');
    deliver('open-file-in-tab', { path: '/d/b.md' });
    await settle();
    expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(['/d/a.md', '/d/b.md']);
    fake.dialogAnswers.push(null);
    deliver('tray-open-file');
    await settle();
    expect(fake.dialogAnswers).toEqual([]);

    fake.listeners = new Map();
    const further = shell('main-1700000000000', 'app://localhost/?openFile=%2Fd%2Fb.md');
    await start(further);
    expect([further.role, further.secondary]).toEqual(['secondary', true]);
    expect(further.workspace.tabs.map((t) => t.filePath)).toEqual(['/d/b.md']);
    fake.dialogAnswers.push(null);
    deliver('open-file-in-tab', '/d/a.md');
    deliver('tray-open-recent', '/d/a.md');
    deliver('tray-open-file');
    await settle();
    expect(further.workspace.tabs.map((t) => t.filePath)).toEqual(['/d/b.md']);
    expect(fake.dialogAnswers).toEqual([null]);
  });

  it('opens the files a second launch forwards one after the other, the last one named in front', async () => {
    const main = shell('main', 'app://localhost/');
    await start(main);
    let release = () => {};
    fake.held = { cmd: 'read_markdown_file', path: '/d/a.md', release: new Promise<void>((resolve) => (release = resolve)) };
    deliver('open-file-in-tab', '/d/a.md');
    deliver('open-file-in-tab', '/d/b.md');
    await settle();
    // The second waits for the first, whose read is slow.
    expect(fake.calls.filter(([cmd]) => cmd === 'read_markdown_file').map(([, args]) => args.path)).toEqual(['/d/a.md']);
    release();
    await settle();
    expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(['/d/a.md', '/d/b.md']);
    expect(main.workspace.active?.filePath).toBe('/d/b.md');
  });

  it('shows the tray notice once per installation', async () => {
    const main = shell('main', 'app://localhost/');
    await start(main);
    deliver('window-hidden');
    deliver('window-hidden');
    await settle();
    const notices = fake.calls.filter(([cmd]) => cmd === 'show_tray_notification');
    expect(notices).toEqual([['show_tray_notification', { title: 'Norva', body: '已最小化到托盘，双击图标恢复' }]]);
    expect(localStorage.getItem('velloran.trayNotified')).toBe('1');
  });
});

describe('start of window main', () => {
  it('opens the initial file, then the stored session without repeating it, and shows a failing openFile', async () => {
    localStorage.setItem('velloran.prefs', JSON.stringify({ _v: 1, data: { sessionTabs: ['/d/a.md', '/d/b.md', '/d/gone.md'] } }));
    fake.initialFile = '/d/b.md';
    const main = shell('main', 'app://localhost/');
    await start(main);
    expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(['/d/b.md', '/d/a.md']);
    expect(main.errorText).toBe('');
    expect(JSON.parse(localStorage.getItem('velloran.prefs')!).data.sessionTabs).toEqual(['/d/b.md', '/d/a.md']);

    const further = shell('main-2', 'app://localhost/?openFile=%2Fd%2Fgone.md');
    await start(further);
    expect(further.workspace.tabs).toEqual([]);
    expect(further.errorText).toBe('无法打开「gone.md」：读取文件失败: /d/gone.md (No such file or directory)');
  });

  it('reads the file the bridge names before it asks any other start step', async () => {
    fake.bridgeInitialFiles = ['/d/a.md'];
    const main = shell('main', 'app://localhost/');
    await start(main);
    expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(['/d/a.md']);
    const names = fake.calls.map(([cmd]) => cmd);
    const read = names.indexOf('read_markdown_file');
    expect(read).toBeGreaterThanOrEqual(0);
    // Only the file's time, asked for beside its read, goes out before it.
    expect(names.slice(0, read).filter((cmd) => cmd !== 'get_file_mtime')).toEqual([]);
    expect(names.length).toBeGreaterThan(read + 5);
  });

  it('asked for while the page is made, the named files and their times go out at once; the start reads nothing twice and keeps the session as it found it', async () => {
    localStorage.setItem('velloran.prefs', JSON.stringify({ _v: 1, data: { sessionTabs: ['/d/b.md'] } }));
    fake.bridgeInitialFiles = ['/d/a.md'];
    const main = shell('main', 'app://localhost/');
    const startup = new WindowStartup(main);
    startups.push(startup);
    startup.askForInitialFiles();
    startup.askForInitialFiles();
    expect(main.openingNamedFiles).toBe(true);
    expect(fake.calls).toEqual([
      ['get_file_mtime', { path: '/d/a.md' }],
      ['read_markdown_file', { path: '/d/a.md' }],
    ]);
    // The file is open (and the stored session rewritten) before the rest of the start runs.
    await vi.waitFor(() => expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(['/d/a.md']));
    await vi.waitFor(() => expect(main.openingNamedFiles).toBe(false));
    await startup.run();
    expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(['/d/a.md', '/d/b.md']);
    const reads = fake.calls.filter(([cmd]) => cmd === 'read_markdown_file' || cmd === 'get_file_mtime').map(([cmd, args]) => `${cmd} ${args.path}`);
    expect(reads.filter((call) => call.endsWith('/d/a.md'))).toEqual(['get_file_mtime /d/a.md', 'read_markdown_file /d/a.md']);
    expect(fake.calls.some(([cmd]) => cmd === 'get_initial_file')).toBe(false);
    expect(JSON.parse(localStorage.getItem('velloran.prefs')!).data.sessionTabs).toEqual(['/d/a.md', '/d/b.md']);
  });

  it.each([
    [['/d/gone.md'], []],
    [['/d/gone.md', '/d/b.md'], ['/d/b.md']],
  ])('the start page waits while the named files %j open, and comes back when none opened', async (named, tabs) => {
    fake.bridgeInitialFiles = named;
    let release = () => {};
    fake.held = { cmd: 'read_markdown_file', release: new Promise<void>((resolve) => (release = resolve)) };
    const main = shell('main', 'app://localhost/');
    const startup = new WindowStartup(main);
    startups.push(startup);
    startup.askForInitialFiles();
    const started = startup.run();
    await settle();
    expect(main.openingNamedFiles).toBe(true);
    release();
    await started;
    expect(main.openingNamedFiles).toBe(false);
    expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(tabs);
  });

  it.each([
    ['main-2', 'app://localhost/'],
    ['diff-1', 'app://localhost/?diffWindow=1'],
  ])('window %s asks for nothing while it is made', (label, url) => {
    fake.bridgeInitialFiles = ['/d/a.md'];
    const one = shell(label, url);
    const startup = new WindowStartup(one);
    startups.push(startup);
    startup.askForInitialFiles();
    expect(fake.calls).toEqual([]);
  });

  it('asks for the start steps together and opens the initial file beside them; the session waits for all', async () => {
    localStorage.setItem('velloran.prefs', JSON.stringify({ _v: 1, data: { sessionTabs: ['/d/b.md'] } }));
    fake.initialFile = '/d/a.md';
    let release = () => {};
    fake.held = { cmd: 'is_file_associated', release: new Promise<void>((resolve) => (release = resolve)) };
    const main = shell('main', 'app://localhost/');
    const started = start(main);
    await settle();
    // Steps after the held one have asked already: the version, the initial file's name, the native events.
    expect(fake.calls.map(([cmd]) => cmd)).toEqual(expect.arrayContaining(['plugin:app|version', 'get_device_id', 'get_initial_file']));
    expect([...fake.listeners.keys()]).toEqual(expect.arrayContaining(['menu_event', 'open-file-in-tab', 'tray-open-file']));
    // The initial file is open while a start step is still unanswered; the session is not.
    expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(['/d/a.md']);
    expect(main.started).toBe(false);
    expect(fake.calls.some(([cmd]) => cmd === 'page_started')).toBe(false);
    release();
    await started;
    expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(['/d/a.md', '/d/b.md']);
    expect(main.version).toBe('0.7.21');
    // The native side hears that the start is done once, after the initial file was read.
    const names = fake.calls.map(([cmd]) => cmd);
    expect(names.filter((cmd) => cmd === 'page_started')).toHaveLength(1);
    expect(names.indexOf('page_started')).toBeGreaterThan(names.lastIndexOf('read_markdown_file'));
  });

  it.each([
    [['/d/a.md'], ['/d/a.md']],
    [['/d/b.md', '/d/a.md'], ['/d/b.md', '/d/a.md']],
    [[], []],
  ])('files the bridge names (%j) are opened in order without asking for them, while a start step is still unanswered', async (named, tabs) => {
    fake.bridgeInitialFiles = named;
    fake.initialFile = '/d/b.md';
    let release = () => {};
    fake.held = { cmd: 'plugin:window|is_maximized', release: new Promise<void>((resolve) => (release = resolve)) };
    const main = shell('main', 'app://localhost/');
    const started = start(main);
    await settle();
    expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(tabs);
    release();
    await started;
    const names = fake.calls.map(([cmd]) => cmd);
    expect(names).not.toContain('get_initial_file');
    expect(main.workspace.tabs.map((t) => t.filePath)).toEqual(tabs);
  });

  it('a compare window opens nothing and installs no close hook', async () => {
    const compare = shell('diff-1', 'app://localhost/?diffWindow=1');
    await start(compare);
    expect([compare.role, compare.secondary, compare.workspace.tabs.length]).toEqual(['compare', false, 0]);
    expect(fake.calls.some(([cmd]) => cmd === 'get_initial_file')).toBe(false);
  });
});

describe('a large document whose first screen shows before its whole text', () => {
  it('is titled with its name; switching the mode and saving act on no tab until its tab is there', async () => {
    const big = '# Big\n\n' + `${'word '.repeat(60)}\n\n`.repeat(100);
    fake.files.set('/d/big.md', big);
    let release = () => {};
    fake.pieces = { start: 9000, release: new Promise<void>((resolve) => (release = resolve)) };
    const main = shell('main', 'app://localhost/');
    await start(main);
    const ws = main.workspace;
    deliver('open-file-in-tab', '/d/a.md');
    await settle();
    deliver('open-file-in-tab', '/d/big.md');
    await vi.waitFor(() => expect(ws.opening).toHaveLength(1), { timeout: 10_000 });
    expect(ws.opening[0].html).toContain('Big</h1>');
    expect([main.title, ws.active, main.mode.key]).toEqual(['big.md — Norva', null, 'none']);
    // Neither the hidden tab nor the window changes mode, and nothing is written.
    main.enterInlineMode();
    expect(await ws.saveActiveTab()).toBe(false);
    expect([ws.inlineMode, ws.tabs[0].mode]).toEqual([false, 'read']);
    expect(fake.calls.filter(([cmd]) => cmd === 'save_file')).toEqual([]);

    release();
    await vi.waitFor(() => expect(ws.active?.fileName).toBe('big.md'));
    expect([ws.active!.id, ws.active!.source === big, ws.opening, main.title]).toEqual([ws.activeId, true, [], 'big.md — Norva']);
    main.enterInlineMode();
    expect(main.mode.key).toBe('inline');
  });
});

describe('the link to the parts', () => {
  it('is made once: before it a command fails plainly, a second link is refused', async () => {
    const one = new Shell('main', 'http://localhost/');
    made.push(one);
    expect(() => one.menuCommand('file_open')).toThrow('the shell is not connected to its parts yet');
    expect(() => one.hooks).toThrow('the shell is not connected to its parts yet');
    const ran: string[] = [];
    const wiring = { menuCommand: async (id: string) => void ran.push(id), checkedStateOf: () => undefined, telemetryChanged: () => {}, tabHooks: one.ownHooks };
    one.connect(wiring);
    await one.menuCommand('file_open');
    expect(ran).toEqual(['file_open']);
    expect(one.hooks).toBe(one.ownHooks);
    expect(() => one.connect(wiring)).toThrow('the shell is connected already');
  });
});
