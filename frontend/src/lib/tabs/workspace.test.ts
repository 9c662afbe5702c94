import { describe, expect, it, vi } from 'vitest';
import { Workspace } from './workspace.svelte';
import { DocumentTab } from './document-tab.svelte';
import type { WorkspaceDeps } from './hooks';
import { samePath } from '$lib/common/paths';

/** A fake native side: files in a map, save_file writes into it, calls are recorded. */
function setup(files: Record<string, string> = {}, over: Partial<WorkspaceDeps> = {}) {
  const disk = new Map(Object.entries(files));
  const calls: [string, Record<string, unknown>][] = [];
  const errors: string[] = [];
  const sessions: string[][] = [];
  const saveAnswers: (string | null)[] = [];
  const openAnswers: (string | string[] | null)[] = [];
  const failSave = new Set<string>();
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const path = String(args.path);
    switch (cmd) {
      case 'read_markdown_file':
        if (!disk.has(path)) throw `读取文件失败: ${path} (No such file or directory)`;
        return disk.get(path);
      case 'read_text_file':
        if (!disk.has(path)) throw `读取文件失败: ${path} (No such file or directory)`;
        return { text: disk.get(path), encoding: 'UTF-8' };
      case 'save_file':
        if (path === '' || failSave.has(path)) throw '保存失败: No such file or directory (os error 2)';
        disk.set(path, String(args.content));
        return null;
      case 'get_file_mtime':
        if (!disk.has(path)) throw 'no mtime';
        return 1000;
      default:
        throw `Command ${cmd} not found`;
    }
  });
  const deps: WorkspaceDeps = {
    invoke: invoke as WorkspaceDeps['invoke'],
    openDialog: async () => openAnswers.shift() ?? null,
    saveDialog: async () => saveAnswers.shift() ?? null,
    renderForKind: (kind, text) => (kind === 'code' ? '' : `<${kind}>${text}`),
    markdownNameFor: (p) => p.replace(/\.[^./\\]*$/, '') + '.md',
    samePath,
    showError: (t) => errors.push(t),
    flashSaved: () => {},
    isMain: () => true,
    saveSession: (paths) => sessions.push(paths),
    settle: async () => {},
    ...over,
  };
  const ws = new Workspace(deps);
  return { ws, disk, calls, errors, sessions, saveAnswers, openAnswers, failSave, invoke };
}

const names = (ws: Workspace) => ws.tabs.map((t) => t.fileName);


describe('opening', () => {
  it('reads each kind with its command and builds the tab', async () => {
    const { ws, calls } = setup({ '/d/a.md': '# A', '/d/b.txt': 'plain', '/d/c.csv': 'x,y' });
    expect(await ws.openDocument('/d/a.md')).toBe(true);
    expect(await ws.openDocument('/d/b.txt')).toBe(true);
    expect(await ws.openDocument('/d/c.csv')).toBe(true);
    const [a, b, c] = ws.tabs;
    expect([a.id, b.id, c.id]).toEqual([1, 2, 3]);
    expect([a.kind, a.html, a.encoding, a.mtime]).toEqual(['md', '<md># A', '', 1000]);
    expect([b.kind, b.encoding, b.html]).toEqual(['txt', 'UTF-8', '<txt>plain']);
    expect([c.kind, c.codeLang, c.html]).toEqual(['code', 'plaintext', '']);
    expect(ws.activeId).toBe(3);
    expect(calls.map((c) => c[0]).filter((c) => c.startsWith('read'))).toEqual([
      'read_markdown_file',
      'read_text_file',
      'read_text_file',
    ]);
  });

  it('switches to an open path without reading it again; another letter case is another tab', async () => {
    const { ws, calls } = setup({ '/d/a.md': 'a', '/d/A.md': 'A', '/d/b.md': 'b' });
    await ws.openDocument('/d/a.md');
    await ws.openDocument('/d/b.md');
    expect(await ws.openDocument('/d/a.md')).toBe(true);
    expect(ws.active?.fileName).toBe('a.md');
    expect(calls.filter((c) => c[0] === 'read_markdown_file')).toHaveLength(2);
    await ws.openDocument('/d/A.md');
    expect(names(ws)).toEqual(['a.md', 'b.md', 'A.md']);
  });

  it('opens a path once when two opens of it overlap', async () => {
    const { ws, invoke } = setup({ '/d/a.md': 'a' });
    const [first, second] = await Promise.all([ws.openDocument('/d/a.md'), ws.openDocument('/d/a.md')]);
    expect([first, second]).toEqual([true, true]);
    expect(ws.tabs).toHaveLength(1);
    expect(invoke.mock.calls.filter((c) => c[0] === 'read_markdown_file')).toHaveLength(1);
  });

  it('reports a failed read unless silent and leaves no tab; a missing mtime does not stop it', async () => {
    const { ws, errors, disk, invoke } = setup();
    expect(await ws.openDocument('/d/gone.md')).toBe(false);
    expect(await ws.openDocument('/d/gone2.md', { silent: true })).toBe(false);
    expect(errors).toEqual(['无法打开「gone.md」：读取文件失败: /d/gone.md (No such file or directory)']);
    expect(ws.tabs).toHaveLength(0);
    disk.set('/d/x.md', 'x');
    const answer = invoke.getMockImplementation()!;
    invoke.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === 'get_file_mtime') throw 'mtime failed';
      return answer(cmd, args);
    });
    expect(await ws.openDocument('/d/x.md')).toBe(true);
    expect(ws.active?.mtime).toBeNull();
  });

  it('opens a dialog choice in order and counts failures', async () => {
    const { ws, errors, openAnswers } = setup({ '/d/a.md': 'a' });
    const seen: unknown[] = [];
    const open = ws.openDocument.bind(ws);
    ws.openDocument = async (path, options) => {
      seen.push(ws.batch && { ...ws.batch });
      return open(path, options);
    };
    openAnswers.push(['/d/x.md', '/d/a.md', '/d/y.md']);
    await ws.openFilesDialog();
    expect(seen).toEqual([
      { done: 0, total: 3 },
      { done: 1, total: 3 },
      { done: 2, total: 3 },
    ]);
    expect(ws.batch).toBeNull();
    expect(errors.at(-1)).toBe('有 2 个文件打开失败');
    expect(names(ws)).toEqual(['a.md']);
    // A single failure keeps its own message.
    openAnswers.push(['/d/a.md', '/d/z.md']);
    await ws.openFilesDialog();
    expect(errors.at(-1)).toBe('无法打开「z.md」：读取文件失败: /d/z.md (No such file or directory)');
  });
  it("starts the open dialog in the active document's folder, else in the folder last chosen", async () => {
    const asked: unknown[] = [];
    const answers: string[][] = [['/e/b.md'], ['/d/a.md']];
    const { ws } = setup(
      { '/d/a.md': 'a', '/e/b.md': 'b' },
      {
        openDialog: async (options) => {
          asked.push(options.defaultPath);
          return answers.shift() ?? null;
        },
      },
    );
    await ws.openFilesDialog(); // nothing open, nothing chosen yet: the dialog's own choice
    await ws.openFilesDialog(); // b.md is active
    ws.newUntitledTab();
    await ws.openFilesDialog(); // an untitled tab: where a.md was chosen
    expect(asked).toEqual([undefined, '/e', '/d']);
  });

  it('opens an untitled tab, shown, in editing mode with in-place editing on', () => {
    const { ws } = setup();
    const untitled = ws.newUntitledTab();
    expect([untitled.fileName, untitled.mode, ws.inlineMode, ws.active]).toEqual(['未命名.md', 'edit', true, untitled]);
  });
});

describe('hooks around opening and switching', () => {
  it('lets the renderer get ready once a rendered kind is read, and hides the left tab before the switch', async () => {
    const seen: string[] = [];
    const { ws } = setup(
      { '/d/a.md': 'a', '/d/b.txt': 'b', '/d/c.js': 'c' },
      {
        invoke: (async (cmd: string, args: Record<string, unknown> = {}) => {
          seen.push(`${cmd} ${args.path ?? ''}`);
          if (cmd === 'read_text_file') return { text: 'x', encoding: 'UTF-8' };
          return cmd === 'get_file_mtime' ? 1000 : 'x';
        }) as WorkspaceDeps['invoke'],
        hooks: {
          willRender: (source) => void seen.push(`willRender ${source}`),
          renderDocument: async () => true,
          hiding: (tab) => void seen.push(`hiding ${tab.fileName} while ${ws.active?.fileName} shows`),
          leaveTab: (tab) => void seen.push(`leave ${tab.fileName}`),
        },
      },
    );
    for (const path of ['/d/a.md', '/d/b.txt', '/d/c.js']) await ws.openDocument(path);
    expect(seen.filter((s) => !s.startsWith('get_file_mtime'))).toEqual([
      'read_markdown_file /d/a.md',
      'willRender x',
      'read_text_file /d/b.txt',
      'willRender x',
      'hiding a.md while a.md shows',
      'leave a.md',
      'read_text_file /d/c.js',
      'hiding b.txt while b.txt shows',
      'leave b.txt',
    ]);
  });
});

/**
 * Reads of the `held` paths are held: each shows its first screen when the test says
 * (`screen`), and ends when it says (`finish` with the file's text, or `fail`); other paths
 * are read at once. The page's state is recorded where it would paint (each `settle`) and
 * when a tab's render starts.
 */
function heldReads(files: Record<string, string> = {}, held = ['/d/big.md']) {
  const reads = new Map<string, { screen(html?: string): void; finish(): void; fail(error: unknown): void }>();
  const texts = new Map(Object.entries(files));
  const log: string[] = [];
  const frames: { tabs: number[]; opening: number[]; active: number | null }[] = [];
  const env = setup(files, {
    readMarkdown: (path, firstScreen) =>
      new Promise<string>((resolve, reject) => {
        if (!held.includes(path)) return texts.has(path) ? resolve(texts.get(path)!) : reject(`读取文件失败: ${path}`);
        reads.set(path, {
          screen: (html = `<h1>${path}</h1>`) => firstScreen?.(html),
          finish: () => resolve(texts.get(path) ?? ''),
          fail: reject,
        });
      }),
    settle: async () => void frames.push(page()),
    hooks: {
      hiding: (tab) => void log.push(`hiding ${tab.id}`),
      leaveTab: (tab) => void log.push(`leave ${tab.id}`),
      activated: (tab) => void log.push(`activated ${tab.id}`),
      renderDocument: async (tab) => {
        log.push(`render ${tab.id}${lateTask ? ' after a task' : ''}`);
        frames.push(page());
        return true;
      },
    },
  });
  const page = () => ({ tabs: env.ws.tabs.map((t) => t.id), opening: env.ws.opening.map((o) => o.id), active: env.ws.activeId });
  let lateTask = false;
  /** Ends a read, noting whether a task ran before the tab's render started. */
  const finish = (path: string) => {
    lateTask = false;
    setTimeout(() => (lateTask = true));
    reads.get(path)!.finish();
  };
  const reading = async (path: string) => {
    await vi.waitFor(() => expect(reads.has(path)).toBe(true));
    return reads.get(path)!;
  };
  return { ...env, reads, reading, finish, log, frames, page };
}

describe('a large document shown before its whole text has arrived', () => {
  it('shows its first screen in place of a tab; the tab takes its id and place in the same task', async () => {
    const env = heldReads({ '/d/a.md': 'a', '/d/big.md': '# Big' });
    const { ws, log, frames } = env;
    await ws.openDocument('/d/a.md');
    log.length = 0;
    const opened = ws.openDocument('/d/big.md');
    (await env.reading('/d/big.md')).screen('<h1>Big</h1>');
    expect(ws.opening).toEqual([{ id: 2, filePath: '/d/big.md', fileName: 'big.md', html: '<h1>Big</h1>' }]);
    expect([ws.activeId, ws.active, ws.shownOpening?.id, ws.tabs.length]).toEqual([2, null, 2, 1]);
    // The tab shown before is left as on a switch.
    expect(log).toEqual(['hiding 1', 'leave 1']);
    // A second first screen of the same read changes nothing.
    env.reads.get('/d/big.md')!.screen('<h1>Other</h1>');
    expect(ws.opening.map((o) => o.html)).toEqual(['<h1>Big</h1>']);

    frames.length = 0;
    env.finish('/d/big.md');
    expect(await opened).toBe(true);
    expect(log).toEqual(['hiding 1', 'leave 1', 'activated 2', 'render 2']);
    expect([ws.active?.id, ws.active?.source, ws.opening]).toEqual([2, '# Big', []]);
    // No step shows both, or neither, of the coming document and its tab.
    expect(frames).toEqual([
      { tabs: [1, 2], opening: [], active: 2 },
      { tabs: [1, 2], opening: [], active: 2 },
    ]);
    expect(ws.tabs.map((t) => t.id)).toEqual([1, 2]);
  });

  it('opens a small file whole: no first screen before its text', async () => {
    const env = heldReads({ '/d/a.md': 'a' }, ['/d/a.md']);
    const opened = env.ws.openDocument('/d/a.md');
    await env.reading('/d/a.md');
    env.finish('/d/a.md');
    await opened;
    // A first screen that comes after the whole text is not shown.
    env.reads.get('/d/a.md')!.screen();
    expect([env.ws.opening, env.ws.activeId, env.log]).toEqual([[], 1, ['activated 1', 'render 1']]);
  });

  it.each([
    ['another tab shown before', true, false, 1],
    ['no tab before', false, false, null],
    ['the tab shown before closed meanwhile', true, true, 3],
  ])('a read failing after the first screen showed: it goes, the page shows what it showed before (%s)', async (_name, before, closeIt, back) => {
    const env = heldReads({ '/d/a.md': 'a', '/d/c.md': 'c' });
    const { ws, errors, log } = env;
    if (before) await ws.openDocument('/d/a.md');
    const failing = ws.openDocument('/d/big.md');
    const read = await env.reading('/d/big.md');
    read.screen();
    if (closeIt) {
      await ws.openDocument('/d/c.md');
      ws.switchToTab(2);
      ws.closeTab(1);
    }
    log.length = 0;
    read.fail('文件不是有效的 UTF-8 文本');
    expect(await failing).toBe(false);
    expect([ws.opening, ws.activeId, ws.tabs.map((t) => t.fileName)]).toEqual([[], back, closeIt ? ['c.md'] : before ? ['a.md'] : []]);
    expect(log).toEqual(back === null ? [] : [`activated ${back}`]);
    // The same message as a failed read that showed nothing.
    const plain = heldReads();
    const failed = plain.ws.openDocument('/d/big.md');
    (await plain.reading('/d/big.md')).fail('文件不是有效的 UTF-8 文本');
    await failed;
    expect(errors).toEqual(plain.errors);
    expect(errors).toEqual(['无法打开「big.md」：文件不是有效的 UTF-8 文本']);
  });

  it('tells who waits for a document still opening when it is a tab, when it has opened, or that it failed', async () => {
    const env = heldReads({ '/d/a.md': 'a', '/d/big.md': '# Big' }, ['/d/big.md', '/d/bad.md']);
    const { ws, log } = env;
    await ws.openDocument('/d/a.md');
    expect(await ws.whenOpened(1, { complete: true })).toBe(true);
    const opened = ws.openDocument('/d/big.md');
    (await env.reading('/d/big.md')).screen();
    const seen: string[] = [];
    const tabbed = ws.whenOpened(2).then((ok) => seen.push(`tab ${ok} ${ws.tab(2) !== undefined}`));
    const complete = ws.whenOpened(2, { complete: true }).then((ok) => seen.push(`complete ${ok} ${log.includes('render 2')}`));
    await Promise.resolve();
    expect(seen).toEqual([]);
    env.finish('/d/big.md');
    await Promise.all([opened, tabbed, complete]);
    expect(seen).toEqual(['tab true true', 'complete true true']);

    const failing = ws.openDocument('/d/bad.md');
    const read = await env.reading('/d/bad.md');
    read.screen();
    const waited = ws.whenOpened(ws.activeId!, { complete: true });
    read.fail('文件不是有效的 UTF-8 文本');
    expect([await failing, await waited]).toEqual([false, false]);
    expect(await ws.whenOpened(99)).toBe(false);
  });

  it('opening the same path again while it opens gives one tab, shown', async () => {
    const env = heldReads({ '/d/big.md': '# Big' });
    const { ws } = env;
    const first = ws.openDocument('/d/big.md');
    (await env.reading('/d/big.md')).screen();
    const again = ws.openDocument('/d/big.md');
    env.finish('/d/big.md');
    expect(await Promise.all([first, again])).toEqual([true, true]);
    expect([ws.tabs.map((t) => t.id), ws.activeId, ws.opening]).toEqual([[1], 1, []]);
  });

  it('the reader may go to another tab and back while it opens; it is shown when its tab is there', async () => {
    const env = heldReads({ '/d/a.md': 'a', '/d/big.md': '# Big' });
    const { ws, log } = env;
    await ws.openDocument('/d/a.md');
    const opened = ws.openDocument('/d/big.md');
    (await env.reading('/d/big.md')).screen();
    ws.switchToTab(1);
    expect([ws.activeId, ws.shownOpening, ws.opening.length]).toEqual([1, null, 1]);
    ws.switchToTab(2);
    expect([ws.activeId, ws.active]).toEqual([2, null]);
    ws.switchToTab(1);
    log.length = 0;
    env.finish('/d/big.md');
    await opened;
    // Opened, it becomes the shown tab as every opened file does.
    expect(log).toEqual(['hiding 1', 'leave 1', 'activated 2', 'render 2']);
    expect(ws.activeId).toBe(2);
  });

  it('closing the last tab while a document opens shows that document', async () => {
    const env = heldReads({ '/d/a.md': 'a', '/d/big.md': '# Big' });
    const { ws } = env;
    await ws.openDocument('/d/a.md');
    const opened = ws.openDocument('/d/big.md');
    (await env.reading('/d/big.md')).screen();
    ws.switchToTab(1);
    ws.closeTab(1);
    expect([ws.tabs, ws.activeId, ws.shownOpening?.fileName]).toEqual([[], 2, 'big.md']);
    env.finish('/d/big.md');
    await opened;
    expect([ws.active?.id, ws.opening]).toEqual([2, []]);
  });

  it('the save commands find no active tab while it opens: the hidden tab is neither saved nor changed', async () => {
    const env = heldReads({ '/d/a.md': 'a', '/d/big.md': '# Big' });
    const { ws, calls, disk } = env;
    await ws.openDocument('/d/a.md');
    const hidden = ws.active!;
    await ws.text.write(hidden, 'a edited', { dirty: true });
    const opened = ws.openDocument('/d/big.md');
    (await env.reading('/d/big.md')).screen();
    expect(await ws.saveActiveTab()).toBe(false);
    expect(await ws.saveActiveTabAs()).toBe(false);
    expect(calls.filter((c) => c[0] === 'save_file')).toEqual([]);
    expect(env.saveAnswers).toEqual([]);
    expect([disk.get('/d/a.md'), hidden.source, hidden.dirty]).toEqual(['a', 'a edited', true]);
    env.finish('/d/big.md');
    await opened;
    // The previous tab keeps its edit; the new one is the active tab now.
    expect([ws.tabs.length, ws.active?.fileName, hidden.dirty]).toEqual([2, 'big.md', true]);
    expect(await ws.saveActiveTab()).toBe(true);
    expect(calls.filter((c) => c[0] === 'save_file').map((c) => c[1].path)).toEqual(['/d/big.md']);
  });
});

async function threeTabs(over: Partial<WorkspaceDeps> = {}) {
  const env = setup({ '/d/1.md': '1', '/d/2.md': '2', '/d/3.md': '3', '/d/4.md': '4' }, over);
  for (const n of [1, 2, 3]) await env.ws.openDocument(`/d/${n}.md`);
  return env;
}

describe('closing', () => {
  it('activates the tab to the right, or to the left when the last one closes', async () => {
    const { ws } = await threeTabs();
    ws.switchToTab(2);
    ws.closeTab(2);
    expect(ws.active?.fileName).toBe('3.md');
    ws.closeTab(3);
    expect(ws.active?.fileName).toBe('1.md');
    ws.closeTab(1);
    expect(ws.activeId).toBeNull();
  });

  it('asks before closing a dirty tab and does what each answer says', async () => {
    const { ws, disk, errors, failSave } = await threeTabs();
    const [t1, t2, t3] = ws.tabs;
    t1.source = 'edited';
    t1.dirty = true;
    ws.requestCloseTab(t1.id);
    expect(ws.closePrompt).toBe(t1);
    await ws.answerClosePrompt('cancel');
    expect(ws.tabs).toHaveLength(3);
    ws.requestCloseTab(t1.id);
    await ws.answerClosePrompt('save');
    expect(disk.get('/d/1.md')).toBe('edited');
    expect(names(ws)).toEqual(['2.md', '3.md']);
    t2.source = 'lost';
    t2.dirty = true;
    ws.requestCloseTab(t2.id);
    await ws.answerClosePrompt('discard');
    expect(disk.get('/d/2.md')).toBe('2');
    expect(names(ws)).toEqual(['3.md']);
    // A failed save keeps the tab open and shows the native message.
    t3.dirty = true;
    failSave.add('/d/3.md');
    ws.requestCloseTab(t3.id);
    await ws.answerClosePrompt('save');
    expect(names(ws)).toEqual(['3.md']);
    expect(errors.at(-1)).toBe('保存失败: No such file or directory (os error 2)');
  });

  it('tells the features once for each tab that closed, after it left the list; a kept tab is not told', async () => {
    const closed: string[] = [];
    const { ws } = await threeTabs({ hooks: { closed: (tab) => closed.push(`${tab.fileName} ${ws.tabs.includes(tab)}`) } });
    const [t1, t2] = ws.tabs;
    t1.dirty = true;
    ws.requestCloseTab(t1.id);
    await ws.answerClosePrompt('cancel');
    ws.closeTab(t2.id);
    ws.closeTab(t2.id);
    ws.closeTabsInTurn(ws.tabs.map((t) => t.id));
    await ws.answerClosePrompt('discard');
    expect(closed).toEqual(['2.md false', '1.md false', '3.md false']);
  });

  it('closes all in turn, pausing at each dirty tab; cancel keeps the rest', async () => {
    const { ws } = await threeTabs();
    await ws.openDocument('/d/4.md');
    const [t1, t2, t3, t4] = ws.tabs;
    t2.dirty = true;
    t3.dirty = true;
    ws.closeTabsInTurn(ws.tabs.map((t) => t.id));
    expect(ws.closePrompt).toBe(t2);
    expect(names(ws)).toEqual(['2.md', '3.md', '4.md']);
    await ws.answerClosePrompt('discard');
    expect(ws.closePrompt).toBe(t3);
    await ws.answerClosePrompt('cancel');
    expect(ws.closePrompt).toBeNull();
    expect(ws.tabs).toEqual([t3, t4]);
    expect(t1.id).toBe(1);
  });
});

describe('session list', () => {
  it('keeps the open paths of window main only and restores them skipping open and empty ones', async () => {
    const { ws, sessions } = await threeTabs();
    ws.newUntitledTab();
    ws.closeTab(2);
    expect(sessions.at(-1)).toEqual(['/d/1.md', '/d/3.md']);
    await ws.restoreSession(['/d/3.md', '', '/d/missing.md', '/d/4.md']);
    expect(names(ws)).toEqual(['1.md', '3.md', '未命名.md', '4.md']);

    const other = setup({ '/d/a.md': 'a' }, { isMain: () => false });
    await other.ws.openDocument('/d/a.md');
    expect(other.sessions).toEqual([]);
  });
});

describe('a tab\'s text against a simple model', () => {
  /** A small seeded generator, so a failing sequence can be run again. */
  function random(seed: number) {
    return () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  it('edits, flushes, saves in flight, cancels and reloads leave the flag and the file as the model says', async () => {
    const next = random(49);
    const pick = <T,>(list: readonly T[]) => list[Math.floor(next() * list.length)];
    let finish: (() => void) | null = null;
    const fake = setup({ '/d/a.md': 'start' });
    const plain = fake.invoke.getMockImplementation()!;
    fake.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd === 'save_file') await new Promise<void>((r) => (finish = r));
      return plain(cmd, args);
    });
    const { ws, disk } = fake;
    await ws.openDocument('/d/a.md');
    let tab = ws.active!;
    // The editor double keeps the split editor's rules: keys mark the tab, text moves on a flush.
    const editor = {
      doc: tab.source,
      flush: () => {
        if (tab.source !== editor.doc) tab.source = editor.doc;
      },
      show: (text: string) => void (editor.doc = text),
    };
    let detach: (() => void) | null = ws.text.attach(tab.id, editor);
    // The model: what the user sees, and what the file holds.
    let seen = 'start';
    let saving: Promise<boolean> | null = null;
    let savingText = '';
    const words = ['a', 'b', 'start', 'a\r\nb', ''];
    const steps: string[] = [];
    for (let i = 0; i < 400; i++) {
      const op = pick(['type', 'type', 'undoTyping', 'read', 'save', 'finish', 'replace', 'reload', 'close', 'detach']);
      steps.push(op);
      if (op === 'type' && detach) {
        editor.doc = pick(words) + String(i % 3);
        tab.dirty = true;
        seen = editor.doc;
      } else if (op === 'undoTyping' && detach) {
        // Typing taken back to the text of the file.
        editor.doc = disk.get('/d/a.md')!;
        tab.dirty = true;
        seen = editor.doc;
      } else if (op === 'read') {
        expect(ws.text.read(tab)).toBe(seen);
      } else if (op === 'save' && !saving) {
        savingText = seen;
        saving = ws.saveActiveTab();
        await vi.waitFor(() => expect(finish).not.toBeNull());
      } else if (op === 'finish' && saving) {
        finish!();
        finish = null;
        expect(await saving).toBe(true);
        saving = null;
        expect(disk.get('/d/a.md')).toBe(savingText);
      } else if (op === 'replace' && !saving) {
        // A writer from outside (replace-all, a task box, an undo of either).
        const after = pick(words);
        await ws.text.edit(tab, () => after);
        seen = after;
      } else if (op === 'reload' && !saving) {
        // The file changed elsewhere and the user took its text.
        const fromDisk = pick(words) + '!';
        disk.set('/d/a.md', fromDisk);
        await ws.text.write(tab, fromDisk, { dirty: false });
        seen = fromDisk;
      } else if (op === 'close' && !saving) {
        // The close question comes exactly when the user sees text the file does not hold.
        ws.requestCloseTab(tab.id);
        expect(ws.closePrompt === tab, steps.join(' ')).toBe(seen !== disk.get('/d/a.md'));
        ws.closePrompt = null;
        if (!ws.tabs.includes(tab)) {
          // Closed without a question: it held nothing unsaved. Opened again, as the file is.
          await ws.openDocument('/d/a.md');
          tab = ws.active!;
          editor.doc = tab.source;
          detach = ws.text.attach(tab.id, editor);
          seen = tab.source;
        }
      } else if (op === 'detach') {
        // The editor closes (its text passed on), or one opens on the tab's text.
        ws.text.read(tab);
        if (detach === null) detach = ws.text.attach(tab.id, editor);
        else {
          detach();
          detach = null;
        }
        editor.doc = tab.source;
      }
      if (!saving) {
        ws.text.read(tab);
        expect(tab.dirty, steps.join(' ')).toBe(seen !== disk.get('/d/a.md'));
      }
    }
    // The sequence went through every kind of step.
    expect(new Set(steps).size).toBe(9);
  });
});

describe('a tab’s text', () => {
  it('counts every write of it, an equal text too, so that what is kept for a text is known current without comparing', () => {
    const tab = new DocumentTab(1, { filePath: '/a.md', kind: 'md', source: 'one', html: '' });
    const first = tab.sourceWrites;
    tab.source = 'one';
    expect(tab.sourceWrites).toBe(first + 1);
    tab.source = 'two';
    expect(tab.sourceWrites).toBe(first + 2);
    expect(tab.source).toBe('two');
  });
});
