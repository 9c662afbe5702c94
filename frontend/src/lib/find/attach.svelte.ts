// Connects find, replace and the folder search to a window's shell: their commands and keys,
// Escape layers, the tab hooks (refresh after every render, a saved
// tab drops its replace undo record) and the reading view's jumps.
import { tick } from 'svelte';
import * as native from '$lib/native';
import { overlays } from '$lib/notices/overlays';
import type { AfterRenderStep, ReadingAttachment } from '$lib/reading/attach';
import type { TabHooks } from '$lib/tabs/hooks';
import { restParts, restPlaces, revealHeldPart, revealInArticle } from '$lib/reading/heldRest';
import { addCopyButtons } from '$lib/reading/copyButtons';
import type { Shell } from '$lib/shell/shell.svelte';
import type { FeatureKeys } from '$lib/keys/globalKeys';
import type { CommandMap } from '$lib/menus/commandMap';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import { FindState } from './find.svelte';
import { blockForLine, FolderSearch } from './folderSearch.svelte';

/** The flash on a block a folder-search hit leads to. */
const FLASH_CLASS = 'search-highlight';
const FLASH_MS = 2000;
const HIT_VIEW_FRACTION = 0.3;

export interface FindAttachment {
  find: FindState<DocumentTab>;
  /** An open panel refreshed after each render of the current tab. */
  afterRender: AfterRenderStep;
  /** Its steps in the tab life cycle: a shown tab refreshes the panel, a saved or closed one lets go. */
  hooks: TabHooks;
  search: FolderSearch;
  commands: Pick<CommandMap, 'openFind' | 'findNext' | 'findPrevious' | 'findOpen' | 'toggleDirectorySearch' | 'directorySearchOpen'>;
  keys: Pick<FeatureKeys, 'focusFind'>;
  detach(): void;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export function attachFind(shell: Shell, reading: ReadingAttachment): FindAttachment {
  const ws = shell.workspace;
  const view = reading.view;
  const focusInput = (which: 'query' | 'replace') => {
    void tick().then(() => {
      const input = document.querySelector<HTMLInputElement>(which === 'replace' ? '.find-panel .replace-input' : '.find-panel .find-input');
      input?.focus();
      input?.select();
    });
  };

  const find = new FindState<DocumentTab>({
    activeTab: () => ws.active,
    tabById: (id) => ws.tab(id),
    // The panel belongs to the reading view: split editing's preview has no matches (the
    // editor's own search panel serves there).
    articleOf: (id) => (ws.tab(id)?.mode === 'edit' ? null : view.articleOf(id)),
    showError: (text) => shell.showError(text),
    readText: (tab) => ws.text.read(tab),
    writeText: (tab, text, dirty) => ws.text.write(tab, text, { dirty }),
    markJump: () => view.markFindJump(),
    focusInput,
    // A very large article is searched without putting in what it holds back.
    heldParts: restParts,
    heldPlaces: restPlaces,
    revealHeld: revealHeldPart,
    prepareHeld: (content) => addCopyButtons(content, async () => {}),
  });
  find.loadHistory();

  let flashTimer: ReturnType<typeof setTimeout> | undefined;
  const search = new FolderSearch({
    invoke: (cmd, args) => native.invoke(cmd, args),
    openDirectoryDialog: () => native.invoke<string | null>('open_directory_dialog'),
    currentPath: () => ws.active?.filePath || null,
    showError: (text) => shell.showError(text),
    showFile: (path) => ws.openDocument(path),
    pushNavEntry: () => view.pushCurrentPosition(),
    revealLine: async (line) => {
      await tick();
      await nextFrame();
      const tab = ws.active;
      const article = tab ? view.articleOf(tab.id) : null;
      // A block still held back by a very large article is put in first.
      if (article) await revealInArticle(article, () => blockForLine(article, line) !== null);
      const block = article ? blockForLine(article, line) : null;
      if (!block || ws.active !== tab) return;
      const area = document.querySelector<HTMLElement>('.content-wrap');
      view.scrollToElement(block, (area?.clientHeight ?? 0) * HIT_VIEW_FRACTION);
      block.classList.remove(FLASH_CLASS);
      void block.offsetWidth;
      block.classList.add(FLASH_CLASS);
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => block.classList.remove(FLASH_CLASS), FLASH_MS);
    },
  });

  // Opening the panel maps the article's text once the panel has shown, so that the first query
  // typed is found in one pass.
  const openFind = (options?: { replace?: boolean }) => {
    find.openFind(options);
    requestAnimationFrame(() => setTimeout(() => find.prepare()));
  };

  // Every render of the current tab refreshes an open panel, keeping the current match.
  const afterRender: AfterRenderStep = {
    name: 'find',
    run: (_article, tab) => {
      if (find.open && ws.active === tab) find.refreshFind(true);
    },
  };
  const hooks: TabHooks = {
    activated: () => {
      requestAnimationFrame(() => {
        if (!find.open) return find.clear();
        find.refreshFind(false);
      });
    },
    saved: (tab) => find.saved(tab.id),
    closed: (tab) => find.tabClosed(tab.id, reading.view.articleOf(tab.id)),
  };
  // Only the matches near the screen are painted: scrolling paints those that come near.
  let paintQueued = false;
  const onScroll = () => {
    if (!find.open || find.count === 0 || paintQueued) return;
    paintQueued = true;
    requestAnimationFrame(() => {
      paintQueued = false;
      find.paintNearScreen();
    });
  };
  document.addEventListener('scroll', onScroll, { capture: true, passive: true });

  // Escape closes the folder search first, then the find panel.
  const stopEffects = $effect.root(() => {
    $effect(() => {
      if (find.open) return overlays.add('find', () => find.closeFind());
    });
    $effect(() => {
      if (search.open) return overlays.add('directorySearch', () => search.toggleDirectorySearch());
    });
  });

  const test = (window as unknown as { __norvaTest?: Record<string, unknown> }).__norvaTest;
  if (test) Object.assign(test, { find, folderSearch: search });

  return {
    find,
    afterRender,
    hooks,
    search,
    commands: {
      openFind: (options) => (find.open && !options?.replace ? find.focusFind() : openFind(options)),
      findNext: () => (find.open ? find.findNext() : openFind()),
      findPrevious: () => (find.open ? find.findPrevious() : openFind()),
      findOpen: () => find.open,
      toggleDirectorySearch: () => search.toggleDirectorySearch(),
      directorySearchOpen: () => search.open,
    },
    keys: { focusFind: (options) => find.focusFind(options) },
    detach: () => {
      stopEffects();
      document.removeEventListener('scroll', onScroll, { capture: true });
      clearTimeout(flashTimer);
      find.clear();
    },
  };
}
