// A window's colour theme and fonts: the current theme applied to the page, the choice that
// is stored and switches the native icons, the theme dialog, and the theme editor with its
// live preview. Native calls, storage of the preference and the page's error text come in
// through `ThemeDeps`.

import { pickedColour, isTypedHex } from './color';
import { applyFonts, type FontKind } from './fonts';
import { builtinTheme, themeCode, themeCss, type ColorKey, type Palette } from './palette';
import {
  DEFAULT_THEME_ID,
  isCustomThemeId,
  isDarkTheme,
  loadCustomThemes,
  nextCustomThemeId,
  saveCustomThemes,
  themeColors,
  themeName,
  upsertCustomTheme,
  type CustomTheme,
} from './registry';
import { errorText } from '$lib/common/errors';
import type { Invoke } from '$lib/native';

export const ICON_FAILURE_TEXT = '切换应用图标失败';
export const COPIED_TEXT = '配色代码已复制到剪贴板';
export const COPIED_CLEAR_MS = 2000;
const UNNAMED_CUSTOM = '自定义配色';
const UNNAMED_EXPORT = '我的配色';

export interface ThemeDeps {
  invoke: Invoke;
  /** The stored preferences this window started with and the setter that stores one member. */
  prefs(): { defaultTheme: string; fontFamilyBody: string; fontFamilyMono: string };
  setPref(key: 'defaultTheme' | 'fontFamilyBody' | 'fontFamilyMono', value: string): void;
  /** The page's error text, which the editor shares for its own notices. */
  errorText(): string;
  setErrorText(text: string): void;
  writeClipboard(text: string): Promise<void>;
  /** The document whose body carries the theme (the page's own by default). */
  document?: Document;
}

export interface ThemeEditorState {
  /** The custom theme being edited, or null for a new one. */
  id: string | null;
  name: string;
  base: Palette;
  colors: Palette;
  selected: ColorKey;
}

type ThemeListener = (id: string) => void | Promise<void>;

export class ThemeState {
  current = $state(DEFAULT_THEME_ID);
  customs = $state.raw<CustomTheme[]>([]);
  dialogOpen = $state(false);
  editor = $state<ThemeEditorState | null>(null);

  private readonly listeners: ThemeListener[] = [];
  private copiedTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: ThemeDeps) {
    this.customs = loadCustomThemes();
  }

  private get doc(): Document {
    return this.deps.document ?? document;
  }

  /** Called after every change of the current theme (diagram redraws). */
  onThemeChange(listener: ThemeListener): void {
    this.listeners.push(listener);
  }

  // ---- reading ---------------------------------------------------------------------------

  colors(id = this.current): Palette {
    return themeColors(id, this.customs);
  }

  isDark(id = this.current): boolean {
    return isDarkTheme(id, this.customs);
  }

  /** The toolbar's theme button: the dot's colour and the name beside it. */
  get currentDot(): string {
    return this.colors().bg;
  }

  get currentName(): string {
    return themeName(this.current, this.customs);
  }

  // ---- applying and choosing -------------------------------------------------------------

  /**
   * At the window's start: the stored theme is applied and the icon set once; the fonts are
   * applied now and again whenever either font preference changes. Returns the stop function.
   */
  start(): () => void {
    this.current = this.deps.prefs().defaultTheme;
    this.applyTheme(this.current);
    void this.setThemeIcon(this.current);
    return $effect.root(() => {
      $effect(() => {
        const { fontFamilyBody, fontFamilyMono } = this.deps.prefs();
        applyFonts(fontFamilyBody, fontFamilyMono, this.doc.documentElement);
      });
    });
  }

  /** The body's `data-theme` and dark class, and the style block of a custom theme. */
  applyTheme(id: string): void {
    const body = this.doc.body;
    body.setAttribute('data-theme', id);
    body.classList.toggle('theme-dark', this.isDark(id));
    for (const element of this.doc.querySelectorAll('style[data-custom-theme]')) element.remove();
    if (isCustomThemeId(id)) {
      const style = this.doc.createElement('style');
      style.setAttribute('data-custom-theme', id);
      style.textContent = themeCss(id, this.colors(id));
      // Before any preview block, which must keep overriding it.
      const preview = this.doc.head.querySelector('style[data-theme-preview]');
      this.doc.head.insertBefore(style, preview);
    }
  }

  /** Makes `id` the window's theme and tells the listeners. */
  private async switchTo(id: string): Promise<void> {
    this.current = id;
    this.applyTheme(id);
    for (const listener of this.listeners) {
      try {
        await listener(id);
      } catch (error) {
        console.error(error);
      }
    }
  }

  /** The user's choice: applied, stored in `defaultTheme`, and the icons follow. */
  async chooseTheme(id: string): Promise<void> {
    const changed = id !== this.current;
    this.deps.setPref('defaultTheme', id);
    const icon = this.setThemeIcon(id);
    if (changed) await this.switchTo(id);
    else this.applyTheme(id);
    await icon;
  }

  async setThemeIcon(id: string): Promise<void> {
    try {
      await this.deps.invoke('set_theme_icon', { dark: this.isDark(id) });
    } catch (error) {
      console.error(ICON_FAILURE_TEXT, error);
    }
  }

  /** The settings' font choosers: stores the value; the page's fonts follow the preference. */
  chooseFont(kind: FontKind, value: string): void {
    this.deps.setPref(kind === 'body' ? 'fontFamilyBody' : 'fontFamilyMono', value);
  }

  // ---- the theme dialog ------------------------------------------------------------------

  openThemeDialog(): void {
    this.dialogOpen = true;
  }

  closeThemeDialog(): void {
    this.dialogOpen = false;
  }

  /** Puts a custom theme's colours back to the default palette. */
  async resetCustomTheme(id: string): Promise<void> {
    this.customs = saveCustomThemes(this.customs.map((t) => (t.id === id ? { ...t, colors: themeColors(DEFAULT_THEME_ID, []) } : t)));
    if (this.current !== id) return;
    // Through `default` for one frame and back, so the new colours take effect everywhere.
    this.applyTheme(DEFAULT_THEME_ID);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    await this.switchTo(id);
    await this.setThemeIcon(id);
  }

  async deleteCustomTheme(id: string): Promise<void> {
    this.customs = saveCustomThemes(this.customs.filter((t) => t.id !== id));
    if (this.current !== id) return;
    await this.chooseTheme(DEFAULT_THEME_ID);
  }

  nextCustomThemeId(): string {
    return nextCustomThemeId(this.customs);
  }

  // ---- the theme editor ------------------------------------------------------------------

  /** Opens the editor on a theme (the current one when none is given) and starts the preview. */
  openThemeEditor(id = this.current): void {
    const colors = this.colors(id);
    const custom = isCustomThemeId(id) ? this.customs.find((t) => t.id === id) : undefined;
    this.editor = {
      id: custom ? custom.id : null,
      name: custom ? custom.name || UNNAMED_CUSTOM : `${builtinTheme(id)?.name ?? themeName(id, this.customs)} 自定义`,
      base: { ...colors },
      colors: { ...colors },
      selected: 'bg',
    };
    this.deps.setErrorText('');
    this.updatePreview();
  }

  /** The name in the editor's header and reset hint: the edited custom theme's, else the current theme's. */
  get editorBaseName(): string {
    const editor = this.editor;
    if (editor?.id) return editor.name;
    return themeName(this.current, this.customs);
  }

  selectKey(key: ColorKey): void {
    if (this.editor) this.editor.selected = key;
  }

  setEditorColor(key: ColorKey, value: string): void {
    if (!this.editor) return;
    this.editor.colors = { ...this.editor.colors, [key]: value };
    this.updatePreview();
  }

  /** A colour from the picker: translucent rgba values keep their alpha. */
  pickColor(picked: string): void {
    if (!this.editor) return;
    const key = this.editor.selected;
    this.setEditorColor(key, pickedColour(this.editor.colors[key], picked));
  }

  /** The text field: taken only when it holds "#" and six hex digits. */
  typeColor(text: string): void {
    if (!this.editor || !isTypedHex(text)) return;
    this.setEditorColor(this.editor.selected, text.trim());
  }

  resetThemeElement(key: ColorKey): void {
    if (this.editor) this.setEditorColor(key, this.editor.base[key]);
  }

  /** Replaces the preview block by one for the current theme id with the edited colours. */
  private updatePreview(): void {
    this.removePreview();
    if (!this.editor) return;
    const style = this.doc.createElement('style');
    style.setAttribute('data-theme-preview', '');
    style.textContent = themeCss(this.current, this.editor.colors);
    this.doc.head.appendChild(style);
  }

  private removePreview(): void {
    for (const element of this.doc.querySelectorAll('style[data-theme-preview]')) element.remove();
  }

  /** "保存为新配色": stores the edit; the theme becomes current and the icon follows. */
  async saveThemeEdit(): Promise<boolean> {
    const editor = this.editor;
    if (!editor) return false;
    const outcome = upsertCustomTheme(this.customs, { id: editor.id, name: editor.name, colors: editor.colors });
    if (!outcome.ok) {
      this.deps.setErrorText(outcome.error);
      return false;
    }
    this.customs = saveCustomThemes(outcome.list);
    editor.id = outcome.id;
    editor.name = outcome.name;
    this.deps.setPref('defaultTheme', outcome.id);
    await this.switchTo(outcome.id);
    this.updatePreview();
    await this.setThemeIcon(outcome.id);
    this.deps.setErrorText('');
    return true;
  }

  /** "确定" and Enter in the name field: saves, then closes when no error is left. */
  async saveAndCloseThemeEdit(): Promise<void> {
    await this.saveThemeEdit();
    if (this.deps.errorText() === '') this.cancelThemeEdit();
  }

  /** Closes the editor without saving; the current theme shows again. */
  cancelThemeEdit(): void {
    this.editor = null;
    this.removePreview();
  }

  async copyThemeCode(): Promise<void> {
    const editor = this.editor;
    if (!editor) return;
    const id = editor.id ?? this.nextCustomThemeId();
    const name = editor.name.trim() === '' ? UNNAMED_EXPORT : editor.name;
    try {
      await this.deps.writeClipboard(themeCode(id, name, editor.colors));
    } catch (error) {
      this.deps.setErrorText(errorText(error));
      return;
    }
    this.deps.setErrorText(COPIED_TEXT);
    if (this.copiedTimer) clearTimeout(this.copiedTimer);
    this.copiedTimer = setTimeout(() => {
      if (this.deps.errorText() === COPIED_TEXT) this.deps.setErrorText('');
    }, COPIED_CLEAR_MS);
  }
}

