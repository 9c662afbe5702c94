// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderForKind } from '$lib/render';
import { ExternalChanges, RELOAD_QUESTION, type ExternalDeps, type ExternalTab } from './external.svelte';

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
    navBack: [{}],
    navForward: [],
  };
}

function setup(source = '# T\n\nold\n', autoReload = true) {
  const tab = makeTab(source);
  const disk = { text: source, mtime: 100 as number | null };
  const log: string[] = [];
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
    renderForKind,
    settle: async () => {},
    afterRender: () => void log.push('afterRender'),
    contentArea: () => null,
    tabBody: () => null,
    showError: (text) => void log.push(`error:${text}`),
    toast: (text) => void log.push(`toast:${text}`),
    reloaded: () => void log.push('reloaded'),
  };
  return { tab, disk, log, changes: new ExternalChanges(deps) };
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

  it('split editing gets the banner; a confirmed reload closes the editors through their provider', async () => {
    const { tab, disk, changes } = setup('a');
    const calls: string[] = [];
    changes.editors = {
      splitTopLine: () => 3,
      closeBlockEditing: () => void calls.push('block'),
      leaveSplitEditing: () => void calls.push('split'),
    };
    tab.mode = 'edit';
    disk.mtime = 600;
    disk.text = 'b';
    await changes.pollExternalChange();
    expect([tab.externalChange, tab.source]).toEqual([true, 'a']);
    // Clean split editing reloads without a question.
    await changes.reloadDocument(tab, false);
    expect([changes.question, tab.mode, tab.source, calls]).toEqual([null, 'read', 'b', ['block', 'split']]);
  });

  it('holds the automatic save back when the file changed on disk, and raises the banner', async () => {
    const { tab, disk, changes } = setup();
    tab.dirty = true;
    expect(await changes.mayAutoSave(tab)).toBe(true);
    disk.mtime = 500;
    expect(await changes.mayAutoSave(tab)).toBe(false);
    expect([tab.pendingMtime, tab.externalChange]).toEqual([500, true]);
  });

  it('a failed automatic reload reports the error and raises the banner', async () => {
    const { tab, log, changes } = setup();
    tab.kind = 'txt';
    await changes.reloadDocument(tab, true);
    expect(log).toEqual(['error:unexpected read_text_file']);
    expect([tab.externalChange, tab.reloading]).toEqual([true, false]);
  });
});
