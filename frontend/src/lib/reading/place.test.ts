// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { offsetOfPlace, placeOf } from './place';

/** An article of blocks of the given heights in a scroller whose view starts at `scrollTop`. */
function laidOut(heights: number[], scrollTop: number) {
  const scroller = document.createElement('div');
  const article = document.createElement('article');
  scroller.append(article);
  let y = 0;
  for (const height of heights) {
    const block = document.createElement('p');
    const top = y;
    block.getBoundingClientRect = () => ({ top: top - scroller.scrollTop, bottom: top + height - scroller.scrollTop }) as DOMRect;
    article.append(block);
    y += height;
  }
  scroller.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
  scroller.scrollTop = scrollTop;
  return { scroller, article };
}

describe('a reading place named by content', () => {
  it.each([
    ['the top', [100, 50, 200], 0, { block: 0, offset: 0 }],
    ['inside a block', [100, 50, 200], 120, { block: 1, offset: 20 }],
    ['at a block’s top', [100, 50, 200], 150, { block: 2, offset: 0 }],
    ['past the last block', [100, 50], 400, { block: 1, offset: 300 }],
  ])('names the block at the view’s top: %s', (_name, heights, scrollTop, place) => {
    const { scroller, article } = laidOut(heights, scrollTop);
    expect(placeOf(article, scroller)).toEqual(place);
    // The offset that shows it again is where the view was.
    expect(offsetOfPlace(article, scroller, place)).toBe(scrollTop);
  });

  it('has no place in an empty article, and no offset for a block not in', () => {
    const { scroller, article } = laidOut([], 0);
    expect(placeOf(article, scroller)).toBeNull();
    expect(offsetOfPlace(article, scroller, { block: 3, offset: 0 })).toBeNull();
  });
});
