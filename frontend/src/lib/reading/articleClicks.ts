// Clicks in a rendered article or the split preview: links (web addresses to the system
// browser, "#id" inside the tab's own article, paths to a tab of their own) and task
// checkboxes, whose new state is written into the item's source line.

import { errorText } from '$lib/common/errors';
import { classifyLink } from './links';
import { toggleTaskLine } from './taskLine';
import type { ReadingJumps } from './jumps';
import type { ReadingTab, ReadingViewDeps } from './readingView.svelte';

export const TASK_MISMATCH_TEXT = '文档已改动，未能定位该任务项，请重新打开文件后再勾选';

export class ArticleClicks<T extends ReadingTab = ReadingTab> {
  constructor(
    private readonly deps: ReadingViewDeps<T>,
    private readonly articleOf: (tabId: number) => HTMLElement | null,
    private readonly jumps: ReadingJumps<T>,
  ) {}

  /**
   * A click inside a rendered article or the split preview. Web addresses open in the system
   * browser, "#id" links scroll inside the tab's own article (every tab numbers its headings
   * from heading-0, so a page-wide lookup could land in a hidden tab), links to paths open the
   * document in a tab, and nothing else may navigate the page away.
   */
  handleArticleClick(event: MouseEvent): void {
    if (this.deps.inkActive?.()) return;
    const target = event.target as Element | null;
    const link = target?.closest?.('a');
    if (!link) return;
    const holder = link.closest<HTMLElement>('[data-tab-id]');
    const tab = (holder ? this.deps.tabById(Number(holder.dataset.tabId)) : undefined) ?? this.deps.activeTab();
    const action = classifyLink(link.getAttribute('href'), tab?.filePath ?? '');
    event.preventDefault();
    switch (action.kind) {
      case 'external':
        void Promise.resolve(this.deps.openExternal(action.url)).catch((error) => this.deps.showError(errorText(error)));
        return;
      case 'anchor': {
        const scope = holder ?? (tab ? this.articleOf(tab.id) : null) ?? link.closest<HTMLElement>('.markdown-body');
        if (scope) this.jumps.whenFound(tab ?? null, () => findById(scope, action.id), (element) => this.jumps.scrollToElement(element), action.id);
        return;
      }
      case 'document':
        void this.openLinkedDocument(action.path, action.fragment);
        return;
      case 'none':
        return;
    }
  }

  private async openLinkedDocument(path: string, fragment: string): Promise<void> {
    if (!(await this.deps.openDocument(path)) || !fragment) return;
    const tab = this.deps.activeTab();
    const article = tab ? this.articleOf(tab.id) : null;
    if (article) this.jumps.whenFound(tab, () => findById(article, fragment), (element) => this.jumps.scrollToElement(element), fragment);
  }

  /**
   * A click on a task checkbox (window listener, capture phase). The browser has already
   * flipped the box; its new state is written into the item's source line. A box that
   * cannot be matched to a task line is set back.
   */
  handleTaskCheckboxClick(event: Event): void {
    const box = event.target as HTMLInputElement | null;
    if (!box || typeof box.matches !== 'function' || !box.matches('input.task-checkbox')) return;
    event.stopPropagation();
    const holder = box.closest<HTMLElement>('[data-tab-id]');
    const tab = holder ? this.deps.tabById(Number(holder.dataset.tabId)) : this.deps.activeTab();
    const lineText = box.closest('li')?.getAttribute('data-src-start') ?? '';
    if (!tab || !/^\d+$/.test(lineText)) {
      box.checked = !box.checked;
      return;
    }
    let mismatch = false;
    this.deps.editText(tab, (text) => {
      const result = toggleTaskLine(text, Number(lineText), box.checked);
      mismatch = !result.ok;
      return result.ok && result.changed ? result.text : null;
    });
    if (mismatch) {
      box.checked = !box.checked;
      this.deps.showError(TASK_MISMATCH_TEXT);
    }
  }
}

function findById(scope: HTMLElement, id: string): HTMLElement | null {
  for (const element of scope.querySelectorAll<HTMLElement>('[id]')) if (element.id === id) return element;
  return null;
}
