// A window's text annotations: creating them from the page selection (selection toolbar and
// menu items), the note popup, replies, deleting, the annotation sidebar and the export. The
// list lives on the tab (`DocumentTab.annotations`); every change replaces the list (changed
// records are shallow copies, so unknown fields stay) and writes it to the sidecar.

import type { Invoke, SaveDialogOptions } from '$lib/native';
import { anchorInBlocks, anchorTextAnnotation, applyAnnotationsInSlices, applyAnnotationsShown, RECORDS_PER_SLICE, clearMarks, findAnnotationMark, refreshBubbles, unwrapMarks } from './anchoring';
import { followParts, heldPartHolding, holdsRest, revealInArticle, revealPart } from '$lib/reading/heldRest';
import { escapeText } from '$lib/render/escape';
import { buildAnnotationExport, exportFileName } from './exportText';
import { isRecordObject, newRecordId, repliesOf, type AnyRecord, type ColorKey, type RecordObject, type TextAnnotationType } from './records';
import type { SidecarStore } from './sidecar';
import { noteTipPlace, type NoteTipPlace } from './noteTip';
import { errorText } from '$lib/common/errors';
import { besideFile } from '$lib/common/paths';
import { longStepPause } from '$lib/tasks/stepPause';

export interface AnnotatedTab {
  id: number;
  filePath: string;
  fileName: string;
  kind: 'md' | 'txt' | 'code';
  mode: 'read' | 'edit';
  annotations: AnyRecord[];
}

export interface AnnotationDeps<T extends AnnotatedTab> {
  activeTab(): T | null;
  articleOf(tab: T): HTMLElement | null;
  sidecar: Pick<SidecarStore, 'save'>;
  /** The general 3 s toast. */
  notice(text: string): void;
  showError(text: string): void;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  invoke: Invoke;
  inkMode(): boolean;
  blockEditing(): boolean;
  /** Records the reading position in the navigation history. */
  pushCurrentPosition(): void;
  /** Scrolls the reading area so that the element stands `offset` px below its top. */
  scrollToElement(element: Element, offset: number): void;
  /** The ink layer: redraw, and forget a deleted stroke's undo entry. */
  redrawInk(): void;
  forgetStroke(id: string): void;
  now(): number;
  /** A new pause for anchoring a long list (by default `longStepPause`: a frame once a slice has run long, counted from `since`). */
  pause?(since?: number): () => Promise<void>;
}

export interface NotePopupState {
  /** Where the popup stands: its bottom centre ("above") or top centre ("below") on (x, y). */
  x: number;
  y: number;
  placement: 'above' | 'below';
  passage: string;
  /** The annotation edited; absent for a new note. */
  editId?: string;
  note: string;
}

export const SCROLL_TARGET_OFFSET = 80;
export const FLASH_MS = 1500;
export const NOTE_POPUP_WIDTH = 300;
export const NO_SELECTION_TOAST = '请先选中要标注的文字';

/** White-space runs as one blank, trimmed. */
export const collapseWhiteSpace = (text: string) => text.replace(/\s+/g, ' ').trim();

export class Annotations<T extends AnnotatedTab> {
  sidebarOpen = $state(false);
  /** The selection toolbar: its anchor (middle of the selection's top edge) and the collapsed text. */
  toolbar = $state<{ x: number; y: number; text: string } | null>(null);
  popup = $state<NotePopupState | null>(null);
  /** The note of the mark under the pointer, and where it shows. */
  hoverNote = $state<(NoteTipPlace & { text: string; mark: Element }) | null>(null);
  /** The reply being typed, per annotation id. */
  replyDrafts = $state<Record<string, string>>({});

  /** Articles holding parts back whose records are placed as their parts go in: the records not placed yet, and how to stop. */
  private readonly following = new WeakMap<HTMLElement, { waiting: Set<unknown>; stop: () => void }>();
  /** Bodies whose list is being anchored in slices: a later anchoring of the body stops the earlier one. */
  private readonly anchoring = new WeakMap<HTMLElement, { stopped: boolean }>();

  constructor(private readonly deps: AnnotationDeps<T>) {}

  // ---- the list ---------------------------------------------------------------------------

  /** Replaces the tab's list and writes it beside the document. */
  private commit(tab: T, list: AnyRecord[]): void {
    tab.annotations = list;
    void this.deps.sidecar.save(tab);
  }

  private bodyOf(tab: T): HTMLElement | null {
    return tab.kind === 'code' || tab.mode !== 'read' ? null : this.deps.articleOf(tab);
  }

  private recordOf(tab: T, id: string): RecordObject | null {
    return (tab.annotations.find((r) => isRecordObject(r) && r.id === id) as RecordObject | undefined) ?? null;
  }

  /** Replaces one record by a changed copy (other records and fields as they were). */
  private update(tab: T, id: string, change: (record: RecordObject) => RecordObject): RecordObject | null {
    let changed: RecordObject | null = null;
    const list = tab.annotations.map((r) => (isRecordObject(r) && r.id === id ? (changed = change(r)) : r));
    if (changed) this.commit(tab, list);
    return changed;
  }

  /**
   * The post-render step: anchors the list in a freshly rendered body, then the bubbles; the
   * records whose `invalid` flag changed are replaced by copies so the sidebar follows.
   */
  async anchorAll(body: HTMLElement, tab: T): Promise<void> {
    if (tab.kind === 'code') return;
    this.following.get(body)?.stop();
    const previous = this.anchoring.get(body);
    if (previous) previous.stopped = true;
    this.anchoring.delete(body);
    clearMarks(body);
    // An article holding parts back: what it shows now, the rest as its parts go in.
    if (holdsRest(body)) {
      this.flagsFollowed(tab, () => {
        this.follow(body, tab, applyAnnotationsShown(body, tab.annotations));
        refreshBubbles(body, tab.annotations);
      });
      return;
    }
    // The whole list, in slices. A list replaced meanwhile (a record added, changed or deleted)
    // is anchored again from the start, and its records are then all replaced by copies.
    const run = { stopped: false };
    this.anchoring.set(body, run);
    // A list of more than one slice waits for a frame first: the rendering had none since.
    const long = tab.annotations.length > RECORDS_PER_SLICE ? 0 : undefined;
    const pause = this.deps.pause?.(long) ?? longStepPause(undefined, undefined, long);
    if (long === 0) await pause();
    if (run.stopped) return;
    for (let again = false; ; again = true) {
      const list = tab.annotations;
      const before = list.map((r) => (isRecordObject(r) ? r.invalid : undefined));
      const whole = await applyAnnotationsInSlices(body, list, pause, () => run.stopped || tab.annotations !== list);
      if (run.stopped) return;
      if (!whole) {
        clearMarks(body);
        continue;
      }
      if (again || list.some((r, i) => isRecordObject(r) && r.invalid !== before[i])) tab.annotations = list.map((r) => (isRecordObject(r) ? { ...r } : r));
      break;
    }
    this.anchoring.delete(body);
    refreshBubbles(body, tab.annotations);
  }

  /** Runs `change`; the records whose `invalid` flag it changed are replaced by copies so the sidebar follows. */
  private flagsFollowed(tab: T, change: () => void): void {
    const list = tab.annotations;
    const before = list.map((r) => (isRecordObject(r) ? r.invalid : undefined));
    change();
    if (tab.annotations === list && list.some((r, i) => isRecordObject(r) && r.invalid !== before[i])) {
      tab.annotations = list.map((r) => (isRecordObject(r) ? { ...r } : r));
    }
  }

  /**
   * Places the records of an article holding parts back as its parts go in: those `waiting`
   * where their passage is found, and a placed one in a part above its marks where that part
   * holds it too. Once every part is in, those never found are invalid.
   */
  private follow(body: HTMLElement, tab: T, waiting: AnyRecord[]): void {
    if (this.following.has(body)) return;
    const state = { waiting: new Set(waiting.map((record) => (record as RecordObject).id)), stop: () => {} };
    const ended = () => this.following.get(body) === state && this.following.delete(body);
    const stop = followParts(
      body,
      (blocks) =>
        this.flagsFollowed(tab, () => {
          state.waiting = new Set(anchorInBlocks(body, blocks, tab.annotations, state.waiting).map((record) => (record as RecordObject).id));
        }),
      (complete) => {
        ended();
        if (!complete) return;
        this.flagsFollowed(tab, () => {
          for (const record of tab.annotations) if (isRecordObject(record) && state.waiting.has(record.id)) record.invalid = true;
        });
      },
    );
    if (!stop) return;
    state.stop = () => {
      stop();
      ended();
    };
    this.following.set(body, state);
  }

  private createText(tab: T, type: TextAnnotationType, text: string, color: ColorKey, note = ''): RecordObject {
    const now = this.deps.now();
    const record: RecordObject = { id: newRecordId('ann-', now), type, text, note, color, createdAt: now, updatedAt: now };
    const body = this.bodyOf(tab);
    if (body) {
      anchorTextAnnotation(body, record);
      refreshBubbles(body, [record]);
      // Held parts above may hold the passage too: it moves there as they go in.
      if (holdsRest(body)) this.follow(body, tab, []);
    }
    this.commit(tab, [...tab.annotations, record]);
    return record;
  }

  // ---- creating from the selection ------------------------------------------------------

  /** The menu items "高亮", "下划线", "删除线": the page selection, trimmed, in yellow. */
  annotateSelection(type: 'highlight' | 'underline' | 'strike', selection = globalThis.getSelection?.() ?? null): void {
    const tab = this.deps.activeTab();
    // No text annotation starts while the document is being edited.
    if (tab && (tab.mode !== 'read' || this.deps.blockEditing())) return;
    const text = (selection?.toString() ?? '').trim();
    if (!tab || text === '') {
      this.deps.notice(NO_SELECTION_TOAST);
      return;
    }
    this.toolbar = null;
    this.createText(tab, type, text, 'yellow');
  }

  /**
   * After a mouse-up in the reading body: shows the selection toolbar above a non-empty
   * selection that starts inside the active body.
   */
  showToolbarFor(selection: Selection | null): void {
    const tab = this.deps.activeTab();
    // A double-click that opened the note popup also selected a word: the popup stays alone.
    if (!tab || !selection || selection.rangeCount === 0 || this.popup) return;
    if (this.deps.inkMode() || this.deps.blockEditing() || tab.mode !== 'read' || tab.kind === 'code') return;
    const raw = selection.toString();
    const text = collapseWhiteSpace(raw);
    const body = this.deps.articleOf(tab);
    const range = selection.getRangeAt(0);
    if (raw.trim() === '' || text === '' || !body || !body.contains(range.startContainer)) return;
    const box = range.getBoundingClientRect();
    this.toolbar = { x: box.left + box.width / 2, y: box.top, text };
  }

  hideToolbar(): void {
    this.toolbar = null;
  }

  /** A colour button of the selection toolbar: a highlight of the collapsed text. */
  highlightFromToolbar(color: ColorKey): void {
    const tab = this.deps.activeTab();
    const bar = this.toolbar;
    this.toolbar = null;
    if (!tab || !bar) return;
    this.createText(tab, 'highlight', bar.text, color);
    globalThis.getSelection?.()?.removeAllRanges();
  }

  /** The note button: the note popup on the toolbar's anchor with the passage and an empty note. */
  noteFromToolbar(): void {
    const bar = this.toolbar;
    if (!bar) return;
    this.toolbar = null;
    this.popup = { x: bar.x, y: bar.y, placement: 'above', passage: bar.text, note: '' };
  }

  /**
   * The pointer is over `mark` at (x, y): its record's note shows beside the line under the
   * pointer. The text comes from the tab's record, not from the article, so a document's own
   * markup cannot make a note show.
   */
  showNoteOf(mark: Element, x: number, y: number): void {
    const tab = this.deps.activeTab();
    const id = (mark as HTMLElement).dataset?.annotationId;
    const record = tab && id ? this.recordOf(tab, id) : null;
    const text = record && typeof record.note === 'string' ? record.note : '';
    const place = text && !this.popup ? noteTipPlace(Array.from(mark.getClientRects()), x, y, innerWidth, innerHeight) : null;
    this.hoverNote = place ? { ...place, text, mark } : null;
  }

  hideNote(): void {
    if (this.hoverNote) this.hoverNote = null;
  }

  // ---- the note popup ---------------------------------------------------------------------

  /** Opens the popup to edit an annotation's note at (x, y) (its top centre). */
  editNote(id: string, x: number, y: number): void {
    const tab = this.deps.activeTab();
    const record = tab && this.recordOf(tab, id);
    if (!record) return;
    this.toolbar = null;
    this.popup = {
      x,
      y,
      placement: 'below',
      passage: typeof record.text === 'string' ? record.text : '',
      editId: id,
      note: typeof record.note === 'string' ? record.note : '',
    };
  }

  /** A double-click on a mark in reading mode (not ink mode, not editing in place). */
  editMarkAt(mark: HTMLElement): boolean {
    const tab = this.deps.activeTab();
    if (!tab || tab.mode !== 'read' || this.deps.inkMode() || this.deps.blockEditing()) return false;
    const id = mark.dataset.annotationId;
    if (!id) return false;
    const box = mark.getBoundingClientRect();
    this.editNote(id, box.left + box.width / 2, box.bottom + 6);
    return true;
  }

  /** "保存": a new note annotation, or the edited note. The selection is cleared either way. */
  savePopup(): void {
    const popup = this.popup;
    const tab = this.deps.activeTab();
    this.popup = null;
    globalThis.getSelection?.()?.removeAllRanges();
    if (!popup || !tab) return;
    const note = popup.note.trim();
    if (popup.editId === undefined) {
      this.createText(tab, 'note', popup.passage, 'yellow', note);
      return;
    }
    const updated = this.update(tab, popup.editId, (r) => ({ ...r, note, updatedAt: this.deps.now() }));
    const body = this.bodyOf(tab);
    if (updated && body) refreshBubbles(body, [updated]);
  }

  /** "取消" (and a mouse-down outside): closes without saving. */
  cancelPopup(clearSelection = true): void {
    this.popup = null;
    if (clearSelection) globalThis.getSelection?.()?.removeAllRanges();
  }

  // ---- replies and deleting ---------------------------------------------------------------

  addReply(id: string): void {
    const tab = this.deps.activeTab();
    const text = (this.replyDrafts[id] ?? '').trim();
    if (!tab || text === '') return;
    const now = this.deps.now();
    const reply = { id: newRecordId('rp-', now), text, createdAt: now };
    const updated = this.update(tab, id, (r) => ({
      ...r,
      replies: [...(Array.isArray(r.replies) ? r.replies : []), reply],
      updatedAt: now,
    }));
    if (!updated) return;
    this.replyDrafts[id] = '';
    const body = this.bodyOf(tab);
    if (body) refreshBubbles(body, [updated]);
  }

  deleteReply(id: string, replyId: string): void {
    const tab = this.deps.activeTab();
    if (!tab) return;
    const updated = this.update(tab, id, (r) => ({
      ...r,
      replies: (Array.isArray(r.replies) ? r.replies : []).filter((p) => !(isRecordObject(p) && p.id === replyId)),
    }));
    const body = this.bodyOf(tab);
    if (updated && body) refreshBubbles(body, [updated]);
  }

  /** Removes a record (text annotation or stroke), its marks and its undo entry. */
  deleteAnnotation(id: string, tab: T | null = this.deps.activeTab()): void {
    if (!tab) return;
    const list = tab.annotations.filter((r) => !(isRecordObject(r) && r.id === id));
    if (list.length === tab.annotations.length) return;
    this.deps.forgetStroke(id);
    this.commit(tab, list);
    const body = this.deps.articleOf(tab);
    if (body) unwrapMarks(body, id);
    if (this.popup?.editId === id) this.popup = null;
    this.deps.redrawInk();
  }

  // ---- the sidebar ------------------------------------------------------------------------

  toggleSidebar(): void {
    this.sidebarOpen = !this.sidebarOpen;
  }

  /** A click on a sidebar item: scroll to its target (and for a text annotation, edit its note). */
  focusRecord(record: RecordObject, item: { left: number; top: number; height: number }): void {
    const tab = this.deps.activeTab();
    const body = tab && this.bodyOf(tab);
    if (!tab || !body || typeof record.id !== 'string') return;
    this.deps.pushCurrentPosition();
    const shows = () => this.deps.activeTab() === tab;
    if (record.type === 'ink') {
      const line = record.anchorLine;
      const find = () => [...body.querySelectorAll('[data-src-start]')].find((el) => Number(el.getAttribute('data-src-start')) === line) ?? null;
      void whenIn(body, find, `data-src-start="${line}"`).then((target) => {
        if (target && shows()) this.deps.scrollToElement(target, SCROLL_TARGET_OFFSET);
      });
      return;
    }
    const id = record.id;
    const passage = typeof record.text === 'string' ? record.text : '';
    void whenIn(body, () => findAnnotationMark(body, id), passageHint(passage)).then((mark) => {
      if (!mark || !shows()) return;
      this.deps.scrollToElement(mark, SCROLL_TARGET_OFFSET);
      mark.classList.add('annotation-flash');
      setTimeout(() => mark.classList.remove('annotation-flash'), FLASH_MS);
    });
    this.editNote(record.id, Math.max(170, item.left - 150), item.top + Math.min(item.height, 44));
  }

  /** The records the sidebar lists (records that are objects), in list order. */
  shownRecords(tab: T | null): RecordObject[] {
    return tab ? tab.annotations.filter(isRecordObject) : [];
  }

  repliesOf = repliesOf;

  // ---- export -----------------------------------------------------------------------------

  async exportAnnotations(): Promise<void> {
    const tab = this.deps.activeTab();
    if (!tab) return this.deps.showError('请先打开文件');
    if (tab.annotations.length === 0) return this.deps.showError('当前文档没有批注');
    const text = buildAnnotationExport(tab.fileName, tab.annotations, this.deps.now());
    const name = exportFileName(tab.fileName);
    const defaultPath = besideFile(tab.filePath, name);
    try {
      const path = await this.deps.saveDialog({ defaultPath, filters: [{ name: 'Markdown', extensions: ['md'] }] });
      if (path === null) return;
      await this.deps.invoke('save_file', { path, content: text });
      this.deps.notice('批注已导出');
    } catch (error) {
      this.deps.showError(errorText(error));
    }
  }
}

/**
 * The element `find` looks up in an article, once in: an article holding parts back puts in
 * first the held part whose HTML holds `hint` (the marks of a part are placed as it goes in),
 * then, if still missing, its held parts from the top until it is there.
 */
async function whenIn(body: HTMLElement, find: () => Element | null, hint: string | null): Promise<Element | null> {
  const found = find();
  if (found || !holdsRest(body)) return found;
  const part = hint ? heldPartHolding(body, hint) : null;
  if (part !== null && revealPart(body, part)) {
    // The marks of the part are placed in the microtask that follows its insertion.
    await Promise.resolve();
    const element = find();
    if (element) return element;
  }
  await revealInArticle(body, () => find() !== null);
  return find();
}

/** The longest run of a passage without white space, as the HTML of a part holds it. */
function passageHint(passage: string): string | null {
  const word = passage.split(/\s+/).reduce((longest, w) => (w.length > longest.length ? w : longest), '');
  return word === '' ? null : escapeText(word);
}
