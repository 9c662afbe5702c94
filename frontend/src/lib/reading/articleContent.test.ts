// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { showOpening } from './articleContent';

/** A content area whose offset counts every read and write (each lays the page out in the engine). */
function countingArea(offset: number) {
  const area = document.createElement('div');
  const counts = { reads: 0, writes: 0 };
  let top = offset;
  Object.defineProperty(area, 'scrollTop', {
    get: () => (counts.reads++, top),
    set: (value: number) => (counts.writes++, (top = value)),
  });
  return { area, counts, offset: () => top };
}

describe('a document still opening, shown', () => {
  it.each([
    // [what, offset the area had, still shown on the frame, offset after the frame, writes]
    ['from an area another document had scrolled', 900, true, 0, 1],
    ['from an area at the top: nothing set', 0, true, 0, 0],
    ['once another document is shown: its offset stays', 900, false, 900, 0],
  ])('%s reads no layout before its first frame, and shows the top on it', (_name, offset, stillShown, after, writes) => {
    const { area, counts, offset: now } = countingArea(offset);
    const article = document.createElement('article');
    const frames: (() => void)[] = [];
    const prepared: string[] = [];
    showOpening(article, '<h1>Title</h1><pre><code>x</code></pre>', {
      prepare: (content) => prepared.push(...Array.from(content.children, (el) => el.tagName)),
      area: () => area,
      shown: () => stillShown,
      frame: (callback) => frames.push(callback),
    });
    // In the page at once, readied before it went in; the area untouched until the frame.
    expect(article.innerHTML).toBe('<h1>Title</h1><pre><code>x</code></pre>');
    expect(prepared).toEqual(['H1', 'PRE']);
    expect(counts).toEqual({ reads: 0, writes: 0 });
    expect(frames).toHaveLength(1);
    frames[0]();
    expect(now()).toBe(after);
    expect(counts.writes).toBe(writes);
  });
});
