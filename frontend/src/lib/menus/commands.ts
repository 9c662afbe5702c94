// `MenuCommandHandler`: the one function every menu id ends in, whether it comes from the
// native menu, the in-window menu bar, the toolbar, a context menu or a key. Ids beginning "recent_" are tried
// first, then the plain ids of the routing table, then the "export_theme_" and "theme_"
// prefixes; anything else is only written to the console.

import { normalizeThemeId } from '$lib/prefs';
import { errorText } from '$lib/common/errors';
import {
  EXPORT_THEME_ITEM_PREFIX,
  RECENT_ITEM_PREFIX,
  THEME_ITEM_IDS,
  THEME_ITEM_PREFIX,
  legacyRecentIdText,
  pathOfRecentIdText,
  recentIdText,
} from './ids';
import { UNMAPPED_LOG, type CommandMap, type MenuEditor } from './commandMap';

/** The fields of the active tab the commands read. */
export interface MenuTab {
  readonly id: number;
  filePath: string;
  kind: 'md' | 'txt' | 'code';
  mode: 'read' | 'edit';
  source: string;
  activeHeading: string | null;
  headings: readonly { id: string; text: string }[];
}

/** The global preferences the menu commands switch. */
export interface MenuPrefs {
  showStatusBar: boolean;
  autoWrap: boolean;
  txtIndent: boolean;
  autoSave: boolean;
  autoReloadExternal: boolean;
  defaultTheme: string;
}
export type SwitchedPref = 'showStatusBar' | 'autoWrap' | 'txtIndent' | 'autoSave' | 'autoReloadExternal';

/** What the handler acts on: the page's own operations, the features' command map and the console. */
export interface MenuCommandDeps {
  commands: CommandMap;
  activeTab(): MenuTab | null;
  /** Every tab id in tab order. */
  tabIds(): number[];
  recentPaths(): readonly string[];
  /** Opens a file of a recent list as every recent list does (a failed open drops it). */
  openFromRecent(path: string): unknown;
  newUntitledTab(): unknown;
  openFilesDialog(): unknown;
  saveActiveTab(): unknown;
  saveActiveTabAs(): unknown;
  requestCloseTab(id: number): unknown;
  closeTabsInTurn(ids: number[]): unknown;
  /** Closes this window as its close button does. */
  closeWindow(): unknown;
  /** Switches the path's favourite mark; returns whether it is a favourite now. */
  toggleFavorite(path: string): boolean;
  outlineShown(): boolean;
  setOutlineShown(shown: boolean): void;
  immersive(): boolean;
  /** The in-place editing mode on or off. */
  toggleInlineMode(): void;
  prefs(): MenuPrefs;
  /** Sets a global preference (never a per-document value). */
  setPref(key: SwitchedPref, value: boolean): void;
  openNewWindow(): Promise<unknown>;
  showError(text: string): void;
  /** The page's selected text (the whole document's once built, when all of it is selected). */
  pageSelectionText(): string | Promise<string>;
  /** The browser's own copy of the page selection. */
  copyPageSelection(): void;
  /** Selects the contents of the visible rendered document. */
  selectDocument(): void;
  readClipboardText(): Promise<string>;
  /** Pushes a native check mark (not awaited; failures are the controller's). */
  setChecked(id: string, checked: boolean): void;
  log(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  now(): Date;
}

export type MenuCommandHandler = (id: string) => Promise<void>;

const pad = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DD HH:MM:SS" in local time. */
export function localDateTime(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/**
 * The path a "recent_" id stands for. An id of this menu names its path exactly; an id of an
 * older menu (every "/" written as "_", no escapes) is read as the recent entry with that
 * text, else with "_" read as "/".
 */
export function recentPathFor(text: string, recent: readonly string[]): string {
  if (text.includes('%') || recent.some((path) => recentIdText(path) === text)) return pathOfRecentIdText(text);
  return recent.find((path) => legacyRecentIdText(path) === text) ?? text.replace(/_/g, '/');
}

const isReadOnly = (tab: MenuTab | null) => !tab || tab.kind === 'txt' || tab.kind === 'code';

type Run = (c: CommandContext) => unknown;

class CommandContext {
  constructor(
    readonly d: MenuCommandDeps,
    readonly id: string,
  ) {}

  get tab(): MenuTab | null {
    return this.d.activeTab();
  }

  /** The features' operations. */
  get run(): CommandMap {
    return this.d.commands;
  }

  get editor(): MenuEditor | null {
    return this.d.commands.activeMarkdownEditor();
  }

  async writeText(text: string): Promise<void> {
    try {
      await this.d.commands.writeClipboard(text);
    } catch (error) {
      this.d.showError(errorText(error));
    }
  }

  flip(key: SwitchedPref, push?: string): void {
    const next = !this.d.prefs()[key];
    this.d.setPref(key, next);
    if (push) this.d.setChecked(push, next);
  }

  pushThemeChecks(): void {
    const current = this.d.commands.currentTheme();
    for (const itemId of THEME_ITEM_IDS) this.d.setChecked(itemId, itemId === THEME_ITEM_PREFIX + current);
  }
}

/** The command table: each plain id and what it does. */
const COMMANDS = new Map<string, Run>([
  ['file_new', (c) => c.d.newUntitledTab()],
  ['file_open', (c) => c.d.openFilesDialog()],
  ['file_open_folder', (c) => c.run.openFolder()],
  ['file_save', (c) => !isReadOnly(c.tab) && c.d.saveActiveTab()],
  ['file_saveas', (c) => c.d.saveActiveTabAs()],
  [
    'file_favorite',
    (c) => {
      const path = c.tab?.filePath;
      if (path) c.d.setChecked('file_favorite', c.d.toggleFavorite(path));
    },
  ],
  ['file_close', (c) => c.tab && c.d.requestCloseTab(c.tab.id)],
  ['file_close_all', (c) => c.d.closeTabsInTurn(c.d.tabIds())],
  ['file_print', (c) => c.run.printAction()],
  ['file_quit', (c) => c.d.closeWindow()],

  [
    'edit_undo',
    (c) => {
      const editor = c.editor;
      if (!editor) return;
      editor.focus();
      editor.undo();
    },
  ],
  [
    'edit_redo',
    (c) => {
      const editor = c.editor;
      if (!editor) return;
      editor.focus();
      editor.redo();
    },
  ],
  [
    'edit_cut',
    async (c) => {
      const editor = c.editor;
      const text = editor?.selectedText() ?? '';
      if (!editor || !text) return;
      try {
        await c.run.writeClipboard(text);
        editor.deleteSelection();
        editor.focus();
      } catch {
        // A cut that cannot reach the clipboard leaves the text alone.
      }
    },
  ],
  [
    'edit_copy',
    async (c) => {
      const editor = c.editor;
      if (!editor) return c.d.copyPageSelection();
      const text = editor.selectedText();
      if (text) await c.writeText(text);
    },
  ],
  [
    'edit_paste',
    async (c) => {
      const editor = c.editor;
      if (!editor) return;
      let text = '';
      try {
        text = await c.d.readClipboardText();
      } catch {
        return;
      }
      if (text) editor.replaceSelection(text);
    },
  ],
  [
    'edit_select_all',
    (c) => {
      const editor = c.editor;
      if (!editor) return c.d.selectDocument();
      editor.selectAll();
      editor.focus();
    },
  ],
  [
    'edit_copy_text',
    async (c) => {
      const text = c.editor?.selectedText() || (await c.d.pageSelectionText());
      if (text) await c.writeText(text);
    },
  ],
  ['edit_copy_rich', (c) => c.run.copyRichText()],
  [
    'edit_copy_path',
    async (c) => {
      const path = c.tab?.filePath;
      if (path) await c.writeText(path);
    },
  ],
  [
    'edit_copy_heading',
    async (c) => {
      const tab = c.tab;
      const heading = tab?.headings.find((h) => h.id === tab.activeHeading);
      if (heading) await c.writeText(`[${heading.text}](#${heading.id})`);
    },
  ],
  [
    'edit_copy_doc',
    async (c) => {
      const tab = c.tab;
      if (tab) await c.writeText(tab.source);
    },
  ],
  ['edit_inline', (c) => !isReadOnly(c.tab) && c.d.toggleInlineMode()],
  [
    'edit_split',
    (c) => {
      const tab = c.tab;
      if (!tab || isReadOnly(tab)) return;
      if (tab.mode === 'edit') c.run.leaveSplitEdit();
      else c.run.enterSplitEdit();
    },
  ],
  ['edit_insert_img', (c) => !isReadOnly(c.tab) && c.run.insertImagesFromDialog()],
  [
    'edit_insert_date',
    (c) => {
      const editor = c.editor;
      if (!editor) return;
      editor.insertAfterSelection(` \`${localDateTime(c.d.now())}\` `);
      editor.focus();
    },
  ],

  ['search_find', (c) => c.run.openFind()],
  ['search_next', (c) => (c.run.findOpen() ? c.run.findNext() : c.run.openFind())],
  ['search_prev', (c) => (c.run.findOpen() ? c.run.findPrevious() : c.run.openFind())],
  ['search_replace', (c) => c.run.openFind({ replace: true })],
  ['search_dir', (c) => c.run.toggleDirectorySearch()],

  ['tool_annotate', (c) => c.run.toggleInkMode()],
  ['annot_highlight', (c) => c.run.annotateSelection('highlight')],
  ['annot_underline', (c) => c.run.annotateSelection('underline')],
  ['annot_strike', (c) => c.run.annotateSelection('strike')],
  [
    'annot_sidebar',
    async (c) => {
      await c.run.toggleAnnotationSidebar();
      c.d.setChecked('annot_sidebar', c.run.annotationSidebarShown());
    },
  ],
  ['tool_export_annot', (c) => c.run.exportAnnotations()],

  [
    'view_new_window',
    async (c) => {
      try {
        await c.d.openNewWindow();
      } catch (error) {
        c.d.showError(errorText(error));
      }
    },
  ],
  ['view_diff', (c) => c.tab && c.run.openComparePicker(c.tab.id)],
  ['view_outline', (c) => c.d.setOutlineShown(!c.d.outlineShown())],
  ['view_immersive', (c) => c.run.setImmersive(!c.d.immersive())],
  ['view_theme_dialog', (c) => c.run.openThemeDialog()],
  ['view_font_up', (c) => c.run.stepFontSize(1)],
  ['view_font_down', (c) => c.run.stepFontSize(-1)],
  ['view_lh_up', (c) => c.run.stepLineHeight('up')],
  ['view_lh_down', (c) => c.run.stepLineHeight('down')],
  ['view_width_up', (c) => c.run.zoomWidth('up')],
  ['view_width_down', (c) => c.run.zoomWidth('down')],
  ['view_zoom_reset', (c) => c.run.resetViewSizes()],
  ['view_toolbar_customize', (c) => c.run.openSettings()],
  ['tool_settings', (c) => c.run.openSettings()],
  ['view_statusbar', (c) => c.flip('showStatusBar', 'view_statusbar')],
  [
    'view_wordwrap',
    async (c) => {
      c.flip('autoWrap', 'view_wordwrap');
      try {
        await c.run.applyWordWrap(c.d.prefs().autoWrap);
      } catch (error) {
        c.d.warn('[R139] 自动换行切换失败', error);
      }
    },
  ],
  ['tool_autoscroll', (c) => c.run.toggleAutoScroll()],
  ['tool_txt_indent', (c) => c.flip('txtIndent')],
  ['tool_autosave', (c) => c.flip('autoSave')],
  ['tool_autoreload', (c) => c.flip('autoReloadExternal', 'tool_autoreload')],

  ['export_pdf', (c) => c.run.exportPdf()],
  ['export_html', (c) => c.run.exportHtml(c.run.currentTheme())],
  ['export_word', (c) => c.run.exportWord()],
  ['export_image', (c) => c.run.exportImage()],
  ['export_theme_current', (c) => c.run.exportHtml(c.run.currentTheme())],

  ['help_shortcuts', (c) => c.run.openShortcuts()],
  ['help_update', (c) => c.run.checkForUpdates()],
  ['help_feedback', (c) => c.run.openFeedback()],
  ['help_about', (c) => c.run.openAbout()],
]);

/** Whether an id has a route (the plain table, or one of the generated prefixes). */
export function isRoutedId(id: string): boolean {
  return (
    id.startsWith(RECENT_ITEM_PREFIX) ||
    COMMANDS.has(id) ||
    id.startsWith(EXPORT_THEME_ITEM_PREFIX) ||
    id.startsWith(THEME_ITEM_PREFIX)
  );
}

/** Builds the page's `MenuCommandHandler`; the promise settles when the command has acted. */
export function createMenuCommandHandler(deps: MenuCommandDeps): MenuCommandHandler {
  return async (id: string) => {
    const c = new CommandContext(deps, id);
    if (id.startsWith(RECENT_ITEM_PREFIX)) {
      await deps.openFromRecent(recentPathFor(id.slice(RECENT_ITEM_PREFIX.length), deps.recentPaths()));
      return;
    }
    const run = COMMANDS.get(id);
    if (run) {
      // A command's own promise is awaited, so its failure reaches the caller.
      await run(c);
      return;
    }
    if (id.startsWith(EXPORT_THEME_ITEM_PREFIX)) {
      await c.run.exportHtml(normalizeThemeId(id.slice(EXPORT_THEME_ITEM_PREFIX.length)));
      return;
    }
    if (id.startsWith(THEME_ITEM_PREFIX)) {
      await c.run.chooseTheme(normalizeThemeId(id.slice(THEME_ITEM_PREFIX.length)));
      c.pushThemeChecks();
      return;
    }
    deps.log(UNMAPPED_LOG, id);
  };
}
