// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { Annotations, type AnnotatedTab } from './annotations.svelte';
import { Ink, NO_DOCUMENT_TOAST, NOTHING_TO_CLEAR_TOAST } from './ink.svelte';
import { RECORDS_PER_SLICE } from './anchoring';

function boxed<E extends Element>(el: E, top: number, height: number): E {
  el.getBoundingClientRect = () => ({ left: 0, top, width: 400, height, right: 400, bottom: top + height, x: 0, y: top, toJSON: () => ({}) }) as DOMRect;
  return el;
}

/** Two tabs; the active one shows blocks at lines 0 (on screen) and 5 (scrolled far below). `pause`: anchoring's pause. */
function setup(pause?: () => Promise<void>) {
  document.body.innerHTML = '<article><p data-src-start="0">seen words</p><p data-src-start="5">far below</p></article>';
  const body = document.querySelector('article')!;
  const [near, far] = body.querySelectorAll('p');
  boxed(near, 100, 40);
  boxed(far, 5000, 40);
  const canvas = boxed(document.createElement('canvas'), 0, 800);
  // jsdom draws nothing; drawing itself is checked in the app.
  canvas.getContext = (() => null) as never;
  const tab = (id: number): AnnotatedTab => ({ id, filePath: `/d/${id}.md`, fileName: `${id}.md`, kind: 'md', mode: 'read', annotations: [] });
  const tabs = [tab(1), tab(2)];
  const state = { active: tabs[0], inkMode: false, saves: [] as string[], notices: [] as string[] };
  const sidecar = { save: async (t: AnnotatedTab) => void state.saves.push(`${t.id}:${JSON.stringify(t.annotations)}`) };
  let ink: Ink<AnnotatedTab>;
  const annotations = new Annotations<AnnotatedTab>({
    activeTab: () => state.active,
    articleOf: (t) => (t === tabs[0] ? body : null),
    sidecar,
    notice: (text) => state.notices.push(text),
    showError: (text) => state.notices.push(`error: ${text}`),
    saveDialog: async () => null,
    invoke: async () => null as never,
    inkMode: () => state.inkMode,
    blockEditing: () => false,
    pushCurrentPosition: () => {},
    scrollToElement: () => {},
    redrawInk: () => ink.redrawInk(),
    forgetStroke: (id) => ink.forget(id),
    now: () => 1000,
    pause: pause && (() => pause),
  });
  ink = new Ink<AnnotatedTab>({
    activeTab: () => state.active,
    articleOf: (t) => (t === tabs[0] ? body : null),
    sidecar,
    inkMode: () => state.inkMode,
    setInkMode: (on) => (state.inkMode = on),
    closeTextControls: () => annotations.hideToolbar(),
    deleteAnnotation: (id) => annotations.deleteAnnotation(id),
    now: () => 1000,
  });
  ink.canvas = canvas;
  const stroke = (id: string, anchorLine: number) => ({ id, type: 'ink', anchorLine, points: [[0, 0], [1, 1]], color: 'blue', width: 3, createdAt: 1, updatedAt: 1 });
  return { body, tabs, state, annotations, ink, stroke };
}

describe('pencil operations', () => {
  it('undo after switching documents removes nothing there but consumes the newest entry', () => {
    const { tabs, state, ink, stroke } = setup();
    tabs[0].annotations = [stroke('ink-1', 0), stroke('ink-2', 0)];
    ink.undoStack = ['ink-1', 'ink-2'];
    state.active = tabs[1];
    expect(ink.undoLastStroke()).toBe(true);
    expect(ink.undoStack).toEqual(['ink-1']);
    expect(tabs[0].annotations).toHaveLength(2);
    expect(state.saves).toEqual([]);
    state.active = tabs[0];
    expect(ink.undoLastStroke()).toBe(true);
    expect(tabs[0].annotations.map((r) => (r as { id: string }).id)).toEqual(['ink-2']);
    expect(ink.undoLastStroke()).toBe(false);
  });

  it('clearing the page removes only strokes whose block overlaps the canvas, and empties the undo stack', () => {
    const { tabs, ink, stroke } = setup();
    tabs[0].annotations = [stroke('ink-far', 5), stroke('ink-gone', 9)];
    ink.undoStack = ['ink-far'];
    expect(ink.clearVisibleInk()).toBe(0);
    expect(ink.toast.text).toBe(NOTHING_TO_CLEAR_TOAST);
    expect(ink.undoStack).toEqual(['ink-far']);
    tabs[0].annotations = [stroke('ink-near', 0), ...tabs[0].annotations, { id: 'ann-1', type: 'highlight', text: 'seen' }];
    expect(ink.clearVisibleInk()).toBe(1);
    expect(ink.toast.text).toBe('已清除本页 1 处笔迹');
    expect(tabs[0].annotations.map((r) => (r as { id: string }).id)).toEqual(['ink-far', 'ink-gone', 'ann-1']);
    expect(ink.undoStack).toEqual([]);
  });

  it('ink mode needs a reading document; deleting a stroke drops its undo entry and saves', () => {
    const { tabs, state, ink, stroke } = setup();
    state.active = tabs[1];
    tabs[1].kind = 'code';
    ink.toggleInkMode();
    expect(state.inkMode).toBe(false);
    expect(ink.toast.text).toBe(NO_DOCUMENT_TOAST);
    state.active = tabs[0];
    ink.toggleInkMode();
    expect(state.inkMode).toBe(true);

    tabs[0].annotations = [stroke('ink-1', 0), stroke('ink-2', 0)];
    ink.undoStack = ['ink-1', 'ink-2'];
    ink.popover = { id: 'ink-2', x: 0, y: 0 };
    ink.setInkProperties({ width: 5 });
    expect(tabs[0].annotations[1]).toMatchObject({ id: 'ink-2', width: 5, updatedAt: 1000, color: 'blue' });
    ink.deletePopoverStroke();
    expect(ink.undoStack).toEqual(['ink-1']);
    expect(state.saves.at(-1)).toBe(`1:${JSON.stringify([stroke('ink-1', 0)])}`);
  });
});

describe('text annotation operations', () => {
  it('annotates the selection, edits the note, replies, deletes a reply and the annotation, keeping unknown fields', () => {
    const { body, tabs, state, annotations } = setup();
    tabs[0].annotations = [{ id: 'ann-x', type: 'future', extra: 1 }];
    const range = document.createRange();
    range.selectNodeContents(body.querySelector('p')!);
    const selection = document.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(range);
    annotations.annotateSelection('strike', selection);
    const created = tabs[0].annotations[1] as Record<string, unknown>;
    expect(created).toMatchObject({ type: 'strike', text: 'seen words', note: '', color: 'yellow', createdAt: 1000, updatedAt: 1000, invalid: false });
    expect(body.querySelector('mark.annotation[data-ann-type="strike"]')!.textContent).toBe('seen words');
    const id = created.id as string;

    annotations.editNote(id, 10, 10);
    annotations.popup!.note = '  a thought ';
    annotations.savePopup();
    annotations.replyDrafts[id] = '   ';
    annotations.addReply(id);
    annotations.replyDrafts[id] = ' yes ';
    annotations.addReply(id);
    const withReply = tabs[0].annotations[1] as { note: string; replies: { id: string; text: string }[] };
    expect(withReply.note).toBe('a thought');
    expect(withReply.replies.map((r) => r.text)).toEqual(['yes']);
    expect(annotations.replyDrafts[id]).toBe('');
    expect(body.querySelector('mark.annotation')!.getAttribute('data-bubble')).toBe('2');
    annotations.deleteReply(id, withReply.replies[0].id);
    expect(body.querySelector('mark.annotation')!.getAttribute('data-bubble')).toBe('1');

    annotations.deleteAnnotation(id);
    expect(tabs[0].annotations).toEqual([{ id: 'ann-x', type: 'future', extra: 1 }]);
    expect(body.innerHTML).toContain('<p data-src-start="0">seen words</p>');
    expect(state.saves.at(-1)).toBe('1:[{"id":"ann-x","type":"future","extra":1}]');

    selection.removeAllRanges();
    annotations.annotateSelection('highlight', selection);
    expect(state.notices).toEqual(['请先选中要标注的文字']);
  });
});

describe('anchoring a long list after rendering', () => {
  const passage = (i: number) => `line ${i} of many.`;
  const record = (i: number) => ({ id: `ann-${i}`, type: 'highlight', text: i % 5 === 4 ? `gone ${i}` : passage(i), note: '', color: 'blue', createdAt: 1, updatedAt: 1 });
  const count = 3 * RECORDS_PER_SLICE + 10;

  /** The body of many lines and a list of records for them; `atPause` runs at each pause of the anchoring. */
  function longList(atPause: (pauses: number) => void = () => {}) {
    let pauses = 0;
    const parts = setup(async () => atPause(++pauses));
    parts.body.innerHTML = Array.from({ length: count + 5 }, (_, i) => `<p>${passage(i)}</p>`).join('');
    parts.tabs[0].annotations = Array.from({ length: count }, (_, i) => record(i));
    return { ...parts, pauses: () => pauses };
  }
  const markIds = (body: HTMLElement) => [...body.querySelectorAll<HTMLElement>('mark.annotation')].map((m) => m.dataset.annotationId);
  const placedIds = (list: unknown[]) => (list as { id: string; invalid?: boolean }[]).filter((r) => r.invalid === false).map((r) => r.id);

  it('shows every record placed, in order, none lost, and gives the sidebar copies with their flags', async () => {
    const { body, tabs, annotations, pauses } = longList();
    const read = tabs[0].annotations;
    await annotations.anchorAll(body, tabs[0]);
    // One before the first slice (the rendering has its frame first), one after each full slice.
    expect(pauses()).toBe(4);
    const list = tabs[0].annotations as { id: string; invalid: boolean }[];
    expect(list).not.toBe(read);
    expect(list.every((r, i) => r !== read[i] && r.invalid === (i % 5 === 4))).toBe(true);
    expect(markIds(body)).toEqual(placedIds(list));
    expect(markIds(body)).toHaveLength(count - Math.floor(count / 5));
  });

  it('anchors again from the start when the list is replaced meanwhile: the added record shows too', async () => {
    const { body, tabs, annotations } = longList((n) => {
      if (n === 2) tabs[0].annotations = [...tabs[0].annotations, record(count + 2)];
    });
    await annotations.anchorAll(body, tabs[0]);
    const list = tabs[0].annotations as { id: string }[];
    expect(list).toHaveLength(count + 1);
    expect(markIds(body)).toEqual(placedIds(list));
    expect(markIds(body).at(-1)).toBe(`ann-${count + 2}`);
  });

  it('a later anchoring of the body stops the earlier one: each record is marked once', async () => {
    let again: Promise<void> | null = null;
    const { body, tabs, annotations, pauses } = longList((n) => {
      if (n === 5) again = annotations.anchorAll(body, tabs[0]);
    });
    // Anchored once (four pauses), the flags are set; anchoring again starts another at its first pause.
    await annotations.anchorAll(body, tabs[0]);
    const list = tabs[0].annotations;
    await annotations.anchorAll(body, tabs[0]);
    await again;
    expect(tabs[0].annotations).toBe(list);
    // The earlier one ended at that pause: four pauses each for the first and the last, one between.
    expect(pauses()).toBe(9);
    expect(again).not.toBeNull();
    expect(markIds(body)).toEqual(placedIds(tabs[0].annotations));
    expect(new Set(markIds(body)).size).toBe(markIds(body).length);
  });
});
