// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { renderForKind } from '$lib/render';
import { TabText } from '$lib/tabs/tab-text';
import { ExternalChanges, OVERWRITE_QUESTION, OVERWRITE_TITLE, RELOAD_QUESTION, type ExternalDeps, type ExternalTab, type ReloadEditors } from './external.svelte';

function makeTab(source: string): ExternalTab {
  return {
    id: 1,
    filePath: '/doc.md',
    kind: 'md',
    source,
    html: renderForKind('md', source),
    encoding: '',
    mode: 'read',
    dirty: false,
    mtime: 100,
    externalChange: false,
    pendingMtime: null,
    stableStreak: 0,
    prevSource: null,
    changeStats: null,
    reloading: false,
    writesInFlight: 0,
    writeSerial: 0,
    navBack: [{}],
    navForward: [],
  };
}

function setup(source = '# T\n\nold\n', autoReload = true, editors: ReloadEditors<ExternalTab> = {}, more: Partial<ExternalDeps<ExternalTab>> = {}) {
  const tab = makeTab(source);
  const disk = { text: source, mtime: 100 as number | null };
  const log: string[] = [];
  const text = new TabText<ExternalTab>({
    renderForKind,
    settle: async () => {},
    isActive: () => true,
    afterRender: () => void log.push('afterRender'),
  });
  const deps: ExternalDeps<ExternalTab> = {
    invoke: (async (cmd: string) => {
      if (cmd === 'get_file_mtime') {
        if (disk.mtime === null) throw new Error('gone');
        return disk.mtime;
      }
      if (cmd === 'read_markdown_file') return disk.text;
      throw new Error(`unexpected ${cmd}`);
    }) as ExternalDeps<ExternalTab>['invoke'],
    activeTab: () => tab,
    autoReload: () => autoReload,
    readText: (tab) => text.read(tab),
    writeText: (tab, value, dirty) => text.write(tab, value, { dirty }),
    settle: async () => {},
    contentArea: () => null,
    tabBody: () => null,
    showError: (text) => void log.push(`error:${text}`),
    toast: (text) => void log.push(`toast:${text}`),
    reloaded: () => void log.push('reloaded'),
    editors,
    ...more,
  };
  return { tab, disk, log, text, changes: new ExternalChanges(deps) };
}

describe('ExternalChanges', () => {
  it('reloads a still file at the second poll, with statistics and the toast', async () => {
    const { tab, disk, log, changes } = setup();
    await changes.pollExternalChange();
    expect(tab.pendingMtime).toBeNull();
    disk.text = '# T\n\nnew\n';
    disk.mtime = 200;
    await changes.pollExternalChange();
    expect([tab.source, tab.pendingMtime, tab.stableStreak]).toEqual(['# T\n\nold\n', 200, 1]);
    await changes.pollExternalChange();
    expect([tab.source, tab.prevSource, tab.mtime, tab.pendingMtime, tab.navBack]).toEqual(['# T\n\nnew\n', '# T\n\nold\n', 200, null, []]);
    expect(tab.changeStats).toEqual({ added: 0, removed: 0, modified: 1, hunks: 1, tooLarge: false });
    expect(log).toEqual(['toast:已自动更新', 'afterRender', 'reloaded']);
  });

  it('a document whose HTML is still coming in parts counts a reload against its text before', async () => {
    const before = Array.from({ length: 40 }, (_, i) => `## Section ${i}\n\nParagraph ${i}.\n`).join('\n');
    const appended = before + '\n## Appended heading\n\nAppended paragraph.\n';
    const counted = { added: 2, removed: 0, modified: 0, hunks: 1, tooLarge: false };
    const cases: [string, Partial<ExternalDeps<ExternalTab>>, unknown, string[]][] = [
      ['rendered on the spot', {}, counted, []],
      ['rendered elsewhere', { renderHtml: async (kind, source) => renderForKind(kind, source) }, counted, []],
      ['its rendering stopped', { renderHtml: async () => null }, null, []],
      ['its rendering failed', { renderHtml: async () => Promise.reject(new Error('worker gone')) }, null, ['error:worker gone']],
    ];
    for (const [name, more, stats, errors] of cases) {
      const { tab, disk, log, changes } = setup(before, true, {}, more);
      // Its rendering has not put every part in yet: the tab's HTML is still empty.
      tab.html = '';
      disk.text = appended;
      disk.mtime = 200;
      await changes.pollExternalChange();
      await changes.pollExternalChange();
      expect([name, tab.source === appended, tab.html === renderForKind('md', appended)]).toEqual([name, true, true]);
      expect([name, tab.changeStats, log.filter((line) => line.startsWith('error:'))]).toEqual([name, stats, errors]);
    }
  });

  it('a reload counted late leaves its statistics to a newer text that came meanwhile', async () => {
    let finish: (html: string) => void = () => {};
    let asked: () => void = () => {};
    const rendering = new Promise<void>((resolve) => (asked = resolve));
    const renderHtml = () => (asked(), new Promise<string>((resolve) => (finish = resolve)));
    const { tab, disk, changes, text } = setup('# T\n\nold\n', true, {}, { renderHtml });
    tab.html = '';
    disk.text = '# T\n\nnew\n';
    disk.mtime = 200;
    await changes.pollExternalChange();
    const reload = changes.pollExternalChange();
    // The reload waits for the rendering of the text before; the reader types meanwhile.
    await rendering;
    expect(tab.source).toBe('# T\n\nnew\n');
    await text.write(tab, '# T\n\ntyped\n');
    finish(renderForKind('md', '# T\n\nold\n'));
    await reload;
    expect([tab.source, tab.changeStats]).toEqual(['# T\n\ntyped\n', null]);
  });

  it('a file changing at every poll is never reloaded; a vanished file is silent', async () => {
    const { tab, disk, changes } = setup();
    for (let t = 1; t <= 4; t++) {
      disk.mtime = 100 + t;
      disk.text = `v${t}`;
      await changes.pollExternalChange();
    }
    expect([tab.source, tab.externalChange, tab.stableStreak]).toEqual(['# T\n\nold\n', false, 1]);
    disk.mtime = null;
    await changes.pollExternalChange();
    expect([tab.externalChange, tab.pendingMtime]).toEqual([false, 104]);
  });

  it('with the preference off: the banner; "保留本地" keeps the text and no banner comes again', async () => {
    const { tab, disk, changes } = setup('a', false);
    disk.mtime = 300;
    disk.text = 'b';
    await changes.pollExternalChange();
    expect(tab.externalChange).toBe(true);
    await changes.keepLocal(tab);
    expect([tab.externalChange, tab.mtime, tab.source]).toEqual([false, 300, 'a']);
    await changes.pollExternalChange();
    await changes.pollExternalChange();
    expect(tab.externalChange).toBe(false);
  });

  it('a dirty reading tab gets the banner; "重新加载" asks, "否" keeps the edit, "是" reloads', async () => {
    const { tab, disk, changes } = setup('- [ ] task');
    tab.source = '- [x] task';
    tab.dirty = true;
    disk.mtime = 400;
    disk.text = 'other';
    await changes.pollExternalChange();
    expect(tab.externalChange).toBe(true);
    await changes.pollExternalChange();
    expect(tab.source).toBe('- [x] task');

    const no = changes.reloadDocument(tab, false);
    expect(changes.question).toBe(RELOAD_QUESTION);
    changes.answer(false);
    await no;
    expect([tab.source, tab.dirty, tab.externalChange, tab.reloading]).toEqual(['- [x] task', true, true, false]);

    const yes = changes.reloadDocument(tab, false);
    changes.answer(true);
    await yes;
    expect([tab.source, tab.dirty, tab.externalChange, tab.changeStats]).toEqual(['other', false, false, null]);
  });

  it('split editing gets the banner; a confirmed reload leaves it and the text on disk is what shows', async () => {
    const calls: string[] = [];
    let detach = () => {};
    const { tab, disk, changes, text } = setup('a', true, {
      splitTopLine: () => 3,
      leaveSplitEditing: () => (calls.push('leave'), detach()),
    });
    // The split editor holds typed text it has not passed on yet.
    let typed = 'a typed';
    detach = text.attach(tab.id, { flush: () => (tab.source = typed), show: (t) => void calls.push(`show:${t}`) });
    tab.mode = 'edit';
    disk.mtime = 600;
    disk.text = 'b';
    await changes.pollExternalChange();
    expect([tab.externalChange, tab.source]).toEqual([true, 'a typed']);
    // Unsaved typing asks first; "no" keeps the typed text and the banner.
    tab.dirty = true;
    const no = changes.reloadDocument(tab, false);
    await Promise.resolve();
    changes.answer(false);
    await no;
    expect([tab.externalChange, tab.mode, tab.source, calls]).toEqual([true, 'edit', 'a typed', []]);
    typed = 'a typed more';
    const yes = changes.reloadDocument(tab, false);
    await Promise.resolve();
    changes.answer(true);
    await yes;
    expect([tab.mode, tab.source, tab.dirty, tab.prevSource, calls]).toEqual(['read', 'b', false, 'a typed more', ['leave']]);
    expect(tab.html).toBe(renderForKind('md', 'b'));
  });

  it('text an editor has not passed on counts as unsaved: the poll shows the banner instead of reloading', async () => {
    const { tab, disk, changes, text } = setup('a');
    const shown: string[] = [];
    text.attach(tab.id, { flush: () => ((tab.source = 'a!'), (tab.dirty = true)), show: (t) => void shown.push(t) });
    disk.mtime = 700;
    disk.text = 'c';
    await changes.pollExternalChange();
    await changes.pollExternalChange();
    expect([tab.externalChange, tab.source, tab.dirty, shown]).toEqual([true, 'a!', true, []]);
  });

  it('a save over a change on disk asks first: "否" keeps the file on disk and the banner, "是" writes', async () => {
    const { tab, disk, changes } = setup();
    expect(await changes.mayOverwrite(tab)).toBe(true);
    disk.mtime = 800;
    let asked = changes.mayOverwrite(tab);
    await vi.waitFor(() => expect([changes.question, changes.questionTitle, tab.externalChange]).toEqual([OVERWRITE_QUESTION, OVERWRITE_TITLE, true]));
    changes.answer(false);
    expect([await asked, tab.externalChange]).toEqual([false, true]);
    asked = changes.mayOverwrite(tab);
    await vi.waitFor(() => expect(changes.question).toBe(OVERWRITE_QUESTION));
    changes.answer(true);
    expect([await asked, tab.externalChange, changes.question]).toEqual([true, false, null]);
  });

  it('holds the automatic save back when the file changed on disk, and raises the banner', async () => {
    const { tab, disk, changes } = setup();
    tab.dirty = true;
    expect(await changes.mayAutoSave(tab)).toBe(true);
    disk.mtime = 500;
    expect(await changes.mayAutoSave(tab)).toBe(false);
    expect([tab.pendingMtime, tab.externalChange]).toEqual([500, true]);
  });

  it.each([
    ['answers after the write ended', 'after'],
    ['starts while the write is under way', 'during'],
  ])('a look at the file that %s takes the program\'s own save for no change', async (_name, when) => {
    const { tab, disk, changes } = setup();
    tab.mode = 'edit';
    let answer: (() => void) | null = null;
    const invoke = (changes as unknown as { deps: ExternalDeps<ExternalTab> }).deps.invoke;
    (changes as unknown as { deps: ExternalDeps<ExternalTab> }).deps.invoke = (async (cmd: string, args?: Record<string, unknown>) => {
      // The time is read as the file was before the save; the reply comes after it.
      const seen = disk.mtime;
      if (when === 'after' && answer === null) await new Promise<void>((resolve) => (answer = resolve));
      return cmd === 'get_file_mtime' ? seen : invoke(cmd, args);
    }) as ExternalDeps<ExternalTab>['invoke'];
    // A save as the workspace makes it: the count goes up as it starts and as it ends.
    const save = async (between: () => Promise<void>) => {
      tab.writesInFlight++;
      tab.writeSerial++;
      disk.mtime = 300;
      await between();
      tab.mtime = 300;
      tab.writesInFlight--;
      tab.writeSerial++;
    };
    if (when === 'after') {
      const poll = changes.pollExternalChange();
      await save(async () => {});
      answer!();
      await poll;
    } else {
      await save(() => changes.pollExternalChange());
    }
    expect([tab.externalChange, tab.pendingMtime]).toEqual([false, null]);
    // The next look sees the file as the save left it.
    await changes.pollExternalChange();
    expect([tab.externalChange, tab.pendingMtime]).toEqual([false, null]);
  });

  it('a failed automatic reload reports the error and raises the banner', async () => {
    const { tab, log, changes } = setup();
    tab.kind = 'txt';
    await changes.reloadDocument(tab, true);
    expect(log).toEqual(['error:unexpected read_text_file']);
    expect([tab.externalChange, tab.reloading]).toEqual([true, false]);
  });
});
