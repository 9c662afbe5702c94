// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { BackgroundRenderer, offerEncoded, type RenderJob } from '$lib/render/background';
import { blockOfPartBlock, blocksOfPart, GAP_CLASS, parseHtml, partBlockOf } from './articleParts';
import { blockOfPart, headingsInOrder, heldPartAt, heldPartHolding, holdsRest, moreOfArticle, restHeadings, restParts, revealInArticle, revealPart, showFrom, wholeArticle, type RestHeading } from './heldRest';
import { blocksFilling, fillArticle, type FillDeps } from './articleFill';
import { articleComplete, readyReleasedPart, refillArticle, releaseFilled, showHtml } from './articleContent';
import { articleHeadings, headingLine, withMountedHeadings } from './articleOutline';
import { BLOCK_ELEMENTS, CUT_ELEMENTS } from './heldNodes';
import { PENDING_FORMULA, standInHtml } from '$lib/render/math';
import { PENDING_SELECTOR, typesetElements } from '$lib/render/formulas';

/** A render job fed by the test: `emit` delivers a part, `end` finishes the job. */
function scriptedJob() {
  let onPart: (html: string, progress: number, restart: boolean) => void = () => {};
  let onPreview: (html: string) => void = () => {};
  let settle: (ok: boolean) => void = () => {};
  let cancelled = false;
  const job: RenderJob = {
    done: new Promise<boolean>((resolve) => (settle = resolve)),
    cancel: () => {
      cancelled = true;
      settle(false);
    },
  };
  return {
    render: (cb: typeof onPart, preview: typeof onPreview) => ((onPart = cb), (onPreview = preview), job),
    preview: (html: string) => onPreview(html),
    emit: (html: string, progress = 0.5, restart = false) => onPart(html, progress, restart),
    end: () => settle(true),
    cancelled: () => cancelled,
  };
}

const frames: (() => void)[] = [];
const runFrames = () => {
  while (frames.length > 0) frames.shift()!();
};
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function deps(script: ReturnType<typeof scriptedJob>, more: Partial<FillDeps> = {}): FillDeps {
  return { render: script.render, wanted: () => true, frame: (cb) => frames.push(cb), batch: 0, ...more };
}

const oneShot = (html: string) => {
  const article = document.createElement('article');
  article.append(parseHtml(html));
  return article.innerHTML;
};

/** An article filled with `parts` that holds back its rest once it has `children` blocks; resolves once complete. */
/** Shows `article` in a scrolling area whose view is 100 px high at the page's top, scrolled to `scroll.top`. */
function shownInScroller(article: HTMLElement) {
  const scroller = document.createElement('div');
  scroller.style.overflowY = 'auto';
  scroller.append(article);
  document.body.append(scroller);
  const scroll = { top: 0 };
  Object.defineProperty(scroller, 'scrollTop', { get: () => scroll.top, set: (v) => (scroll.top = v) });
  Object.defineProperty(article, 'offsetParent', { get: () => document.body });
  scroller.getBoundingClientRect = () => ({ top: 0, bottom: 100, height: 100 }) as DOMRect;
  return { scroller, scroll };
}

/** Whether a block is laid out, or waits: not displayed (above a place), or its contents skipped (below it). */
const layoutState = (el: Element) => {
  const style = (el as HTMLElement).style;
  return style.display === 'none' || style.getPropertyValue('content-visibility') === 'hidden' ? 'waits' : 'shown';
};

/** Puts everything the article holds back in, frame by frame. */
async function putAllIn(article: HTMLElement): Promise<void> {
  const whole = wholeArticle(article);
  for (let i = 0; i < 10; i++) {
    runFrames();
    await flush();
  }
  await whole;
}

async function articleHolding(parts: string[], children: number): Promise<HTMLElement> {
  const article = document.createElement('article');
  const script = scriptedJob();
  const result = fillArticle(article, deps(script, { holdBack: () => article.children.length >= children }));
  parts.forEach((part, i) => script.emit(part, (i + 1) / parts.length));
  script.end();
  await flush();
  runFrames();
  await result;
  return article;
}

const PARTS = ['<h1 data-src-start="0">Title</h1>\n', '<p>one <em>a</em></p>\n<ul>\n<li>x</li>\n</ul>\n', '<pre><code class="hljs">x &lt; y</code></pre>\n', '<div class="table-wrap"><table>\n<thead>\n<tr><th>a</th></tr>\n</thead>\n</table>\n</div>\n'];

describe('filling an article part by part', () => {
  it('shows the first part at once, the rest frame by frame, and ends equal to the one-shot parse', async () => {
    const article = document.createElement('article');
    const script = scriptedJob();
    const progress: number[] = [];
    const result = fillArticle(article, deps(script, { progress: (p) => progress.push(p) }));
    script.emit(PARTS[0], 0.1);
    expect(article.querySelector('h1')?.textContent).toBe('Title');
    script.emit(PARTS[1], 0.4);
    script.emit(PARTS[2], 0.7);
    expect(article.querySelector('ul')).toBeNull();
    runFrames();
    expect(article.querySelector('ul')).not.toBeNull();
    script.emit(PARTS[3], 1);
    script.end();
    await flush();
    runFrames();
    const html = await result;
    expect(html).toBe(PARTS.join(''));
    expect(article.innerHTML).toBe(oneShot(PARTS.join('')));
    expect(progress[0]).toBe(0.1);
    expect(progress.at(-1)).toBe(1);
    expect([...progress].sort()).toEqual(progress);
    expect(articleComplete(article, html!)).toBe(true);
    // The page's attachment then finds the article complete and parses nothing again.
    const first = article.firstChild;
    showHtml(article, html!);
    expect(article.firstChild).toBe(first);
  });

  it('times each batch to the next frame: batches shrink after slow ones and grow after quick ones', async () => {
    const article = document.createElement('article');
    const script = scriptedJob();
    let clock = 0;
    // The time each batch takes, by its order: the frame after it starts that much later.
    const costs = [300, 300, 300, 10, 10, 10, 10, 10, 10, 10];
    const sizes: number[] = [];
    const result = fillArticle(
      article,
      deps(script, {
        batch: 800,
        now: () => clock,
        frame: (cb) =>
          frames.push(() => {
            if (sizes.length > 0) clock += costs[sizes.length - 1] ?? 10;
            const before = article.childElementCount;
            cb();
            if (article.childElementCount > before) sizes.push(article.childElementCount - before);
          }),
      }),
    );
    const part = (i: number) => `<p>part ${String(i).padStart(3, '0')}</p>\n`; // 16 characters
    const parts = Array.from({ length: 300 }, (_, i) => part(i));
    parts.forEach((html, i) => script.emit(html, (i + 1) / parts.length));
    script.end();
    await flush();
    runFrames();
    expect(await result).toBe(parts.join(''));
    // The first part at once; 800 characters (50 parts), then three slow batches halve it to
    // 400, 200 and 100 characters, though never below an eighth of what the article holds
    // (89 parts: 12), and quick ones double it again.
    expect(sizes).toEqual([50, 25, 13, 12, 13, 25, 50, 100, 11]);
  });

  it('keeps timing batches while the parts arrive slowly, so a costly batch never grows', async () => {
    const article = document.createElement('article');
    const script = scriptedJob();
    let clock = 0;
    const result = fillArticle(article, deps(script, { batch: 64, now: () => clock }));
    // The display's frames come 10 ms apart whether or not a callback waits for one; a frame
    // whose callbacks put content in then takes 1 ms per character for its style, layout and
    // paint. Each batch may hold about the 100 ms budget's worth (at most twice it) or an
    // eighth of what the article held, and one part.
    let biggest = 0;
    const tick = () => {
      clock += 10;
      for (const cb of frames.splice(0)) {
        const before = article.innerHTML.length;
        cb();
        const added = article.innerHTML.length - before;
        if (added > 0) expect(added).toBeLessThanOrEqual(Math.max(200, before / 8) + 16);
        biggest = Math.max(biggest, added);
        clock += added;
      }
    };
    const parts = Array.from({ length: 400 }, (_, i) => `<p>part ${String(i).padStart(3, '0')}</p>\n`);
    // The worker delivers ten parts between two frames.
    for (let i = 0; i < parts.length; i += 10) {
      parts.slice(i, i + 10).forEach((html, k) => script.emit(html, (i + k + 1) / parts.length));
      tick();
    }
    script.end();
    await flush();
    while (frames.length > 0) tick();
    expect(await result).toBe(parts.join(''));
    expect(biggest).toBeGreaterThan(0);
  });

  /**
   * 400 one-part paragraphs filled with every frame slow (the timed batch shrinks to its floor,
   * one part), holding back its rest while `holdBack` says so; `sizes` lists the blocks each
   * frame put in (`reset` starts it again).
   */
  async function slowFill(holdBack?: (article: Element) => boolean) {
    const article = document.createElement('article');
    const script = scriptedJob();
    let clock = 0;
    let sizes: number[] = [];
    const result = fillArticle(
      article,
      deps(script, {
        batch: 32,
        now: () => clock,
        frame: (cb) =>
          frames.push(() => {
            clock += 1000; // every frame slow
            const before = article.childElementCount;
            cb();
            sizes.push(article.childElementCount - before);
          }),
        holdBack: holdBack && (() => holdBack(article)),
      }),
    );
    const parts = Array.from({ length: 400 }, (_, i) => `<p>part ${String(i).padStart(3, '0')}</p>\n`);
    parts.forEach((html, i) => script.emit(html, (i + 1) / parts.length));
    script.end();
    await flush();
    runFrames();
    expect(await result).toBe(parts.join(''));
    return { article, sizes: () => sizes, reset: () => (sizes = []) };
  }

  it('never puts in less than an eighth of what the article holds', async () => {
    const { sizes } = await slowFill();
    // Slow frames shrink the batch to its floor (2 characters: one part), but from 8 parts
    // held on, each batch is at least an eighth of them.
    let held = 1;
    for (const size of sizes()) {
      expect(size).toBeGreaterThanOrEqual(Math.min(Math.ceil(held / 8), 400 - held));
      held += size;
    }
    expect(sizes().length).toBeLessThan(60);
  });

  it('once it holds back its rest, puts in what the view comes near, and the whole, by the timed batch', async () => {
    const enough = { children: 100 };
    const fill = await slowFill((article) => article.children.length >= enough.children);
    const article = fill.article;
    expect(holdsRest(article)).toBe(true);
    const held = article.childElementCount;
    // The view comes near the end of what is in: one part a frame, not an eighth of what is in.
    fill.reset();
    enough.children = held + 10;
    moreOfArticle(article);
    runFrames();
    expect(article.childElementCount).toBe(held + 10);
    expect(Math.max(...fill.sizes())).toBe(1);
    // The whole article is asked for: still the timed batch (every frame slow: one part), not
    // an eighth of what is in.
    fill.reset();
    const whole = wholeArticle(article);
    runFrames();
    await whole;
    expect(article.childElementCount).toBe(400);
    expect(Math.max(...fill.sizes())).toBe(1);
    expect(fill.sizes().filter((size) => size > 0)).toHaveLength(400 - held - 10);
  });

  it('readies every piece before it goes in', async () => {
    const article = document.createElement('article');
    const script = scriptedJob();
    const readied: string[] = [];
    const prepare = (content: DocumentFragment) => {
      // Still detached: whatever it changes costs the article no further layout.
      expect(content.firstChild?.parentNode).not.toBe(article);
      for (const pre of content.querySelectorAll('pre')) pre.append(document.createElement('button'));
      readied.push(...[...content.children].map((el) => el.tagName));
    };
    const result = fillArticle(article, deps(script, { prepare }));
    script.preview('<p>preview</p>');
    for (const part of PARTS) script.emit(part);
    script.end();
    await flush();
    runFrames();
    await result;
    expect(readied).toEqual(expect.arrayContaining(['H1', 'UL', 'PRE', 'DIV']));
    expect(article.querySelectorAll('pre > button')).toHaveLength(1);
    expect(article.querySelector('h1')?.textContent).toBe('Title');
  });

  it('drops stale work: a tab closed or edited, or the article rewritten meanwhile', async () => {
    for (const stale of ['unwanted', 'rewritten'] as const) {
      const article = document.createElement('article');
      const script = scriptedJob();
      let wanted = true;
      const result = fillArticle(article, deps(script, { wanted: () => wanted }));
      script.emit(PARTS[0]);
      script.emit(PARTS[1]);
      if (stale === 'unwanted') wanted = false;
      else showHtml(article, '<p>other</p>');
      script.emit(PARTS[2]);
      runFrames();
      expect(script.cancelled()).toBe(true);
      expect(await result).toBeNull();
      expect(article.querySelector('pre')).toBeNull();
      if (stale === 'rewritten') expect(article.innerHTML).toBe('<p>other</p>');
    }
  });

  it('shows a preview of the first screen until the first part replaces it', async () => {
    const article = document.createElement('article');
    const script = scriptedJob();
    const result = fillArticle(article, deps(script));
    script.preview('<h1>Title</h1>\n<p>[a][r]</p>\n');
    expect(article.querySelector('p')?.textContent).toBe('[a][r]');
    script.emit(PARTS[0]);
    expect(article.innerHTML).toBe(oneShot(PARTS[0]));
    script.preview('<p>late</p>');
    script.emit(PARTS[1]);
    script.end();
    await flush();
    runFrames();
    expect(await result).toBe(PARTS[0] + PARTS[1]);
    expect(article.innerHTML).toBe(oneShot(PARTS[0] + PARTS[1]));
  });

  it('shows a preview rendered ahead at once, and not the worker’s after it', async () => {
    const article = document.createElement('article');
    const script = scriptedJob();
    const result = fillArticle(article, deps(script, { preview: '<h1>Ahead</h1>\n' }));
    expect(article.innerHTML).toBe('<h1>Ahead</h1>\n');
    script.preview('<h1>Worker</h1>\n');
    expect(article.innerHTML).toBe('<h1>Ahead</h1>\n');
    script.emit(PARTS[0]);
    script.end();
    await flush();
    runFrames();
    expect(await result).toBe(PARTS[0]);
    expect(article.innerHTML).toBe(oneShot(PARTS[0]));
  });

  it('starts again when the parts are replaced by a whole rendering', async () => {
    const article = document.createElement('article');
    const script = scriptedJob();
    const result = fillArticle(article, deps(script));
    script.emit(PARTS[0]);
    script.emit(PARTS.join(''), 1, true);
    script.end();
    await flush();
    runFrames();
    expect(await result).toBe(PARTS.join(''));
    expect(article.querySelectorAll('h1')).toHaveLength(1);
  });
});

describe('a block too large for one frame', () => {
  const list = (n: number, from = 0) => `<ul data-src-start="${from}">\n${Array.from({ length: n }, (_, i) => `<li data-src-start="${from + i}">item ${from + i}</li>\n`).join('')}</ul>\n`;
  const BIG = list(BLOCK_ELEMENTS + 200);

  it('goes in with its first elements, its tail a budget a frame before any later part, and the fill ends equal to the one-shot parse', async () => {
    const article = document.createElement('article');
    const script = scriptedJob();
    const prepared: number[] = [];
    const result = fillArticle(article, deps(script, { batch: 1_000_000, prepare: (content) => prepared.push(content.querySelectorAll('li').length) }));
    script.emit(BIG, 0.5);
    script.emit('<p>after</p>\n', 1);
    script.end();
    // Every element was readied before anything went in, the held tail too.
    expect(prepared).toEqual([BLOCK_ELEMENTS + 200]);
    const items = () => article.querySelectorAll('li').length;
    expect(items()).toBeLessThanOrEqual(CUT_ELEMENTS);
    let settled = false;
    void result.then(() => (settled = true));
    const seen: number[] = [];
    for (let i = 0; i < 20 && frames.length > 0; i++) {
      await flush();
      frames.shift()!();
      seen.push(items());
      // The part after the list waits until every item is in.
      if (article.querySelector('p')) expect(items()).toBe(BLOCK_ELEMENTS + 200);
    }
    expect(seen.length).toBeGreaterThan(1);
    expect(seen[0]).toBeLessThan(BLOCK_ELEMENTS + 200);
    const html = await result;
    expect(settled).toBe(true);
    expect(html).toBe(BIG + '<p>after</p>\n');
    expect(article.innerHTML).toBe(oneShot(html!));
    expect(articleComplete(article, html!)).toBe(true);
  });

  it('parses a part too large for one frame a frame before its start goes in: the first in the task it arrived in, the preview shown until its start replaces it', async () => {
    const article = document.createElement('article');
    const script = scriptedJob();
    const prepared: number[] = [];
    // Each frame takes 25 ms, which keeps the paced budget where it starts.
    let clock = 0;
    const result = fillArticle(
      article,
      deps(script, {
        preview: '<p>preview</p>\n',
        prepare: (content) => prepared.push(content.querySelectorAll('li').length),
        now: () => clock,
        frame: (cb) => frames.push(() => ((clock += 25), cb())),
      }),
    );
    const items = () => article.querySelectorAll('li').length;
    script.emit(BIG, 0.5);
    script.emit('<p>next</p>\n', 0.6);
    // Parsed and readied at once, nothing of it in yet; the part after it waits.
    expect(prepared).toEqual([0, BLOCK_ELEMENTS + 200]);
    expect(article.innerHTML).toBe('<p>preview</p>\n');
    // The frame after the parse shows the preview still; the next one the list's start alone.
    frames.shift()!();
    expect(article.innerHTML).toBe('<p>preview</p>\n');
    frames.shift()!();
    expect(article.querySelector('p')).toBeNull();
    expect(items()).toBe(CUT_ELEMENTS - 1);
    // A later part as large, after the first one's tail: parsed on one frame, its start in on the next.
    const later = list(BLOCK_ELEMENTS + 100, 5000);
    script.emit(later, 1);
    script.end();
    await flush();
    let parsedAt = -1;
    for (let frame = 0; frames.length > 0 && frame < 100; frame++) {
      const before = items();
      frames.shift()!();
      if (prepared.at(-1) === BLOCK_ELEMENTS + 100 && parsedAt < 0) {
        parsedAt = frame;
        expect(items()).toBe(before);
        expect(before).toBe(BLOCK_ELEMENTS + 200);
      } else if (parsedAt >= 0 && frame === parsedAt + 1) {
        // The paragraph before it goes in the same batch: it and the list are two of the elements.
        expect(items() - before).toBe(CUT_ELEMENTS - 2);
      }
      await flush();
    }
    expect(parsedAt).toBeGreaterThan(0);
    const html = await result;
    expect(html).toBe(BIG + '<p>next</p>\n' + later);
    expect(article.innerHTML).toBe(oneShot(html!));
  });

  it('times each frame of a held tail against the frame budget: it shrinks after ones over a third of it, keeps after ones between, and grows after ones under a fifth', async () => {
    const article = document.createElement('article');
    const script = scriptedJob();
    let clock = 0;
    // The time each frame of the tail takes (the budget is 100 ms by default).
    const costs = [40, 60, 25, 10, 10];
    const sizes: number[] = [];
    const items = () => article.querySelectorAll('li').length;
    const result = fillArticle(
      article,
      deps(script, {
        now: () => clock,
        frame: (cb) =>
          frames.push(() => {
            if (sizes.length > 0) clock += costs[sizes.length - 1] ?? 20;
            const before = items();
            cb();
            if (items() > before) sizes.push(items() - before);
          }),
      }),
    );
    script.emit(list(4000), 1);
    script.end();
    await flush();
    runFrames();
    await result;
    // Each item is one element: the list and its first 511 items on the first frame, then 256
    // and 128 after the slow ones, 128 again, then doubled.
    expect(sizes.slice(0, 6)).toEqual([CUT_ELEMENTS - 1, 256, 128, 128, 256, 512]);
    expect(items()).toBe(4000);
  });

  it('cut again when a held part goes in by a jump: a tail still held goes in before the next jump, and the whole ends equal to the one-shot parse', async () => {
    const parts = ['<p>first</p>\n', BIG, '<h2 id="far">Far</h2>\n', list(BLOCK_ELEMENTS + 50, 9000), '<p>end</p>\n'];
    const article = document.createElement('article');
    const script = scriptedJob();
    const result = fillArticle(article, deps(script, { holdBack: () => true }));
    parts.forEach((part, i) => script.emit(part, (i + 1) / parts.length));
    script.end();
    await flush();
    runFrames();
    const html = await result;
    expect(holdsRest(article)).toBe(true);
    // The second list from the tail: it goes in cut, the parts above it behind a spacer.
    expect(revealPart(article, 3)).toBe(true);
    expect(article.querySelectorAll('li').length).toBeLessThanOrEqual(CUT_ELEMENTS);
    // The first list from the spacer while the second's tail still waits.
    expect(revealPart(article, 1)).toBe(true);
    expect(article.querySelectorAll('li').length).toBeLessThan(2 * BLOCK_ELEMENTS + 250);
    expect(holdsRest(article)).toBe(true);
    const whole = wholeArticle(article);
    for (let i = 0; i < 40; i++) {
      runFrames();
      await flush();
    }
    await whole;
    expect(holdsRest(article)).toBe(false);
    expect(article.innerHTML).toBe(oneShot(html!));
  });
});

describe('holding back the rest of a very large article', () => {
  it('puts a spacer\'s parts in for the whole article measuring the height per character once a frame, not once a part', async () => {
    const parts = Array.from({ length: 200 }, (_, i) => `<p>part ${i}</p>\n`);
    const article = document.createElement('article');
    document.body.append(article);
    const script = scriptedJob();
    // Everything after the first part is held; the whole goes in by batches of 100,000 characters.
    const result = fillArticle(article, deps(script, { batch: 100_000, holdBack: () => article.children.length >= 1 }));
    parts.forEach((part, i) => script.emit(part, (i + 1) / parts.length));
    script.end();
    await flush();
    runFrames();
    const html = await result;
    // The last part by a jump: the 198 parts between wait behind a spacer.
    expect(revealPart(article, 199)).toBe(true);
    expect(article.querySelectorAll(`.${GAP_CLASS}`)).toHaveLength(1);
    const last = article.lastElementChild!;
    let reads = 0;
    const measure = last.getBoundingClientRect.bind(last);
    last.getBoundingClientRect = () => (reads++, measure());
    const whole = wholeArticle(article);
    await flush();
    runFrames();
    await whole;
    expect(holdsRest(article)).toBe(false);
    // One frame put the 198 in, measuring once.
    expect(reads).toBeLessThanOrEqual(2);
    expect(article.innerHTML).toBe(oneShot(html!));
    article.remove();
  });

  const HELD = ['<h1>Title</h1>\n', '<p>one</p>\n', '<h2 id="own">Own &amp; <em>id</em></h2>\n<p>two</p>\n', '<h2>Plain</h2>\n', '<p>three</p>\n<h3>Deep</h3>\n'];

  /**
   * Fills an article whose far parts wait while it holds `enough` children; resolves once
   * complete. With `frameEach`, a frame passes after each part (they arrive while it holds).
   */
  async function heldArticle(enough: { children: number }, mounted: () => void = () => {}, frameEach = false) {
    const article = document.createElement('article');
    const script = scriptedJob();
    const result = fillArticle(article, deps(script, { holdBack: () => article.children.length >= enough.children, restMounted: mounted }));
    HELD.forEach((part, i) => {
      script.emit(part, (i + 1) / HELD.length);
      if (frameEach) runFrames();
    });
    script.end();
    await flush();
    runFrames();
    return { article, html: await result };
  }

  it('completes with the far parts held, puts them in as asked, and ends equal to the one-shot parse', async () => {
    const enough = { children: 2 };
    let mounted = 0;
    const { article, html } = await heldArticle(enough, () => mounted++);
    expect(html).toBe(HELD.join(''));
    expect(articleComplete(article, html!)).toBe(true);
    expect(holdsRest(article)).toBe(true);
    expect(article.children.length).toBeLessThan(parseHtml(html!).children.length);
    // The page's attachment finds the article complete and does not parse it whole.
    showHtml(article, html!);
    expect(holdsRest(article)).toBe(true);

    // The view came nearer: more goes in, the rest still waits.
    enough.children = 4;
    moreOfArticle(article);
    runFrames();
    expect(article.children.length).toBeGreaterThanOrEqual(4);
    expect(holdsRest(article)).toBe(true);
    expect(mounted).toBeGreaterThan(0);

    const whole = wholeArticle(article);
    runFrames();
    await whole;
    expect(holdsRest(article)).toBe(false);
    expect(article.innerHTML).toBe(oneShot(HELD.join('')));
    expect(article.style.paddingBottom).toBe('');
  });

  it.each([
    ['before it held', false],
    ['while it held', true],
  ])('lists the held headings as the page shows them, their parts arrived %s, and puts parts in only up to what is looked for', async (_when, frameEach) => {
    const { article } = await heldArticle({ children: 1 }, undefined, frameEach);
    expect(restHeadings(article).map((h) => [h.tagName, h.textContent, h.id])).toEqual([
      ['H2', 'Own & id', 'own'],
      ['H2', 'Plain', ''],
      ['H3', 'Deep', ''],
    ]);
    // The outline writes ids into what it is given: that changes no later listing.
    for (const heading of restHeadings(article)) heading.id = 'written';
    expect(restHeadings(article).map((h) => h.id)).toEqual(['own', '', '']);
    const found = revealInArticle(article, () => article.querySelector('#own') !== null);
    runFrames();
    expect(await found).toBe(true);
    expect(article.querySelector('h3')).toBeNull();
    expect(holdsRest(article)).toBe(true);
    expect(restHeadings(article).map((h) => h.textContent).at(-1)).toBe('Deep');
  });

  it('names a held part by an offset in the padding, and puts in up to it the block that offset names', async () => {
    // Three parts of 10 characters in, 120 px high: 4 px per character, the same rate the
    // padding stands in for the held parts at.
    const parts = ['<p>a1</p>\n', '<p>b1</p>\n', '<p>c1</p>\n', '<p>d1</p><p>d2</p><p>d3</p><p>d4</p>\n', '<p>e1</p>\n'];
    const article = await articleHolding(parts, 3);
    expect(article.children.length).toBe(3);
    article.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
    (article.lastElementChild as HTMLElement).getBoundingClientRect = () => ({ bottom: 120 }) as DOMRect;
    const held = parts[3].length * 4;
    expect(
      [0, 119, 120, 120 + held / 2, 120 + held - 1, 120 + held + 8, 1e6].map((y) => {
        const at = heldPartAt(article, y);
        return at && [at.part, Math.round(at.within * 100) / 100];
      }),
    ).toEqual([null, null, [3, 0], [3, 0.5], [3, Math.round(((held - 1) / held) * 100) / 100], [4, 0.2], [4, 1]]);
    // Half way into the fourth part: its third block, once the part is in; the last stays held.
    const block = blockOfPart(article, { part: 3, within: 0.5 });
    runFrames();
    expect((await block)?.textContent).toBe('d3');
    expect(holdsRest(article)).toBe(true);
    expect((await blockOfPart(article, { part: 0, within: 0.99 }))?.textContent).toBe('a1');
    const last = blockOfPart(article, { part: 4, within: 1 });
    runFrames();
    expect((await last)?.textContent).toBe('e1');
    expect(await blockOfPart(article, { part: 5, within: 0 })).toBeNull();
    expect(article.innerHTML).toBe(oneShot(parts.join('')));
  });

  it('puts a jumped-to part in alone, the held parts above it behind spacers in order, and ends equal to the one-shot parse', async () => {
    const parts = Array.from({ length: 8 }, (_, i) => `<h2>P${i}</h2><p>${'x'.repeat(10)}</p>\n`);
    const article = document.createElement('article');
    const script = scriptedJob();
    let mounted = 0;
    const result = fillArticle(article, deps(script, { holdBack: () => article.children.length >= 2, restMounted: () => mounted++ }));
    parts.forEach((part, i) => script.emit(part, (i + 1) / parts.length));
    script.end();
    await flush();
    runFrames();
    const html = await result;
    const layout = () => [...article.children].map((el) => (el.classList.contains(GAP_CLASS) ? 'gap' : el.textContent));
    const order = () => headingsInOrder(article)!.map((h) => `${h.textContent}${h instanceof Element ? '' : `@${(h as RestHeading).part}`}`);

    expect((await blockOfPart(article, { part: 5, within: 0 }))?.textContent).toBe('P5');
    expect(layout()).toEqual(['P0', 'xxxxxxxxxx', 'gap', 'P5', 'xxxxxxxxxx']);
    expect(order()).toEqual(['P0', 'P1@1', 'P2@2', 'P3@3', 'P4@4', 'P5', 'P6@6', 'P7@7']);
    expect(restParts(article)).toEqual([1, 2, 3, 4, 6, 7].map((i) => parts[i]));
    expect(heldPartHolding(article, '>P4<')).toBe(4);
    expect(mounted).toBe(1);
    // A part inside the spacer splits it; the parts on each side keep their places.
    expect(revealPart(article, 3)).toBe(true);
    expect(layout()).toEqual(['P0', 'xxxxxxxxxx', 'gap', 'P3', 'xxxxxxxxxx', 'gap', 'P5', 'xxxxxxxxxx']);
    expect(order()).toEqual(['P0', 'P1@1', 'P2@2', 'P3', 'P4@4', 'P5', 'P6@6', 'P7@7']);
    // An offset inside a spacer names a part of it by its share of the spacer's height.
    article.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
    const spacer = article.querySelector<HTMLElement>(`.${GAP_CLASS}`)!;
    spacer.getBoundingClientRect = () => ({ top: 100, bottom: 300, height: 200 }) as DOMRect;
    expect([99, 150, 250, 300].map((y) => heldPartAt(article, y))).toEqual([null, { part: 1, within: 0.5 }, { part: 2, within: 0.5 }, null]);
    // A block is named by its part, whatever stands above it: the same block once all is in.
    const named = partBlockOf(article, article.children[7]);
    expect(named).toEqual({ part: 5, index: 1 });
    expect(blockOfPartBlock(article, { part: 4, index: 0 })).toBeNull();

    const whole = wholeArticle(article);
    for (let i = 0; i < 10; i++) {
      runFrames();
      await flush();
    }
    await whole;
    expect(holdsRest(article)).toBe(false);
    expect(article.innerHTML).toBe(oneShot(parts.join('')));
    expect(blockOfPartBlock(article, named!)).toBe(article.children[11]);
  });

  it('puts in a held part above the view once its spacer comes within a screen of it, one part at a time, the view kept', async () => {
    const parts = Array.from({ length: 8 }, (_, i) => `<h2>P${i}</h2><p>${'x'.repeat(10)}</p>\n`);
    const article = await articleHolding(parts, 2);
    const { scroller } = shownInScroller(article);
    const layout = () => [...article.children].map((el) => (el.classList.contains(GAP_CLASS) ? 'gap' : el.textContent!.slice(0, 2)));
    expect(revealPart(article, 5)).toBe(true);
    expect(layout()).toEqual(['P0', 'xx', 'gap', 'P5', 'xx']);
    // The spacer's bottom stands `spacerBottom` px from the view's top, 100 px higher for each
    // block put in below it; every block stands at the view's top.
    let spacerBottom = -160;
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      if (!this.classList.contains(GAP_CLASS)) return { top: 0, bottom: 0, height: 0 } as DOMRect;
      const bottom = spacerBottom - 100 * (article.children.length - 5);
      return { top: bottom - 400, bottom, height: 400 } as DOMRect;
    };
    try {
      // More than a screen above: it waits.
      moreOfArticle(article);
      expect(layout()).toEqual(['P0', 'xx', 'gap', 'P5', 'xx']);
      // Within a screen: the part nearest the view goes in, and the spacer, now two screens
      // above, keeps the rest.
      spacerBottom = -60;
      moreOfArticle(article);
      expect(layout()).toEqual(['P0', 'xx', 'gap', 'P4', 'xx', 'P5', 'xx']);
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
      scroller.remove();
    }
  });

  it("puts in nothing of a spacer above the view in a jump's own look, and puts it in on the reader's next scroll", async () => {
    const parts = Array.from({ length: 8 }, (_, i) => `<h2>P${i}</h2><p>${'x'.repeat(10)}</p>\n`);
    const article = await articleHolding(parts, 2);
    const { scroller, scroll } = shownInScroller(article);
    const layout = () => [...article.children].map((el) => (el.classList.contains(GAP_CLASS) ? 'gap' : el.textContent!.slice(0, 2)));
    // The spacer ends 10 px above the view's top, 100 px higher for each block put in below it.
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      if (!this.classList.contains(GAP_CLASS)) return { top: 0, bottom: 0, height: 0 } as DOMRect;
      const bottom = -10 - 100 * (article.children.length - 5);
      return { top: bottom - 400, bottom, height: 400 } as DOMRect;
    };
    try {
      // Looked at first after a jump far down: only a spacer the view shows would go in.
      moreOfArticle(article);
      scroll.top = 5000;
      expect(revealPart(article, 5)).toBe(true);
      moreOfArticle(article);
      expect(layout()).toEqual(['P0', 'xx', 'gap', 'P5', 'xx']);
      // The reader scrolls a little: the part nearest the view goes in before that frame.
      scroll.top = 4990;
      moreOfArticle(article);
      expect(layout()).toEqual(['P0', 'xx', 'gap', 'P4', 'xx', 'P5', 'xx']);
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
      scroller.remove();
    }
  });

  it("puts in the end of the part above a jump to the top of a part, when its spacer shows in the view, the rest of that part waiting", async () => {
    const parts = Array.from({ length: 8 }, (_, i) => `<h2>P${i}</h2><p>a${i}</p><p>b${i}</p><p>c${i}</p>\n`);
    const article = await articleHolding(parts, 2);
    const { scroller, scroll } = shownInScroller(article);
    const waiting = () => [...article.children].filter((el) => (el as HTMLElement).style.display === 'none').map((el) => el.textContent);
    const layout = () => [...article.children].map((el) => (el.classList.contains(GAP_CLASS) ? 'gap' : el.textContent));
    // The spacer above the target ends 16 px below the view's top (a heading is shown there),
    // 100 px higher for each block put in below it.
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      const bottom = 16 - 100 * (article.children.length - 9);
      if (this.classList.contains(GAP_CLASS)) return { top: bottom - 400, bottom, height: 400 } as DOMRect;
      return { top: -1000, bottom: -1000, height: 0 } as DOMRect;
    };
    try {
      scroll.top = 5000;
      const target = await blockOfPart(article, { part: 5, within: 0 });
      expect(target?.textContent).toBe('P5');
      expect(waiting()).toEqual([]);
      moreOfArticle(article);
      expect(layout()).toEqual(['P0', 'a0', 'b0', 'c0', 'gap', 'P4', 'a4', 'b4', 'c4', 'P5', 'a5', 'b5', 'c5']);
      expect(waiting()).toEqual(['P4', 'a4']);
      await putAllIn(article);
      expect(article.innerHTML).toBe(oneShot(parts.join('')));
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
      scroller.remove();
    }
  });

  it('puts a whole article in whose spacer ends with a part too large to go in whole', async () => {
    const big = `<ul>${'<li>x</li>'.repeat(BLOCK_ELEMENTS + 200)}</ul>\n`;
    const parts = ['<p>a</p>\n', '<p>b</p>\n', big, '<p>c</p>\n', '<p>d</p>\n', '<p>e</p>\n'];
    const article = await articleHolding(parts, 1);
    expect(revealPart(article, 3)).toBe(true);
    expect(revealPart(article, 5)).toBe(true);
    await putAllIn(article);
    expect(holdsRest(article)).toBe(false);
    expect(article.innerHTML).toBe(oneShot(parts.join('')));
  });

  it.each([
    // [case, the view's move after the jump's own look, where the first block shown above the target then stands, whether the blocks above it go in, the view's offset after]
    ['the view stays', 0, -150, false, 2000],
    ['a scroll down', 50, -200, false, 2050],
    ['a scroll up to within half a screen of them', 110, -40, true, 2110],
    ['a jump further down', 5000, -5150, false, 7000],
    // Below the view: shown as they are, the view staying where the jump put it.
    ['a jump up above them', -1990, 4850, true, 10],
  ])("leaves a jump's part above its target waiting until the view comes near it: %s", async (_case, move, endTop, shown, offset) => {
    const parts = Array.from({ length: 8 }, (_, i) => `<h2>P${i}</h2><p>a${i}</p><p>b${i}</p><p>c${i}</p>\n`);
    const article = await articleHolding(parts, 2);
    const { scroller, scroll } = shownInScroller(article);
    const waiting = () => [...article.children].filter((el) => (el as HTMLElement).style.display === 'none').map((el) => el.textContent);
    const rect = HTMLElement.prototype.getBoundingClientRect;
    let end = -150;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      if (this.classList.contains(GAP_CLASS)) return { top: -9000, bottom: -8000, height: 1000 } as DOMRect;
      // The blocks above it, once shown, stand 40 px high.
      const above = waiting().length === 0 ? 40 : 0;
      if (this.textContent === 'b5') return { top: end + above, bottom: end + above + 20, height: 20 } as DOMRect;
      return { top: 0, bottom: 0, height: 0 } as DOMRect;
    };
    try {
      // The jump to c5, as the strip makes it: the part's blocks above b5 wait.
      scroll.top = 2000;
      const target = await blockOfPart(article, { part: 5, within: 0.75 });
      expect(target?.textContent).toBe('c5');
      expect(waiting()).toEqual(['P5', 'a5']);
      // The jump's own look (its scroll) puts nothing above in.
      moreOfArticle(article);
      expect(waiting()).toEqual(['P5', 'a5']);
      scroll.top += move;
      end = endTop;
      moreOfArticle(article);
      expect(waiting()).toEqual(shown ? [] : ['P5', 'a5']);
      expect(scroll.top).toBe(offset);
      await putAllIn(article);
      expect(article.innerHTML).toBe(oneShot(parts.join('')));
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
      scroller.remove();
    }
  });

  it("lays out a jump's part from about a screen above its target to two screens below it: the blocks further below wait, in place, until the frame after the jump's", async () => {
    const para = (i: number) => `<p>${String(i).padStart(3, '0')}${'y'.repeat(97)}</p>`;
    const part5 = `<h2>P5</h2>${Array.from({ length: 30 }, (_, i) => para(i)).join('')}\n`;
    const parts = Array.from({ length: 8 }, (_, i) => (i === 5 ? part5 : `<h2>P${i}</h2><p>${'x'.repeat(10)}</p>\n`));
    const article = await articleHolding(parts, 2);
    const { scroller, scroll } = shownInScroller(article);
    const oneFrame = () => frames.splice(0).forEach((frame) => frame());
    // Two pixels per character of the HTML in before the jump.
    const inChars = parts.join('').length - restParts(article).join('').length;
    const last = article.lastElementChild!;
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      if (this === article) return { top: 0, bottom: 0, height: 0 } as DOMRect;
      if (this === last) return { top: 0, bottom: 2 * inChars, height: 0 } as DOMRect;
      return { top: -9000, bottom: -9000, height: 0 } as DOMRect;
    };
    try {
      scroll.top = 5000;
      // The strip's jump half way into part 5: its 16th block, the 15th paragraph (107
      // characters, 214 px, each). A screen (768 px) above it is four paragraphs; two screens
      // from its top are reached after eight blocks.
      const target = await blockOfPart(article, { part: 5, within: 0.5 });
      expect(target?.textContent?.slice(0, 3)).toBe('014');
      const states = () => blocksOfPart(article, 5)!.map(layoutState).join(' ');
      const jumped = [...Array(11).fill('waits'), ...Array(12).fill('shown'), ...Array(8).fill('waits')].join(' ');
      expect(states()).toBe(jumped);
      // The frame of the jump lays out what it shows; the blocks below go in on the next one.
      oneFrame();
      expect(states()).toBe(jumped);
      oneFrame();
      expect(states()).toBe([...Array(11).fill('waits'), ...Array(20).fill('shown')].join(' '));
      // Held as before: everything goes in, ending equal to the one-shot parse.
      await putAllIn(article);
      expect(article.innerHTML).toBe(oneShot(parts.join('')));
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
      scroller.remove();
    }
  });

  it.each([
    ['the view reaches into the spacer above them: its part goes in, and all of them', 'spacer'],
    ['a jump to one of them: all of them go in', 'jump'],
  ])("puts a jump's waiting blocks in about a screen at a time as the view goes up, not the spacer above them; %s", async (_case, then) => {
    const para = (i: number) => `<p>${String(i).padStart(3, '0')}${'y'.repeat(97)}</p>`;
    const part5 = `<h2>P5</h2>${Array.from({ length: 30 }, (_, i) => para(i)).join('')}\n`;
    const parts = Array.from({ length: 8 }, (_, i) => (i === 5 ? part5 : `<h2>P${i}</h2><p>${'x'.repeat(10)}</p>\n`));
    const article = await articleHolding(parts, 2);
    const { scroller, scroll } = shownInScroller(article);
    const inChars = parts.join('').length - restParts(article).join('').length;
    const last = article.lastElementChild!;
    // Two pixels per character of the HTML in before the jump; the blocks of part 5 stand
    // `headTop` px from the view's top (100 px high), the spacer above them ends there.
    let headTop = -300;
    let spacerTop = -1300;
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      if (this === article) return { top: 0, bottom: 0, height: 0 } as DOMRect;
      if (this === last) return { top: 0, bottom: 2 * inChars, height: 0 } as DOMRect;
      // Once part 4 is in, the spacer stands above it, far above the view.
      const shift = article.textContent!.includes('P4') ? -5000 : 0;
      if (this.classList.contains(GAP_CLASS)) return { top: spacerTop + shift, bottom: headTop + shift, height: headTop - spacerTop } as DOMRect;
      if (blocksOfPart(article, 5)?.includes(this)) return { top: headTop, bottom: headTop + 20, height: 20 } as DOMRect;
      return { top: -9000, bottom: -9000, height: 0 } as DOMRect;
    };
    const waiting = () => blocksOfPart(article, 5)!.filter((el) => layoutState(el) === 'waits').length;
    const layout = () => [...article.children].map((el) => (el.classList.contains(GAP_CLASS) ? 'gap' : el.textContent!.slice(0, 3))).filter((x) => x.startsWith('P') || x === 'gap');
    try {
      scroll.top = 5000;
      // Half way into part 5: the 11 blocks more than a screen (768 px) above it wait.
      await blockOfPart(article, { part: 5, within: 0.5 });
      frames.splice(0).forEach((frame) => frame());
      frames.splice(0).forEach((frame) => frame());
      expect(waiting()).toBe(11);
      moreOfArticle(article);
      // The reader scrolls up: the spacer comes within a screen above the view, the blocks
      // below it not within half a screen: nothing goes in.
      scroll.top -= 10;
      headTop = -80;
      moreOfArticle(article);
      expect([waiting(), ...layout()]).toEqual([11, 'P0', 'gap', 'P5']);
      // Within half a screen: the waiting blocks that fill a screen above the view go in
      // (one paragraph is 280 px), the rest keep waiting.
      scroll.top -= 10;
      headTop = -40;
      moreOfArticle(article);
      expect([waiting(), ...layout()]).toEqual([10, 'P0', 'gap', 'P5']);
      scroll.top -= 10;
      moreOfArticle(article);
      expect(waiting()).toBe(9);
      if (then === 'spacer') {
        scroll.top -= 10;
        headTop = 20;
        spacerTop = -500;
        moreOfArticle(article);
        expect([waiting(), ...layout()]).toEqual([0, 'P0', 'gap', 'P4', 'P5']);
      } else {
        showFrom(article, blocksOfPart(article, 5)![3]);
        expect(waiting()).toBe(0);
      }
      await putAllIn(article);
      expect(article.innerHTML).toBe(oneShot(parts.join('')));
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
      scroller.remove();
    }
  });

  it.each([
    // [case, the view's top (px below the article's), whether the article is laid out after a batch goes in]
    ['the view above the spacer: nothing it shows can move, the frame lays the parts out', 0, false],
    ['the view below the spacer: the block it shows is measured again and kept', 1e6, true],
  ])('puts the whole in from a spacer with %s', async (_case, viewTop, readAfter) => {
    const parts = Array.from({ length: 8 }, (_, i) => `<h2>P${i}</h2><p>${'x'.repeat(10)}</p>\n`);
    const article = await articleHolding(parts, 2);
    const { scroller } = shownInScroller(article);
    expect(revealPart(article, 6)).toBe(true);
    // Each of the article's children 100 px high, in order; what happens is logged in order.
    const log: string[] = [];
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      if (this === article) return { top: -viewTop, bottom: 0, height: 0 } as DOMRect;
      log.push('read');
      const top = 100 * [...article.children].indexOf(this) - viewTop;
      return { top, bottom: top + 100, height: 100 } as DOMRect;
    };
    const insert = article.insertBefore.bind(article);
    article.insertBefore = <T extends Node>(node: T, child: Node | null) => (log.push('insert'), insert(node, child) as T);
    try {
      const whole = wholeArticle(article);
      for (let i = 0; i < 10; i++) {
        log.push('frame');
        runFrames();
        await flush();
      }
      await whole;
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
      scroller.remove();
    }
    expect(article.innerHTML).toBe(oneShot(parts.join('')));
    // Whether a layout read follows a batch's insertion within its frame.
    const batches = log.join(' ').split('frame').filter((step) => step.includes('insert'));
    expect(batches.length).toBeGreaterThan(0);
    expect(batches.every((step) => /insert.*read/.test(step))).toBe(readAfter);
  });

  it('gives the headings of parts put in their elements from those parts alone, as working the outline out again would', async () => {
    // Part 3 holds a heading without text (no entry) and repeats an id (the outline renames it).
    const parts = Array.from({ length: 8 }, (_, i) =>
      i === 3 ? '<h2 id="p1">P1</h2><h3></h3><blockquote><h4 id="q">Q</h4></blockquote>\n' : `<h2 id="p${i}">P${i}</h2><p>${'x'.repeat(10)}</p>\n`,
    );
    const article = await articleHolding(parts, 2);
    const view = (headings: ReturnType<typeof articleHeadings>) =>
      headings.map((h) => [h.id, h.level, h.text, h.element ? `${(h.element as Element).tagName}#${(h.element as Element).id}` : null, !h.element || (h.element as Element).isConnected]);
    let headings = articleHeadings(article);
    // The tail, a part inside the spacer, the part with the renamed heading, then one already in.
    for (const part of [6, 3, 5, 2, 6]) {
      expect(revealPart(article, part)).toBe(true);
      const mounted = withMountedHeadings(article, headings);
      expect(mounted, `part ${part}`).not.toBeNull();
      expect(view(mounted!), `part ${part}`).toEqual(view(articleHeadings(article)));
      headings = mounted!;
    }
    expect(view(headings).filter(([, , , element]) => element !== null).map(([id]) => id)).toEqual(['p0', 'p2', 'p1-3', 'q', 'p5', 'p6']);
    // A part that no longer holds the headings listed for it: worked out again.
    revealPart(article, 4);
    article.querySelector('#p4')!.textContent = 'renamed';
    expect(withMountedHeadings(article, headings)).toBeNull();
    // An outline not worked out from the held parts.
    expect(withMountedHeadings(article, headings.slice())).toBeNull();
  });

  it("gives each heading's source line, held or in, and keeps them once parts go in", async () => {
    // Part i starts on line 10 * i; part 3 holds a heading inside a quotation and one written
    // as raw HTML, which names no line (a held one takes the last line named before it).
    const parts = Array.from({ length: 6 }, (_, i) =>
      i === 3
        ? `<h2 data-src-start="30">P3</h2><blockquote data-src-start="32"><h3 data-src-start="33">Q</h3></blockquote><h4>R</h4>\n`
        : `<h2 data-src-start="${10 * i}">P${i}</h2><p data-src-start="${10 * i + 2}">${'x'.repeat(10)}</p>\n`,
    );
    const article = await articleHolding(parts, 2);
    let headings = articleHeadings(article);
    const lines = () => headings.map((h) => [h.text, !!h.element, headingLine(headings, h.id)]);
    expect(lines()).toEqual([
      ['P0', true, 0],
      ['P1', false, 10],
      ['P2', false, 20],
      ['P3', false, 30],
      ['Q', false, 33],
      ['R', false, 33],
      ['P4', false, 40],
      ['P5', false, 50],
    ]);
    // The part goes in: its headings get elements and keep their lines; a raw one in the
    // page takes the block it stands in, here none.
    expect(revealPart(article, 3)).toBe(true);
    headings = withMountedHeadings(article, headings)!;
    expect(lines().slice(2, 6)).toEqual([
      ['P2', false, 20],
      ['P3', true, 30],
      ['Q', true, 33],
      ['R', true, null],
    ]);
    expect(headingLine(headings, 'nowhere')).toBeNull();
  });

  it('sets the padding for the held parts again only when its estimate moved by a quarter, and exactly at the end', async () => {
    // Every part is one block 100 px high: the estimate is 100 px per part held.
    const part = (i: number) => `<p>${String(i).padStart(4, '0')}</p>`;
    const article = document.createElement('article');
    article.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      return { bottom: 100 * ([...article.children].indexOf(this) + 1) } as DOMRect;
    };
    try {
      const script = scriptedJob();
      const result = fillArticle(article, deps(script, { holdBack: () => true }));
      const seen: string[] = [];
      for (let i = 0; i < 21; i++) {
        script.emit(part(i), (i + 1) / 22);
        runFrames();
        seen.push(article.style.paddingBottom);
      }
      script.emit(part(21), 1);
      script.end();
      await flush();
      runFrames();
      await result;
      // Part 0 went in; parts 1 to 20 were held as they came, then part 21.
      expect(seen.slice(1)).toEqual(['100px', '200px', '300px', '400px', '400px', '600px', '600px', '800px', '800px', '800px', '1100px', '1100px', '1100px', '1400px', '1400px', '1400px', '1400px', '1800px', '1800px', '1800px']);
      expect(article.style.paddingBottom).toBe('2100px');
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
    }
  });

  it.each([
    ['before it held', false],
    ['while it held', true],
  ])('lists the same held headings once released and refilled, without reading their parts again (parts arrived %s)', async (_when, frameEach) => {
    const { article, html } = await heldArticle({ children: 1 }, undefined, frameEach);
    const listed = () => restHeadings(article).map((h) => [h.tagName, h.textContent, h.id]);
    const before = listed();
    expect(before).toHaveLength(3);
    expect(releaseFilled(article, html!, 0)).toBe(true);
    const refilled = refillArticle(article, html!, { wanted: () => true, frame: (cb) => frames.push(cb), batch: 0, holdBack: () => article.children.length >= 1 });
    await flush();
    runFrames();
    expect(await refilled).toBe(html);
    expect(holdsRest(article)).toBe(true);
    // The headings come from what the first fill found: no part is parsed for them again.
    const create = document.createElement.bind(document);
    let parsed = 0;
    document.createElement = ((tag: string, options?: ElementCreationOptions) => {
      if (tag === 'template') parsed++;
      return create(tag, options);
    }) as typeof document.createElement;
    try {
      expect(listed()).toEqual(before);
    } finally {
      document.createElement = create;
    }
    expect(parsed).toBe(0);
  });

  it.each([
    ['stays wanted', null, true],
    ['is edited before its rest is handed over', 1, false],
    ['is edited while batches go in', 3, false],
  ])('refills a released article asking whether it is wanted per task, not per part, when the tab %s', async (_case, staleAfter, completes) => {
    const parts = Array.from({ length: 60 }, (_, i) => `<p>part ${i}</p>\n`);
    const article = document.createElement('article');
    const script = scriptedJob();
    const filled = fillArticle(article, deps(script));
    parts.forEach((part, i) => script.emit(part, (i + 1) / parts.length));
    script.end();
    await flush();
    runFrames();
    const html = (await filled)!;
    expect(releaseFilled(article, html, 0)).toBe(true);
    // Asking compares the whole HTML in the engine; counted, and false from the nth answer on.
    let asked = 0;
    const wanted = () => ++asked < (staleAfter ?? Infinity);
    let framesRun = 0;
    const refilled = refillArticle(article, html, { wanted, frame: (cb) => frames.push(() => (framesRun++, cb())), batch: 0 });
    await flush();
    runFrames();
    expect(await refilled).toBe(completes ? html : null);
    if (completes) expect(article.innerHTML).toBe(oneShot(html));
    // Once per frame that put a batch in, and a few times around the handing over.
    expect(framesRun).toBeLessThan(parts.length / 2);
    expect(asked).toBeLessThanOrEqual(framesRun + 4);
  });

  it('ends the held rest when the article is written otherwise; waiting for it does not hang', async () => {
    const { article } = await heldArticle({ children: 1 });
    const whole = wholeArticle(article);
    showHtml(article, '<p>other</p>');
    runFrames();
    await whole;
    expect(holdsRest(article)).toBe(false);
    expect(article.innerHTML).toBe('<p>other</p>');
    expect(restHeadings(article)).toEqual([]);
  });
});

describe('blocksFilling', () => {
  const blocks = ['<p>aaaa</p>', '<p>bb</p>', '<p>cccccc</p>'].map((html) => parseHtml(html).firstElementChild!);
  it.each([
    ['no height: none', 0, 0],
    ['within the first block', 5, 1],
    ['exactly the first block', 11, 1],
    ['one pixel past it', 12, 2],
    ['more than all of them: all', 1000, 3],
  ])('%s', (_name, height, expected) => {
    // One pixel per character of HTML: 11, 9 and 13.
    expect(blocksFilling(blocks, 1, height)).toBe(expected);
  });
});

describe('a released article rebuilt where it is shown again', () => {
  const PARTS8 = Array.from({ length: 8 }, (_, i) => `<h2>P${i}</h2><p>${'x'.repeat(10)}</p>\n`);
  const layout = (article: Element) => [...article.children].map((el) => (el.classList.contains(GAP_CLASS) ? 'gap' : el.textContent!.slice(0, 2)));
  const oneFrame = () => frames.splice(0).forEach((frame) => frame());
  /** Runs frames until the refill resolves with the HTML, then until the whole article is in: it ends equal to the one-shot parse. */
  async function endsWhole(article: HTMLElement, refilled: Promise<string | null>, html: string, rounds: number, tidy: (article: HTMLElement) => void = () => {}) {
    for (let i = 0; i < rounds; i++) {
      await flush();
      runFrames();
    }
    expect(await refilled).toBe(html);
    const whole = wholeArticle(article);
    for (let i = 0; i < rounds; i++) {
      runFrames();
      await flush();
    }
    await whole;
    tidy(article);
    expect(article.innerHTML).toBe(oneShot(html));
  }

  /** Releases the article as laid out at `perChar` pixels per character of the HTML it shows. */
  function releaseLaidOut(article: HTMLElement, html: string, perChar: number) {
    const shownChars = html.length - restParts(article).join('').length;
    const box = article.getBoundingClientRect;
    const last = article.lastElementChild!;
    const lastBox = last.getBoundingClientRect;
    article.getBoundingClientRect = () => ({ top: 10, height: 1 }) as DOMRect;
    last.getBoundingClientRect = () => ({ bottom: 10 + perChar * shownChars }) as DOMRect;
    expect(releaseFilled(article, html, 0)).toBe(true);
    article.getBoundingClientRect = box;
    last.getBoundingClientRect = lastBox;
  }

  async function released(parts: string[], prepare?: (content: DocumentFragment) => void) {
    const article = document.createElement('article');
    const script = scriptedJob();
    const filled = fillArticle(article, deps(script, { holdBack: () => article.children.length >= 4, prepare }));
    parts.forEach((part, i) => script.emit(part, (i + 1) / parts.length));
    script.end();
    await flush();
    runFrames();
    const html = (await filled)!;
    return { article, html };
  }

  it.each([
    ['shown, its place not in view with its part alone', true, false, 0, ['P0', 'xx'], ['P0', 'xx', 'gap', 'P5', 'xx', 'P6', 'xx']],
    ['shown, its place in view with its part alone', true, true, 0, ['P0', 'xx'], ['P0', 'xx', 'gap', 'P5', 'xx']],
    ['shown, its height per character known (the first part waits too)', true, true, 2, [], ['gap', 'P5', 'xx']],
    ['still hidden (it fills from its top)', false, false, 0, ['P0', 'xx'], ['P0', 'xx', 'P1', 'xx']],
    ['still hidden, its height per character known', false, false, 2, [], ['P0', 'xx']],
  ])('puts the part shown first in on the first frame, the parts above behind a spacer, when %s', async (_case, laidOut, placed, perChar, switchTask, firstFrame) => {
    const { article, html } = await released(PARTS8);
    // Laid out when released: the rebuilt article's spacers are sized at its height per character.
    releaseLaidOut(article, html, perChar);
    if (laidOut) article.getClientRects = () => [{}] as unknown as DOMRectList;
    const seen: string[][] = [];
    const refilled = refillArticle(article, html, {
      wanted: () => true,
      frame: (cb) => frames.push(cb),
      batch: 0,
      startPart: { part: 5, shown: () => placed },
      holdBack: () => article.children.length >= 12,
      progress: () => void seen.push(layout(article)),
    });
    // The switch's task: the first part, unless it waits.
    expect(layout(article)).toEqual(switchTask);
    oneFrame();
    expect(layout(article)).toEqual(firstFrame);
    const spacer = article.querySelector<HTMLElement>(`.${GAP_CLASS}`);
    if (spacer) expect(spacer.style.height).toBe(`${perChar * PARTS8.slice(perChar ? 0 : 1, 5).join('').length}px`);
    // The place is told of once its part is in, and its blocks are found by their part.
    expect(seen.at(-1)).toEqual(firstFrame);
    expect(blockOfPartBlock(article, { part: laidOut ? 5 : firstFrame.length / 2 - 1, index: 1 })?.textContent).toBe('xxxxxxxxxx');
    await endsWhole(article, refilled, html, 10);
  });

  // The sixth part (index 5) of each case: the block the view shows at its top, named by its
  // place in the part, and the blocks above it (one with a style of its own, one past the
  // elements a frame lays out).
  const LONG_LIST = `<ul>${'<li>i</li>'.repeat(BLOCK_ELEMENTS + 100)}</ul>`;
  it.each([
    ['blocks above it', '<h2>P5</h2><p>a5</p><p style="color: red">b5</p><p>c5</p>\n', 3, 'c5'],
    ['a list above it longer than a frame lays out', `<h2>P5</h2>${LONG_LIST}<p>c5</p><p>d5</p>\n`, 2, 'c5'],
  ])('lays out on the first frame the place shown first and what follows it, its part’s %s on the next, the view kept', async (_case, part5, block, text) => {
    const parts = PARTS8.map((part, i) => (i === 5 ? part5 : part));
    const { article, html } = await released(parts);
    expect(releaseFilled(article, html, 0)).toBe(true);
    const scroller = document.createElement('div');
    scroller.style.overflowY = 'auto';
    scroller.append(article);
    document.body.append(scroller);
    Object.defineProperty(article, 'offsetParent', { configurable: true, get: () => document.body });
    article.getClientRects = () => [{}] as unknown as DOMRectList;
    const displayed = (el: Element) => (el as HTMLElement).style.display !== 'none';
    // The place's block stands at the view's top, pushed down by the height of what is laid out above it.
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      if (this.textContent !== text) return { top: -1000, bottom: -1000, height: 0 } as DOMRect;
      const above = [...article.children].slice(0, [...article.children].indexOf(this)).filter((el) => !el.classList.contains(GAP_CLASS) && displayed(el));
      const top = 40 * above.length - scroller.scrollTop;
      return { top, bottom: top + 40, height: 40 } as DOMRect;
    };
    try {
      let atPlace: string[] | null = null;
      const refilled = refillArticle(article, html, {
        wanted: () => true,
        frame: (cb) => frames.push(cb),
        batch: 0,
        startPart: { part: 5, block, shown: () => true },
        holdBack: () => article.children.length >= 12,
        // The place is taken when told of: its block is in and shown, the part's blocks above it are not.
        progress: () => {
          const place = blockOfPartBlock(article, { part: 5, index: block });
          if (atPlace === null && place) {
            atPlace = [place.textContent!, ...blocksOfPart(article, 5)!.map((el) => (displayed(el) ? 'shown' : 'waits'))];
            scroller.scrollTop = 0;
          }
        },
      });
      oneFrame();
      const waits = Array<string>(block).fill('waits');
      expect(atPlace).toEqual([text, ...waits, ...blocksOfPart(article, 5)!.slice(block).map(() => 'shown')]);
      const placeTop = () => blockOfPartBlock(article, { part: 5, index: block })!.getBoundingClientRect().top;
      const before = placeTop();
      // The frame after: the blocks above go in, the place's block stays where it was in the view.
      oneFrame();
      expect(blocksOfPart(article, 5)!.every(displayed)).toBe(true);
      expect(scroller.scrollTop).toBe(40 * block);
      expect(placeTop()).toBe(before);
      await endsWhole(article, refilled, html, 40);
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
      scroller.remove();
    }
  });

  // A part of many blocks, its height per character known: the place at its second block.
  it.each([
    ['the view shows its place at once: the blocks below a window and a quarter wait a frame', false, false],
    ['the view cannot show its place before what waits below goes in: it goes in on the first frame', true, false],
    ['what went in ends above the view’s bottom: the rest below goes in on the first frame', false, true],
  ])('lays out on the first frame about a screen below the place shown first, the rest below on the next, the blocks above on the one after; %s', async (_case, needsAll, short) => {
    const para = (i: number) => `<p>${String(i).padStart(3, '0')}${'y'.repeat(97)}</p>`;
    const part5 = `<h2>P5</h2>${Array.from({ length: 30 }, (_, i) => para(i)).join('')}\n`;
    const parts = PARTS8.map((part, i) => (i === 5 ? part5 : part));
    const { article, html } = await released(parts);
    // Two pixels per character of HTML when released.
    releaseLaidOut(article, html, 2);
    article.getClientRects = () => [{}] as unknown as DOMRectList;
    // In a view 768 px high whose blocks all end 100 px from its top (or, not in a scroller,
    // read as ending at its bottom).
    const scroller = document.createElement('div');
    const rect = HTMLElement.prototype.getBoundingClientRect;
    if (short) {
      scroller.style.overflowY = 'auto';
      scroller.append(article);
      document.body.append(scroller);
      HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
        return (this === scroller ? { top: 0, bottom: 768, height: 768 } : { top: 0, bottom: 100, height: 100 }) as DOMRect;
      };
    }
    const states = () => blocksOfPart(article, 5)!.map(layoutState);
    const allBelow = () => states().slice(1).every((state) => state === 'shown');
    const refilled = refillArticle(article, html, {
      wanted: () => true,
      frame: (cb) => frames.push(cb),
      batch: 0,
      startPart: { part: 5, block: 1, shown: () => !needsAll || allBelow() },
      holdBack: () => true,
      // Readied content weighs more characters (typeset formulas, controls) for no more height:
      // the screen is measured on the HTML as it came.
      prepare: (content) => content.querySelectorAll('p').forEach((p) => p.setAttribute('data-ready', 'z'.repeat(500))),
    });
    try {
      oneFrame();
      // Each paragraph is 107 characters of HTML (214 px): a window and a quarter is reached after ceil(1.25 × 768 / 214) of them.
      const screenful = Math.ceil((1.25 * window.innerHeight) / (2 * para(0).length));
      const below = needsAll || short ? Array(30).fill('shown') : [...Array(screenful).fill('shown'), ...Array(30 - screenful).fill('waits')];
      expect(states()).toEqual(['waits', ...below]);
      // The blocks below on the next frame (unless already in), the blocks above on the one after.
      if (!needsAll && !short) {
        oneFrame();
        expect(states()).toEqual(['waits', ...Array(30).fill('shown')]);
      }
      oneFrame();
      expect(states()).toEqual(Array(31).fill('shown'));
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
      scroller.remove();
    }
    await endsWhole(article, refilled, html, 40, (a) => a.querySelectorAll('[data-ready]').forEach((p) => p.removeAttribute('data-ready')));
  });

  it('puts in on the first frame what the view needs below the place shown first: the held tail of its part, then the next part', async () => {
    const parts = PARTS8.map((part, i) => (i === 5 ? `<h2>P5</h2><p>c5</p>${LONG_LIST}\n` : part));
    const { article, html } = await released(parts);
    article.getClientRects = () => [{}] as unknown as DOMRectList;
    const items = () => article.querySelectorAll('li').length;
    // The view can show the place once the whole list below it is in (as a screen's worth
    // below it would be), or, asked for more, once the next part is in too.
    for (const [enough, last] of [[() => items() === BLOCK_ELEMENTS + 100, 'ul'], [() => article.textContent!.includes('P6'), 'xxxxxxxxxx']] as const) {
      expect(releaseFilled(article, html, 0)).toBe(true);
      const refilled = refillArticle(article, html, { wanted: () => true, frame: (cb) => frames.push(cb), batch: 0, startPart: { part: 5, block: 1, shown: enough }, holdBack: () => true });
      oneFrame();
      expect(enough()).toBe(true);
      expect(items()).toBe(BLOCK_ELEMENTS + 100);
      expect(article.lastElementChild!.tagName === 'UL' ? 'ul' : article.lastElementChild!.textContent).toBe(last);
      for (let i = 0; i < 40; i++) {
        await flush();
        runFrames();
      }
      expect(await refilled).toBe(html);
    }
  });

  it('sizes the spacer above the place by the height per character of its last release laid out, when released again not laid out', async () => {
    const { article, html } = await released(PARTS8);
    releaseLaidOut(article, html, 2);
    article.getClientRects = () => [{}] as unknown as DOMRectList;
    const options = { wanted: () => true, frame: (cb: () => void) => frames.push(cb), batch: 0, startPart: { part: 5, shown: () => true }, holdBack: () => true };
    await endsWhole(article, refillArticle(article, html, options), html, 10);
    // Left before it was laid out again: released hidden (its blocks measure nothing).
    expect(releaseFilled(article, html, 0)).toBe(true);
    refillArticle(article, html, options);
    expect(layout(article)).toEqual([]);
    oneFrame();
    expect(layout(article)).toEqual(['gap', 'P5', 'xx']);
    expect(article.querySelector<HTMLElement>(`.${GAP_CLASS}`)!.style.height).toBe(`${2 * PARTS8.slice(0, 5).join('').length}px`);
  });

  it.each([6, 7])('shows a place in part %i of 8 first, the parts above it behind a spacer', async (part) => {
    const { article, html } = await released(PARTS8);
    expect(releaseFilled(article, html, 0)).toBe(true);
    article.getClientRects = () => [{}] as unknown as DOMRectList;
    const refilled = refillArticle(article, html, { wanted: () => true, frame: (cb) => frames.push(cb), batch: 0, startPart: { part, shown: () => true }, holdBack: () => true });
    oneFrame();
    expect(layout(article)).toEqual(['P0', 'xx', 'gap', `P${part}`, 'xx']);
    await endsWhole(article, refilled, html, 20);
  });

  it.each([
    ['parsed on the first frame', false],
    ['readied while released', true],
  ])('typesets again the formulas that were typeset, counted in the document whatever was held when it was released (the part shown first %s)', async (_case, readied) => {
    // Each part holds two formulas: x0a x0b, x1a x1b, ...
    const parts = Array.from({ length: 8 }, (_, i) => `<h2>P${i}</h2><p>${standInHtml(`x${i}a`, false, `x${i}a`)} ${standInHtml(`x${i}b`, false, `x${i}b`)}</p>\n`);
    const { article, html } = await released(parts);
    // The reader was in part 5 (put in alone, parts 1 to 4 held) and near the top.
    expect(revealPart(article, 5)).toBe(true);
    const typeset = ['x0b', 'x5a'];
    typesetElements([...article.querySelectorAll(PENDING_SELECTOR)].filter((el) => typeset.includes(el.getAttribute('data-tex')!)));
    const typesetNow = () =>
      [...article.querySelectorAll('[data-tex]')].filter((el) => !el.hasAttribute(PENDING_FORMULA)).map((el) => el.getAttribute('data-tex'));
    expect(typesetNow()).toEqual(typeset);
    expect(releaseFilled(article, html, 0)).toBe(true);
    if (readied) expect(readyReleasedPart(article, html, 5)).toBe(true);
    article.getClientRects = () => [{}] as unknown as DOMRectList;
    const refilled = refillArticle(article, html, { wanted: () => true, frame: (cb) => frames.push(cb), batch: 0, startPart: { part: 5, shown: () => false }, holdBack: () => article.children.length >= 12 });
    oneFrame();
    expect(typesetNow()).toEqual(typeset);
    for (let i = 0; i < 10; i++) {
      await flush();
      runFrames();
    }
    await refilled;
    const whole = wholeArticle(article);
    for (let i = 0; i < 10; i++) {
      runFrames();
      await flush();
    }
    await whole;
    expect(typesetNow()).toEqual(typeset);
  });
});

describe('the rendering worker’s page side', () => {
  class FakeWorker {
    onmessage: ((event: MessageEvent) => void) | null = null;
    onerror: (() => void) | null = null;
    posted: unknown[] = [];
    terminated = false;
    transfers: unknown[][] = [];
    postMessage(message: unknown, transfer: unknown[] = []) {
      this.posted.push(message);
      this.transfers.push(transfer);
    }
    terminate() {
      this.terminated = true;
    }
    reply(data: unknown) {
      this.onmessage?.({ data } as MessageEvent);
    }
  }

  it('delivers parts in order, resolves when done, and cancels a job in the worker', async () => {
    const worker = new FakeWorker();
    const renderer = new BackgroundRenderer(() => worker as unknown as Worker, () => 'whole');
    const parts: string[][] = [];
    const a = renderer.render('md', 'src a', (html) => parts.push(html));
    const b = renderer.render('md', 'src b', () => parts.push(['b']));
    expect(worker.posted).toEqual([{ job: 1, kind: 'md', source: 'src a' }, { job: 2, kind: 'md', source: 'src b' }]);
    worker.reply({ job: 1, html: ['p1'], progress: 0.5 });
    worker.reply({ job: 1, html: ['p2', '<b>'], progress: 1 });
    worker.reply({ job: 1, done: true });
    expect(await a.done).toBe(true);
    const c = renderer.render('md', 'src c', () => {});
    b.cancel();
    expect(await b.done).toBe(false);
    expect(worker.posted.at(-1)).toEqual({ cancel: 2 });
    worker.reply({ job: 2, html: ['late'], progress: 1 });
    expect(parts).toEqual([['p1'], ['p2', '<b>']]);
    // The last job cancelled: the worker is ended at once rather than left to finish it.
    c.cancel();
    expect(await c.done).toBe(false);
    expect([worker.terminated, worker.posted.length]).toEqual([true, 4]);
  });

  it('hands the offered bytes of a text to its first job instead of the text, once', () => {
    const worker = new FakeWorker();
    const renderer = new BackgroundRenderer(() => worker as unknown as Worker, () => 'whole');
    const text = ['# 标题', '', 'body'].join('\n');
    const whole = new TextEncoder().encode(text);
    // Two pieces on one buffer and one on another: each buffer is handed over once.
    const bytes = [whole.subarray(0, 4), whole.subarray(4), new TextEncoder().encode('x')];
    offerEncoded(text, bytes);
    // Another text of the same length does not take them.
    renderer.render('md', text.replace('body', 'bodY'), () => {});
    renderer.render('md', text.slice(), () => {});
    renderer.render('md', text, () => {});
    expect(worker.posted).toEqual([
      { job: 1, kind: 'md', source: text.replace('body', 'bodY') },
      { job: 2, kind: 'md', bytes },
      { job: 3, kind: 'md', source: text },
    ]);
    expect(worker.transfers.map((list) => list.length)).toEqual([0, 2, 0]);
    expect(worker.transfers[1][0]).toBe(whole.buffer);
    expect(worker.transfers[1][1]).toBe(bytes[2].buffer);
  });

  it('stops the worker once it has been idle, and starts a new one for the next job', async () => {
    const started: FakeWorker[] = [];
    const renderer = new BackgroundRenderer(() => (started.push(new FakeWorker()), started.at(-1) as unknown as Worker), () => 'whole', 20);
    const first = renderer.render('md', 'a', () => {});
    const second = renderer.render('md', 'b', () => {});
    started[0].reply({ job: 1, done: true });
    await first.done;
    await new Promise((resolve) => setTimeout(resolve, 40));
    // Still busy with the second job.
    expect(started[0].terminated).toBe(false);
    started[0].reply({ job: 2, done: true });
    await second.done;
    // A job that comes within the idle time keeps the worker.
    const third = renderer.render('md', 'c', () => {});
    await new Promise((resolve) => setTimeout(resolve, 40));
    expect(started).toHaveLength(1);
    expect(started[0].terminated).toBe(false);
    started[0].reply({ job: 3, done: true });
    await third.done;
    await new Promise((resolve) => setTimeout(resolve, 40));
    expect(started[0].terminated).toBe(true);
    const fourth = renderer.render('md', 'd', () => {});
    expect(started).toHaveLength(2);
    expect(started[1].posted).toEqual([{ job: 4, kind: 'md', source: 'd' }]);
    started[1].reply({ job: 4, done: true });
    expect(await fourth.done).toBe(true);
  });

  it('cancels a job no longer wanted when the next comes, so that the next does not wait behind it', async () => {
    const started: FakeWorker[] = [];
    const renderer = new BackgroundRenderer(() => (started.push(new FakeWorker()), started.at(-1) as unknown as Worker), () => 'whole');
    let open = true;
    const closed = renderer.render('md', 'a', () => {}, undefined, () => open);
    open = false;
    const next = renderer.render('md', 'b', () => {}, undefined, () => true);
    expect(await closed.done).toBe(false);
    expect(started.map((w) => w.terminated)).toEqual([true, false]);
    expect(started[1].posted).toEqual([{ job: 2, kind: 'md', source: 'b' }]);
    // Still wanted: it stays, and the worker is told about a later cancel.
    const third = renderer.render('md', 'c', () => {}, undefined, () => true);
    next.cancel();
    expect(started[1].posted.at(-1)).toEqual({ cancel: 2 });
    started[1].reply({ job: 3, done: true });
    expect(await third.done).toBe(true);
  });

  it('starts the worker ahead of a job, keeps it for a job that comes, and stops it when none does', async () => {
    const started: FakeWorker[] = [];
    const renderer = new BackgroundRenderer(() => (started.push(new FakeWorker()), started.at(-1) as unknown as Worker), () => 'whole', 20);
    renderer.warm();
    renderer.warm();
    expect(started).toHaveLength(1);
    const job = renderer.render('md', 'a', () => {});
    await new Promise((resolve) => setTimeout(resolve, 40));
    // The job came within the idle time: the same worker takes it and stays while it runs.
    expect([started.length, started[0].terminated, started[0].posted]).toEqual([1, false, [{ job: 1, kind: 'md', source: 'a' }]]);
    started[0].reply({ job: 1, done: true });
    await job.done;
    renderer.warm();
    expect(started).toHaveLength(1);
    await new Promise((resolve) => setTimeout(resolve, 40));
    expect(started[0].terminated).toBe(true);
  });

  it('renders on the main thread when the worker cannot start or fails midway', async () => {
    const none = new BackgroundRenderer(() => {
      throw new Error('no workers');
    }, (kind, source) => `${kind}:${source}`);
    const got: [string[], number, boolean][] = [];
    expect(await none.render('md', 'x', (...part) => got.push(part)).done).toBe(true);
    expect(got).toEqual([[['md:x'], 1, false]]);

    const worker = new FakeWorker();
    const failing = new BackgroundRenderer(() => worker as unknown as Worker, () => 'whole');
    const parts: [string[], number, boolean][] = [];
    const job = failing.render('md', 'y', (...part) => parts.push(part));
    worker.reply({ job: 1, html: ['p1'], progress: 0.3 });
    worker.onerror?.();
    expect(await job.done).toBe(true);
    expect(worker.terminated).toBe(true);
    expect(parts).toEqual([[['p1'], 0.3, false], [['whole'], 1, true]]);
  });
});
