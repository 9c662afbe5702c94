import { describe, expect, it } from 'vitest';
import { LazyPart } from './part.svelte';

describe('LazyPart', () => {
  it('loads once, however often and however soon it is wanted', async () => {
    let loads = 0;
    const part = new LazyPart(async () => ({ id: ++loads }));
    expect(part.current).toBeNull();
    const [a, b] = await Promise.all([part.want(), part.want()]);
    expect(await part.want()).toBe(a);
    expect(b).toBe(a);
    expect(loads).toBe(1);
    expect(part.current).toBe(a);
  });

  it('reports a failed load and tries again when next wanted', async () => {
    const outcomes = [new Error('Load failed'), { id: 'dialog' }];
    const part = new LazyPart(async () => {
      const next = outcomes.shift();
      if (next instanceof Error) throw next;
      return next;
    });
    await expect(part.want()).rejects.toThrow('Load failed');
    expect(part.current).toBeNull();
    await expect(part.want()).resolves.toEqual({ id: 'dialog' });
    expect(part.current).toEqual({ id: 'dialog' });
    expect(outcomes).toHaveLength(0);
  });
});
