// Reading comfort of one window: the reading sizes written through the preferences (per
// document when that is on), the reading anchor that keeps the text under the pointer in
// place, the zoom indicator, auto-scroll, paging, and the mouse gestures and wheel combinations.

import { effectivePrefs, type Prefs } from '$lib/prefs/preferences';
import type { ViewField } from '$lib/prefs/docPrefs';
import { normalizeDocKey, removeDocEntry } from '$lib/prefs/docPrefs';
import * as native from '$lib/native';
import type { Shell } from '$lib/shell/shell.svelte';
import { TimedNotice } from '$lib/notices/timedNotice.svelte';
import type { ReadingView } from '$lib/reading/readingView.svelte';
import { AutoScroller, stepSpeed } from './autoscroll';
import {
  CONTEXT_SUPPRESS_MS,
  GESTURE_HINT_MS,
  GESTURE_LABELS,
  gestureAction,
  gestureActive,
  NO_GESTURE_SELECTOR,
} from './gestures';
import {
  clamp,
  DEFAULT_SIZES,
  FONT_MAX,
  FONT_MIN,
  linkedZoom,
  nextLineHeight,
  sizeVariables,
  sliderZoom,
  TOC_MAX,
  TOC_MIN,
  WIDTH_MAX,
  WIDTH_MIN,
  WIDTH_STEP,
  zoomIndicatorText,
  type ZoomRecord,
} from './sizes';

export interface ReadingAnchor {
  element: HTMLElement | null;
  offsetTop: number;
  scrollTop: number;
}

function contentArea(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.content-wrap');
}

/** The element's top relative to the content area's scrolled content. */
function topIn(area: HTMLElement, el: HTMLElement): number {
  return el.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
}

/** The window's event for the mouse's back and forward buttons ({button: "back" | "forward", x, y}). */
export const SIDE_BUTTON_EVENT = 'mouse-side-button';

export class ReadingComfort {
  readonly zoomOsd = new TimedNotice(1500);
  readonly scrollMessage = new TimedNotice(2000);
  readonly gestureHint = new TimedNotice(GESTURE_HINT_MS);
  scrollActive = $state(false);
  scrollPaused = $state(false);
  /** The drawn gesture line while a gesture is active. */
  trail = $state<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  /** The font size and width when the status bar's range drag began. */
  private sliderStart: { fontSize: number; contentWidth: number } | null = null;
  readonly scroller: AutoScroller;

  constructor(
    private readonly shell: Shell,
    private readonly view: ReadingView<any>,
  ) {
    this.scroller = new AutoScroller({
      area: () => (this.shell.workspace.active?.mode === 'read' ? contentArea() : null),
      speed: () => this.shell.prefs.prefs.autoScrollSpeed,
      now: () => performance.now() / 1000,
      requestFrame: (fn) => requestAnimationFrame(fn),
      cancelFrame: (id) => cancelAnimationFrame(id),
      message: (text) => this.scrollMessage.show(text),
      changed: () => {
        this.scrollActive = this.scroller.active;
        this.scrollPaused = this.scroller.paused;
      },
    });
  }

  /** The preference record with the active document's own sizes laid over it. */
  get effective(): Prefs {
    return effectivePrefs(this.shell.prefs.prefs, this.docPath());
  }

  private docPath(): string {
    return this.shell.workspace.active?.filePath ?? '';
  }

  /** Sets the four CSS variables on the document element. */
  applyVariables(root: HTMLElement = document.documentElement): void {
    for (const [name, value] of sizeVariables(this.effective)) root.style.setProperty(name, value);
  }

  private write(fields: Partial<Record<ViewField, number>>): void {
    for (const [field, value] of Object.entries(fields)) {
      this.shell.prefs.setViewPref(field as ViewField, value as number, this.docPath());
    }
  }

  private showIndicator(kind: ZoomRecord['kind'], withToc = false): void {
    const p = this.effective;
    this.zoomOsd.show(
      zoomIndicatorText({
        kind,
        fontSize: p.fontSize,
        contentWidth: p.contentWidth,
        tocFontSize: kind === 'toc' || withToc ? p.tocFontSize : undefined,
      }),
    );
  }

  /** Writes with the anchor kept and the indicator shown. */
  private anchored(fields: Partial<Record<ViewField, number>>, x?: number, y?: number, withToc = false): void {
    const anchor = this.captureReadingAnchor(x, y);
    this.write(fields);
    this.restoreReadingAnchor(anchor);
    this.showIndicator('content', withToc);
  }

  // ---- sizes ---------------------------------------------------------------------------

  zoomFont(delta: 1 | -1): void {
    this.anchored({ fontSize: clamp(this.effective.fontSize + delta, FONT_MIN, FONT_MAX) });
  }

  zoomWidth(direction: 1 | -1): void {
    this.anchored({ contentWidth: clamp(this.effective.contentWidth + direction * WIDTH_STEP, WIDTH_MIN, WIDTH_MAX) });
  }

  stepLineHeight(direction: 1 | -1): void {
    const next = nextLineHeight(this.effective.lineHeight, direction);
    if (next !== null) this.anchored({ lineHeight: next });
  }

  zoomLinked(direction: 1 | -1, x?: number, y?: number): void {
    const next = linkedZoom(this.effective.fontSize, this.effective.contentWidth, direction);
    if (next) this.anchored(next, x, y);
  }

  zoomFromSlider(value: number): void {
    const p = this.effective;
    this.sliderStart ??= { fontSize: p.fontSize, contentWidth: p.contentWidth };
    const anchor = this.captureReadingAnchor();
    this.write(sliderZoom(value, p.fontSize, this.sliderStart));
    this.restoreReadingAnchor(anchor);
  }

  endSliderZoom(): void {
    this.sliderStart = null;
    this.showIndicator('content');
  }

  zoomOutlineFont(delta: 1 | -1): void {
    const current = this.effective.tocFontSize;
    const next = clamp(current + delta, TOC_MIN, TOC_MAX);
    if (next === current) return;
    this.write({ tocFontSize: next });
    this.showIndicator('toc');
  }

  resetOutlineFont(): void {
    if (this.effective.tocFontSize !== DEFAULT_SIZES.tocFontSize) this.write({ tocFontSize: DEFAULT_SIZES.tocFontSize });
    this.showIndicator('toc');
  }

  /** Ctrl+0: font size, width and outline size back to their defaults. */
  resetZoom(): void {
    const { fontSize, contentWidth, tocFontSize } = DEFAULT_SIZES;
    this.anchored({ fontSize, contentWidth, tocFontSize }, undefined, undefined, true);
  }

  /** The menu's font steps: no anchor, no indicator. */
  stepFontSize(delta: 1 | -1): void {
    this.write({ fontSize: clamp(this.effective.fontSize + delta, FONT_MIN, FONT_MAX) });
  }

  /** The menu's reset: font size, width and line height. */
  resetViewSizes(): void {
    const { fontSize, contentWidth, lineHeight } = DEFAULT_SIZES;
    this.write({ fontSize, contentWidth, lineHeight });
  }

  // ---- per-document sizes ---------------------------------------------------------------

  setPerDocEnabled(on: boolean): void {
    this.keepingAnchor(() => this.shell.prefs.setPref('perDocPrefsEnabled', on));
  }

  forgetDocEntry(path: string): void {
    const key = normalizeDocKey(path);
    this.keepingAnchor(() => this.shell.prefs.setPref('perDocPrefs', removeDocEntry(this.shell.prefs.prefs.perDocPrefs, key)));
  }

  forgetAllDocEntries(): void {
    this.keepingAnchor(() => this.shell.prefs.setPref('perDocPrefs', {}));
  }

  private keepingAnchor(change: () => unknown): void {
    const anchor = this.captureReadingAnchor();
    change();
    this.restoreReadingAnchor(anchor);
  }

  // ---- reading anchor -------------------------------------------------------------------

  captureReadingAnchor(x = window.innerWidth / 2, y = window.innerHeight / 2): ReadingAnchor {
    const area = contentArea();
    const scrollTop = area?.scrollTop ?? 0;
    const hit = document.elementFromPoint(x, y) as HTMLElement | null;
    if (area && hit && hit !== area && area.contains(hit)) return { element: hit, offsetTop: topIn(area, hit), scrollTop };
    return { element: null, offsetTop: 0, scrollTop };
  }

  restoreReadingAnchor(anchor: ReadingAnchor): void {
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const area = contentArea();
        if (!area) return;
        const top =
          anchor.element && anchor.element.isConnected
            ? topIn(area, anchor.element) - (anchor.offsetTop - anchor.scrollTop)
            : anchor.scrollTop;
        area.scrollTop = Math.max(0, Math.round(top));
      }),
    );
  }

  // ---- auto-scroll and paging -------------------------------------------------------------

  toggleAutoScroll(): void {
    this.scroller.toggle();
  }

  stopAutoScroll(message?: string): void {
    this.scroller.stop(message);
  }

  toggleAutoScrollPause(): void {
    this.scroller.togglePause();
  }

  changeAutoScrollSpeed(direction: 1 | -1): void {
    const speed = this.shell.prefs.prefs.autoScrollSpeed;
    const next = stepSpeed(speed, direction);
    if (next !== speed) this.shell.prefs.setPref('autoScrollSpeed', next);
  }

  /** The pill's text: a pending message, else the state with the speed. */
  get autoScrollText(): string {
    if (this.scrollMessage.text) return this.scrollMessage.text;
    if (!this.scrollActive) return '';
    const speed = this.shell.prefs.prefs.autoScrollSpeed;
    return `${this.scrollPaused ? '已暂停' : '自动滚动'} · ${speed} px/s · 空格${this.scrollPaused ? '继续' : '暂停'}`;
  }

  /** The pill looks paused while scrolling is paused and no message stands in it. */
  get autoScrollPaused(): boolean {
    return this.scrollPaused && !this.scrollMessage.text;
  }

  pageStep(direction: 1 | -1): void {
    const area = this.view.scroller();
    if (!area) return;
    const page = Math.max(80, area.clientHeight - 16);
    const max = area.scrollHeight - area.clientHeight;
    area.scrollTo({ top: clamp(area.scrollTop + direction * page, 0, Math.max(0, max)), behavior: 'smooth' });
  }

  /** The reading view's end (1) or top (−1), as the status bar's buttons show them. */
  scrollToEdge(edge: 1 | -1): void {
    if (edge > 0) this.view.scrollToEnd();
    else this.view.scrollToTop();
  }

  // ---- gestures and wheel -------------------------------------------------------------------

  /** Gestures are allowed on the target: a tab in reading mode, no lightbox, not inside code or diagrams. */
  private allows(target: EventTarget | null, lightboxOpen: boolean): boolean {
    const el = target as HTMLElement | null;
    const tab = this.shell.workspace.active;
    return !!tab && tab.mode === 'read' && !lightboxOpen && !!el?.closest && !el.closest(NO_GESTURE_SELECTOR);
  }

  private runGesture(action: keyof typeof GESTURE_LABELS): void {
    if (action === 'nextHeading') this.view.stepHeading(1);
    else if (action === 'prevHeading') this.view.stepHeading(-1);
    else if (action === 'top') {
      const area = contentArea();
      if (area) area.scrollTop = 0;
    } else {
      const area = contentArea();
      if (area) area.scrollTop = area.scrollHeight - area.clientHeight;
    }
    this.gestureHint.show(GESTURE_LABELS[action]);
  }

  /**
   * Window listeners for gestures and wheels. `openBodyMenu` receives a right click that was not
   * a gesture (the body context menu); `lightboxOpen` tells whether the image viewer is open.
   */
  attach(options: { openBodyMenu?: (x: number, y: number, target: EventTarget | null) => unknown; lightboxOpen?: () => boolean } = {}): () => void {
    const lightbox = () => options.lightboxOpen?.() ?? false;
    let gesture: { x0: number; y0: number; active: boolean; target: EventTarget | null } | null = null;
    let suppressUntil = 0;
    const cleanups: (() => void)[] = [];
    const on = <K extends keyof WindowEventMap>(event: K, handler: (e: WindowEventMap[K]) => void, opts?: AddEventListenerOptions) => {
      window.addEventListener(event, handler, opts);
      cleanups.push(() => window.removeEventListener(event, handler, opts));
    };
    const inContent = (target: EventTarget | null) => !!(target as HTMLElement | null)?.closest?.('.content-wrap');

    on('mousedown', (e) => {
      if (e.button !== 2 || !inContent(e.target) || !this.allows(e.target, lightbox())) return;
      gesture = { x0: e.clientX, y0: e.clientY, active: false, target: e.target };
    });
    // The engine opens its own menu at the press and then keeps the pointer: on gesture targets
    // the menu is cancelled at once and decided at the release.
    on('contextmenu', (e) => {
      if (gesture || performance.now() < suppressUntil) e.preventDefault();
    });
    on('mousemove', (e) => {
      if (!gesture) return;
      if ((e.buttons & 2) === 0) {
        gesture = null;
        this.trail = null;
        return;
      }
      const dx = e.clientX - gesture.x0;
      const dy = e.clientY - gesture.y0;
      if (!gesture.active && gestureActive(dx, dy)) gesture.active = true;
      if (gesture.active) this.trail = { x0: gesture.x0, y0: gesture.y0, x1: e.clientX, y1: e.clientY };
    });
    const sideButton = (back: boolean, target: EventTarget | null) => {
      if (inContent(target) && this.allows(target, lightbox())) this.view.stepHeading(back ? -1 : 1);
    };
    on('mouseup', (e) => {
      if (e.button === 3 || e.button === 4) return sideButton(e.button === 3, e.target);
      if (e.button !== 2 || !gesture) return;
      const g = gesture;
      gesture = null;
      this.trail = null;
      if (g.active) {
        suppressUntil = performance.now() + CONTEXT_SUPPRESS_MS;
        this.runGesture(gestureAction(e.clientX - g.x0, e.clientY - g.y0));
      } else {
        options.openBodyMenu?.(e.clientX, e.clientY, g.target);
      }
    });
    on('auxclick', (e) => {
      if (e.button === 1 && this.allows(e.target, lightbox())) {
        e.preventDefault();
        this.toggleAutoScroll();
      }
    });
    on(
      'wheel',
      (e) => {
        const target = e.target as HTMLElement | null;
        if (e.ctrlKey || e.metaKey) {
          if (target?.closest?.('.mermaid-wrap') || lightbox()) return;
          e.preventDefault();
          const up = e.deltaY < 0 ? 1 : -1;
          if (target?.closest?.('.toc-sidebar, .immersive-toc')) this.zoomOutlineFont(up);
          else this.zoomLinked(up, e.clientX, e.clientY);
          return;
        }
        if (this.scroller.active) this.stopAutoScroll('已停止自动滚动');
        if (e.altKey && !e.shiftKey && this.allows(target, lightbox())) {
          e.preventDefault();
          this.view.stepHeading(e.deltaY < 0 ? -1 : 1);
          return;
        }
        if (e.shiftKey && !e.altKey && inContent(target) && this.shell.workspace.active?.mode === 'read') {
          e.preventDefault();
          const delta = e.deltaY || e.deltaX;
          const table = target?.closest?.<HTMLElement>('.table-wrap');
          if (table && table.scrollWidth - table.clientWidth > 1) {
            table.scrollLeft += delta;
            return;
          }
          const area = contentArea();
          if (area) area.scrollTop += Math.sign(delta) * Math.max(80, Math.round(0.9 * area.clientHeight));
        }
      },
      { passive: false },
    );
    // This engine hands the side buttons to the page as button 0; the window takes them and
    // sends them with the point where they were released.
    let stopSideButtons: (() => void) | null = null;
    let detached = false;
    if (native.isNative())
      void native
        .listen<{ button?: unknown; x?: unknown; y?: unknown }>(SIDE_BUTTON_EVENT, (event) => {
          const { button, x, y } = event.payload ?? {};
          if ((button !== 'back' && button !== 'forward') || typeof x !== 'number' || typeof y !== 'number') return;
          sideButton(button === 'back', document.elementFromPoint(x, y));
        })
        .then((stop) => (detached ? stop() : (stopSideButtons = stop)))
        .catch(() => {});
    cleanups.push(() => {
      detached = true;
      stopSideButtons?.();
    });
    on('touchstart', () => {
      if (this.scroller.active) this.stopAutoScroll('已停止自动滚动');
    });
    on('blur', () => this.stopAutoScroll());
    return () => {
      for (const c of cleanups.splice(0)) c();
      this.stopAutoScroll();
    };
  }
}
