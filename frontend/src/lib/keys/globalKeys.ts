// `handleGlobalKeyDown`: the window's one key-down handler. Its checks form one ordered table;
// the first step that applies handles the key and the handler stops. Every step reads the
// page through a context whose optional entries the features give: a step whose entries are
// missing never applies, so the key goes on with its default. The table has no step for the
// compare view: it takes F7, Shift+F7 and Escape with a listener of its own while it is open.
// The image viewer is a layer of the overlay stack: Escape closes it through `escapeLayer`.

import { comboFromEvent, defaultShortcuts, matchShortcut, type ShortcutAction, type ShortcutMap } from '$lib/prefs/shortcuts';
import type { CommandMap } from '$lib/menus/commandMap';
import type { OverlayStack } from '$lib/notices/overlays';

export interface KeyEvent {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
  preventDefault(): void;
}

type Fn<T = unknown> = () => T;

/**
 * The key-only entries the window's features give: the composition root hands the key table
 * all of them. The pure steps below read them as optional, so a test may leave a feature out.
 */
export interface FeatureKeys {
  /** A shortcut is being recorded in the shortcuts dialog. */
  recordingShortcut(): boolean;
  /** Ends the recording; with a combination, stores it for the recorded action first. */
  endRecording(combo?: string): unknown;
  /** Commits or cancels the block edited in place (while `blockEditing`). */
  commitBlockEdit(): unknown;
  cancelBlockEdit(): unknown;
  /** The split editor shows its completion list or one of its panels. */
  editorPopupOpen(): boolean;
  /** Undoes the active tab's last in-place block edit; false when there is none. */
  undoBlockEdit(): boolean;
  /** Pencil mode: closes the stroke properties and leaves the mode. */
  leaveInkMode(): unknown;
  /** Removes the last stroke; false when there is none. */
  undoLastStroke(): boolean;
  /** Focuses and selects the find input (and the replacement input with `replace`). */
  focusFind(options?: { replace?: boolean }): unknown;
  immersiveTocShown(): boolean;
  hideImmersiveToc(): unknown;
  toggleImmersiveToc(): unknown;
  zoomFont(delta: 1 | -1): unknown;
  zoomWidth(direction: 1 | -1): unknown;
  stepLineHeight(direction: 1 | -1): unknown;
  resetZoom(): unknown;
  stopAutoScroll(): unknown;
  changeAutoScrollSpeed(direction: 1 | -1): unknown;
  toggleAutoScrollPause(): unknown;
  /** Scrolls the reading view one page (1 down, −1 up). */
  pageStep(direction: 1 | -1): unknown;
  /** Shows the reading view's end (1) or its top (−1) at once. */
  scrollToEdge(edge: 1 | -1): unknown;
  /** F10, Alt and Alt+mnemonic (and Escape with an open menu); true when the menu bar used the key. */
  menuBarKey(e: KeyEvent): boolean;
  goBack(): unknown;
  goForward(): unknown;
}

/** The command map's entries the key steps call. */
export type KeyCommands = Pick<
  CommandMap,
  | 'toggleDirectorySearch'
  | 'findOpen'
  | 'openFind'
  | 'findNext'
  | 'findPrevious'
  | 'insertImagesFromDialog'
  | 'printAction'
  | 'enterSplitEdit'
  | 'leaveSplitEdit'
  | 'openSettings'
  | 'toggleInkMode'
  | 'setImmersive'
  | 'toggleAutoScroll'
  | 'autoScrolling'
>;

/**
 * What the steps read and call: the page's own entries, and the features' entries (optional
 * here, so a step whose feature is left out never applies and the key keeps its default).
 */
export interface KeyContext extends Partial<FeatureKeys>, Partial<KeyCommands> {
  shortcuts: ShortcutMap;
  layers: OverlayStack;
  /** A modal dialog is open: it owns the keys (its own and Escape). */
  modalOpen?(): boolean;
  /** The active tab, when there is one. */
  tab(): { id: number; mode: 'read' | 'edit'; readOnly: boolean } | null;
  tabIds(): number[];
  switchToTab(id: number): unknown;
  blockEditing(): boolean;
  /** The focused element is inside an editor. */
  focusInEditor(): boolean;
  inkMode(): boolean;
  immersive(): boolean;
  /** Selects the visible rendered document; false when there is none. */
  selectDocument(): boolean;
  menuCommand(id: string): unknown;
  toggleInlineMode(): unknown;
  inlineMode(): boolean;
  goBack(): unknown;
  goForward(): unknown;
}

interface Step {
  name: string;
  applies(e: KeyEvent, c: KeyContext): boolean;
  run(e: KeyEvent, c: KeyContext): unknown;
  /** The browser's default is kept (not prevented). */
  keepDefault?(e: KeyEvent, c: KeyContext): boolean;
}

const elementOf = (target: EventTarget | null): HTMLElement | null =>
  target && typeof (target as HTMLElement).closest === 'function' ? (target as HTMLElement) : null;

/** The target is inside an editor. */
export function inEditor(target: EventTarget | null): boolean {
  return !!elementOf(target)?.closest('.cm-editor');
}

function isFormField(el: HTMLElement): boolean {
  return /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName);
}

/** Open modal dialogs. */
export { MODAL_SELECTOR } from '$lib/notices/layers';
import { MODAL_SELECTOR } from '$lib/notices/layers';

/** Focusable controls that Space activates: the document behind does not page then. */
const CONTROL_SELECTOR =
  'button, a[href], summary, [role="button"], [role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"], [role="switch"], [role="checkbox"], [role="radio"], [role="tab"], [role="option"], [role="link"]';

/** The target is a control (a button, a menu row, a switch, a link) that takes Space itself. */
export function isControlTarget(target: EventTarget | null): boolean {
  return !!elementOf(target)?.closest(CONTROL_SELECTOR);
}

/** The key goes to the document itself: not to a field, an editor or a focused control. */
const documentTarget = (e: KeyEvent) => !isEditableTarget(e.target) && !isControlTarget(e.target);

/** The target is inside an editor, an input, a textarea or a select, or is content-editable. */
export function isEditableTarget(target: EventTarget | null): boolean {
  const el = elementOf(target);
  return !!el && (inEditor(el) || isFormField(el) || el.isContentEditable);
}

const plain = (e: KeyEvent) => !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
const ctrlOrMeta = (e: KeyEvent) => e.ctrlKey || e.metaKey;
const is = (e: KeyEvent, c: KeyContext, action: ShortcutAction) => matchShortcut(e, c.shortcuts[action]);
const letter = (e: KeyEvent, l: string) => e.key.toLowerCase() === l;
const modZ = (e: KeyEvent) => ctrlOrMeta(e) && !e.shiftKey && !e.altKey && letter(e, 'z');
const DEFAULTS = defaultShortcuts();
const reading = (c: KeyContext) => c.tab()?.mode === 'read';

function withTab(c: KeyContext, run: (tab: NonNullable<ReturnType<KeyContext['tab']>>) => unknown): unknown {
  const tab = c.tab();
  return tab ? run(tab) : undefined;
}

/** The steps in their order. */
export const KEY_STEPS: readonly Step[] = [
  {
    name: 'recording',
    applies: (_e, c) => !!c.recordingShortcut?.() && !!c.endRecording,
    run: (e, c) => {
      if (e.key === 'Escape') return c.endRecording!();
      const combo = comboFromEvent(e);
      if (combo !== null) c.endRecording!(combo);
    },
  },
  {
    // An open modal surface owns the keys: they reach its own controls and nothing behind it;
    // Escape closes what the stack says it closes (a find panel behind a dialog stays).
    name: 'modal',
    applies: (e, c) => !!c.modalOpen?.() && !(e.key === 'Escape' && c.layers.escapeTarget() !== null),
    run: () => {},
    keepDefault: (e) => !!elementOf(e.target)?.closest(MODAL_SELECTOR),
  },
  { name: 'menuBar', applies: (e, c) => !!c.menuBarKey?.(e), run: () => {} },
  {
    name: 'escapeLayer',
    applies: (e, c) => e.key === 'Escape' && c.layers.escapeTarget() !== null,
    run: (_e, c) => c.layers.escapeTarget()!.close(),
    keepDefault: (_e, c) => c.layers.escapeTarget()?.keepDefault ?? false,
  },
  {
    name: 'blockEdit',
    applies: (e, c) =>
      c.blockEditing() &&
      ((e.key === 'Enter' && ctrlOrMeta(e) && !!c.commitBlockEdit) || (e.key === 'Escape' && !!c.cancelBlockEdit)),
    run: (e, c) => (e.key === 'Escape' ? c.cancelBlockEdit!() : c.commitBlockEdit!()),
  },
  {
    name: 'splitEscape',
    applies: (e, c) => e.key === 'Escape' && c.tab()?.mode === 'edit' && !!c.leaveSplitEdit,
    run: (_e, c) => {
      if (!c.editorPopupOpen?.()) c.leaveSplitEdit!();
    },
  },
  {
    name: 'ink',
    applies: (e, c) =>
      c.inkMode() && ((e.key === 'Escape' && !!c.leaveInkMode) || (modZ(e) && !!c.undoLastStroke)),
    run: (e, c) => (e.key === 'Escape' ? c.leaveInkMode!() : c.undoLastStroke!() || c.undoBlockEdit?.()),
  },
  {
    name: 'undoBlockEdit',
    // Runs the undo inside `applies`: when nothing was undone the key goes on.
    applies: (e, c) => modZ(e) && !c.focusInEditor() && !c.blockEditing() && !!c.undoBlockEdit?.(),
    run: () => {},
  },
  {
    name: 'immersiveEscape',
    applies: (e, c) => e.key === 'Escape' && c.immersive(),
    run: (_e, c) => (c.immersiveTocShown?.() ? c.hideImmersiveToc?.() : c.setImmersive?.(false)),
  },
  {
    name: 'selectAll',
    applies: (e, c) => ctrlOrMeta(e) && !e.shiftKey && !e.altKey && letter(e, 'a') && !isEditableTarget(e.target) && c.selectDocument(),
    run: () => {},
  },
  {
    name: 'outline',
    applies: (e, c) => is(e, c, 'outline'),
    run: (_e, c) => (c.immersive() ? c.toggleImmersiveToc?.() : c.menuCommand('view_outline')),
  },
  { name: 'closeTab', applies: (e, c) => is(e, c, 'closeTab'), run: (_e, c) => withTab(c, () => c.menuCommand('file_close')) },
  {
    name: 'cycleTabs',
    applies: (e) => e.ctrlKey && e.key === 'Tab',
    run: (e, c) => {
      const ids = c.tabIds();
      const tab = c.tab();
      if (ids.length < 2 || !tab) return;
      const at = ids.indexOf(tab.id);
      c.switchToTab(ids[(at + (e.shiftKey ? -1 : 1) + ids.length) % ids.length]);
    },
  },
  { name: 'newTab', applies: (e) => e.ctrlKey && letter(e, 't'), run: (_e, c) => c.menuCommand('file_open') },
  {
    name: 'menuKeys',
    applies: (e) => ctrlOrMeta(e) && !e.shiftKey && (letter(e, 'n') || letter(e, 'o') || e.key === ';'),
    run: (e, c) => c.menuCommand(letter(e, 'n') ? 'file_new' : letter(e, 'o') ? 'file_open' : 'edit_insert_date'),
  },
  {
    name: 'newWindow',
    applies: (e) => e.ctrlKey && e.shiftKey && letter(e, 'n'),
    run: (_e, c) => c.menuCommand('view_new_window'),
  },
  { name: 'search', applies: (e, c) => is(e, c, 'search') && !!c.toggleDirectorySearch, run: (_e, c) => c.toggleDirectorySearch!() },
  {
    name: 'find',
    applies: (e, c) => is(e, c, 'find') && !!c.openFind,
    run: (e, c) => {
      if (inEditor(e.target)) return;
      if (c.findOpen?.() && c.focusFind) c.focusFind();
      else c.openFind!();
    },
    keepDefault: (e) => inEditor(e.target),
  },
  {
    name: 'replace',
    applies: (e, c) => is(e, c, 'replace') && !!c.openFind,
    run: (e, c) => {
      if (inEditor(e.target) || c.tab()?.readOnly) return;
      if (!c.findOpen?.()) c.openFind!({ replace: true });
      c.focusFind?.({ replace: true });
    },
    keepDefault: (e) => inEditor(e.target),
  },
  {
    name: 'findStep',
    applies: (e, c) =>
      e.key === 'F3' && !e.ctrlKey && !e.altKey && !e.metaKey && !isEditableTarget(e.target) && !!c.openFind,
    run: (e, c) => {
      if (c.findOpen?.()) return e.shiftKey ? c.findPrevious?.() : c.findNext?.();
      if (!c.tab()?.readOnly) c.openFind!();
    },
  },
  {
    name: 'insertImage',
    applies: (e, c) => is(e, c, 'insertImage') && !!c.insertImagesFromDialog,
    run: (e, c) => {
      const el = elementOf(e.target);
      if (el && (isFormField(el) || (el.isContentEditable && !inEditor(el)))) return;
      c.insertImagesFromDialog!();
    },
  },
  {
    name: 'print',
    applies: (e, c) => is(e, c, 'print') && !!c.printAction,
    run: (e, c) => {
      const el = elementOf(e.target);
      if (el && (inEditor(el) || isFormField(el))) return;
      c.printAction!();
    },
  },
  {
    name: 'edit',
    applies: (e, c) =>
      (is(e, c, 'edit') || (e.key === 'F3' && plain(e) && c.shortcuts.edit === DEFAULTS.edit)) &&
      (c.tab()?.mode === 'edit' ? !!c.leaveSplitEdit : !!c.enterSplitEdit),
    run: (_e, c) => withTab(c, (t) => (t.mode === 'read' ? c.enterSplitEdit!() : c.leaveSplitEdit!())),
  },
  {
    name: 'immersive',
    applies: (e, c) =>
      (is(e, c, 'immersive') || (e.key === 'F11' && plain(e) && c.shortcuts.immersive === DEFAULTS.immersive)) &&
      !!c.setImmersive,
    run: (_e, c) => c.setImmersive!(!c.immersive()),
  },
  {
    name: 'inlineEdit',
    applies: (e, c) => is(e, c, 'inlineEdit') && !c.blockEditing(),
    run: (_e, c) => {
      const turningOn = !c.inlineMode();
      c.toggleInlineMode();
      if (turningOn && c.inlineMode()) c.stopAutoScroll?.();
    },
  },
  { name: 'save', applies: (e, c) => is(e, c, 'save'), run: (_e, c) => c.menuCommand('file_save') },
  { name: 'settings', applies: (e, c) => is(e, c, 'settings') && !!c.openSettings, run: (_e, c) => c.openSettings!() },
  {
    name: 'inkToggle',
    applies: (e, c) => is(e, c, 'inkToggle') && !isEditableTarget(e.target) && reading(c) && !!c.toggleInkMode,
    run: (_e, c) => c.toggleInkMode!(),
  },
  {
    name: 'sizes',
    applies: (e, c) => {
      const pairs: [ShortcutAction, ShortcutAction, KeyContext['zoomFont']][] = [
        ['fontUp', 'fontDown', c.zoomFont],
        ['widthUp', 'widthDown', c.zoomWidth],
        ['lineHeightUp', 'lineHeightDown', c.stepLineHeight],
      ];
      return pairs.some(([up, down, op]) => !!op && (is(e, c, up) || is(e, c, down)));
    },
    run: (e, c) => {
      if (is(e, c, 'fontUp') || is(e, c, 'fontDown')) return c.zoomFont?.(is(e, c, 'fontUp') ? 1 : -1);
      if (is(e, c, 'widthUp') || is(e, c, 'widthDown')) return c.zoomWidth?.(is(e, c, 'widthUp') ? 1 : -1);
      return c.stepLineHeight?.(is(e, c, 'lineHeightUp') ? 1 : -1);
    },
  },
  {
    name: 'readingKeys',
    applies: (e, c) =>
      reading(c) &&
      !isEditableTarget(e.target) &&
      (is(e, c, 'navBack') || is(e, c, 'navForward') || (is(e, c, 'autoScroll') && !!c.toggleAutoScroll)),
    run: (e, c) => (is(e, c, 'navBack') ? c.goBack() : is(e, c, 'navForward') ? c.goForward() : c.toggleAutoScroll!()),
  },
  {
    name: 'autoScrollKeys',
    applies: (e, c) =>
      !!c.autoScrolling?.() &&
      !isEditableTarget(e.target) &&
      ((e.key === ' ' && plain(e) && documentTarget(e) && !!c.toggleAutoScrollPause) ||
        (e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown') && !!c.changeAutoScrollSpeed)),
    run: (e, c) => (e.key === ' ' ? c.toggleAutoScrollPause!() : c.changeAutoScrollSpeed!(e.key === 'ArrowUp' ? 1 : -1)),
  },
  {
    name: 'resetZoom',
    applies: (e, c) => e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey && e.key === '0' && !!c.resetZoom,
    run: (_e, c) => c.resetZoom!(),
  },
  {
    name: 'paging',
    applies: (e, c) =>
      !isEditableTarget(e.target) &&
      !e.ctrlKey && !e.altKey && !e.metaKey &&
      ((e.key === ' ' && documentTarget(e)) || e.key === 'PageDown' || e.key === 'PageUp') &&
      !!c.pageStep,
    run: (e, c) => {
      const down = e.key !== 'PageUp';
      c.pageStep!(down !== e.shiftKey ? 1 : -1);
    },
  },
  {
    // Home and End (with Ctrl too) in the reading view jump to the top and the end. The engine's
    // own is an animated scroll, which stops short wherever content goes in on its way (the parts
    // a very large article holds back): End then left the view in the middle of the document.
    name: 'edges',
    applies: (e, c) =>
      reading(c) && documentTarget(e) && !e.altKey && !e.metaKey && !e.shiftKey && (e.key === 'Home' || e.key === 'End') && !!c.scrollToEdge,
    run: (e, c) => c.scrollToEdge!(e.key === 'End' ? 1 : -1),
  },
];

/** Runs the first step that applies; returns its name, or null when the key went on. */
/** The name of the step a key press would run, without running it. */
export function keyStepFor(e: KeyEvent, c: KeyContext): string | null {
  return KEY_STEPS.find((step) => step.applies(e, c))?.name ?? null;
}

/**
 * Steps that act on the active tab and, pressed while a document still opening is shown, wait
 * for it: until its tab exists, or (`complete`) until it has finished opening (its article is
 * whole for find and print, its text for the editor).
 */
export const OPENING_WAITS: Readonly<Record<string, { complete: boolean }>> = {
  closeTab: { complete: false },
  save: { complete: false },
  find: { complete: true },
  replace: { complete: true },
  findStep: { complete: true },
  print: { complete: true },
  edit: { complete: true },
};

export function handleGlobalKeyDown(e: KeyEvent, c: KeyContext): string | null {
  for (const step of KEY_STEPS) {
    if (!step.applies(e, c)) continue;
    if (!step.keepDefault?.(e, c)) e.preventDefault();
    void Promise.resolve(step.run(e, c)).catch((error) => console.error('[keys]', step.name, error));
    return step.name;
  }
  return null;
}
