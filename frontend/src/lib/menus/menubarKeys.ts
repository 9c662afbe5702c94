// Keys while the focus is inside the menu bar: moving between rows, into and out of submenus,
// to the neighbouring menus, and type-ahead by letter. Works on the drawn rows: a row is a
// button of class "menubar-row" inside a list of role "menu"; a submenu row's list follows it
// inside an element of class "menubar-sub".

import { findByLetter } from './typeahead';

export interface MenuBarKeyTarget {
  /** The open menu's index, or null. */
  open: number | null;
  menuCount: number;
  openMenu(index: number): void;
}

const isRow = (el: Element | null): el is HTMLElement => !!el && el.classList.contains('menubar-row');

function visible(el: HTMLElement): boolean {
  return el.getClientRects().length > 0;
}

/** The rows of a list (its own, not those of nested lists) that are enabled and shown. */
export function listRows(list: Element): HTMLElement[] {
  return [...list.querySelectorAll<HTMLElement>(':scope > .menubar-row, :scope > .menubar-sub > .menubar-row')].filter(
    (row) => !row.classList.contains('disabled') && visible(row),
  );
}

function parentRowOf(list: Element): HTMLElement | null {
  const sub = list.parentElement;
  if (!sub?.classList.contains('menubar-sub')) return null;
  const row = sub.querySelector<HTMLElement>(':scope > .menubar-row');
  return row ?? null;
}

function submenuOf(row: HTMLElement): HTMLElement | null {
  const sub = row.parentElement;
  if (!sub?.classList.contains('menubar-sub')) return null;
  return sub.querySelector<HTMLElement>(':scope > [role="menu"]');
}

/** The rows of the list the focus is in; for a focused title, its open dropdown's rows. */
function currentList(root: HTMLElement, focused: Element | null): Element | null {
  if (isRow(focused)) return focused.closest('[role="menu"]');
  return root.querySelector('.menubar-dropdown');
}

export function focusFirstRow(root: HTMLElement): void {
  const list = root.querySelector('.menubar-dropdown');
  if (list) listRows(list)[0]?.focus();
}

/** Handles a key pressed inside the menu bar; true when it was used (it then stops there). */
export function menuBarKey(root: HTMLElement, e: KeyboardEvent, bar: MenuBarKeyTarget): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  const focused = document.activeElement;
  const list = currentList(root, focused);
  const row = isRow(focused) ? focused : null;
  const inSubmenu = !!list && parentRowOf(list) !== null;
  const rows = list ? listRows(list) : [];
  const at = row ? rows.indexOf(row) : -1;
  const focus = (el: HTMLElement | null | undefined) => {
    el?.focus();
    return true;
  };
  const titleIndex = () => {
    const title = (focused as HTMLElement | null)?.closest?.('[data-menu-index]') as HTMLElement | null;
    return bar.open ?? (title ? Number(title.dataset.menuIndex) : null);
  };

  switch (e.key) {
    case 'Escape':
      return inSubmenu ? focus(parentRowOf(list!)) : false;
    case 'ArrowLeft': {
      if (inSubmenu) return focus(parentRowOf(list!));
      const index = titleIndex();
      if (index !== null && index > 0) bar.openMenu(index - 1);
      return true;
    }
    case 'ArrowRight': {
      if (inSubmenu) return true;
      const sub = row ? submenuOf(row) : null;
      if (sub) return focus(listRows(sub)[0]);
      const index = titleIndex();
      if (index !== null && index < bar.menuCount - 1) bar.openMenu(index + 1);
      return true;
    }
    case 'ArrowDown':
      return focus(at < 0 ? rows[0] : rows[Math.min(at + 1, rows.length - 1)]);
    case 'ArrowUp': {
      if (!row) return true;
      if (at > 0) return focus(rows[at - 1]);
      const parent = list ? parentRowOf(list) : null;
      if (parent) return focus(parent);
      return focus(root.querySelector<HTMLElement>('.menubar-title[aria-expanded="true"]'));
    }
    case 'Home':
      return focus(rows[0]);
    case 'End':
      return focus(rows[rows.length - 1]);
    case 'Enter':
    case ' ': {
      const sub = row ? submenuOf(row) : null;
      return sub ? focus(listRows(sub)[0]) : false;
    }
    default: {
      if (!/^[A-Za-z0-9]$/.test(e.key)) return false;
      const labels = rows.map((r) => r.querySelector('.menubar-label')?.textContent ?? '');
      const found = findByLetter(labels, e.key, at);
      if (found >= 0) rows[found].focus();
      return true;
    }
  }
}
