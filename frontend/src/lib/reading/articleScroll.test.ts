// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { keepingView } from './articleScroll';

/**
 * An article of blocks 100 px high (a block's `data-h` says otherwise) in a scroller whose view
 * is 300 px high, laid out from the DOM on every read. Reads made after the change has begun
 * are counted: each is a layout of the changed article in the real engine.
 */
function laidOut(blocks: number, scrollTop: number) {
  const scroller = document.createElement('div');
  scroller.style.overflowY = 'auto';
  const article = document.createElement('article');
  for (let i = 0; i < blocks; i++) article.append(block(`b${i}`));
  scroller.append(article);
  document.body.append(scroller);
  let offset = scrollTop;
  Object.defineProperty(scroller, 'scrollTop', { get: () => offset, set: (v: number) => (offset = v) });
  Object.defineProperty(article, 'offsetParent', { get: () => document.body });
  const state = { changing: false, readsAfter: 0 };
  const height = (el: Element) => Number(el.getAttribute('data-h') ?? 100);
  scroller.getBoundingClientRect = () => ({ top: 0, bottom: 300, height: 300 }) as DOMRect;
  const rect = (el: Element): DOMRect => {
    if (state.changing) state.readsAfter++;
    let top = -offset;
    for (const child of article.children) {
      if (child === el) break;
      top += height(child);
    }
    return { top, bottom: top + height(el), height: height(el) } as DOMRect;
  };
  for (const child of article.children) child.getBoundingClientRect = () => rect(child);
  /** Puts `count` blocks in before `at` (null: at the end), laid out as the others are. */
  const putIn = (at: Element | null, count: number) => {
    for (let i = 0; i < count; i++) {
      const el = block(`new${i}`);
      el.getBoundingClientRect = () => rect(el);
      article.insertBefore(el, at);
    }
  };
  const change = (work: () => void) => () => {
    state.changing = true;
    work();
  };
  return { scroller, article, state, putIn, change, top: () => offset };
}

function block(text: string): HTMLElement {
  const el = document.createElement('p');
  el.textContent = text;
  return el;
}

afterEach(() => document.body.replaceChildren());

describe('keeping the view through a change of the article', () => {
  // The view's top stands at 450 px: inside block 4 (400–500).
  it.each([
    // [case, where the change puts in (block index; null: the end), `from` given, reads after it, offset after]
    ['below the view, its start named', 8, 'at', 0, 450],
    ['at the end, named', null, 'at', 0, 450],
    ['just below the block at the view’s top', 5, 'at', 0, 450],
    ['before the block at the view’s top, named', 4, 'at', 1, 650],
    ['above the view, named', 1, 'at', 1, 650],
    ['below the view, not named', 8, 'unnamed', 1, 450],
    ['above the view, not named', 1, 'unnamed', 1, 650],
  ] as const)('%s', (_case, index, named, reads, offset) => {
    const { article, state, putIn, change, top } = laidOut(10, 450);
    const at = index === null ? null : article.children[index];
    keepingView(
      article,
      change(() => putIn(at, 2)),
      named === 'at' ? at : undefined,
    );
    expect(article.children.length).toBe(12);
    expect(state.readsAfter).toBe(reads);
    expect(top()).toBe(offset);
  });

  it('keeps the view when a spacer named as the change’s start is resized while the view’s top lies in it', () => {
    const { article, state, change, top } = laidOut(10, 450);
    const spacer = article.children[4];
    keepingView(
      article,
      change(() => spacer.setAttribute('data-h', '40')),
      spacer,
    );
    expect(state.readsAfter).toBe(1);
    // The spacer shrank by 60 px, so its own top stayed put and the view stays at the same block.
    expect(top()).toBe(450);
    // A spacer above the view's top block, shrunk: the view follows the block up.
    keepingView(
      article,
      change(() => article.children[1].setAttribute('data-h', '50')),
      article.children[1],
    );
    expect(top()).toBe(400);
  });
});
