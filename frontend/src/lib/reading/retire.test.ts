// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { ArticleRetirement, RETIRE_MIN_BLOCKS, RETIRE_SLICE_MAX_MS, RETIRE_SLICE_MS, sliceAfter } from './retire.svelte';
import { isParked } from './parking';
import { shown } from './articleState';

describe('a closed tab\'s large article emptied in the background', () => {
  it('is parked and emptied a slice at a time, the page holding it among the open tabs in their opening order until then', async () => {
    let clock = 0;
    const pauses: number[] = [];
    let resume: () => void = () => {};
    const article = document.createElement('article');
    document.body.append(article);
    for (let i = 0; i < 40; i++) article.append(document.createElement('p'));
    shown.set(article, '<p></p>');
    const retirement = new ArticleRetirement<{ id: number }>({
      pause: () => new Promise<void>((resolve) => ((resume = resolve), pauses.push(article.childElementCount))),
      now: () => (clock += 1),
    });
    const open = [{ id: 5 }, { id: 2 }];
    const closed = { id: 3 };
    expect(retirement.articleTabs(open).map((t) => t.id)).toEqual([2, 5]);
    const done = retirement.retire(closed, article);
    // Nothing is taken out in the close's task, nor in the frames that show the tab switched
    // to; the article waits parked, held among the others by its id.
    expect([isParked(article), shown.has(article), pauses]).toEqual([true, false, [40]]);
    resume();
    await Promise.resolve();
    await Promise.resolve();
    expect(pauses).toEqual([40, 40]);
    expect(retirement.articleTabs(open).map((t) => t.id)).toEqual([2, 3, 5]);
    for (let i = 0; i < 10 && article.childElementCount > 0; i++) {
      resume();
      await Promise.resolve();
      await Promise.resolve();
    }
    resume();
    await done;
    expect(pauses).toEqual([40, 40, 32, 24, 16, 8, 0]);
    expect(retirement.articleTabs(open).map((t) => t.id)).toEqual([2, 5]);
    article.remove();
  });

  it('takes only large articles that are laid out', () => {
    const retirement = new ArticleRetirement<{ id: number }>({ pause: async () => {} });
    const article = document.createElement('article');
    for (let i = 0; i < RETIRE_MIN_BLOCKS; i++) article.append(document.createElement('p'));
    // Not laid out (hidden, or outside the page): taken out at once costs nothing.
    expect(retirement.wanted(article)).toBe(false);
    article.getClientRects = () => [{}] as unknown as DOMRectList;
    expect(retirement.wanted(article)).toBe(true);
    article.lastChild!.remove();
    expect(retirement.wanted(article)).toBe(false);
  });
});

describe('the length of the emptying\'s slices', () => {
  it.each([
    // A quick frame: the shortest slice.
    [0, RETIRE_SLICE_MS],
    [12, RETIRE_SLICE_MS],
    // A frame that lays out much of the article again: half its length.
    [40, 20],
    [90, 45],
    // Never longer than the longest slice.
    [400, RETIRE_SLICE_MAX_MS],
  ])('after a wait of %i ms: %i ms', (waited, slice) => {
    expect(sliceAfter(waited)).toBe(slice);
  });

  it('takes out more at each frame while the frames between slices are long, so a large article goes in far fewer frames', async () => {
    // Each block takes 1 ms to take out; each frame lays out what is left (a tenth of a ms a block).
    let clock = 0;
    const article = document.createElement('article');
    document.body.append(article);
    for (let i = 0; i < 2000; i++) article.append(document.createElement('p'));
    const removed: number[] = [];
    let left = article.childElementCount;
    const remove = Element.prototype.remove;
    Element.prototype.remove = function (this: Element) {
      clock += 1;
      remove.call(this);
    };
    try {
      const retirement = new ArticleRetirement<{ id: number }>({
        pause: async () => {
          if (left !== article.childElementCount) removed.push(left - article.childElementCount);
          left = article.childElementCount;
          clock += article.childElementCount / 10;
        },
        now: () => clock,
      });
      await retirement.retire({ id: 1 }, article);
    } finally {
      Element.prototype.remove = remove;
      article.remove();
    }
    // The first slice is the shortest; slices after long frames are longer, never above the bound.
    expect(removed[0]).toBe(RETIRE_SLICE_MS);
    expect(Math.max(...removed)).toBe(RETIRE_SLICE_MAX_MS);
    expect(removed.reduce((a, b) => a + b, 0)).toBe(2000);
    // Slices of one length would have taken 250 frames.
    expect(removed.length).toBeLessThan(80);
  });
});
