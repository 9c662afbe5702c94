// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { ReadingView, type ReadingTab, type ReadingViewDeps } from './readingView.svelte';
import { TASK_MISMATCH_TEXT } from './articleClicks';

function makeTab(id: number, source = ''): ReadingTab {
  return {
    id,
    filePath: `/docs/t${id}.md`,
    kind: 'md',
    mode: 'read',
    source,
    dirty: false,
    headings: [],
    tocTree: [],
    tocFlat: [],
    activeHeading: null,
    collapsed: new Set(),
    navBack: [],
    navForward: [],
    scrollTop: 0,
  };
}

// A content area holding one article per tab. jsdom has no layout, so every element with a
// `data-top` reports that document position minus the area's scroll offset.
function setup(articles: Record<number, string>, sources: Record<number, string> = {}, more: Partial<ReadingViewDeps> = {}) {
  const area = document.createElement('div');
  area.className = 'content-wrap';
  document.body.replaceChildren(area);
  const tabs = Object.keys(articles).map((k) => makeTab(Number(k), sources[Number(k)] ?? ''));
  for (const tab of tabs) {
    const article = document.createElement('article');
    article.className = 'markdown-body';
    article.dataset.tabId = String(tab.id);
    article.innerHTML = articles[tab.id];
    area.appendChild(article);
  }
  // An element out of the page has no box, as in the engine.
  for (const el of area.querySelectorAll<HTMLElement>('[data-top]')) {
    el.getBoundingClientRect = () => (el.isConnected ? { top: Number(el.dataset.top) - area.scrollTop } : { top: 0, width: 0, height: 0 }) as DOMRect;
  }
  Object.defineProperty(area, 'clientHeight', { value: 1000 });
  let active = tabs[tabs.length - 1];
  const errors: string[] = [];
  const opened: string[] = [];
  const external: string[] = [];
  const view = new ReadingView({
    activeTab: () => active,
    tabById: (id) => tabs.find((t) => t.id === id),
    contentArea: () => area,
    resolveImagePath: async (md, src) => `${md.slice(0, md.lastIndexOf('/'))}/${src}`,
    fileAddress: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    writeClipboard: async () => {},
    openExternal: async (url) => void external.push(url),
    openDocument: async (path) => (opened.push(path), true),
    showError: (t) => void errors.push(t),
    editText: (tab, change) => {
      const next = change(tab.source);
      if (next === null) return;
      tab.source = next;
      tab.dirty = true;
    },
    ...more,
  });
  return { area, tabs, view, errors, opened, external, setActive: (t: ReadingTab) => (active = t) };
}

const headings = (offset: number) =>
  `<h1 data-top="${offset}">One</h1><p><a href="#heading-1">to two</a> <a href="https://example.org/x">web</a> <a href="next.md#heading-0">next</a> <a href="mailto:a@b">mail</a></p>` +
  `<h2 data-top="${offset + 600}">Two</h2><pre><code>x</code></pre><p><img src="img/a.png"></p>`;

describe('ReadingView', () => {
  it('runs the post-render sequence: images, copy buttons, outline with the first heading active', async () => {
    const { view, tabs, area } = setup({ 1: headings(100) });
    await view.afterRender(tabs[0]);
    expect(area.querySelector('img')!.getAttribute('src')).toBe(`asset://localhost/${encodeURIComponent('/docs/img/a.png')}`);
    expect(area.querySelectorAll('.copy-btn')).toHaveLength(1);
    expect(tabs[0].tocFlat.map((e) => [e.id, e.depth])).toEqual([
      ['heading-0', 0],
      ['heading-1', 1],
    ]);
    expect(tabs[0].activeHeading).toBe('heading-0');
    await view.afterRender(tabs[0]);
    expect(area.querySelectorAll('.copy-btn')).toHaveLength(1);
  });

  it.each([
    ['quick steps run on in one task', [2, 3, 4], ['a', 'b', 'c']],
    ['a long step lets the window paint before the next', [20, 1, 4], ['a', 'frame', 'b', 'c']],
    ['quick steps that add up to a long one pause once', [6, 6, 6, 6], ['a', 'b', 'c', 'frame', 'd']],
    ['a long last step pauses before the progress', [1, 30], ['a', 'b', 'frame']],
  ])('runs the later steps with a frame between them once they have run long: %s', async (_case, costs, expected) => {
    let clock = 0;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => clock);
    try {
      const events: string[] = [];
      const laterSteps = costs.map((cost, i) => () => {
        events.push('abcd'[i]);
        clock += cost;
      });
      const nextFrame = async () => void events.push('frame');
      const { view, tabs } = setup({ 1: headings(100) }, {}, { laterSteps, nextFrame });
      await view.afterRender(tabs[0]);
      expect(events).toEqual(expected);
      expect(tabs[0].tocFlat).toHaveLength(2);
    } finally {
      now.mockRestore();
    }
  });

  it('shows the outline a frame after working it out, worked out again when parts went in meanwhile', async () => {
    let clock = 0;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => (clock += 20));
    try {
      let frames = 0;
      const events: string[] = [];
      let mount = () => {};
      const nextFrame = async () => {
        frames++;
        events.push(`frame ${frames}: ${tabs[0].tocFlat.length}`);
        if (frames === 2) mount();
      };
      const { view, tabs, area } = setup({ 1: headings(100) }, {}, { nextFrame });
      mount = () => {
        area.querySelector('article')!.insertAdjacentHTML('beforeend', '<h2>Three</h2>');
        view.headingsMounted(tabs[0]);
      };
      await view.afterRender(tabs[0]);
      // Worked out before the second frame, shown after it (the page's update is a step of its own).
      expect(events.slice(0, 2)).toEqual(['frame 1: 0', 'frame 2: 0']);
      expect(tabs[0].tocFlat.map((e) => e.text)).toEqual(['One', 'Two', 'Three']);
      expect(tabs[0].headings.every((h) => (h.element as Element | null)?.isConnected)).toBe(true);
    } finally {
      now.mockRestore();
    }
  });

  it('scrolls "#" links inside the tab\'s own article, not into a hidden tab with the same ids', async () => {
    const { view, tabs, area, external, opened } = setup({ 1: headings(5000), 2: headings(100) });
    for (const tab of tabs) view.refreshOutline(view.articleOf(tab.id)!, tab);
    const links = area.querySelectorAll<HTMLAnchorElement>('article[data-tab-id="2"] a');
    const click = (a: HTMLAnchorElement) => {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true });
      Object.defineProperty(event, 'target', { value: a });
      view.handleArticleClick(event);
      return event.defaultPrevented;
    };
    expect(click(links[0])).toBe(true);
    expect(area.scrollTop).toBe(100 + 600 - 16);
    expect(click(links[1])).toBe(true);
    expect(external).toEqual(['https://example.org/x']);
    expect(click(links[2])).toBe(true);
    await vi.waitFor(() => expect(opened).toEqual(['/docs/next.md']));
    expect(click(links[3])).toBe(true);
  });

  it('an outline jump records the position and back returns to it; forward goes again', () => {
    const { view, tabs, area } = setup({ 1: headings(100) });
    const tab = tabs[0];
    view.refreshOutline(view.articleOf(1)!, tab);
    view.jumpToHeading('heading-1');
    expect(area.scrollTop).toBe(684);
    expect(tab.navBack).toEqual([{ scrollTop: 0, headingId: 'heading-0' }]);
    view.onScroll();
    expect(tab.activeHeading).toBe('heading-1');
    view.goBack();
    expect(area.scrollTop).toBe(84);
    expect(tab.navForward).toEqual([{ scrollTop: 684, headingId: 'heading-1' }]);
    view.goForward();
    expect(area.scrollTop).toBe(684);
    // A heading that no longer exists: back falls back to the stored offset.
    tab.navBack = [{ scrollTop: 42, headingId: 'heading-9' }];
    view.goBack();
    expect(area.scrollTop).toBe(42);
    view.jumpToHeading('unknown');
    expect(tab.navBack).toEqual([]);
  });

  it("an outline jump while the tab is split-edited goes to the heading's source line in the editor, the reading view and its history left alone", () => {
    const { view, tabs, area } = setup({ 1: '<h1 data-top="100" data-src-start="0">One</h1><blockquote data-src-start="4"><h2 data-top="700">Two</h2></blockquote>' });
    const tab = tabs[0];
    view.refreshOutline(view.articleOf(1)!, tab);
    const shown: number[] = [];
    view.onEditingJump((line) => shown.push(line));
    tab.mode = 'edit';
    view.jumpToHeading('heading-1');
    view.jumpToHeading('heading-0');
    view.jumpToHeading('unknown');
    expect(shown).toEqual([4, 0]);
    expect([area.scrollTop, tab.navBack.length]).toEqual([0, 0]);
    // In reading the same jump scrolls the reading view and goes to the history.
    tab.mode = 'read';
    view.jumpToHeading('heading-1');
    expect(shown).toEqual([4, 0]);
    expect([area.scrollTop, tab.navBack.length]).toEqual([700 - 16, 1]);
  });

  it("keeps the outline's mark while the article is rendered again: its old headings out of the page mark nothing", () => {
    const { view, tabs, area } = setup({ 1: headings(100) });
    const tab = tabs[0];
    view.refreshOutline(view.articleOf(1)!, tab);
    area.scrollTop = 684;
    view.onScroll();
    expect(tab.activeHeading).toBe('heading-1');
    // The article is emptied to be rendered again from the top, the mark put on the top's heading.
    view.articleOf(1)!.replaceChildren();
    tab.activeHeading = 'heading-0';
    area.scrollTop = 0;
    view.onScroll();
    expect(tab.activeHeading).toBe('heading-0');
  });

  it('keeps each tab\'s place when tabs switch faster than the frames that restore them', () => {
    const { view, tabs, area, setActive } = setup({ 1: headings(100), 2: '<p>short</p>', 3: '<p>short</p>' });
    const [a, b, c] = tabs;
    // As the page runs it: the next tab is activated, then the left tab's leave step runs.
    const switchTo = (from: ReadingTab, to: ReadingTab) => {
      setActive(to);
      view.activating(to as never);
      view.leaveTab(from as never);
    };
    setActive(a);
    area.scrollTop = 128;
    view.onScroll();
    // A → B → C → A before any frame: the content area still shows A's offset, then clamps to 0
    // for a short article, and that scroll is reported while A is already active again.
    switchTo(a, b);
    switchTo(b, c);
    switchTo(c, a);
    area.scrollTop = 0;
    view.onScroll();
    view.activated(a as never);
    expect([a.scrollTop, b.scrollTop, c.scrollTop]).toEqual([128, 0, 0]);
    expect(area.scrollTop).toBe(128);
    // Once restored, scrolling stores the offset again.
    area.scrollTop = 300;
    view.onScroll();
    expect(a.scrollTop).toBe(300);
  });

  it('writes a ticked task box into the source line and marks the tab dirty', () => {
    const source = '# T\n\n- [ ] a\n- [x] b\n';
    const html = '<ul><li data-src-start="2"><input type="checkbox" class="task-checkbox"> a</li><li data-src-start="1"><input type="checkbox" class="task-checkbox"> b</li><li><input type="checkbox" class="task-checkbox"> c</li></ul>';
    const { view, tabs, area, errors } = setup({ 3: html }, { 3: source });
    window.addEventListener('click', (e) => view.handleTaskCheckboxClick(e), true);
    const [a, wrong, noLine] = area.querySelectorAll<HTMLInputElement>('input');
    a.click();
    expect(tabs[0].source).toBe('# T\n\n- [x] a\n- [x] b\n');
    expect([tabs[0].dirty, a.checked]).toEqual([true, true]);

    tabs[0].dirty = false;
    wrong.click();
    expect([wrong.checked, tabs[0].dirty, errors]).toEqual([false, false, [TASK_MISMATCH_TEXT]]);
    noLine.click();
    expect([noLine.checked, errors.length]).toEqual([false, 1]);
    expect(tabs[0].source).toBe('# T\n\n- [x] a\n- [x] b\n');
  });
});

describe('a change of the content area width', () => {
  /**
   * An article of a heading and three paragraphs whose heights follow the area's width (half
   * the width, twice the height), as reflowed text does; frames come when the test says.
   */
  function reflowing() {
    let width = 800;
    const frames: (() => void)[] = [];
    const { area, tabs, view } = setup(
      { 1: '<h1>Top</h1><p>one</p><h2>Two</h2><p>two</p><p>three</p>' },
      {},
      { nextFrame: () => new Promise<void>((resolve) => void frames.push(resolve)) },
    );
    Object.defineProperty(area, 'clientWidth', { get: () => width });
    const blocks = [...view.articleOf(1)!.children] as HTMLElement[];
    blocks.forEach((block, i) => {
      block.getBoundingClientRect = () => {
        const height = (300 * 800) / width;
        return { top: i * height - area.scrollTop, bottom: (i + 1) * height - area.scrollTop, width: 1, height } as DOMRect;
      };
    });
    view.refreshOutline(view.articleOf(1)!, tabs[0]);
    const frame = async () => {
      frames.splice(0).forEach((resolve) => resolve());
      await Promise.resolve();
    };
    return { area, tab: tabs[0], view, frame, setWidth: (w: number) => (width = w) };
  }

  it('shows the block that was at the top of the view there again, and the outline follows', async () => {
    const { area, tab, view, frame, setWidth } = reflowing();
    // The paragraph under the second heading (900 to 1,200 px) at the top, 100 px into it.
    area.scrollTop = 1000;
    view.onScroll();
    await frame();
    expect(tab.activeHeading).toBe('heading-1');
    // Half the width: each block twice as high, and 1,000 px would show the first paragraph.
    setWidth(400);
    view.resized();
    expect([area.scrollTop, tab.scrollTop, tab.activeHeading]).toEqual([1900, 1900, 'heading-1']);
    // Back to the whole width, from the place noted after the frame.
    await frame();
    setWidth(800);
    view.resized();
    expect(area.scrollTop).toBe(1000);
  });

  it('leaves the view alone when the width is the same, or no place was noted since a scroll', async () => {
    const { area, view, frame, setWidth } = reflowing();
    area.scrollTop = 1000;
    view.onScroll();
    // The frame after the scroll has not come: nothing was noted.
    setWidth(400);
    view.resized();
    expect(area.scrollTop).toBe(1000);
    await frame();
    // Noted at 400 px: a resize of the height alone keeps the offset.
    view.resized();
    expect(area.scrollTop).toBe(1000);
  });
});
