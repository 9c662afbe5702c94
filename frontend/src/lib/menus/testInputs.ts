// Menu inputs for tests: no tab, outline shown, default theme, every switch at its default.
import type { MenuInputs } from './states';

export function menuInputs(over: Partial<MenuInputs> = {}): MenuInputs {
  return {
    tab: null,
    tabCount: 0,
    favorite: false,
    editor: null,
    selection: { body: false, editor: false },
    inlineEditing: false,
    outlineShown: true,
    immersive: false,
    inkMode: false,
    annotationSidebarShown: false,
    autoScrolling: false,
    theme: 'default',
    prefs: { showStatusBar: true, autoWrap: true, txtIndent: true, autoSave: true, autoReloadExternal: true },
    ...over,
  };
}

export const mdTab = (over: Partial<NonNullable<MenuInputs['tab']>> = {}): MenuInputs['tab'] => ({
  id: 1,
  kind: 'md',
  filePath: '/d/a.md',
  mode: 'read',
  hasAnnotations: false,
  hasActiveHeading: true,
  ...over,
});
