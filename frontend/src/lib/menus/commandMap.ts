// `CommandMap`: every operation the window's features lend to the command handler, the key
// table and the toolbar. The composition root (`lib/window/`) builds one complete map per
// window from the features it made, so a command no feature gives is a type error there.
// Each entry's comment names the menu ids that reach it.

/** The active Markdown editor as the editing commands and menu states use it. */
export interface MenuEditor {
  /** Undo and redo depths (enable "撤销"/"重做"); read reactively by the menu states. */
  undoDepth(): number;
  redoDepth(): number;
  undo(): void;
  redo(): void;
  focus(): void;
  /** The text of the main selection ("" when empty). */
  selectedText(): string;
  /** Deletes the main selection. */
  deleteSelection(): void;
  /** Replaces the main selection with the text. */
  replaceSelection(text: string): void;
  /** Selects the whole text. */
  selectAll(): void;
  /** Inserts the text at the end of the main selection and puts the cursor after it. */
  insertAfterSelection(text: string): void;
}

export type AnnotationType = 'highlight' | 'underline' | 'strike';
export type StepDirection = 'up' | 'down';

export interface CommandMap {
  // ---- sidebar, immersive mode and reading comfort ----
  /** "file_open_folder": choose a folder for the folder panel. */
  openFolder(): unknown;
  /** "view_immersive": immersive mode on or off (the handler passes the opposite of the current state). */
  setImmersive(on: boolean): unknown;
  /** "view_font_up"/"view_font_down": font size +1/−1 within 10..32 through `setViewPref`. */
  stepFontSize(delta: 1 | -1): unknown;
  /** "view_lh_up"/"view_lh_down": the line height one step up or down. */
  stepLineHeight(direction: StepDirection): unknown;
  /** "view_width_up"/"view_width_down": the content width one step up or down. */
  zoomWidth(direction: StepDirection): unknown;
  /** "view_zoom_reset": font size, content width and line height back to their defaults. */
  resetViewSizes(): unknown;
  /** "tool_autoscroll": stop auto-scrolling when running, else start it. */
  toggleAutoScroll(): unknown;
  /** Provider: auto-scrolling is running. */
  autoScrolling(): boolean;

  // ---- themes ----
  /** "theme_<id>": apply the (normalised) theme, store `defaultTheme`, set the window icon. */
  chooseTheme(themeId: string): unknown;
  /** Provider: the current theme id. */
  currentTheme(): string;
  /** The toolbar's theme button: the theme dialog. */
  openThemeDialog(): unknown;

  // ---- split editor, code viewer, images ----
  /** "edit_split" on a reading tab: enter split editing. */
  enterSplitEdit(): unknown;
  /** "edit_split" on a tab in mode "edit": leave split editing. */
  leaveSplitEdit(): unknown;
  /** "edit_insert_img": choose images and insert them into the document. */
  insertImagesFromDialog(): unknown;
  /** Provider: the in-place block editor while a block is edited, else the split editor, else null. */
  activeMarkdownEditor(): MenuEditor | null;
  /** Hook after "view_wordwrap": apply the new `autoWrap` to the open split editor and code viewer. */
  applyWordWrap(on: boolean): unknown;

  // ---- find, replace, folder search ----
  /** "search_find" (and "search_replace" with `replace`): open the find panel. */
  openFind(options?: { replace?: boolean }): unknown;
  /** "search_next" while the find panel is open. */
  findNext(): unknown;
  /** "search_prev" while the find panel is open. */
  findPrevious(): unknown;
  /** Provider: the find panel is open. */
  findOpen(): boolean;
  /** "search_dir": show or hide the folder search panel. */
  toggleDirectorySearch(): unknown;
  /** Provider: the folder search panel is open. */
  directorySearchOpen(): boolean;

  // ---- annotations and ink ----
  /** "annot_highlight"/"annot_underline"/"annot_strike": annotate the page selection. */
  annotateSelection(type: AnnotationType): unknown;
  /** "annot_sidebar": show or hide the annotation sidebar (the handler then pushes its check). */
  toggleAnnotationSidebar(): unknown;
  /** Provider: the annotation sidebar is shown. */
  annotationSidebarShown(): boolean;
  /** "tool_export_annot": export the active tab's annotations. */
  exportAnnotations(): unknown;
  /** "tool_annotate": pencil mode on or off. */
  toggleInkMode(): unknown;

  // ---- compare, clipboard ----
  /** "view_diff" (and the tab menu's compare row): the compare picker for that tab. */
  openComparePicker(tabId: number): unknown;
  /** "edit_copy_rich": the page selection as rich text. */
  copyRichText(): unknown;
  /** Provider: the one clipboard writer (plain text, with HTML when given). */
  writeClipboard(text: string, html?: string): Promise<unknown>;

  // ---- settings, help, print, export, updates ----
  /** "tool_settings", "view_toolbar_customize": the settings at their first category. */
  openSettings(): unknown;
  /** "help_shortcuts": the shortcuts dialog. */
  openShortcuts(): unknown;
  /** "file_print": print the active document. */
  printAction(): unknown;
  /** "export_pdf". */
  exportPdf(): unknown;
  /** "export_html" (current theme), "export_theme_current", "export_theme_<id>": HTML with that theme. */
  exportHtml(themeId: string): unknown;
  /** "export_word". */
  exportWord(): unknown;
  /** "export_image": the document as one long PNG. */
  exportImage(): unknown;
  /** "help_update": the update check with its dialog. */
  checkForUpdates(): unknown;
  /** "help_feedback": the feedback dialog. */
  openFeedback(): unknown;
  /** "help_about": the about dialog. */
  openAbout(): unknown;
}

export const UNMAPPED_LOG = '[menu-controller] 未映射的菜单项:';
