import { describe, expect, it, vi } from 'vitest';
import { SAVE_AS_OPEN_TEXT, TabSaving, type SavingHost } from './saving';
import type { TabHooks, WorkspaceDeps } from './hooks';
import { DocumentTab } from './document-tab.svelte';
import { documentKindFor } from '$lib/common/documentKind';
import { TabText } from './tab-text';
import { DRAFTS_KEY, DraftStore } from '$lib/library/drafts';
import { autoSaveTick } from '$lib/library/autosave';
import { installFakeStorage } from '$lib/prefs/fakeStorage';
import { samePath } from '$lib/common/paths';

/**
 * Saving over a fake native side (files in a map, save_file writes into it) and a small host in
 * place of the workspace: a list of tabs, the active one, the text owner and the session list.
 */
function setup(files: Record<string, string> = {}, hooks: TabHooks = {}) {
  const disk = new Map(Object.entries(files));
  const errors: string[] = [];
  const sessions: string[][] = [];
  const saveAnswers: (string | null)[] = [];
  const dialogs: { defaultPath?: string }[] = [];
  const failSave = new Set<string>();
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    const path = String(args.path);
    if (cmd !== 'save_file') throw `Command ${cmd} not found`;
    if (path === '' || failSave.has(path)) throw '保存失败: No such file or directory (os error 2)';
    disk.set(path, String(args.content));
    return null;
  });
  const renderForKind = (kind: string, text: string) => (kind === 'code' ? '' : `<${kind}>${text}`);
  const deps: WorkspaceDeps = {
    invoke: invoke as WorkspaceDeps['invoke'],
    openDialog: async () => null,
    saveDialog: async (options) => {
      dialogs.push(options);
      return saveAnswers.shift() ?? null;
    },
    renderForKind,
    markdownNameFor: (p) => p.replace(/\.[^./\\]*$/, '') + '.md',
    samePath,
    showError: (t) => errors.push(t),
    flashSaved: () => {},
    isMain: () => true,
    saveSession: () => {},
    settle: async () => {},
    hooks,
  };
  let tabs: DocumentTab[] = [];
  let active: DocumentTab | null = null;
  let nextId = 0;
  const text = new TabText<DocumentTab>({ renderForKind, settle: deps.settle, isActive: (tab) => tab === active });
  const host: SavingHost = {
    deps,
    text,
    hooks: () => hooks,
    active: () => active,
    tabs: () => tabs,
    isUnsaved: (tab) => {
      text.read(tab);
      return tab.dirty;
    },
    closeTab: (id) => (tabs = tabs.filter((t) => t.id !== id)),
    storeSession: () => sessions.push(tabs.map((t) => t.filePath)),
    readMtime: async (path) => (disk.has(path) ? 1000 : null),
    writeTab: (tab, options) => saving.writeTab(tab, options),
  };
  const saving = new TabSaving(host);
  /** A tab of a file on the disk, or an untitled one for '', shown as the active tab. */
  const open = (path: string) => {
    const source = path === '' ? '' : disk.get(path)!;
    const kind = path === '' ? 'md' : documentKindFor(path);
    const tab = new DocumentTab(++nextId, { filePath: path, kind, source, html: renderForKind(kind, source) });
    text.stored(tab, source);
    tabs = [...tabs, tab];
    active = tab;
    return tab;
  };
  const names = () => tabs.map((t) => t.fileName);
  return { saving, open, names, text, disk, errors, sessions, saveAnswers, dialogs, failSave, invoke };
}

describe('saving', () => {
  it('saves the active tab; read-only and untitled tabs are not saved by the save command', async () => {
    const { saving, open, disk, errors } = setup({ '/d/a.md': 'a', '/d/b.txt': 'b' });
    const tab = open('/d/a.md');
    tab.source = 'new';
    tab.dirty = true;
    expect(await saving.saveActiveTab()).toBe(true);
    expect([disk.get('/d/a.md'), tab.dirty]).toEqual(['new', false]);
    open('/d/b.txt');
    expect(await saving.saveActiveTab()).toBe(false);
    const untitled = open('');
    expect(untitled.fileName).toBe('未命名.md');
    untitled.dirty = true;
    expect(await saving.saveActiveTab()).toBe(false);
    expect(errors).toEqual(['保存失败: No such file or directory (os error 2)']);
    expect(untitled.dirty).toBe(true);
  });

  it('save-as offers 未命名.md for an untitled tab and gives it the chosen path', async () => {
    const { saving, open, disk, saveAnswers, dialogs } = setup();
    const tab = open('');
    tab.source = 'draft';
    tab.dirty = true;
    saveAnswers.push('/d/new.md');
    expect(await saving.saveActiveTabAs()).toBe(true);
    expect(dialogs[0].defaultPath).toBe('未命名.md');
    expect([tab.filePath, tab.fileName, tab.dirty, disk.get('/d/new.md')]).toEqual(['/d/new.md', 'new.md', false, 'draft']);
  });

  it('refuses to save a read-only tab onto its own file and converts it when saved elsewhere', async () => {
    const { saving, open, disk, errors, saveAnswers, sessions } = setup({ '/src/app.js': 'let x' });
    const tab = open('/src/app.js');
    saveAnswers.push('/src//app.js');
    expect(await saving.saveActiveTabAs()).toBe(false);
    expect(errors).toEqual(['另存为不能覆盖源文件，请选择其他位置']);
    saveAnswers.push('/src/app.md');
    expect(await saving.saveActiveTabAs()).toBe(true);
    expect([tab.kind, tab.codeLang, tab.html, tab.fileName]).toEqual(['md', '', '<md>let x', 'app.md']);
    expect(disk.get('/src/app.md')).toBe('let x');
    expect(sessions.at(-1)).toEqual(['/src/app.md']);
  });

  it('saves a read-only tab as a name that differs only in case: that is another file here', async () => {
    const { saving, open, disk, errors, saveAnswers } = setup({ '/d/Notes.txt': 'n' });
    open('/d/Notes.txt');
    saveAnswers.push('/d/notes.txt');
    expect(await saving.saveActiveTabAs()).toBe(true);
    expect(errors).toEqual([]);
    expect([disk.get('/d/notes.txt'), disk.get('/d/Notes.txt')]).toEqual(['n', 'n']);
  });

  it.each([
    ['clean: it gives way to the saved tab', false],
    ['with unsaved edits: the save-as is refused and both stay', true],
  ])('save-as onto a file another tab holds, %s', async (_name, otherDirty) => {
    const { saving, open, names, text, disk, errors, saveAnswers } = setup({ '/d/a.md': 'a', '/d/b.md': 'b' });
    const other = open('/d/a.md');
    if (otherDirty) await text.edit(other, () => 'a edited');
    const tab = open('/d/b.md');
    saveAnswers.push('/d/a.md');
    expect(await saving.saveActiveTabAs()).toBe(!otherDirty);
    expect(names()).toEqual(otherDirty ? ['a.md', 'b.md'] : ['a.md']);
    expect([tab.source, disk.get('/d/a.md')]).toEqual(otherDirty ? ['b', 'a'] : ['b', 'b']);
    expect(errors).toEqual(otherDirty ? [SAVE_AS_OPEN_TEXT] : []);
  });

  it('shows a save-as failure with its prefix', async () => {
    const { saving, open, errors, saveAnswers } = setup({ '/d/a.md': 'a' });
    open('/d/a.md');
    saveAnswers.push('');
    expect(await saving.saveActiveTabAs()).toBe(false);
    expect(errors).toEqual(['另存为失败：保存失败: No such file or directory (os error 2)']);
  });
});

describe('saving while the tab changes', () => {
  // save_file held open until the test lets it finish, so the tab can change in between.
  function heldSave(files: Record<string, string>) {
    let finish: (() => void) | undefined;
    const fake = setup(files);
    const plain = fake.invoke.getMockImplementation()!;
    fake.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd === 'save_file') await new Promise<void>((r) => (finish = r));
      return plain(cmd, args);
    });
    const release = async () => {
      await vi.waitFor(() => expect(finish).toBeTypeOf('function'));
      finish!();
    };
    return { ...fake, release };
  }

  /**
   * An editor as the split editor is: keys mark the tab dirty at once, the text reaches
   * `source` only when the tab's text owner asks it to flush.
   */
  function lateEditor(text: TabText<DocumentTab>, tab: DocumentTab) {
    const editor = {
      doc: tab.source,
      type(next: string) {
        editor.doc = next;
        tab.dirty = true;
      },
      flush: () => {
        if (tab.source !== editor.doc) tab.source = editor.doc;
      },
      show: (next: string) => void (editor.doc = next),
    };
    text.attach(tab.id, editor);
    return editor;
  }

  it.each([
    { how: 'save', save: (s: TabSaving) => s.saveActiveTab(), path: '/d/a.md', later: 'first, then more', dirty: true },
    { how: 'save as', save: (s: TabSaving) => s.saveActiveTabAs(), path: '/d/b.md', later: 'first, then more', dirty: true },
    // Typed and taken back while the write was under way: the editor holds what was written.
    { how: 'save', save: (s: TabSaving) => s.saveActiveTab(), path: '/d/a.md', later: 'first', dirty: false },
  ])('an edit made in an editor while the $how is in flight leaves the tab dirty: $dirty', async ({ save, path, later, dirty }) => {
    const { saving, open, text, disk, saveAnswers, release } = heldSave({ '/d/a.md': 'a' });
    const tab = open('/d/a.md');
    const editor = lateEditor(text, tab);
    editor.type('first');
    saveAnswers.push('/d/b.md');
    const pending = save(saving);
    await vi.waitFor(() => expect(tab.writesInFlight).toBe(1));
    editor.type('first, then more');
    if (later !== 'first, then more') editor.type(later);
    await release();
    expect(await pending).toBe(true);
    expect([disk.get(path), tab.dirty]).toEqual(['first', dirty]);
    // What closing asks about: the editor's latest text against the file.
    expect([text.read(tab), tab.dirty]).toEqual([later, dirty]);
  });

  it('the automatic save keeps a draft that only a successful write drops', async () => {
    const storage = installFakeStorage();
    const drafts = new DraftStore(undefined, () => 1);
    const { saving, open, disk, failSave } = setup({ '/d/a.md': 'a' }, { dropDraft: (p) => drafts.drop(p) });
    const tab = open('/d/a.md');
    tab.source = 'edited';
    tab.dirty = true;
    failSave.add('/d/a.md');
    expect(await autoSaveTick(tab, true, drafts, () => saving.saveActiveTab(true))).toBe(true);
    expect([disk.get('/d/a.md'), tab.dirty]).toEqual(['a', true]);
    expect(drafts.readDrafts()).toEqual([{ path: '/d/a.md', source: 'edited', ts: 1 }]);
    expect(storage.values.has(DRAFTS_KEY)).toBe(true);

    failSave.clear();
    expect(await autoSaveTick(tab, true, drafts, () => saving.saveActiveTab(true))).toBe(true);
    expect([disk.get('/d/a.md'), tab.dirty]).toEqual(['edited', false]);
    expect(drafts.readDrafts()).toEqual([]);
  });
});
