// Which of the page's context menus a right-click opens, decided by where the click was: the
// tab menu on a tab, the toolbar menu on the toolbar, the outline menu anywhere in the sidebar,
// the body menu elsewhere. The menu's target (the tab, the outline row) is read here, when the
// menu opens, so that its items act on what was clicked even after the menu has closed.

export type ContextMenuKind = 'tab' | 'toolbar' | 'outline' | 'body';

export interface ContextHit {
  kind: ContextMenuKind;
  /** The right-clicked tab (kind "tab"). */
  tabId?: number;
  /** The heading id of the outline row under the pointer, or null (kind "outline"). */
  headingId?: string | null;
}

/** Open context menus, modal dialogs and a question's backdrop: a right-click there opens no other menu. */
export const NO_MENU_SELECTOR =
  '.context-menu, .tab-context-menu, .toc-context-menu, .toolbar-context-menu, [role="dialog"][aria-modal="true"], .modal-backdrop';

interface ElementLike {
  closest(selector: string): ElementLike | null;
  getAttribute(name: string): string | null;
}

const asElement = (target: unknown): ElementLike | null =>
  target && typeof (target as ElementLike).closest === 'function' ? (target as ElementLike) : null;

/** The menu a right-click on `target` opens, with its target; null when it opens none. */
export function contextRegion(target: unknown): ContextHit | null {
  const el = asElement(target);
  if (!el) return { kind: 'body' };
  if (el.closest(NO_MENU_SELECTOR)) return null;
  const tab = el.closest('.tab-strip .tab[data-tab]');
  if (tab) {
    const id = Number(tab.getAttribute('data-tab'));
    return Number.isInteger(id) ? { kind: 'tab', tabId: id } : null;
  }
  if (el.closest('.menubar-actions')) return { kind: 'toolbar' };
  if (el.closest('aside.toc-sidebar')) {
    const row = el.closest('.toc-list .toc-row[data-id]');
    return { kind: 'outline', headingId: row?.getAttribute('data-id') ?? null };
  }
  return { kind: 'body' };
}
