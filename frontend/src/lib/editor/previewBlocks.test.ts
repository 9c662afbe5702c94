// @vitest-environment jsdom
import DOMPurify from 'dompurify';
import { describe, expect, it, vi } from 'vitest';
import { markdownBlockSources, renderMarkdown, renderMarkdownBlocks } from '$lib/render';
import { BlockPatcher, previewNodes } from './blockPatcher';
import { PreviewSession } from './previewBlocks';
import { CUT_ELEMENTS } from '$lib/reading/heldNodes';

const normalised = (html: string) => {
  const t = document.createElement('template');
  t.innerHTML = html;
  const div = document.createElement('div');
  div.append(t.content);
  return div.innerHTML;
};

/** A document's blocks as the worker gets them, counting the blocks rendered. */
function counted(source: string) {
  const doc = markdownBlockSources(source);
  const counter = { rendered: 0 };
  const blocks = doc.blocks.map((b) => ({ ...b, render: () => (counter.rendered++, b.render()) }));
  return { doc: { ...doc, blocks }, counter };
}

/** The worker's session and the page's patcher, as the preview wires them; `reach` for renderings near a line. */
function preview(reach?: number) {
  const article = document.createElement('article');
  const patcher = new BlockPatcher(article);
  const session = new PreviewSession(reach);
  let id = 0;
  let shown: number | null = null;
  return {
    article,
    patcher,
    /** Renders `source` (around line `near` when given); `drop` leaves the result unshown (overtaken by newer text). */
    show(source: string, drop = false, near: number | null = null) {
      const { doc, counter } = counted(source);
      const patch = session.update(++id, patcher.patchable ? shown : null, doc, near);
      if (drop) return { patch, rendered: counter.rendered, inserted: [] };
      const inserted = patcher.apply(patch);
      shown = id;
      return { patch, rendered: counter.rendered, inserted };
    },
    /** Asks for held blocks by number, as the page does when its view comes near them. */
    fill(indexes: number[]) {
      return patcher.fill(session.renderBlocks(shown!, indexes));
    },
    /** The article without the spacers standing in for held blocks. */
    shownHtml() {
      const copy = article.cloneNode(true) as HTMLElement;
      for (const gap of copy.querySelectorAll('.held-gap')) gap.remove();
      return copy.innerHTML;
    },
  };
}

// The first renders of a run load the renderer and a DOM: slow on a busy machine.
describe('block-patched preview', () => {
  const base = Array.from({ length: 30 }, (_, i) => `## H${i}\n\npara ${i}\n\n- item ${i}\n  - nested ${i}\n`).join('\n');

  it('joined blocks equal the one-shot render', () => {
    expect(normalised(renderMarkdownBlocks(base).blocks.map((b) => b.html).join(''))).toBe(normalised(renderMarkdown(base)));
  });

  it.each([
    ['a line inserted above', (s: string) => s.replace('para 3', 'para 3\nmore')],
    ['a block removed', (s: string) => s.replace('## H5\n\npara 5\n', '')],
    ['a fence opened that swallows the rest', (s: string) => s.replace('para 10', '```\npara 10')],
    ['a change in the last block', (s: string) => s + 'tail'],
    ['a list item joining the list above', (s: string) => s.replace('\npara 7\n', '\n- para 7\n').replace('## H7\n\n- para 7', '## H7\n- para 7')],
    ['a reference definition that changes a link far below', (s: string) => `[r]: https://example.org/r\n\n${s.replace('para 29', 'para [29][r]')}`],
    ['nothing', (s: string) => s],
  ])('patching for %s shows exactly the one-shot render', (_name, edit) => {
    const p = preview();
    p.show(base);
    const first = p.article.firstElementChild;
    const edited = edit(base);
    p.show(edited);
    expect(p.article.innerHTML).toBe(normalised(renderMarkdown(edited)));
    // Unchanged leading blocks stay the same nodes.
    if (!edited.startsWith('[r]')) expect(p.article.firstElementChild).toBe(first);
  });

  it('renders and sends only the blocks that changed; the lines of the later ones move', () => {
    const p = preview();
    const all = p.show(base);
    expect(all.rendered).toBe(all.patch.blocks.length);
    const { patch, rendered, inserted } = p.show(base.replace('para 3', 'para 3\nmore\nlines'));
    expect(rendered).toBe(1);
    expect(patch.blocks.length).toBe(1);
    expect(patch.head + patch.tail + 1).toBe(all.patch.blocks.length);
    expect(inserted.flatMap((n) => (n.nodeType === 1 ? [n.textContent] : []))).toEqual(['para 3\nmore\nlines']);
    expect(p.article.innerHTML).toBe(normalised(renderMarkdown(base.replace('para 3', 'para 3\nmore\nlines'))));
  });

  it('patches from what the page shows when a rendering was left unshown', () => {
    const p = preview();
    p.show(base);
    p.show(base.replace('para 4', 'para four'), true);
    const edited = base.replace('para 4', 'para 4!').replace('para 20', 'para twenty');
    p.show(edited);
    expect(p.article.innerHTML).toBe(normalised(renderMarkdown(edited)));
  });

  it('sanitises only the blocks that hold HTML of the document, also after an edit', () => {
    const withHtml = base.replace('para 3', 'para <b onclick="x()">3</b>').replace('para 9', 'para 9 <img src=x onerror=alert(1)>');
    const p = preview();
    const spy = vi.spyOn(DOMPurify, 'sanitize');
    p.show(withHtml);
    p.show(withHtml.replace('para 9', 'para nine'));
    const dirty = spy.mock.calls.map(([html]) => String(html).replace(/ data-[a-z-]+="[^"]*"/g, ''));
    spy.mockRestore();
    expect(dirty).toEqual(['<p>para <b onclick="x()">3</b></p>\n', '<p>para 9 <img src=x onerror=alert(1)></p>\n', '<p>para nine <img src=x onerror=alert(1)></p>\n']);
    expect(p.article.querySelector('[onclick], [onerror]')).toBeNull();
    expect(p.article.innerHTML).toBe(normalised(renderMarkdown(withHtml.replace('para 9', 'para nine'))));
  });

  it('refuses a patch that does not fit the blocks shown', () => {
    const patcher = new BlockPatcher(document.createElement('article'));
    expect(() => patcher.apply({ head: 1, tail: 0, blocks: [], tailStarts: [], sanitize: false })).toThrow();
  });

  it('the steps reach what a patch inserted, nested or not', () => {
    const host = document.createElement('div');
    host.innerHTML = '<pre id="a"></pre><p>x</p><div><pre id="b"></pre></div>';
    const found = previewNodes([...host.childNodes]).querySelectorAll('pre');
    expect(found.map((el) => el.id)).toEqual(['a', 'b']);
  });

  describe('a preview built near a line', () => {
    // Each block of `base` is 10 to 25 characters: a reach of 30 renders a few on either side.
    const near = () => preview(30);
    const lineOf = (text: string, s = base) => s.slice(0, s.indexOf(text)).split('\n').length - 1;

    it('renders the blocks around the line, one spacer for each run of the others, in order', () => {
      const p = near();
      const { patch, rendered } = p.show(base, false, lineOf('para 15'));
      expect(rendered).toBeLessThan(12);
      expect(patch.blocks.filter((b) => b.rel !== null).length).toBe(rendered);
      const children = [...p.article.children];
      const gaps = children.filter((el) => el.classList.contains('held-gap'));
      expect(gaps.length).toBe(2);
      expect(children[0]).toBe(gaps[0]);
      expect(children[children.length - 1]).toBe(gaps[1]);
      expect(p.article.textContent).toContain('para 15');
      expect(p.article.textContent).not.toContain('para 2\n');
      // A spacer names the first line of what it stands for.
      expect(Number(gaps[1].getAttribute('data-held-line'))).toBeGreaterThan(lineOf('para 15'));
    });

    it.each([
      ['from the top down', (held: number[]) => held],
      ['from the bottom up', (held: number[]) => [...held].reverse()],
      ['from the middle of a run out', (held: number[]) => [...held.slice(held.length >> 1), ...held.slice(0, held.length >> 1)]],
    ])('blocks asked for %s end as the one-shot render', (_name, order) => {
      const p = near();
      p.show(base, false, lineOf('para 15'));
      for (const index of order(p.patcher.heldBlocks())) p.fill([index]);
      expect(p.patcher.holding).toBe(false);
      expect(p.article.innerHTML).toBe(normalised(renderMarkdown(base)));
    });

    it('an edit while blocks are held patches them in place, held ones sent unrendered', () => {
      const p = near();
      p.show(base, false, lineOf('para 15'));
      const edited = base.replace('para 15', 'para 15\nmore').replace('para 28', 'para twenty-eight');
      const { patch, rendered } = p.show(edited, false, lineOf('para 15', edited));
      // The far edit is sent as a held block: only the one near the line is rendered.
      expect(rendered).toBe(1);
      expect(patch.blocks.some((b) => b.rel === null)).toBe(true);
      expect(p.shownHtml()).toContain('para 15\nmore');
      p.fill(p.patcher.heldBlocks());
      expect(p.article.innerHTML).toBe(normalised(renderMarkdown(edited)));
    });

    it('the blocks near a line are the held ones within the reach; blocks of an older rendering are not rendered', () => {
      const p = near();
      p.show(base, false, 0);
      const wanted = p.patcher.heldNearLine(lineOf('para 20'));
      expect(wanted.length).toBeGreaterThan(0);
      p.fill(wanted);
      expect(p.shownHtml()).toContain('para 20');
      expect(p.patcher.heldNearLine(lineOf('para 20'))).toEqual([]);
      const held = p.patcher.heldBlocks();
      p.show(base.replace('para 1', 'para one'), false, 0);
      expect(p.fill([])).toEqual([]);
      expect(new PreviewSession().renderBlocks(99, held)).toEqual([]);
    });
  });

  describe('a very large block', () => {
    const list = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `- item ${from + i}${i === 1100 ? ' ![late](late.png)' : ''}\n`).join('');
    const rows = (n: number) => Array.from({ length: n }, (_, i) => `|r${i}|c|\n`).join('');
    // Each: a document holding blocks past the limit, and an edit made while their tails are held.
    const CASES: [string, string, (s: string) => string][] = [
      ['a list of 1,500 items, an image in a late one', `# Top\n\n${list(1500)}\nafter the list\n`, (s) => s.replace('after the list', 'after the edited list')],
      ['a table of 1,200 rows', `intro\n\n|a|b|\n|-|-|\n${rows(1200)}\nafter the table ![late](late.png)\n`, (s) => s.replace('intro', 'intro edited')],
      ['two large lists, the edit in the first', `${list(1200)}\npara\n\n${list(1500, 5000)}`, (s) => s.replace('- item 3\n', '- item three\n')],
    ];
    const elements = (root: ParentNode) => root.querySelectorAll('*').length;

    /** Puts the held tails back a small budget at a time, each step within it; answers how many steps. */
    const putBackAll = (patcher: BlockPatcher) => {
      let steps = 0;
      while (patcher.tailsHeld) {
        expect(patcher.putTailsBack(200)).toBeLessThanOrEqual(200);
        expect(++steps).toBeLessThan(1000);
      }
      return steps;
    };

    it.each(CASES)('%s: goes in with its first elements, the steps reach its tail, and it ends as the one-shot render', (_name, source) => {
      const whole = normalised(renderMarkdown(source));
      const late = (whole.match(/alt="late"/g) ?? []).length;
      for (const show of [(p: ReturnType<typeof preview>) => p.patcher.showWhole(renderMarkdown(source)), (p: ReturnType<typeof preview>) => p.show(source).inserted]) {
        const p = preview();
        const inserted = show(p);
        expect(p.patcher.tailsHeld).toBe(true);
        // Each large block holds all but its first elements.
        expect(elements(p.article)).toBeLessThan(3 * CUT_ELEMENTS);
        expect(previewNodes(inserted).querySelectorAll('img[alt="late"]')).toHaveLength(late);
        expect(putBackAll(p.patcher)).toBeGreaterThan(2);
        expect(p.article.innerHTML).toBe(whole);
      }
    });

    it.each(CASES)('%s: an edit while its tails are held ends as the one-shot render of the edit', (_name, source, edit) => {
      const p = preview();
      p.show(source);
      p.patcher.putTailsBack(200);
      const edited = edit(source);
      p.show(edited);
      putBackAll(p.patcher);
      expect(p.article.innerHTML).toBe(normalised(renderMarkdown(edited)));
    });

    it('a held block asked for near a line goes in the same way', () => {
      const source = `${Array.from({ length: 30 }, (_, i) => `para ${i}\n`).join('\n')}\n${list(1500)}`;
      const p = preview(30);
      p.show(source, false, 0);
      const inserted = p.fill(p.patcher.heldBlocks());
      expect(p.patcher.holding).toBe(false);
      expect(p.patcher.tailsHeld).toBe(true);
      expect(previewNodes(inserted).querySelectorAll('img[alt="late"]')).toHaveLength(1);
      putBackAll(p.patcher);
      expect(p.article.innerHTML).toBe(normalised(renderMarkdown(source)));
    });
  });
});
