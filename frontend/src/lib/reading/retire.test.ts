// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { ArticleRetirement, RETIRE_MIN_BLOCKS } from './retire.svelte';
import { isParked } from './release';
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
