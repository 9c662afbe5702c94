// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { fillArticle } from './articleFill';
import { showHtml } from './articleContent';
import { ARTICLE_SLOT_CLASS, ArticleRelease, isParked, RELEASE_DELAY_MS } from './release';
import { blockOfPartBlock } from './articleParts';
import { wholeArticle } from './heldRest';

const PARTS = ['<h1>Title</h1>\n', '<p>one <em>a</em></p>\n', '<pre><code>x &lt; y</code></pre>\n', '<p><img src="a.png"></p>\n'];
const HTML = PARTS.join('');

type Tab = { id: number; html: string; scrollTop: number; renderProgress: number | null };

/** An article filled part by part, as the rendering worker fills it, with its tab. */
async function filledTab(parts = PARTS) {
  const article = document.createElement('article');
  const html = await fillArticle(article, {
    render: (onPart) => {
      parts.forEach((part, i) => onPart(part, (i + 1) / parts.length, false));
      return { done: Promise.resolve(true), cancel: () => {} };
    },
    wanted: () => true,
    frame: (callback) => callback(),
    batch: 0,
  });
  const tab: Tab = { id: 1, html: html!, scrollTop: 0, renderProgress: null };
  return { article, tab };
}

/** A content area that clamps its offset as the engine does; tall only once `visible`. */
function clampingArea() {
  return {
    top: 0,
    visible: false,
    clientHeight: 100,
    get scrollHeight() {
      return this.visible ? 400 : 100;
    },
    get scrollTop() {
      return this.top;
    },
    set scrollTop(value: number) {
      this.top = Math.max(0, Math.min(value, this.scrollHeight - this.clientHeight));
    },
  };
}

function setup(article: HTMLElement, options: { shown?: boolean; open?: boolean; area?: object } = {}) {
  const state = { shown: options.shown ?? false, open: options.open ?? true };
  const area = (options.area ?? { scrollTop: 0, scrollHeight: 0, clientHeight: 100 }) as { scrollTop: number; scrollHeight: number; clientHeight: number };
  const calls: string[] = [];
  const timers: [() => void, number][] = [];
  const release = new ArticleRelease<Tab>({
    articleOf: () => article,
    isOpen: () => state.open,
    isShown: () => state.shown,
    contentArea: () => area as unknown as HTMLElement,
    prepare: (content) => {
      for (const img of content.querySelectorAll('img')) img.setAttribute('src', 'asset://' + img.getAttribute('src'));
      calls.push('prepare');
    },
    afterRender: () => void calls.push('afterRender'),
    released: () => void calls.push('released'),
    later: (callback, ms) => {
      const timer: [() => void, number] = [callback, ms];
      timers.push(timer);
      return () => void timers.splice(timers.indexOf(timer), 1);
    },
    minChars: 10,
  });
  return { state, area, calls, timers, release };
}

describe('releasing the articles of tabs not shown', () => {
  it('empties a hidden, complete, part-filled article a while after its tab was left', async () => {
    const { article, tab } = await filledTab();
    const { timers, calls, release } = setup(article);
    release.left(tab);
    expect(article.childElementCount).toBe(PARTS.length);
    expect(timers.map(([, ms]) => ms)).toEqual([RELEASE_DELAY_MS]);
    expect(calls).toEqual([]);
    timers[0][0]();
    expect(article.childElementCount).toBe(0);
    // The emptied article is reported, so that its nodes can be collected.
    expect(calls).toEqual(['released']);
  });

  it('cancels the releases scheduled for a tab when it closes, so that no timer keeps the tab', async () => {
    const { article, tab } = await filledTab();
    const { timers, release } = setup(article);
    release.left(tab);
    release.left(tab);
    expect(timers.length).toBe(2);
    release.closed(tab);
    expect(timers).toEqual([]);
    // A release that ran is no longer pending: closing cancels only the one scheduled since.
    const other = await filledTab();
    const second = setup(other.article);
    second.release.left(other.tab);
    const ran = second.timers[0];
    ran[0]();
    second.release.left(other.tab);
    second.release.closed(other.tab);
    expect(second.timers).toEqual([ran]);
  });

  it('parks an article that will be released while it waits, and unparks it when released or shown again', async () => {
    const released = await filledTab();
    const first = setup(released.article);
    first.release.left(released.tab);
    expect(isParked(released.article)).toBe(true);
    expect(released.article.style.getPropertyValue('display')).toBe('block');
    expect(released.article.style.getPropertyPriority('display')).toBe('important');
    first.timers[0][0]();
    expect(isParked(released.article)).toBe(false);
    expect(released.article.getAttribute('style')).toBe('');

    const back = await filledTab();
    const second = setup(back.article);
    second.release.left(back.tab);
    second.state.shown = true;
    expect(await second.release.shown(back.tab)).toBe(false);
    expect(isParked(back.article)).toBe(false);
    second.timers[0][0]();
    expect(back.article.childElementCount).toBe(PARTS.length);

    // One whose tab's HTML changed while it waited stays, and is hidden as usual.
    const changed = await filledTab();
    const third = setup(changed.article);
    third.release.left(changed.tab);
    changed.tab.html = '<p>reloaded</p>';
    third.timers[0][0]();
    expect([changed.article.childElementCount, isParked(changed.article)]).toEqual([PARTS.length, false]);

    // Articles that stay (small, or in the middle of an edit) are hidden as usual.
    const small = await filledTab(['<p>', 'a</p>']);
    setup(small.article).release.left(small.tab);
    const editing = await filledTab();
    editing.article.querySelector('p')!.classList.add('inline-editing');
    setup(editing.article).release.left(editing.tab);
    expect([small.article, editing.article].map(isParked)).toEqual([false, false]);
  });

  it('parks the box the reading area holds the article in, leaving the article\'s own layout as it is', async () => {
    const { article, tab } = await filledTab();
    const slot = document.createElement('div');
    slot.className = ARTICLE_SLOT_CLASS;
    slot.append(article);
    // The slot spans the reading area; the article is a narrower column centred in it.
    slot.getBoundingClientRect = () => ({ width: 1000 }) as DOMRect;
    article.getBoundingClientRect = () => ({ width: 800 }) as DOMRect;
    const { timers, release } = setup(article);
    release.left(tab);
    expect(isParked(article)).toBe(true);
    // Out of the window at the slot's width, so that the column inside keeps its width.
    expect([slot.style.position, slot.style.left, slot.style.width, slot.style.getPropertyPriority('position')]).toEqual(['fixed', '-400000px', '1000px', 'important']);
    // The article only stays displayed once its tab is hidden: nothing else of its style changes.
    expect([article.style.length, article.style.display, article.style.getPropertyPriority('display')]).toEqual([1, 'block', 'important']);
    timers[0][0]();
    expect([isParked(article), slot.getAttribute('style'), article.getAttribute('style')]).toEqual([false, '', '']);
  });

  it.each([
    ['shown again meanwhile', { shown: true }],
    ['closed', { open: false }],
  ])('keeps the article of a tab %s', async (_name, options) => {
    const { article, tab } = await filledTab();
    const { calls, release } = setup(article, options);
    expect(release.release(tab)).toBe(false);
    expect(article.childElementCount).toBe(PARTS.length);
    expect(calls).toEqual([]);
  });

  it('keeps articles that are small, shown at once, in the middle of an edit or rewritten since', async () => {
    const small = await filledTab(['<p>', 'a</p>']);
    expect(setup(small.article).release.release(small.tab)).toBe(false);

    const oneShot = document.createElement('article');
    showHtml(oneShot, HTML);
    expect(setup(oneShot).release.release({ id: 2, html: HTML, scrollTop: 0, renderProgress: null })).toBe(false);

    const editing = await filledTab();
    editing.article.querySelector('p')!.classList.add('inline-editing');
    expect(setup(editing.article).release.release(editing.tab)).toBe(false);

    const edited = await filledTab();
    edited.tab.html = '<p>edited</p>';
    expect(setup(edited.article).release.release(edited.tab)).toBe(false);
    expect(edited.article.childElementCount).toBe(PARTS.length);
  });

  it('rebuilds the article when its tab shows again: same nodes, prepared, post-render steps, reading position', async () => {
    const { article, tab } = await filledTab();
    const before = article.innerHTML;
    const { state, area, calls, release } = setup(article);
    expect(release.release(tab)).toBe(true);
    tab.scrollTop = 250;
    state.shown = true;
    area.scrollHeight = 400;
    const progress: (number | null)[] = [];
    const shown = release.shown(tab);
    // The first part goes in at once.
    expect(article.querySelector('h1')?.textContent).toBe('Title');
    progress.push(tab.renderProgress);
    expect(await shown).toBe(true);
    expect(article.innerHTML).toBe(before.replace('src="a.png"', 'src="asset://a.png"'));
    expect(calls.at(-1)).toBe('afterRender');
    expect(calls.filter((c) => c === 'prepare').length).toBeGreaterThan(0);
    expect(area.scrollTop).toBe(250);
    expect(tab.renderProgress).toBeNull();
    expect(progress[0]).toBeGreaterThan(0);
    // Shown once more without a release in between: nothing to do.
    expect(await release.shown(tab)).toBe(false);
  });

  it('is not painted until it has taken its place: its first part, the top of the document, never shows alone', async () => {
    const { article, tab } = await filledTab();
    const { state, area, release } = setup(article, { area: { scrollTop: 0, scrollHeight: 0, clientHeight: 100, getBoundingClientRect: () => ({ top: 0 }) } });
    expect(release.release(tab)).toBe(true);
    Object.assign(tab, { place: { block: 2, offset: 5 } });
    state.shown = true;
    // The first part alone is too short to scroll to the place.
    area.scrollHeight = 100;
    const shown = release.shown(tab);
    const first = [article.childElementCount, article.style.visibility];
    area.scrollHeight = 400;
    expect(await shown).toBe(true);
    expect([first, area.scrollTop > 0, article.style.visibility]).toEqual([[1, 'hidden'], true, '']);
    // At the top, nothing is hidden.
    state.shown = false;
    expect(release.release(tab)).toBe(true);
    state.shown = true;
    Object.assign(tab, { place: { block: 0, offset: 0 } });
    const again = release.shown(tab);
    expect(article.style.visibility).toBe('');
    expect(await again).toBe(true);
  });

  it.each([
    ['its first block', 0, 'above', ''],
    ['a block below another of its part, laid out on the first frame without the one above it', 1, 'x < y', 'none'],
  ])('takes a place named by its part on the first frame (%s), that part in, the article never hidden', async (_case, index, placeText, aboveFirst) => {
    const { article, tab } = await filledTab([...PARTS.slice(0, 2), '<p>above</p>\n<pre><code>x &lt; y</code></pre>\n', PARTS[3]]);
    const area = { scrollTop: 0, scrollHeight: 400, clientHeight: 100, getBoundingClientRect: () => ({ top: 0 }) };
    const { state, release } = setup(article, { area });
    expect(release.release(tab)).toBe(true);
    Object.assign(tab, { place: { block: 2 + index, offset: 5, inPart: { part: 2, index } } });
    state.shown = true;
    article.getClientRects = () => [{}] as unknown as DOMRectList;
    const hidden: string[] = [];
    const above = () => [...article.querySelectorAll('p')].find((p) => p.textContent === 'above');
    const shown = release.shown(tab);
    hidden.push(article.style.visibility);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    hidden.push(article.style.visibility);
    expect([blockOfPartBlock(article, { part: 2, index })?.textContent, above()?.style.display, area.scrollTop, tab.scrollTop]).toEqual([placeText, aboveFirst, 5, 5]);
    expect(await shown).toBe(true);
    expect(hidden).toEqual(['', '']);
    expect(above()?.getAttribute('style')).toBeNull();
  });

  it.each([
    ['the part it is shown at', 2, 'x < y', true],
    ['another part than the one readied (its place moved since)', 1, 'one a', false],
  ])('readies while released the part its place names, and the first frame that shows it puts in %s', async (_case, part, placeText, readiedUsed) => {
    const parts = [...PARTS.slice(0, 2), '<p>b</p>\n<pre><code>x &lt; y</code></pre>\n', PARTS[3]];
    const { article, tab } = await filledTab(parts);
    const before = article.innerHTML;
    const area = { scrollTop: 0, scrollHeight: 400, clientHeight: 100, getBoundingClientRect: () => ({ top: 0 }) };
    const { state, calls, release } = setup(article, { area });
    // What each readying was given (after the first part, which goes in at once).
    const readied: Element[] = [];
    const setupPrepare = (release as unknown as { deps: { prepare: (c: DocumentFragment) => void } }).deps.prepare;
    (release as unknown as { deps: { prepare: (c: DocumentFragment) => void } }).deps.prepare = (content) => {
      if (content.firstElementChild?.textContent !== 'Title') readied.push(content.firstElementChild!);
      setupPrepare(content);
    };
    Object.assign(tab, { place: { block: 3, offset: 5, inPart: { part: 2, index: 1 } } });
    expect(release.release(tab)).toBe(true);
    expect(calls).toEqual(['released', 'prepare']);
    expect(readied.map((el) => el.outerHTML)).toEqual(['<p>b</p>']);
    const ready = readied[0];
    const index = part === 2 ? 1 : 0;
    Object.assign(tab, { place: { block: part + index, offset: 5, inPart: { part, index } } });
    state.shown = true;
    article.getClientRects = () => [{}] as unknown as DOMRectList;
    const shown = release.shown(tab);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    // The first frame: the place's part is in, readied while released when it is the one readied.
    expect(article.contains(ready)).toBe(readiedUsed);
    expect(readied.map((el) => el.textContent)).toEqual(readiedUsed ? ['b'] : ['b', 'one a']);
    expect(blockOfPartBlock(article, { part, index })?.textContent).toBe(placeText);
    expect(await shown).toBe(true);
    // The article ends as it was once the parts above come in, each image's address resolved.
    await wholeArticle(article);
    expect(article.innerHTML).toBe(before.replace('src="a.png"', 'src="asset://a.png"'));
  });

  it('takes its place back once the rebuilt article shows, though all of it went in while hidden', async () => {
    const { article, tab } = await filledTab();
    const area = clampingArea();
    const { state, release } = setup(article, { area });
    expect(release.release(tab)).toBe(true);
    tab.scrollTop = 250;
    state.shown = true;
    const shown = release.shown(tab);
    // The article shows two frames after its last part went in.
    const watch = setInterval(() => {
      if (article.childElementCount < PARTS.length) return;
      clearInterval(watch);
      requestAnimationFrame(() => requestAnimationFrame(() => (area.visible = true)));
    }, 1);
    expect(await shown).toBe(true);
    expect([area.scrollTop, tab.scrollTop]).toEqual([250, 250]);
  });

  it('leaves the place it restored for the view, though the short article had clamped the offset meanwhile', async () => {
    const { article, tab } = await filledTab();
    const { state, area, release } = setup(article);
    expect(release.release(tab)).toBe(true);
    tab.scrollTop = 250;
    state.shown = true;
    area.scrollHeight = 100; // the first part alone: too short to scroll to 250
    const shown = release.shown(tab);
    // The page's scroll handler records the offset the short article clamped the area to; the
    // view restores the tab's offset on the next frame.
    tab.scrollTop = 0;
    area.scrollHeight = 400;
    expect(await shown).toBe(true);
    expect(area.scrollTop).toBe(250);
    expect(tab.scrollTop).toBe(250);
  });

  it('drops the rebuild when the tab is edited meanwhile, and a later write of the article wins', async () => {
    const { article, tab } = await filledTab();
    const { state, calls, release } = setup(article);
    release.release(tab);
    state.shown = true;
    tab.html = '<p>edited</p>';
    expect(await release.shown(tab)).toBe(false);
    showHtml(article, tab.html);
    expect(article.innerHTML).toBe('<p>edited</p>');
    expect(calls).not.toContain('afterRender');
  });
});
