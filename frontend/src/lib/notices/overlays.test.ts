// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { OverlayStack, overlay, overlays, takesFocusThrough, type SurfaceName } from './overlays';

function keyDown(key: string, mods: KeyboardEventInit = {}): KeyboardEvent {
  return new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
}

/** The keys a user presses behind an open surface: editing keys, tab and mode keys, a letter. */
const KEYS_BEHIND: [string, KeyboardEventInit][] = [
  ['Backspace', {}],
  ['Enter', {}],
  ['ArrowUp', { altKey: true }],
  ['Tab', { ctrlKey: true }],
  ['F2', {}],
  ['F3', { ctrlKey: true }],
  ['w', { ctrlKey: true }],
  ['f', { ctrlKey: true }],
  ['d', {}],
  ['a', {}],
];

/**
 * A page in a box: an editor that has the focus, the stack listening on the page's root ahead of
 * everything inside it, and what reached the editor and the page's own key handling.
 */
function page() {
  const root = document.body.appendChild(document.createElement('div'));
  const editor = root.appendChild(document.createElement('textarea'));
  editor.className = 'editor';
  const reached: string[] = [];
  editor.addEventListener('keydown', (e) => reached.push(`editor:${e.key}`));
  root.addEventListener('keydown', (e) => reached.push(`page:${e.key}:${(e.target as Element).className}`));
  const stack = new OverlayStack();
  stack.listenToKeys(root);
  editor.focus();
  /** A surface's element: a backdrop holding a dialog box with a button. */
  const surface = (cls: string, role = 'dialog') => {
    const backdrop = root.appendChild(document.createElement('div'));
    const box = backdrop.appendChild(document.createElement('div'));
    box.className = cls;
    box.setAttribute('role', role);
    const button = box.appendChild(document.createElement('button'));
    button.className = `${cls}-button`;
    return { backdrop, box, button };
  };
  return { root, editor, reached, stack, surface };
}

describe('the overlay stack', () => {
  afterEach(() => document.body.replaceChildren());

  it.each<[string, SurfaceName[], SurfaceName | null]>([
    ['nothing open', [], null],
    ['context menus and the find panels are no modal surfaces', ['bodyMenu', 'contextMenu', 'viewerMenu', 'find', 'directorySearch'], null],
    ['the image viewer: the page\'s keys defer to it', ['find', 'lightbox'], 'lightbox'],
    ['the busy overlay of an export over a dialog and the viewer', ['dialog', 'lightbox', 'busy'], 'busy'],
    ['a question raised while an export runs stays under its busy overlay', ['busy', 'question'], 'busy'],
    ['a question raised over the diagram editor', ['diagramEditor', 'question'], 'question'],
    ['the diagram editor opened while a question is up stays under it', ['question', 'diagramEditor'], 'question'],
    ['a dialog opened over the settings dialog', ['settings', 'dialog'], 'dialog'],
    ['a question over the image viewer and a dialog', ['lightbox', 'dialog', 'question'], 'question'],
  ])('the surface that owns the keys: %s', (_case, opened, owner) => {
    const stack = new OverlayStack();
    const got: string[] = [];
    for (const name of opened) stack.open(name, { onKey: () => got.push(name) });
    stack.handleKey(keyDown('a'));
    expect(got).toEqual(owner ? [owner] : []);
    expect(stack.modalOpen()).toBe(owner !== null);
  });

  it('gives the keys back to the surface below once the top one closes, twice closing changing nothing', () => {
    const stack = new OverlayStack();
    const got: string[] = [];
    stack.open('diagramEditor', { onKey: (e) => got.push(`diagram:${e.key}`) });
    const first = stack.open('question', { onKey: (e) => got.push(`first:${e.key}`) });
    const second = stack.open('question', { onKey: (e) => got.push(`second:${e.key}`) });
    stack.handleKey(keyDown('1'));
    second();
    second();
    stack.handleKey(keyDown('2'));
    first();
    stack.handleKey(keyDown('3'));
    expect(got).toEqual(['second:1', 'first:2', 'diagram:3']);
  });

  it('Escape closes the panels and menus before the image viewer, whatever opened first', () => {
    const stack = new OverlayStack();
    const closeViewer = stack.add('lightbox', () => {});
    const closeFind = stack.add('find', () => {});
    expect(stack.top()).toMatchObject({ name: 'find', keepDefault: true, modal: false });
    closeFind();
    expect(stack.top()).toMatchObject({ name: 'lightbox', keepDefault: false });
    closeViewer();
    expect(stack.top()).toBeNull();
    // A surface without a closer is not Escape's to close.
    stack.open('question', { onKey: () => {} });
    expect(stack.top()).toBeNull();
  });

  it('knows which nodes lie inside an open surface', () => {
    const stack = new OverlayStack();
    const backdrop = document.body.appendChild(document.createElement('div'));
    const button = backdrop.appendChild(document.createElement('button'));
    const outside = document.body.appendChild(document.createElement('p'));
    const close = stack.open('question', { element: backdrop });
    expect([stack.holds(button), stack.holds(backdrop), stack.holds(outside), stack.holds(null)]).toEqual([true, true, false, false]);
    close();
    expect(stack.holds(button)).toBe(false);
  });

  describe('the focus after a modal surface closes', () => {
    /** An editor that had the focus, and a question with a button that takes it. */
    function scene() {
      const editor = document.body.appendChild(document.createElement('textarea'));
      const question = document.body.appendChild(document.createElement('div'));
      const button = question.appendChild(document.createElement('button'));
      editor.focus();
      return { editor, question, button };
    }

    it.each<[string, (s: ReturnType<typeof scene>) => void, 'editor' | 'other']>([
      ['the focus still on the question\'s button', () => {}, 'editor'],
      ['the question already removed from the page', (s) => s.question.remove(), 'editor'],
      ['the user moved the focus elsewhere meanwhile', () => document.body.appendChild(document.createElement('input')).focus(), 'other'],
    ])('%s', (_case, meanwhile, expected) => {
      const stack = new OverlayStack();
      const s = scene();
      const close = stack.open('question', { element: s.question });
      s.button.focus();
      meanwhile(s);
      close();
      expect(document.activeElement === s.editor ? 'editor' : 'other').toBe(expected);
    });

    it('goes back through the editor\'s own focus when it has one (its caret, not the start of its text)', () => {
      const stack = new OverlayStack();
      const s = scene();
      const taken: string[] = [];
      takesFocusThrough(s.editor, () => {
        taken.push('editor');
        s.editor.focus();
      });
      const close = stack.open('question', { element: s.question });
      s.button.focus();
      close();
      expect([taken, document.activeElement === s.editor]).toEqual([['editor'], true]);
    });

    it('stays where it is when the element that had it is gone, and a non-modal surface never moves it', () => {
      const stack = new OverlayStack();
      const s = scene();
      const closeMenu = stack.add('bodyMenu', () => {});
      s.button.focus();
      closeMenu();
      expect(document.activeElement).toBe(s.button);
      s.editor.focus();
      const close = stack.open('question', { element: s.question });
      s.button.focus();
      s.editor.remove();
      close();
      expect(document.activeElement).toBe(s.button);
    });
  });

  describe('a modal surface without a key handler of its own', () => {
    it.each(KEYS_BEHIND)('%s pressed with the focus left in the editor behind acts on nothing, and the focus moves onto the surface', (key, mods) => {
      const p = page();
      const dialog = p.surface('settings-modal');
      p.stack.open('dialog', { element: dialog.box });
      const e = keyDown(key, mods);
      p.editor.dispatchEvent(e);
      expect([p.reached, e.defaultPrevented, document.activeElement]).toEqual([[], true, dialog.box]);
      // Pressed again, it goes to the dialog's own controls: the page's handler sees it there.
      p.reached.length = 0;
      dialog.button.dispatchEvent(keyDown(key, mods));
      expect(p.reached).toEqual([`page:${key}:settings-modal-button`]);
    });

    it('Escape pressed behind it is handed to the surface, as if pressed inside it', () => {
      const p = page();
      const dialog = p.surface('about-modal');
      p.stack.open('dialog', { element: dialog.box });
      p.editor.dispatchEvent(keyDown('Escape'));
      expect(p.reached).toEqual(['page:Escape:about-modal']);
    });

    it('keys of the one below reach nothing once a higher surface opens, and come back when it closes', () => {
      const p = page();
      const viewer = p.surface('image-lightbox', 'none');
      const closeViewer = p.stack.open('lightbox', { element: viewer.backdrop, close: () => {} });
      const busy = p.surface('busy', 'status');
      const closeBusy = p.stack.open('busy', { element: busy.box });
      viewer.button.dispatchEvent(keyDown('F2'));
      expect(p.reached).toEqual([]);
      closeBusy();
      viewer.button.dispatchEvent(keyDown('F2'));
      expect(p.reached).toEqual(['page:F2:image-lightbox-button']);
      closeViewer();
      p.editor.dispatchEvent(keyDown('F2'));
      expect(p.reached.slice(1)).toEqual(['editor:F2', 'page:F2:editor']);
    });
  });

  describe('a context menu', () => {
    it.each<[string, string, KeyboardEventInit, 'menu' | 'editor', boolean]>([
      ['Ctrl+Tab in the page closes it first, then switches', 'Tab', { ctrlKey: true }, 'editor', true],
      ['a letter in the page', 'a', {}, 'editor', true],
      ['the Control key alone (the start of a combination) leaves it open', 'Control', { ctrlKey: true }, 'editor', false],
      ['Escape is the Escape order\'s', 'Escape', {}, 'editor', false],
      ['an arrow key on its own rows leaves it open', 'ArrowDown', {}, 'menu', false],
    ])('%s', (_case, key, mods, where, closes) => {
      const p = page();
      const menu = p.surface('context-menu', 'menu');
      let closed = 0;
      p.stack.open('contextMenu', { element: menu.box, dismiss: () => closed++ });
      const target = where === 'menu' ? menu.button : p.editor;
      target.dispatchEvent(keyDown(key, mods));
      expect(closed).toBe(closes ? 1 : 0);
      // The key itself goes on to what it was pressed in.
      expect(p.reached.at(-1)).toBe(`page:${key}:${target.className}`);
    });
  });

  it.each<[string, [SurfaceName, boolean][], SurfaceName | null]>([
    ['a menu alone', [['bodyMenu', true]], 'bodyMenu'],
    ['the viewer\'s menu closes before the viewer', [['lightbox', true], ['viewerMenu', true]], 'viewerMenu'],
    ['a find panel before the viewer (the viewer closes after the others)', [['find', true], ['lightbox', true]], 'find'],
    ['a find panel behind a dialog stays', [['find', true], ['dialog', false]], null],
    ['the settings dialog over a find panel', [['find', true], ['settings', true], ['dialog', false]], 'settings'],
    ['a find panel behind the busy overlay stays', [['find', true], ['busy', false]], null],
  ])('what Escape closes: %s', (_case, opened, expected) => {
    const stack = new OverlayStack();
    for (const [name, closable] of opened) stack.open(name, closable ? { close: () => {} } : {});
    expect(stack.escapeTarget()?.name ?? null).toBe(expected);
  });

  it('the Svelte action form: a dialog takes the focus as it opens and gives it back to the editor as it closes', () => {
    const p = page();
    const dialog = p.surface('feedback-modal');
    const action = overlay(dialog.backdrop, { name: 'dialog' });
    expect([document.activeElement, dialog.box.getAttribute('tabindex'), overlays.modalOpen()]).toEqual([dialog.box, '-1', true]);
    action.destroy();
    expect([document.activeElement, overlays.modalOpen()]).toEqual([p.editor, false]);
  });
});
