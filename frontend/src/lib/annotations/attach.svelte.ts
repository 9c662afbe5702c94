// Connects annotations and ink to a window's shell: the sidecar read before a tab's first
// rendering, anchoring and the ink redraw as the last post-render step, its commands and keys
// (menu ids, the toolbar button, the pencil keys), and the page listeners (selection
// toolbar, double-click on a mark, pointer strokes, scrolling, size changes).

import { untrack } from 'svelte';
import * as native from '$lib/native';
import { NO_GESTURE_SELECTOR } from '$lib/comfort/gestures';
import type { AfterRenderStep, ReadingAttachment } from '$lib/reading/attach';
import type { TabHooks } from '$lib/tabs/hooks';
import type { Shell } from '$lib/shell/shell.svelte';
import type { CommandMap } from '$lib/menus/commandMap';
import type { FeatureKeys } from '$lib/keys/globalKeys';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import { Annotations } from './annotations.svelte';
import { MARK_SELECTOR } from './anchoring';
import { Ink } from './ink.svelte';
import { SidecarStore } from './sidecar';
import { readSidecarOffThread } from './offThread';

export interface AnnotationsAttachment {
  annotations: Annotations<DocumentTab>;
  /** Notes anchored and strokes drawn after each render. */
  afterRender: AfterRenderStep;
  /** Its step in the tab life cycle: the list is read before the tab's first rendering. */
  hooks: TabHooks;
  ink: Ink<DocumentTab>;
  /** A right click on the reading view: true when it hit a stroke (no context menu then). */
  rightClick(x: number, y: number): boolean;
  commands: Pick<
    CommandMap,
    'annotateSelection' | 'toggleAnnotationSidebar' | 'annotationSidebarShown' | 'exportAnnotations' | 'toggleInkMode'
  >;
  keys: Pick<FeatureKeys, 'leaveInkMode' | 'undoLastStroke'>;
  detach(): void;
}

/** `theme`: the current theme, whose change redraws the strokes. */
export function attachAnnotations(shell: Shell, reading: ReadingAttachment, theme: { readonly current: string }): AnnotationsAttachment {
  const ws = shell.workspace;
  const view = reading.view;
  const articleOf = (tab: DocumentTab) => view.articleOf(tab.id);
  const sidecar = new SidecarStore({ invoke: native.invoke, showError: (text) => shell.showError(text), now: Date.now, readOffThread: readSidecarOffThread });
  let ink: Ink<DocumentTab>;
  const annotations = new Annotations<DocumentTab>({
    activeTab: () => ws.active,
    articleOf,
    sidecar,
    notice: (text) => shell.notice.show(text),
    showError: (text) => shell.showError(text),
    saveDialog: native.saveDialog,
    invoke: native.invoke,
    inkMode: () => shell.inkMode,
    blockEditing: () => shell.blockEditing,
    pushCurrentPosition: () => view.pushCurrentPosition(),
    scrollToElement: (el, offset) => view.scrollToElement(el, offset),
    redrawInk: () => ink.redrawInk(),
    forgetStroke: (id) => ink.forget(id),
    now: Date.now,
  });
  ink = new Ink<DocumentTab>({
    activeTab: () => ws.active,
    articleOf,
    sidecar,
    inkMode: () => shell.inkMode,
    setInkMode: (on) => (shell.inkMode = on),
    closeTextControls: () => {
      annotations.hideToolbar();
      annotations.cancelPopup(false);
    },
    deleteAnnotation: (id) => annotations.deleteAnnotation(id),
    now: Date.now,
  });

  // Anchoring and ink after the tab's rendering. In an article holding parts back, notes are
  // placed over what it shows and the rest as its parts go in; strokes are drawn where their
  // blocks are in.
  const afterRender: AfterRenderStep = {
    name: 'annotations and ink',
    run: async (article, tab) => {
      await annotations.anchorAll(article, tab);
      if (tab === ws.active) ink.redrawInk();
    },
  };

  const cleanups: (() => void)[] = [];
  const on = <E extends Event>(target: EventTarget, event: string, handler: (e: E) => void, capture = false) => {
    const listener = handler as EventListener;
    target.addEventListener(event, listener, capture);
    cleanups.push(() => target.removeEventListener(event, listener, capture));
  };
  const inside = (e: Event, selector: string) => !!(e.target as Element | null)?.closest?.(selector);
  const inActiveBody = (e: Event) => {
    const tab = ws.active;
    const body = tab && articleOf(tab);
    return !!body && body.contains(e.target as Node | null);
  };

  // A press outside a floating control closes it.
  on<MouseEvent>(document, 'mousedown', (e) => {
    annotations.hideNote();
    if (!inside(e, '.selection-toolbar')) annotations.hideToolbar();
    if (annotations.popup && !inside(e, '.note-popup')) annotations.cancelPopup();
    if (ink.popover && !inside(e, '.ink-props-popover')) ink.popover = null;
  });
  on<MouseEvent>(document, 'mouseup', (e) => {
    if (e.button !== 0 || !inActiveBody(e)) return;
    // The selection is final once the release has been handled.
    setTimeout(() => annotations.showToolbarFor(document.getSelection()), 0);
  });
  on<MouseEvent>(document, 'dblclick', (e) => {
    const mark = (e.target as Element | null)?.closest?.<HTMLElement>(MARK_SELECTOR);
    if (mark && inActiveBody(e) && annotations.editMarkAt(mark)) e.preventDefault();
  });
  // The note of the mark under the pointer, shown over the page beside it.
  on<MouseEvent>(document, 'mouseover', (e) => {
    const mark = (e.target as Element | null)?.closest?.(MARK_SELECTOR);
    if (!mark || !inActiveBody(e)) annotations.hideNote();
    else if (annotations.hoverNote?.mark !== mark) annotations.showNoteOf(mark, e.clientX, e.clientY);
  });
  on<MouseEvent>(document, 'mouseout', (e) => {
    const shown = annotations.hoverNote?.mark;
    if (shown && !shown.contains(e.relatedTarget as Node | null)) annotations.hideNote();
  });
  // Scrolling the reading area hides the toolbar, the popover and the hovered note, and moves the strokes.
  on(
    document,
    'scroll',
    (e) => {
      if (!(e.target as Element | null)?.classList?.contains('content-wrap')) return;
      annotations.hideToolbar();
      annotations.hideNote();
      ink.popover = null;
      ink.redrawInk();
    },
    true,
  );
  // Strokes: the body captures the pointer, so move and release come to it.
  on<PointerEvent>(document, 'pointerdown', (e) => void ink.pointerDown(e));
  on<PointerEvent>(document, 'pointermove', (e) => ink.pointerMove(e));
  on<PointerEvent>(document, 'pointerup', (e) => ink.pointerUp(e));
  on<PointerEvent>(document, 'pointercancel', (e) => ink.pointerUp(e));
  // Where the right-button gestures do not run (code blocks, diagrams), the hit test runs on the
  // engine's own context-menu event; elsewhere the gesture handler hands the click over.
  on<MouseEvent>(
    window,
    'contextmenu',
    (e) => {
      if (!inside(e, NO_GESTURE_SELECTOR) || !inActiveBody(e)) return;
      if (ink.openInkProperties(e.clientX, e.clientY)) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    },
    true,
  );

  // The canvas follows the reading area's size (column width, window, panels).
  let frame = 0;
  const redrawSoon = () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => ink.redrawInk());
  };
  const resizes = new ResizeObserver(redrawSoon);
  cleanups.push(() => resizes.disconnect());
  const stopEffects = $effect.root(() => {
    $effect(() => {
      if (!shell.inkMode) untrack(() => ink.modeEnded());
    });
    // Redraw on the next frame whenever the layout or the strokes may have changed (compared
    // as values: a re-read preference record with the same sizes draws nothing again).
    const layout = $derived.by(() => {
      const tab = ws.active;
      const p = shell.prefs.prefs;
      return JSON.stringify([
        [tab?.id, tab?.mode, tab?.annotations.length, p.fontSize, p.contentWidth, p.lineHeight, p.fontFamilyBody],
        [theme.current, shell.immersive, shell.outlineShown, annotations.sidebarOpen, shell.inkMode],
      ]);
    });
    $effect(() => {
      void [layout, ws.active?.html];
      redrawSoon();
    });
    // A note shown for a mark of another tab, mode or rendering is gone with it.
    $effect(() => {
      void [ws.active?.id, ws.active?.mode, ws.active?.html, ws.active?.annotations];
      untrack(() => annotations.hideNote());
    });
    // Size changes of the reading area and the shown article.
    $effect(() => {
      void [ws.active?.id, ws.active?.mode];
      requestAnimationFrame(() => {
        resizes.disconnect();
        const area = document.querySelector('.reading-area');
        if (area) resizes.observe(area);
        const tab = ws.active;
        const body = tab && articleOf(tab);
        if (body) resizes.observe(body);
      });
    });
  });
  cleanups.push(stopEffects, () => cancelAnimationFrame(frame));

  return {
    annotations,
    afterRender,
    hooks: { loadAnnotations: (tab) => sidecar.load(tab) },
    ink,
    rightClick: (x, y) => {
      const tab = ws.active;
      return !!tab && tab.mode === 'read' && ink.openInkProperties(x, y);
    },
    commands: {
      annotateSelection: (type) => annotations.annotateSelection(type),
      toggleAnnotationSidebar: () => annotations.toggleSidebar(),
      annotationSidebarShown: () => annotations.sidebarOpen,
      exportAnnotations: () => annotations.exportAnnotations(),
      toggleInkMode: () => ink.toggleInkMode(),
    },
    keys: {
      leaveInkMode: () => ink.leaveInkMode(),
      undoLastStroke: () => ink.undoLastStroke(),
    },
    detach: () => {
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}
