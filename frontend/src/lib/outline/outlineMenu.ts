// The outline's collapsed set, changed from the outline rows and from the outline's context menu.

/** Collapses the entry when it is expanded, else expands it (a new set, so views follow). */
export function toggleCollapsed(tab: { collapsed: Set<string> }, id: string): void {
  const next = new Set(tab.collapsed);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  tab.collapsed = next;
}
