// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ContextMenu, { type MenuEntry } from './ContextMenu.svelte';

let close: (() => void) | null = null;
afterEach(() => close?.());

function open(items: MenuEntry[], at = { x: 10, y: 10 }) {
  const target = document.createElement('div');
  document.body.append(target);
  const onclose = vi.fn();
  const app = mount(ContextMenu, { target, props: { at, items, onclose } });
  flushSync();
  close = () => {
    unmount(app);
    target.remove();
    close = null;
  };
  const row = (text: string) =>
    [...target.querySelectorAll<HTMLElement>('.context-menu-item')].find((el) => el.querySelector(':scope > .cm-label')?.textContent === text)!;
  return { target, onclose, row };
}

function press(el: HTMLElement, key: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  el.dispatchEvent(event);
  return event;
}

const levels = (current: number, chosen: number[] = []): MenuEntry[] => [
  { label: 'Before', run: () => chosen.push(-1) },
  {
    label: 'Levels',
    submenu: [0, 3, 2].map((n) => ({ label: `L${n}`, checked: n === current, run: () => chosen.push(n) })),
  },
];

describe('a context menu row with a submenu', () => {
  it('holds its rows as one choice of several, the current one marked, and a chosen row closes the menu first', () => {
    const chosen: number[] = [];
    const { target, onclose, row } = open(levels(3, chosen));
    const parent = row('Levels');
    expect(parent.getAttribute('aria-haspopup')).toBe('menu');
    const sub = [...parent.querySelectorAll<HTMLElement>('.context-menu-sub > .context-menu-item')];
    expect(sub.map((b) => [b.getAttribute('role'), b.getAttribute('aria-checked'), b.textContent?.replace(/\s+/g, '')])).toEqual([
      ['menuitemradio', 'false', 'L0'],
      ['menuitemradio', 'true', '✓L3'],
      ['menuitemradio', 'false', 'L2'],
    ]);
    // Plain rows stay plain menu items without a check column.
    expect(row('Before').getAttribute('role')).toBe('menuitem');
    expect(row('Before').querySelector('.cm-check')).toBeNull();
    sub[2].click();
    expect(onclose).toHaveBeenCalledOnce();
    expect(chosen).toEqual([2]);
    // A click on the parent row itself runs nothing and keeps the menu.
    parent.click();
    expect(onclose).toHaveBeenCalledOnce();
    expect(target.querySelectorAll('.context-menu-sub')).toHaveLength(1);
  });

  it.each(['Enter', ' ', 'ArrowRight'])('%j on the row moves the focus to its first row; ← brings it back', (key) => {
    const { row } = open(levels(0));
    const parent = row('Levels');
    parent.focus();
    expect(press(parent, key).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(row('L0'));
    const back = press(row('L0'), 'ArrowLeft');
    expect(back.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(parent);
  });

  it('leaves other keys, and keys pressed inside the submenu, to the page', () => {
    const { row } = open(levels(0));
    row('Levels').focus();
    expect(press(row('Levels'), 'ArrowDown').defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(row('Levels'));
    row('L3').focus();
    expect(press(row('L3'), 'ArrowRight').defaultPrevented).toBe(false);
    expect(press(row('L3'), 'Enter').defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(row('L3'));
  });

  it.each([
    [0.5, false],
    [0.6, false],
    [0.7, true],
  ])('opened at %f of the window width, the submenu opens to the left: %s', (fraction, left) => {
    const { target } = open(levels(0), { x: window.innerWidth * fraction, y: 10 });
    expect(target.querySelector('.context-menu-sub')!.classList.contains('left')).toBe(left);
  });
});
