import { afterEach, describe, expect, it } from 'vitest';
import { BUILTIN_THEME_IDS, PreferencesStore, useStorage } from '$lib/prefs';
import { FakeStorage } from '$lib/prefs/fakeStorage';
import { wantsAutoSave } from '$lib/library/autosave';
import { createMenuCommandHandler, type MenuCommandDeps, type MenuPrefs, type MenuTab } from './commands';
import { IN_WINDOW_EXTRA_IDS, NATIVE_MENU_IDS, THEME_ITEM_IDS, TOOLBAR_ONLY_IDS, recentIdText } from './ids';
import { UNMAPPED_LOG, type CommandMap, type MenuEditor } from './commandMap';

type Call = [string, ...unknown[]];

interface FixtureOptions {
  tab?: Partial<MenuTab> | null;
  editor?: boolean;
  recent?: string[];
  findOpen?: boolean;
}

/** A recording fake of everything the handler acts on: reads answer, actions are recorded. */
function fixture(options: FixtureOptions = {}) {
  const calls: Call[] = [];
  const logs: unknown[][] = [];
  const rec =
    (name: string, result?: unknown) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      return result;
    };
  const prefs: MenuPrefs = {
    showStatusBar: true,
    autoWrap: true,
    txtIndent: true,
    autoSave: true,
    autoReloadExternal: true,
    defaultTheme: 'dark',
  };
  const tab: MenuTab | null =
    options.tab === null
      ? null
      : {
          id: 1,
          filePath: '/d/a.md',
          kind: 'md',
          mode: 'read',
          source: '# Intro\n',
          activeHeading: 'heading-0',
          headings: [{ id: 'heading-0', text: 'Intro' }],
          ...options.tab,
        };
  const editor: MenuEditor = {
    undoDepth: () => 1,
    redoDepth: () => 1,
    undo: rec('editor.undo'),
    redo: rec('editor.redo'),
    focus: rec('editor.focus'),
    selectedText: () => 'sel',
    deleteSelection: rec('editor.deleteSelection'),
    replaceSelection: rec('editor.replaceSelection'),
    selectAll: rec('editor.selectAll'),
    insertAfterSelection: rec('editor.insertAfterSelection'),
  };
  const recorded = [
    'openFolder', 'setImmersive', 'stepFontSize', 'stepLineHeight', 'zoomWidth', 'resetViewSizes',
    'toggleAutoScroll', 'enterSplitEdit', 'leaveSplitEdit', 'insertImagesFromDialog', 'openFind', 'findNext',
    'findPrevious', 'toggleDirectorySearch', 'annotateSelection', 'toggleAnnotationSidebar', 'exportAnnotations',
    'toggleInkMode', 'openComparePicker', 'copyRichText', 'openSettings', 'openShortcuts', 'printAction',
    'exportPdf', 'exportHtml', 'exportWord', 'exportImage', 'checkForUpdates', 'openFeedback', 'openAbout',
    'applyWordWrap', 'openThemeDialog',
  ] as const;
  const commands: CommandMap = {
    ...(Object.fromEntries(recorded.map((name) => [name, rec(`cmd.${name}`)])) as Pick<CommandMap, (typeof recorded)[number]>),
    chooseTheme: (id: string) => {
      calls.push(['cmd.chooseTheme', id]);
      prefs.defaultTheme = id;
    },
    currentTheme: () => prefs.defaultTheme,
    activeMarkdownEditor: () => (options.editor === false ? null : editor),
    writeClipboard: async (text) => void calls.push(['cmd.writeClipboard', text]),
    findOpen: () => options.findOpen ?? true,
    directorySearchOpen: () => false,
    annotationSidebarShown: () => true,
    autoScrolling: () => false,
  };
  let outline = true;
  const deps: MenuCommandDeps = {
    commands,
    activeTab: () => tab,
    tabIds: () => (tab ? [1, 2] : []),
    recentPaths: () => options.recent ?? [],
    openFromRecent: rec('openFromRecent'),
    newUntitledTab: rec('newUntitledTab'),
    openFilesDialog: rec('openFilesDialog'),
    saveActiveTab: rec('saveActiveTab'),
    saveActiveTabAs: rec('saveActiveTabAs'),
    requestCloseTab: rec('requestCloseTab'),
    closeTabsInTurn: rec('closeTabsInTurn'),
    closeWindow: rec('closeWindow'),
    toggleFavorite: (path) => {
      calls.push(['toggleFavorite', path]);
      return true;
    },
    outlineShown: () => outline,
    setOutlineShown: (shown) => {
      calls.push(['setOutlineShown', shown]);
      outline = shown;
    },
    immersive: () => false,
    toggleInlineMode: rec('toggleInlineMode'),
    prefs: () => prefs,
    setPref: (key, value) => {
      calls.push(['setPref', key, value]);
      prefs[key] = value;
    },
    openNewWindow: async () => void calls.push(['openNewWindow']),
    showError: rec('showError'),
    pageSelectionText: () => 'page text',
    copyPageSelection: rec('copyPageSelection'),
    selectDocument: rec('selectDocument'),
    readClipboardText: async () => 'clip',
    setChecked: rec('setChecked'),
    log: (...args) => void logs.push(args),
    warn: (...args) => void logs.push(['warn', ...args]),
    now: () => new Date(2024, 0, 2, 3, 4, 5),
  };
  return { calls, logs, deps, prefs, handle: createMenuCommandHandler(deps) };
}

const themeChecks = (current: string): Call[] =>
  THEME_ITEM_IDS.map((id) => ['setChecked', id, id === `theme_${current}`] as Call);

/** What each id does with an open Markdown tab and an editor holding a selection. */
const EXPECTED: Record<string, Call[]> = {
  file_new: [['newUntitledTab']],
  file_open: [['openFilesDialog']],
  file_open_folder: [['cmd.openFolder']],
  file_save: [['saveActiveTab']],
  file_saveas: [['saveActiveTabAs']],
  file_favorite: [['toggleFavorite', '/d/a.md'], ['setChecked', 'file_favorite', true]],
  file_close: [['requestCloseTab', 1]],
  file_close_all: [['closeTabsInTurn', [1, 2]]],
  file_print: [['cmd.printAction']],
  file_quit: [['closeWindow']],
  edit_undo: [['editor.focus'], ['editor.undo']],
  edit_redo: [['editor.focus'], ['editor.redo']],
  edit_cut: [['cmd.writeClipboard', 'sel'], ['editor.deleteSelection'], ['editor.focus']],
  edit_copy: [['cmd.writeClipboard', 'sel']],
  edit_paste: [['editor.replaceSelection', 'clip']],
  edit_select_all: [['editor.selectAll'], ['editor.focus']],
  edit_copy_text: [['cmd.writeClipboard', 'sel']],
  edit_copy_rich: [['cmd.copyRichText']],
  edit_copy_path: [['cmd.writeClipboard', '/d/a.md']],
  edit_copy_heading: [['cmd.writeClipboard', '[Intro](#heading-0)']],
  edit_copy_doc: [['cmd.writeClipboard', '# Intro\n']],
  edit_inline: [['toggleInlineMode']],
  edit_split: [['cmd.enterSplitEdit']],
  edit_insert_img: [['cmd.insertImagesFromDialog']],
  edit_insert_date: [['editor.insertAfterSelection', ' `2024-01-02 03:04:05` '], ['editor.focus']],
  search_find: [['cmd.openFind']],
  search_next: [['cmd.findNext']],
  search_prev: [['cmd.findPrevious']],
  search_replace: [['cmd.openFind', { replace: true }]],
  search_dir: [['cmd.toggleDirectorySearch']],
  view_outline: [['setOutlineShown', false]],
  view_new_window: [['openNewWindow']],
  view_diff: [['cmd.openComparePicker', 1]],
  view_immersive: [['cmd.setImmersive', true]],
  view_theme_dialog: [['cmd.openThemeDialog']],
  view_statusbar: [['setPref', 'showStatusBar', false], ['setChecked', 'view_statusbar', false]],
  view_wordwrap: [['setPref', 'autoWrap', false], ['setChecked', 'view_wordwrap', false], ['cmd.applyWordWrap', false]],
  tool_annotate: [['cmd.toggleInkMode']],
  annot_highlight: [['cmd.annotateSelection', 'highlight']],
  annot_underline: [['cmd.annotateSelection', 'underline']],
  annot_strike: [['cmd.annotateSelection', 'strike']],
  annot_sidebar: [['cmd.toggleAnnotationSidebar'], ['setChecked', 'annot_sidebar', true]],
  tool_export_annot: [['cmd.exportAnnotations']],
  tool_autoscroll: [['cmd.toggleAutoScroll']],
  view_font_up: [['cmd.stepFontSize', 1]],
  view_font_down: [['cmd.stepFontSize', -1]],
  view_lh_up: [['cmd.stepLineHeight', 'up']],
  view_lh_down: [['cmd.stepLineHeight', 'down']],
  view_width_up: [['cmd.zoomWidth', 'up']],
  view_width_down: [['cmd.zoomWidth', 'down']],
  tool_txt_indent: [['setPref', 'txtIndent', false]],
  tool_autosave: [['setPref', 'autoSave', false]],
  tool_autoreload: [['setPref', 'autoReloadExternal', false], ['setChecked', 'tool_autoreload', false]],
  view_zoom_reset: [['cmd.resetViewSizes']],
  view_toolbar_customize: [['cmd.openSettings']],
  tool_settings: [['cmd.openSettings']],
  export_pdf: [['cmd.exportPdf']],
  export_html: [['cmd.exportHtml', 'dark']],
  export_word: [['cmd.exportWord']],
  export_image: [['cmd.exportImage']],
  export_theme_current: [['cmd.exportHtml', 'dark']],
  help_shortcuts: [['cmd.openShortcuts']],
  help_update: [['cmd.checkForUpdates']],
  help_feedback: [['cmd.openFeedback']],
  help_about: [['cmd.openAbout']],
  ...Object.fromEntries(BUILTIN_THEME_IDS.map((id) => [`theme_${id}`, [['cmd.chooseTheme', id], ...themeChecks(id)]])),
  ...Object.fromEntries(BUILTIN_THEME_IDS.map((id) => [`export_theme_${id}`, [['cmd.exportHtml', id]]])),
};

afterEach(() => useStorage(undefined));

describe('routing', () => {
  it('lists the 78 native ids in order, 10 in-window extras and 1 of the toolbar only', () => {
    expect(NATIVE_MENU_IDS).toHaveLength(53 + 12 + 1 + 12);
    expect(new Set(NATIVE_MENU_IDS).size).toBe(NATIVE_MENU_IDS.length);
    expect(IN_WINDOW_EXTRA_IDS).toHaveLength(10);
    expect(TOOLBAR_ONLY_IDS).toEqual(['view_theme_dialog']);
    expect(Object.keys(EXPECTED).sort()).toEqual([...NATIVE_MENU_IDS, ...IN_WINDOW_EXTRA_IDS, ...TOOLBAR_ONLY_IDS].sort());
  });

  it.each(Object.entries(EXPECTED))('%s makes exactly its call', async (id, expected) => {
    const f = fixture();
    await f.handle(id);
    expect(f.calls).toEqual(expected);
    expect(f.logs).toEqual([]);
  });

  it.each([
    // Ids of this menu: paths that older ids confused each open their own file.
    ['recent_' + recentIdText('/d/a_b.md'), ['/d/a/b.md', '/d/a_b.md'], '/d/a_b.md'],
    ['recent_' + recentIdText('/d/a/b.md'), ['/d/a_b.md', '/d/a/b.md'], '/d/a/b.md'],
    ['recent_%2Fd%2F100%25%5Fx.md', [], '/d/100%_x.md'],
    ['recent_' + recentIdText('C:\\docs\\a.md'), [], 'C:\\docs\\a.md'],
    ['recent_a.md', ['a.md'], 'a.md'],
    // Ids of older menus are still read.
    ['recent__d_a_b.md', ['/d/a_b.md', '/d/a/b.md'], '/d/a_b.md'],
    ['recent__d_a_b.md', ['/x.md'], '/d/a/b.md'],
    ['recent_C:_docs_a.md', ['C:\\docs\\a.md'], 'C:\\docs\\a.md'],
    ['recent__d_a.md', [], '/d/a.md'],
  ])('%s with recent %j opens %s', async (id, recent, path) => {
    const f = fixture({ recent });
    await f.handle(id);
    expect(f.calls).toEqual([['openFromRecent', path]]);
  });

  it('normalises theme ids: unknown and old ids become their current form', async () => {
    const f = fixture();
    await f.handle('theme_light');
    await f.handle('export_theme_nope');
    await f.handle('theme_eye');
    expect(f.calls).toEqual([
      ['cmd.chooseTheme', 'default'],
      ...themeChecks('default'),
      ['cmd.exportHtml', 'default'],
      ['cmd.chooseTheme', 'typewriter'],
      ...themeChecks('typewriter'),
    ]);
  });

  it.each(['tray-open', 'File_New', 'file_new ', '', 'constructor', '__proto__'])('%j is only logged', async (id) => {
    const f = fixture();
    await f.handle(id);
    expect(f.calls).toEqual([]);
    expect(f.logs).toEqual([[UNMAPPED_LOG, id]]);
  });
});

describe('commands against the page state', () => {
  it.each<[string, FixtureOptions, Call[]]>([
    // No editor: the editing commands do nothing; copy and select act on the page.
    ['edit_undo', { editor: false }, []],
    ['edit_redo', { editor: false }, []],
    ['edit_cut', { editor: false }, []],
    ['edit_paste', { editor: false }, []],
    ['edit_insert_date', { editor: false }, []],
    ['edit_copy', { editor: false }, [['copyPageSelection']]],
    ['edit_select_all', { editor: false }, [['selectDocument']]],
    ['edit_copy_text', { editor: false }, [['cmd.writeClipboard', 'page text']]],
    // Read-only tabs.
    ['file_save', { tab: { kind: 'txt' } }, []],
    ['edit_inline', { tab: { kind: 'code' } }, []],
    ['edit_split', { tab: { kind: 'txt' } }, []],
    ['edit_insert_img', { tab: { kind: 'txt' } }, []],
    // No tab.
    ['file_save', { tab: null }, []],
    ['file_close', { tab: null }, []],
    ['file_close_all', { tab: null }, [['closeTabsInTurn', []]]],
    ['file_favorite', { tab: null }, []],
    ['edit_copy_path', { tab: null }, []],
    ['edit_copy_doc', { tab: null }, []],
    ['view_diff', { tab: null }, []],
    // An untitled tab has no path to favour or copy; no active heading, nothing to link.
    ['file_favorite', { tab: { filePath: '' } }, []],
    ['edit_copy_path', { tab: { filePath: '' } }, []],
    ['edit_copy_heading', { tab: { activeHeading: null } }, []],
    // Split editing is left in mode "edit"; next and previous open find while it is closed.
    ['edit_split', { tab: { mode: 'edit' } }, [['cmd.leaveSplitEdit']]],
    ['search_next', { findOpen: false }, [['cmd.openFind']]],
    ['search_prev', { findOpen: false }, [['cmd.openFind']]],
  ])('%s with %j', async (id, options, expected) => {
    const f = fixture(options);
    await f.handle(id);
    expect(f.calls).toEqual(expected);
  });

  it('takes only a complete command map: the type check refuses one without a command', async () => {
    const f = fixture();
    const { openAbout: _left, ...incomplete } = f.deps.commands;
    // @ts-expect-error a map without "openAbout" is not a command map
    const handle = createMenuCommandHandler({ ...f.deps, commands: incomplete });
    // Past the type check, the id would fail only when chosen.
    await expect(handle('help_about')).rejects.toThrow(TypeError);
    expect(f.calls).toEqual([]);
  });

  it('a failing word-wrap hook is a console warning; a failing new window goes to the error box', async () => {
    const f = fixture();
    f.deps.commands.applyWordWrap = () => Promise.reject(new Error('no view'));
    await f.handle('view_wordwrap');
    expect(f.logs).toEqual([['warn', '[R139] 自动换行切换失败', new Error('no view')]]);
    expect(f.prefs.autoWrap).toBe(false);

    f.deps.openNewWindow = () => Promise.reject('窗口创建失败');
    await f.handle('view_new_window');
    expect(f.calls.at(-1)).toEqual(['showError', '窗口创建失败']);
  });

  it('a command that rejects reaches the caller', async () => {
    const f = fixture();
    f.deps.commands.exportPdf = () => Promise.reject(new Error('boom'));
    await expect(f.handle('export_pdf')).rejects.toThrow('boom');
  });

  it('a cut whose clipboard write fails keeps the selection', async () => {
    const f = fixture();
    f.deps.commands.writeClipboard = () => Promise.reject(new Error('denied'));
    await f.handle('edit_cut');
    expect(f.calls).toEqual([]);
  });

  it('tool_autosave switches the global autoSave while per-document settings are on', async () => {
    const storage = new FakeStorage({ 'velloran.prefs': { _v: 1, data: { perDocPrefsEnabled: true } } });
    useStorage(storage);
    const store = new PreferencesStore();
    const f = fixture();
    f.deps.prefs = () => store.prefs;
    f.deps.setPref = (key, value) => void store.setPref(key, value);
    await f.handle('tool_autosave');
    const saved = (storage.json('velloran.prefs') as { data: Record<string, unknown> }).data;
    expect(saved).toMatchObject({ autoSave: false, perDocPrefsEnabled: true, perDocPrefs: {} });
    expect(store.prefs.autoSave).toBe(false);
    // The auto-save tick reads the preference: a dirty document is no longer saved.
    const dirty = { filePath: '/d/a.md', dirty: true, source: 'x', externalChange: false, pendingMtime: null, reloading: false };
    expect(wantsAutoSave(dirty, store.prefs.autoSave)).toBe(false);
    await f.handle('tool_autosave');
    expect(wantsAutoSave(dirty, store.prefs.autoSave)).toBe(true);
  });
});
