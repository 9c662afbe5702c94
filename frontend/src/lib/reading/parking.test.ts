// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { ARTICLE_SLOT_CLASS, inView, park, unpark } from './parking';
import { keepingView, reachesBeyond } from './articleScroll';

/** An article in its slot in a content area; `offsetParent` as the engine gives it (jsdom has none). */
function slotted() {
  const area = document.createElement('div');
  const slot = area.appendChild(document.createElement('div'));
  slot.className = ARTICLE_SLOT_CLASS;
  const article = slot.appendChild(document.createElement('article'));
  article.append(document.createElement('p'), document.createElement('p'));
  document.body.append(area);
  let displayed = true;
  // Displayed in flow: the body; parked: the fixed slot around it; not displayed: none.
  Object.defineProperty(article, 'offsetParent', { get: () => (!displayed ? null : slot.style.position === 'fixed' ? slot : document.body) });
  return { area, slot, article, hide: () => (displayed = false) };
}

describe('whether an article is laid out in its view', () => {
  it.each([
    ['shown', (_: ReturnType<typeof slotted>) => {}, true],
    ['parked in its slot (laid out, out of the window)', (s: ReturnType<typeof slotted>) => park(s.article), false],
    ['parked, then back in the flow', (s: ReturnType<typeof slotted>) => (park(s.article), unpark(s.article)), true],
    ['not displayed', (s: ReturnType<typeof slotted>) => s.hide(), false],
  ])('%s: %s', (_name, step, expected) => {
    const s = slotted();
    step(s);
    expect(inView(s.article)).toBe(expected);
    s.area.remove();
  });

  it('a parked article neither moves the content area nor is measured against it', () => {
    const s = slotted();
    park(s.article);
    let reads = 0;
    for (const el of [s.area, ...s.article.children]) el.getBoundingClientRect = () => (reads++, { top: 0, bottom: 10, height: 10 }) as DOMRect;
    s.area.style.overflowY = 'auto';
    keepingView(s.article, () => s.article.prepend(document.createElement('p')));
    expect([reads, s.area.scrollTop, reachesBeyond(s.article, s.area, { hiddenHolds: true })]).toEqual([0, 0, true]);
    s.area.remove();
  });
});
