// The pencil of a window: ink mode, the pen, drawing a stroke with the pointer captured by the
// reading body, redrawing every stroke on the window's canvas, the stroke properties popover,
// undo and clearing the visible page. Strokes are records of the tab's annotation list.

import { TimedNotice } from '$lib/notices/timedNotice.svelte';
import { anchorBlockAt, anchorBox, mapPoint, simplifyStroke, SIMPLIFY_TOLERANCE, type Box, type Point } from './inkGeometry';
import { liveInkContext, renderInk, strokePath } from './inkDrawing';
import { hitTestInk } from './inkIndex';
import { inkColor, isInkRecord, isRecordObject, newRecordId, type AnyRecord, type ColorKey, type RecordObject } from './records';
import type { SidecarStore } from './sidecar';
import { holdsBlockAt } from '$lib/reading/heldRest';
import type { AnnotatedTab } from './annotations.svelte';

export const INK_TOAST_MS = 1800;
export const NO_DOCUMENT_TOAST = '请先打开一个文件再使用铅笔标注';
export const NOTHING_TO_CLEAR_TOAST = '当前页面没有笔迹';

export interface InkDeps<T extends AnnotatedTab> {
  activeTab(): T | null;
  articleOf(tab: T): HTMLElement | null;
  sidecar: Pick<SidecarStore, 'save'>;
  inkMode(): boolean;
  setInkMode(on: boolean): void;
  /** Turning ink mode on clears the selection and closes the selection toolbar and note popup. */
  closeTextControls(): void;
  /** Deletes a record as the annotation list deletes one (marks, undo entry, save, redraw). */
  deleteAnnotation(id: string): void;
  now(): number;
}

interface Drawing {
  pointerId: number;
  body: HTMLElement;
  line: number;
  box: Box;
  points: Point[];
}

export class Ink<T extends AnnotatedTab> {
  penColor = $state<ColorKey>('yellow');
  penWidth = $state(3);
  /** Ids of strokes drawn in this window, newest last. */
  undoStack = $state<string[]>([]);
  /** The stroke properties popover: the stroke's id and where it opened. */
  popover = $state<{ id: string; x: number; y: number } | null>(null);
  readonly toast = new TimedNotice(INK_TOAST_MS);
  canvas: HTMLCanvasElement | null = null;
  private drawing: Drawing | null = null;

  constructor(private readonly deps: InkDeps<T>) {}

  /** The active tab's rendered body, when it shows one in reading mode. */
  private readingBody(): { tab: T; body: HTMLElement } | null {
    const tab = this.deps.activeTab();
    if (!tab || tab.kind === 'code' || tab.mode !== 'read') return null;
    const body = this.deps.articleOf(tab);
    return body ? { tab, body } : null;
  }

  private commit(tab: T, list: AnyRecord[]): void {
    tab.annotations = list;
    void this.deps.sidecar.save(tab);
  }

  // ---- the mode -----------------------------------------------------------------------------

  toggleInkMode(on = !this.deps.inkMode()): void {
    if (!on) {
      this.deps.setInkMode(false);
      this.modeEnded();
      return;
    }
    if (!this.readingBody()) {
      this.toast.show(NO_DOCUMENT_TOAST);
      return;
    }
    globalThis.getSelection?.()?.removeAllRanges();
    this.deps.closeTextControls();
    this.popover = null;
    this.deps.setInkMode(true);
  }

  /** Escape in ink mode: the popover closes and the mode ends. */
  leaveInkMode(): void {
    this.popover = null;
    this.toggleInkMode(false);
  }

  /** Ink mode went off (by any route): the stroke being drawn and the popover go. */
  modeEnded(): void {
    if (this.drawing) {
      this.drawing = null;
      this.redrawInk();
    }
    this.popover = null;
  }

  // ---- drawing ----------------------------------------------------------------------------

  /** A primary-button press on the active body in ink mode starts a stroke. */
  pointerDown(e: PointerEvent): boolean {
    if (!this.deps.inkMode() || e.button !== 0) return false;
    const reading = this.readingBody();
    if (!reading || !reading.body.contains(e.target as Node | null)) return false;
    e.preventDefault();
    const anchor = anchorBlockAt(reading.body, e.clientY, e.target as Element);
    if (!anchor) return true;
    const { line, box } = anchor;
    this.drawing = {
      pointerId: e.pointerId,
      body: reading.body,
      line,
      box,
      points: [[(e.clientX - box.left) / box.width, (e.clientY - box.top) / box.height]],
    };
    try {
      reading.body.setPointerCapture(e.pointerId);
    } catch {
      // the pointer is already gone
    }
    return true;
  }

  pointerMove(e: PointerEvent): void {
    const d = this.drawing;
    if (!d || e.pointerId !== d.pointerId) return;
    const point: Point = [(e.clientX - d.box.left) / d.box.width, (e.clientY - d.box.top) / d.box.height];
    const last = d.points[d.points.length - 1];
    if (Math.hypot(point[0] - last[0], point[1] - last[1]) < SIMPLIFY_TOLERANCE) return;
    d.points.push(point);
    const ctx = this.canvas && liveInkContext(this.canvas);
    if (!ctx || !this.canvas) return;
    const origin = this.canvas.getBoundingClientRect();
    strokePath(ctx, [mapPoint(last, d.box, origin), mapPoint(point, d.box, origin)], inkColor(this.penColor), this.penWidth);
  }

  /** Release or cancel: the stroke is stored when it has at least two points. */
  pointerUp(e: PointerEvent): void {
    const d = this.drawing;
    if (!d || e.pointerId !== d.pointerId) return;
    this.drawing = null;
    const reading = this.readingBody();
    const points = simplifyStroke(d.points);
    if (points.length < 2 || !reading || reading.body !== d.body) {
      this.redrawInk();
      return;
    }
    const now = this.deps.now();
    const record = {
      id: newRecordId('ink-', now),
      type: 'ink',
      anchorLine: d.line,
      points,
      color: this.penColor,
      width: this.penWidth,
      createdAt: now,
      updatedAt: now,
    };
    this.undoStack = [...this.undoStack, record.id];
    this.commit(reading.tab, [...reading.tab.annotations, record]);
    this.redrawInk();
  }

  // ---- redrawing --------------------------------------------------------------------------

  /** Redraws every stroke of the active document (clears the canvas when none is shown). */
  redrawInk(): number {
    if (!this.canvas) return 0;
    const reading = this.readingBody();
    if (!reading) return renderInk(null, this.canvas, []);
    const list = reading.tab.annotations;
    const before = list.map((r) => (isInkRecord(r) ? r.invalid : undefined));
    const drawn = renderInk(reading.body, this.canvas, list);
    keepHeldValid(reading.body, list, before);
    // Strokes whose validity changed become copies, so the sidebar shows their state.
    if (list.some((r, i) => isInkRecord(r) && r.invalid !== before[i])) {
      reading.tab.annotations = list.map((r) => (isInkRecord(r) ? { ...r } : r));
    }
    return drawn;
  }

  // ---- properties, undo, clear ----------------------------------------------------------

  /** A right-click at (x, y): on a stroke, the properties popover opens there. */
  openInkProperties(x: number, y: number): boolean {
    const reading = this.readingBody();
    if (!reading || !this.canvas) return false;
    const list = reading.tab.annotations;
    const before = list.map((r) => (isInkRecord(r) ? r.invalid : undefined));
    const hit = hitTestInk(reading.body, list, this.canvas, x, y);
    keepHeldValid(reading.body, list, before);
    if (!hit || typeof hit.id !== 'string') return false;
    this.popover = { id: hit.id, x, y };
    return true;
  }

  /** The stroke the popover edits, when it is still in the list. */
  popoverStroke(): RecordObject | null {
    const id = this.popover?.id;
    const tab = this.deps.activeTab();
    if (!id || !tab) return null;
    return (tab.annotations.find((r) => isInkRecord(r) && r.id === id) as RecordObject | undefined) ?? null;
  }

  setInkProperties(change: { color: ColorKey } | { width: number }): void {
    const tab = this.deps.activeTab();
    const id = this.popover?.id;
    if (!tab || !id) return;
    const now = this.deps.now();
    this.commit(
      tab,
      tab.annotations.map((r) => (isInkRecord(r) && r.id === id ? { ...r, ...change, updatedAt: now } : r)),
    );
    this.redrawInk();
  }

  deletePopoverStroke(): void {
    const id = this.popover?.id;
    this.popover = null;
    if (id) this.deps.deleteAnnotation(id);
  }

  /** Forgets a deleted stroke's undo entry. */
  forget(id: string): void {
    if (this.undoStack.includes(id)) this.undoStack = this.undoStack.filter((s) => s !== id);
  }

  /** Takes the newest undo entry and removes that stroke from the active document if it is there. */
  undoLastStroke(): boolean {
    const id = this.undoStack[this.undoStack.length - 1];
    if (id === undefined) return false;
    this.undoStack = this.undoStack.slice(0, -1);
    const tab = this.deps.activeTab();
    if (tab && tab.annotations.some((r) => isRecordObject(r) && r.id === id)) {
      this.commit(
        tab,
        tab.annotations.filter((r) => !(isRecordObject(r) && r.id === id)),
      );
    }
    this.redrawInk();
    return true;
  }

  /** "清除本页": removes the strokes whose anchor block overlaps the canvas vertically. */
  clearVisibleInk(): number {
    const reading = this.readingBody();
    const view = this.canvas?.getBoundingClientRect();
    let removed = 0;
    if (reading && view) {
      const list = reading.tab.annotations.filter((r) => {
        if (!isInkRecord(r)) return true;
        const box = anchorBox(reading.body, r.anchorLine);
        const visible = !!box && box.top < view.bottom && box.top + box.height > view.top;
        if (visible) removed++;
        return !visible;
      });
      if (removed > 0) {
        this.undoStack = [];
        this.commit(reading.tab, list);
        this.redrawInk();
      }
    }
    this.toast.show(removed > 0 ? `已清除本页 ${removed} 处笔迹` : NOTHING_TO_CLEAR_TOAST);
    return removed;
  }
}

/** A stroke whose block is in a part the article still holds back is not drawn, and keeps its flag. */
function keepHeldValid(body: HTMLElement, list: readonly AnyRecord[], before: unknown[]): void {
  list.forEach((r, i) => {
    if (isInkRecord(r) && r.invalid === true && typeof r.anchorLine === 'number' && holdsBlockAt(body, r.anchorLine)) r.invalid = before[i] as boolean | undefined;
  });
}
