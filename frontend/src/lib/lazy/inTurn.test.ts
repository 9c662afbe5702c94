import { describe, expect, it } from 'vitest';
import { loadInTurn } from './inTurn';

describe('loadInTurn', () => {
  it('loads one part at a time, in order, past a part that fails', async () => {
    const events: string[] = [];
    const part = (name: string, fails = false) => async () => {
      events.push(`start ${name}`);
      await new Promise((resolve) => setTimeout(resolve, 0));
      events.push(`end ${name}`);
      if (fails) throw new Error(`${name} failed`);
    };
    await loadInTurn([part('a'), part('b', true), part('c')]);
    expect(events).toEqual(['start a', 'end a', 'start b', 'end b', 'start c', 'end c']);
  });
});
