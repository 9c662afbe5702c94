// The code of the page's parts that the first screen does not show (dialogs, panels, layers):
// each loads the first time it is wanted, and all of them in turn once the start is done, so
// that a first use shows its part at once.
export const pageParts = {
  compareLayer: () => import('$lib/compare/CompareLayer.svelte'),
  directorySearch: () => import('$lib/find/DirectorySearchPanel.svelte'),
  lightbox: () => import('$lib/lightbox/ImageLightbox.svelte'),
  themeDialog: () => import('$lib/themes/ThemeDialog.svelte'),
  themeEditor: () => import('$lib/themes/ThemeEditor.svelte'),
  updateDialogs: () => import('$lib/updates/UpdateDialogs.svelte'),
  settings: () => import('$lib/settings/SettingsModal.svelte'),
  shortcuts: () => import('$lib/settings/ShortcutsModal.svelte'),
  about: () => import('$lib/about/AboutModal.svelte'),
  feedback: () => import('$lib/about/FeedbackModal.svelte'),
  annotationSidebar: () => import('$lib/annotations/AnnotationSidebar.svelte'),
  legacyCleanup: () => import('$lib/legacy/LegacyCleanupDialog.svelte'),
  exportOverlay: () => import('$lib/export/ExportOverlay.svelte'),
} as const;
