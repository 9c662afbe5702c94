// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { EXPORT_MENU_ROWS } from '$lib/export/menu';
import { composeWindow, type WindowParts } from './compose.svelte';

// The page's layout observers; jsdom has none and lays nothing out.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

let teardown: (() => void) | null = null;
afterEach(() => {
  teardown?.();
  teardown = null;
  history.replaceState(null, '', '/');
});

/** Composes the window the address names, inside an effect root as the page does. */
function compose(address: string): WindowParts {
  history.replaceState(null, '', address);
  let parts: WindowParts | null = null;
  teardown = $effect.root(() => {
    parts = composeWindow();
  });
  return parts!;
}

describe('composeWindow', () => {
  it.each([
    { role: 'main', address: '/' },
    { role: 'main', address: '/?openFile=%2Fd%2Fa.md' },
    { role: 'compare', address: '/?diffWindow=1&left=%2Fd%2Fa.md&right=%2Fd%2Fb.md' },
  ])('builds a $role window ($address) whose every command is there before its code is', ({ role, address }) => {
    const parts = compose(address);
    expect(parts.shell.role).toBe(role);
    for (const [name, command] of Object.entries(parts.commands)) expect(typeof command, name).toBe('function');
    for (const row of EXPORT_MENU_ROWS) expect(typeof parts.commands[row.command], row.command).toBe('function');
    // The export code is not part of the page's start.
    expect(parts.exporter.current).toBeNull();
  });

  it('lists the steps after each render once, in order: diagrams, then annotations over them, then find', () => {
    const parts = compose('/');
    expect(parts.reading.afterRenderOrder()).toEqual(['mermaid diagrams', 'draw.io diagrams', 'annotations and ink', 'find']);
  });

  it('runs an export command asked for before the export code is in, once it is', async () => {
    const parts = compose('/');
    // No document is open: the print action answers without printing, after the code loaded.
    await parts.commands.printAction();
    expect(parts.exporter.current).not.toBeNull();
    expect(parts.shell.busy.print).toBe(false);
  });
});
