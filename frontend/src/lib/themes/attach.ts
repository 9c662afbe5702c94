// Connects a window's theme state to its shell: the built-in theme sheet, the stored
// preferences, the native icon switch and the page's error text.

import * as native from '$lib/native';
import type { CommandMap } from '$lib/menus/commandMap';
import type { Shell } from '$lib/shell/shell.svelte';
import { installDefaultFonts } from './fonts';
import { builtinThemeSheet } from './palette';
import { ThemeState } from './themes.svelte';
import './themes.css';

/** Puts the built-in themes' style sheet into the page once. */
function installBuiltinSheet(doc: Document): void {
  if (doc.head.querySelector('style[data-builtin-themes]')) return;
  const style = doc.createElement('style');
  style.setAttribute('data-builtin-themes', '');
  style.textContent = builtinThemeSheet();
  doc.head.prepend(style);
}

/** The "theme_" menu commands and the current theme the other features read. */
export function themeCommands(themes: ThemeState): Pick<CommandMap, 'chooseTheme' | 'currentTheme' | 'openThemeDialog'> {
  return {
    chooseTheme: (id) => themes.chooseTheme(id),
    currentTheme: () => themes.current,
    openThemeDialog: () => themes.openThemeDialog(),
  };
}

export function attachThemes(shell: Shell): ThemeState {
  installDefaultFonts(document, native.installedFontStacks());
  installBuiltinSheet(document);
  const themes = new ThemeState({
    invoke: native.invoke,
    prefs: () => shell.prefs.prefs,
    setPref: (key, value) => shell.prefs.setPref(key, value),
    errorText: () => shell.errorText,
    setErrorText: (text) => shell.showError(text),
    writeClipboard: (text) => navigator.clipboard.writeText(text),
  });
  return themes;
}
