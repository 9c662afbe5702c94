// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { formulaPlaceholder } from '$lib/render/math';
import { PENDING_SELECTOR } from '$lib/render/formulas';
import { attachNearScreen, firstReaching, nearBand, sidesFor, takeShift, travelTo, typesetNear, type Travel } from './nearScreen';

describe('firstReaching', () => {
  // Boxes of 100 px from 0; the bottom of box i is 100 (i + 1).
  it.each([
    [-50, 0],
    [0, 0],
    [100, 0],
    [101, 1],
    [450, 4],
    [1000, 9],
    [1001, 10],
  ])('y %i: box %i', (y, index) => {
    expect(firstReaching(10, (i) => 100 * (i + 1), y)).toBe(index);
  });
  it('finds nothing among no boxes', () => expect(firstReaching(0, () => 0, 5)).toBe(0));
});

describe('nearBand', () => {
  // A view from 100 to 600 (500 px high), two screens ahead.
  it.each([
    [true, true, -900, 1600],
    [false, true, 100, 1600],
    [true, false, -900, 600],
    [false, false, 100, 600],
  ])('above %s, below %s: %i to %i', (above, below, top, bottom) => {
    expect(nearBand(100, 600, 2, { above, below })).toEqual([top, bottom]);
  });
});

describe('travelTo and sidesFor', () => {
  // A view 500 px high, last typeset at 3000 px.
  const scrolled: Travel = { top: 3000, jumpedDown: false };
  const jumped: Travel = { top: 3000, jumpedDown: true };
  it.each([
    ['shown for the first time', undefined, 0, true],
    ['a jump down', scrolled, 3501, true],
    ['a jump up', jumped, 2499, false],
    ['a screen down', jumped, 3500, false],
    ['a scroll up', jumped, 2950, false],
    ['not moved after a jump down', jumped, 3000, true],
    ['not moved after a scroll', scrolled, 3000, false],
  ])('%s', (_, last, top, jumpedDown) => {
    const travel = travelTo(last, top, 500);
    expect(travel).toEqual({ top, jumpedDown });
    expect(sidesFor(travel)).toEqual({ above: !jumpedDown, below: true });
  });
});

/**
 * An article of `n` blocks of 100 px each (jsdom has no layout: boxes are given); with
 * `groupSize`, the blocks sit in groups of that many (divs of class "group").
 */
function laidOut(n: number, tall: Set<number> = new Set(), groupSize = 0) {
  const scroller = document.createElement('div');
  const article = document.createElement('article');
  scroller.append(article);
  document.body.append(scroller);
  let scrollTop = 0;
  Object.defineProperty(scroller, 'scrollTop', { get: () => scrollTop, set: (v) => (scrollTop = v) });
  scroller.getBoundingClientRect = () => ({ top: 0, bottom: 500, height: 500 }) as DOMRect;
  const blocks: HTMLElement[] = [];
  for (let i = 0; i < n; i++) {
    const p = document.createElement('p');
    p.innerHTML = `block ${i} ${formulaPlaceholder(`x_{${i}}`, false)}`;
    blocks.push(p);
    if (groupSize === 0) article.append(p);
    else {
      if (i % groupSize === 0) article.append(Object.assign(document.createElement('div'), { className: 'group' }));
      article.lastElementChild!.append(p);
    }
  }
  // A block's height grows by 20 px once its formula is typeset.
  const heightOf = (el: Element) => 100 + (el.querySelector(PENDING_SELECTOR) || tall.has(Number(el.textContent!.split(' ')[1])) ? 0 : 20);
  const topOf = (el: Element) => {
    let y = -scrollTop;
    for (const before of blocks) {
      if (before === el) break;
      y += heightOf(before);
    }
    return y;
  };
  for (const el of blocks) el.getBoundingClientRect = () => ({ top: topOf(el), bottom: topOf(el) + heightOf(el), height: heightOf(el) }) as DOMRect;
  for (const group of article.querySelectorAll<HTMLElement>('.group')) {
    group.getBoundingClientRect = () => {
      const top = group.firstElementChild!.getBoundingClientRect().top;
      const bottom = group.lastElementChild!.getBoundingClientRect().bottom;
      return { top, bottom, height: bottom - top } as DOMRect;
    };
  }
  return { scroller, article, scrollTop: () => scrollTop, setScrollTop: (v: number) => (scrollTop = v) };
}

const pendingBlocks = (article: Element) => [...article.children].flatMap((el, i) => (el.querySelector(PENDING_SELECTOR) ? [] : [i]));

describe('typesetNear', () => {
  it('typesets the blocks within two screens of the visible area only', () => {
    const { scroller, article } = laidOut(40);
    // Visible 0..500; two screens below: up to 1500. Blocks start every 100 px (growing as typeset).
    expect(typesetNear(article, scroller)).toBeGreaterThan(0);
    const typeset = pendingBlocks(article);
    expect(typeset[0]).toBe(0);
    expect(typeset.length).toBeGreaterThanOrEqual(13);
    expect(typeset.length).toBeLessThanOrEqual(16);
    expect(typeset).toEqual(typeset.map((_, i) => i));
    expect(typesetNear(article, scroller)).toBe(0);
  });

  it('keeps the first visible block in place when formulas above it grow', () => {
    const { scroller, article, scrollTop, setScrollTop } = laidOut(60);
    setScrollTop(3050); // block 30 the first visible one
    const before = article.children[30].getBoundingClientRect().top;
    typesetNear(article, scroller);
    const typeset = pendingBlocks(article);
    expect(typeset[0]).toBe(20);
    // Blocks above block 30 grew by 20 px each: the scroll position follows.
    expect(scrollTop()).toBe(3050 + 20 * (30 - typeset[0]));
    expect(article.children[30].getBoundingClientRect().top).toBe(before);
  });

  it('keeps the first visible block in place inside its group', () => {
    const { scroller, article, scrollTop, setScrollTop } = laidOut(60, new Set(), 10);
    setScrollTop(3550); // block 35, in the group of blocks 30 to 39, the first visible one
    const block = (i: number) => article.querySelectorAll('p')[i];
    const before = block(35).getBoundingClientRect().top;
    // One screen ahead: blocks 30 to 34 above it, in its group, grow.
    typesetNear(article, scroller, 1, '.group');
    const typeset = [...article.querySelectorAll('p')].flatMap((el, i) => (el.querySelector(PENDING_SELECTOR) ? [] : [i]));
    expect(typeset[0]).toBe(30);
    expect(scrollTop()).toBe(3550 + 20 * 5);
    expect(block(35).getBoundingClientRect().top).toBe(before);
  });

  it('tells a scroll listener the offset before its move, once, and only while the scroller stays there', () => {
    const { scroller, article, scrollTop, setScrollTop } = laidOut(80);
    expect(takeShift(scroller)).toBeNull();
    setScrollTop(3050);
    typesetNear(article, scroller);
    expect(scrollTop()).toBeGreaterThan(3050);
    expect(takeShift(scroller)).toBe(3050);
    expect(takeShift(scroller)).toBeNull();
    // Two moves before anyone looks: the offset before the first.
    setScrollTop(4550);
    typesetNear(article, scroller);
    const first = scrollTop();
    typesetNear(article, scroller, 20);
    expect(scrollTop()).toBeGreaterThan(first);
    expect(takeShift(scroller)).toBe(4550);
    // Scrolled after the move: nothing to leave out.
    setScrollTop(6050);
    typesetNear(article, scroller);
    setScrollTop(scrollTop() + 7);
    expect(takeShift(scroller)).toBeNull();
  });

  it('does nothing in an area that is not shown', () => {
    const { scroller, article } = laidOut(5);
    scroller.getBoundingClientRect = () => ({ top: 0, bottom: 0, height: 0 }) as DOMRect;
    expect(typesetNear(article, scroller)).toBe(0);
  });
});

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

/**
 * Shows a `laidOut` article as the page does (a scrolling area, a shown article) and attaches
 * the typesetting near the screen; `scrollTo` scrolls the area as the reader does.
 */
function attachedTo({ scroller, article, setScrollTop }: ReturnType<typeof laidOut>) {
  scroller.style.overflowY = 'auto';
  article.classList.add('markdown-body');
  Object.defineProperty(article, 'offsetParent', { get: () => document.body });
  const detach = attachNearScreen(document);
  const scrollTo = (top: number) => {
    setScrollTop(top);
    scroller.dispatchEvent(new Event('scroll'));
  };
  return { detach, scrollTo };
}

describe('attachNearScreen', () => {
  it('typesets near the screen as the area scrolls, looking through the article only when content comes in', async () => {
    const laid = laidOut(60);
    const { scroller, article } = laid;
    const lookThrough = { calls: 0 };
    const own = article.querySelector.bind(article);
    article.querySelector = ((selector: string) => {
      if (selector === PENDING_SELECTOR) lookThrough.calls++;
      return own(selector);
    }) as typeof article.querySelector;
    const { detach, scrollTo } = attachedTo(laid);
    try {
      // An article there before: looked through once, then typeset near the view.
      scrollTo(0);
      expect(lookThrough.calls).toBe(1);
      expect(pendingBlocks(article)[0]).toBe(0);
      expect(pendingBlocks(article)).not.toContain(30);
      // Further scrolls search near the view only.
      scrollTo(3000);
      scrollTo(3100);
      expect(lookThrough.calls).toBe(1);
      expect(pendingBlocks(article)).toContain(30);
      expect(pendingBlocks(article)).not.toContain(59);
      // A block with a formula put in near the view is typeset once it is in.
      const added = document.createElement('p');
      added.innerHTML = `block 99 ${formulaPlaceholder('y', false)}`;
      article.children[31].after(added);
      added.getBoundingClientRect = () => ({ top: 100, bottom: 200, height: 100 }) as DOMRect;
      // Looked at on the next frame, before it is painted.
      await nextFrame();
      expect(added.querySelector(PENDING_SELECTOR)).toBeNull();
      expect(lookThrough.calls).toBe(2);
      // An article put in after attach (whole, its area not shown yet), then scrolled: typeset
      // without the page being searched for articles.
      const later = laidOut(10);
      const shown = later.scroller.getBoundingClientRect;
      later.scroller.getBoundingClientRect = () => ({ top: 0, bottom: 0, height: 0 }) as DOMRect;
      later.scroller.remove();
      later.scroller.style.overflowY = 'auto';
      later.article.classList.add('markdown-body');
      Object.defineProperty(later.article, 'offsetParent', { get: () => document.body });
      await nextFrame();
      document.body.append(later.scroller);
      await nextFrame();
      expect(pendingBlocks(later.article)).toEqual([]);
      later.scroller.getBoundingClientRect = shown;
      const inPage = document.querySelectorAll;
      document.querySelectorAll = (() => {
        throw new Error('the page is searched on a scroll');
      }) as typeof document.querySelectorAll;
      try {
        later.scroller.dispatchEvent(new Event('scroll'));
      } finally {
        document.querySelectorAll = inPage;
      }
      expect(pendingBlocks(later.article)[0]).toBe(0);
      later.scroller.remove();
    } finally {
      detach();
      scroller.remove();
    }
  });
});

describe('attachNearScreen travelling', () => {
  it("leaves the formulas above a jump's target until the view scrolls, then keeps what it shows in place", async () => {
    const laid = laidOut(80);
    const { scroller, article, scrollTop } = laid;
    const { detach, scrollTo } = attachedTo(laid);
    try {
      // Shown at block 50 (a place taken back, a jump): what the view shows is typeset in the
      // jump's frame, nothing above it grew, so the view stands where it was put; the two
      // screens below it follow two frames later.
      scrollTo(5000);
      expect(scrollTop()).toBe(5000);
      expect(pendingBlocks(article)).toContain(50);
      expect(pendingBlocks(article)).not.toContain(60);
      await nextFrame();
      expect(pendingBlocks(article)).not.toContain(60);
      await nextFrame();
      const typeset = pendingBlocks(article);
      expect(typeset).toContain(60);
      expect(typeset.filter((i) => i < 49)).toEqual([]);
      // Scrolled up a little: the two screens above are typeset, and block 49, at the top
      // 50 px above the view's top, stays there as the blocks above it grow.
      scrollTo(4950);
      expect(pendingBlocks(article)).toContain(45);
      expect(scrollTop()).toBeGreaterThan(4950);
      expect(article.children[49].getBoundingClientRect().top).toBe(-50);
    } finally {
      detach();
      scroller.remove();
    }
  });
});
