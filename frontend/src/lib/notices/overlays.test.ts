// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { OverlayStack, takesFocusThrough, type SurfaceName } from './overlays';

function keyDown(key: string): KeyboardEvent {
  return new KeyboardEvent('keydown', { key });
}

describe('the overlay stack', () => {
  afterEach(() => document.body.replaceChildren());

  it.each<[string, SurfaceName[], SurfaceName | null]>([
    ['nothing open', [], null],
    ['a context menu and the image viewer are no modal surfaces', ['bodyMenu', 'lightbox', 'find'], null],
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
});
