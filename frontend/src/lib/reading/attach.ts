// Connects the reading view and the automatic save to a window's shell: the tab life-cycle
// hooks, the window-wide listeners (clicks in articles, task checkboxes, scrolling) and the
// 5 s auto-save timer.

import * as native from '$lib/native';
import { autoSaveTick, AUTO_SAVE_INTERVAL_MS } from '$lib/library/autosave';
import type { Shell } from '$lib/shell/shell.svelte';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import type { OpeningDocument, TabHooks } from '$lib/tabs/hooks';
import { ReadingView, type ReadingViewDeps } from './readingView.svelte';
import { backgroundRenderer, renderForKind } from '$lib/render';
import { documentRenderer, HOLD_MIN_CHARS, rendersInBackground } from './documentRender';
import { moreOfArticle } from './heldRest';
import { reachesBeyond } from './articleScroll';
import { releaseArticle, showOpening } from './articleContent';
import { ArticleRelease } from './release';
import { ArticleRetirement } from './retire.svelte';
import { afterFrame } from '$lib/tasks/stepPause';
import { attachNearScreen } from './nearScreen';
import { released } from '$lib/memory/held';
import './document.css';
import { errorText } from '$lib/common/errors';
import { watchImageFailures } from './images';

/**
 * A feature's step after each render of a document: its work on the article, and what makes
 * it need the whole article first (a diagram the article still holds back, say).
 */
export interface AfterRenderStep {
  name: string;
  run: NonNullable<ReadingViewDeps<DocumentTab>['laterSteps']>[number];
  needsWhole?: NonNullable<ReadingViewDeps<DocumentTab>['wholeNeeded']>[number];
}

export interface ReadingAttachment {
  view: ReadingView<DocumentTab>;
  /**
   * The features' steps after each render, in the order they run (the composition root lists
   * them once); a later call replaces the list.
   */
  afterRender(steps: readonly AfterRenderStep[]): void;
  /** The names of the steps after each render, in order. */
  afterRenderOrder(): string[];
  /** The page's attachment for the article of a document still opening (see `Workspace.opening`). */
  openingArticle(coming: OpeningDocument): (article: Element) => void;
  /**
   * Its steps in the tab life cycle: rendering a new tab (part by part when it is large), the
   * steps after each render, parking a hidden tab's article and bringing it back, letting go
   * of a closed tab's.
   */
  hooks: TabHooks;
  /** Adds a listener for a hidden tab's large article emptied to give its nodes back. */
  onArticleReleased(listener: () => void): void;
  /** The tabs whose articles the page holds: the open tabs and closed ones whose large articles are still being emptied. */
  articleTabs(open: readonly DocumentTab[]): DocumentTab[];
  detach(): void;
}

function contentArea(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.content-wrap');
}

export function attachReading(shell: Shell): ReadingAttachment {
  const ws = shell.workspace;
  let steps: readonly AfterRenderStep[] = [];
  const laterSteps: NonNullable<ReadingViewDeps<DocumentTab>['laterSteps']> = [];
  const wholeNeeded: NonNullable<ReadingViewDeps<DocumentTab>['wholeNeeded']> = [];
  const view = new ReadingView<DocumentTab>({
    activeTab: () => ws.active,
    tabById: (id) => ws.tab(id),
    contentArea,
    resolveImagePath: (mdPath, imgSrc) => native.invoke<string>('resolve_image_path', { mdPath, imgSrc }),
    fileAddress: native.convertFileSrc,
    writeClipboard: (text) => navigator.clipboard.writeText(text),
    openExternal: (url) => native.invoke('plugin:opener|open_url', { url }),
    openDocument: (path) => ws.openDocument(path),
    showError: (text) => shell.showError(text),
    editText: (tab, change) => void ws.text.edit(tab, change).catch((error: unknown) => shell.showError(errorText(error))),
    inkActive: () => shell.inkMode,
    laterSteps,
    wholeNeeded,
  });

  // A very large article holds back what lies a few screens below the place it is shown at.
  const holdBack = (tab: DocumentTab, placeAt = tab.scrollTop) =>
    tab.source.length >= HOLD_MIN_CHARS &&
    reachesBeyond(view.articleOf(tab.id), contentArea(), { placeAt, hiddenHolds: ws.activeId !== tab.id });
  const restMounted = (tab: DocumentTab) => view.headingsMounted(tab);
  const renderDocument = documentRenderer<DocumentTab>({
    articleOf: (tab) => view.articleOf(tab.id),
    isOpen: (tab) => ws.tab(tab.id) === tab,
    prepare: (content, tab) => view.prepareContent(content, tab),
    holdBack,
    restMounted,
  });
  const articleReleased: (() => void)[] = [];
  const release = new ArticleRelease<DocumentTab>({
    articleOf: (tab) => view.articleOf(tab.id),
    isOpen: (tab) => ws.tab(tab.id) === tab,
    isShown: (tab) => ws.activeId === tab.id,
    contentArea,
    prepare: (content, tab) => view.prepareContent(content, tab),
    afterRender: (tab) => shell.hooks.afterRender?.(tab),
    holdBack,
    restMounted,
    released: () => articleReleased.forEach((listener) => listener()),
  });
  const retirement = new ArticleRetirement<DocumentTab>({ pause: afterFrame });
  const moreOfActive = () => moreOfArticle(ws.activeId === null ? null : view.articleOf(ws.activeId));
  // Where the reader scrolled a document still opening: its tab keeps that place.
  let openingPlace: { id: number; top: number } | null = null;
  const hooks: TabHooks = {
    renderDocument,
    // A new text of a document large enough to hold back its rest goes in as its opening did,
    // from an empty article: the block the reader was at is shown again once it is in (a
    // small document's article keeps its offset by itself).
    renderInParts: (tab) => {
      if (tab.source.length < HOLD_MIN_CHARS) return null;
      const place = view.lineAtTop(tab);
      const rendered = renderDocument(tab);
      if (!place) return rendered;
      return rendered.then((done) => {
        if (done && ws.activeId === tab.id && tab.mode === 'read') view.showLine(tab, place);
        return done;
      });
    },
    // A large document's worker starts loading while the rest of the opening goes on.
    willRender: (source) => {
      if (rendersInBackground(source)) backgroundRenderer(renderForKind).warm();
    },
    afterRender: (tab) => view.afterRender(tab as DocumentTab),
    // A closed tab's article is emptied at once: its nodes go now, not when the engine's next
    // full collection finds the article's own script object unreachable (the page's nodes weigh
    // nothing in the script heap, so nothing hastens that collection while they pile up). The
    // article and the tab go with the page's next update; automated runs watch that nothing
    // keeps them.
    // A large article laid out is emptied a slice at a time instead, the window answering
    // meanwhile (see `ArticleRetirement`).
    closed: (tab) => {
      const article = view.articleOf(tab.id);
      if (article && retirement.wanted(article)) void retirement.retire(tab as DocumentTab, article);
      else if (article) releaseArticle(article);
      release.closed(tab);
      released('article', tab.id, article);
      released('tab', tab.id, tab);
    },
    // While the page still shows the tab: its place is read before its article is parked.
    hiding: (tab) => {
      view.leaveTab(tab as DocumentTab);
      release.left(tab as DocumentTab);
    },
    activated: (tab) => {
      if (openingPlace?.id === tab.id) tab.scrollTop = openingPlace.top;
      openingPlace = null;
      // A released article starts coming back at once (its first part before the next frame).
      release.shown(tab as DocumentTab).catch((error: unknown) => shell.showError(errorText(error)));
      // The page shows the tab's article on the next frame; restore its place then, unless another
      // tab was activated meanwhile (its offset would be written into the shared content area, and
      // from there, by the scroll it causes, into the tab now shown).
      view.activating(tab as DocumentTab);
      watchSize(tab as DocumentTab);
      requestAnimationFrame(() => {
        if (ws.active !== tab) return;
        view.activated(tab as DocumentTab);
        moreOfActive();
      });
    },
  };

  const cleanups: (() => void)[] = [];
  // The progress and the page count follow the shown document's size, not only its scrolling:
  // a tab switched to is laid out in its own time (its place restored at the offset it had,
  // often without a scroll), and parts going in or formulas typeset change the height too.
  // A change of the content area's width reflows the text: the block at the view's top stays.
  // (The observer answers after the layout and before the paint, so no frame shows the move.)
  const sizes =
    typeof ResizeObserver === 'undefined'
      ? null
      : new ResizeObserver(() => {
          view.resized();
          view.updateProgress();
        });
  cleanups.push(() => sizes?.disconnect());
  function watchSize(tab: DocumentTab): void {
    if (!sizes) return;
    sizes.disconnect();
    const area = contentArea();
    const shown = tab.kind === 'code' ? area?.querySelector(`[data-code-tab="${tab.id}"]`) : view.articleOf(tab.id);
    if (area) sizes.observe(area);
    if (shown) sizes.observe(shown);
  }
  const on = (target: EventTarget, event: string, handler: (e: Event) => void, capture = false) => {
    target.addEventListener(event, handler, capture);
    cleanups.push(() => target.removeEventListener(event, handler, capture));
  };

  // Task checkboxes: one window listener in the capture phase, before anything else sees the click.
  on(window, 'click', (e) => view.handleTaskCheckboxClick(e), true);
  // A document's forms are inert: a submit, wherever its form is shown (an article, the split
  // preview, the compare view), is cancelled before the engine would send it and replace the
  // page. The page has no form of its own that submits.
  on(window, 'submit', (e) => e.preventDefault(), true);
  // An image of a document that the engine fails to load (refused by the native check, or a
  // file gone since it was resolved) shows the placeholder with its reason, wherever it is shown.
  cleanups.push(
    watchImageFailures(document, {
      isChecked: native.isCheckedImageSource,
      refusalOf: async (src) => (await fetch(native.imageRefusalAddress(src))).text(),
      localAnswer: async (address) => {
        const reply = await fetch(address);
        return { status: reply.status, text: reply.ok ? '' : await reply.text() };
      },
    }),
  );
  // Links in the articles (the content area is re-created with the mode, so listen above it).
  on(document, 'click', (e) => {
    const target = e.target as Element | null;
    if (target?.closest?.('.content-wrap article.markdown-body')) view.handleArticleClick(e as MouseEvent);
  });
  // Scroll events do not bubble; the capture phase sees the content area's.
  on(
    document,
    'scroll',
    (e) => {
      if (!(e.target as Element | null)?.classList?.contains('content-wrap')) return;
      const coming = ws.shownOpening;
      if (coming) openingPlace = { id: coming.id, top: (e.target as HTMLElement).scrollTop };
      view.onScroll();
      moreOfActive();
    },
    true,
  );
  on(window, 'resize', () => {
    view.updateProgress();
    moreOfActive();
  });
  // A large document's formulas are typeset as they come near the screen.
  cleanups.push(attachNearScreen(document));
  const timer = setInterval(() => {
    const tab = ws.active;
    // The draft and the save hold what the editors show.
    if (tab) ws.text.read(tab);
    void autoSaveTick(tab, shell.prefs.prefs.autoSave, shell.drafts, async () => {
      if (tab && (await shell.hooks.mayAutoSave?.(tab)) === false) return false;
      return ws.saveActiveTab(true);
    });
  }, AUTO_SAVE_INTERVAL_MS);
  cleanups.push(() => clearInterval(timer));

  // A document still opening shows its first screen ready as its tab will show it, from the top.
  const openingArticle = (coming: OpeningDocument) => (article: Element) =>
    showOpening(article, coming.html, {
      prepare: (content) => void view.prepareFor(content, coming.filePath).catch(() => {}),
      area: contentArea,
      shown: () => ws.activeId === coming.id,
      frame: (callback) => requestAnimationFrame(callback),
    });

  return {
    view,
    hooks,
    afterRender: (list) => {
      steps = [...list];
      laterSteps.splice(0, laterSteps.length, ...steps.map((step) => step.run));
      wholeNeeded.splice(0, wholeNeeded.length, ...steps.flatMap((step) => (step.needsWhole ? [step.needsWhole] : [])));
    },
    afterRenderOrder: () => steps.map((step) => step.name),
    openingArticle,
    onArticleReleased: (listener) => void articleReleased.push(listener),
    articleTabs: (open) => retirement.articleTabs(open),
    detach: () => {
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}
