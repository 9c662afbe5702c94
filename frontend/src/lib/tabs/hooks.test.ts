import { describe, expect, it } from 'vitest';
import { joinTabHooks, type TabHooks } from './hooks';
import type { DocumentTab } from './document-tab.svelte';

describe('joinTabHooks', () => {
  const tab = { id: 1 } as unknown as DocumentTab;

  it('runs steps that answer at once within the call: a hidden tab records its place before the next tab shows', () => {
    const ran: string[] = [];
    const hooks = joinTabHooks({ hiding: () => ran.push('editor closes') }, {}, { hiding: () => ran.push('place recorded') });
    hooks.hiding?.(tab);
    expect(ran).toEqual(['editor closes', 'place recorded']);
  });

  it('waits for a step that answers later before running the next, in order', async () => {
    const ran: string[] = [];
    let release = () => {};
    const slow = new Promise<void>((resolve) => (release = resolve));
    const hooks: TabHooks = joinTabHooks(
      { activated: () => slow.then(() => void ran.push('first')) },
      { activated: () => void ran.push('second') },
    );
    const done = hooks.activated?.(tab);
    expect(ran).toEqual([]);
    release();
    await done;
    expect(ran).toEqual(['first', 'second']);
  });
});
