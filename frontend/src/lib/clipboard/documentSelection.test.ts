// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { renderMarkdown } from '$lib/render/markdown';
import { formulaPlaceholder, renderDisplayMath } from '$lib/render/math';
import { addCopyButtons } from '$lib/reading/copyButtons';
import { fillArticle } from '$lib/reading/articleFill';
import { GAP_CLASS, parseHtml } from '$lib/reading/articleParts';
import { holdsRest, revealPart, wholeArticle } from '$lib/reading/heldRest';
import { documentText, rangeText } from './documentText';
import { DocumentSelection, documentPieces, runInSlices } from './documentSelection';

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A rendered block list with the reading view's copy buttons, as an article shows it. */
function shown(html: string): HTMLElement {
  const article = document.createElement('article');
  article.className = 'markdown-body';
  article.append(parseHtml(html));
  addCopyButtons(article, async () => {});
  return article;
}

describe('documentText', () => {
  const cases: [string, string, string][] = [
    ['a code block and its copy button', renderMarkdown('```js\nlet a = 1;\n```\n\nText after.\n'), 'let a = 1;\n\nText after.'],
    ['paragraphs, headings and a soft line break', renderMarkdown('# Title\n\nOne\ntwo  *three*\n\n## Next\n\nEnd.\n'), 'Title\n\nOne two three\n\nNext\n\nEnd.'],
    ['list items, nested', renderMarkdown('- one\n- two\n  - inner\n- three\n'), 'one\ntwo\ninner\nthree'],
    ['table cells', renderMarkdown('| a | b |\n|---|---|\n| 1 | 2 |\n'), 'a\tb\n1\t2'],
    ['code keeps its spaces and lines', renderMarkdown('```\n  x  y\n\n z\n```\n'), '  x  y\n\n z'],
    ['a line break inside a paragraph', '<p>one<br>two</p>', 'one\ntwo'],
    [
      'formulas typeset and as stand-ins, inline and display',
      `<p>a ${renderDisplayMath('x^2', false)} b ${formulaPlaceholder('y_1', false)} c</p>${renderDisplayMath('\\sum k', true)}${formulaPlaceholder('z', true)}<p>d</p>`,
      'a $x^2$ b $y_1$ c\n\n$$\\sum k$$\n$$z$$\n\nd',
    ],
    [
      'the diagram toolbars, the in-place bar and spacers',
      '<pre class="drawio-rendered"><div class="drawio-toolbar"><button>编辑</button></div>diagram</pre><div class="mermaid-wrap"><div class="mermaid-toolbar">放大</div></div><p>text<span class="inline-bar">保存</span></p><div class="held-gap"></div><div class="tbl-bar">加一行</div>',
      'diagram\n\ntext',
    ],
  ];
  it.each(cases)('%s', (_name, html, text) => {
    const article = shown(html);
    expect(documentText(article)).toBe(text);
    expect(documentText(article)).not.toContain('复制');
  });

  it('reads a range cut inside a code block or a formula as the code and the formula read', () => {
    const article = shown(renderMarkdown(`\`\`\`\n  a  b\n\`\`\`\n\nSee ${'$x^2$'} here.\n`));
    document.body.append(article);
    const code = article.querySelector('code')!;
    const inCode = document.createRange();
    inCode.setStart(code.firstChild!, 0);
    inCode.setEnd(code.firstChild!, 6);
    expect(rangeText(inCode)).toBe('  a  b');
    const formula = article.querySelector('[data-tex]')!;
    const inFormula = document.createRange();
    inFormula.selectNodeContents(formula.lastElementChild ?? formula);
    expect(rangeText(inFormula)).toBe('$x^2$');
    article.remove();
  });
});

describe('runInSlices', () => {
  it('runs steps until a slice has passed, then gives the page its turn; a selection that ended stops it', async () => {
    let clock = 0;
    let ran = 0;
    function* steps(): Generator<void, string> {
      for (let i = 0; i < 10; i++) {
        ran++;
        clock += 3;
        yield;
      }
      return 'done';
    }
    const pauses: number[] = [];
    const pause = async () => void pauses.push(ran);
    expect(await runInSlices(steps(), pause, () => true, 8, () => clock)).toBe('done');
    expect(pauses).toEqual([3, 6, 9]);
    let wanted = true;
    const stopped = runInSlices(steps(), async () => void (wanted = false), () => wanted, 8, () => clock);
    expect(await stopped).toBeNull();
  });
});

/** A document of `count` sections rendered, its top-level blocks as the parts it arrives in. */
function renderedParts(count: number): string[] {
  let source = '# Held\n\n';
  for (let i = 0; i < count; i++) source += `## Section ${i}\n\nParagraph ${i} with $x_${i}$ and \`code\`.\n\n\`\`\`js\nconst v${i} = ${i};\n\`\`\`\n\n`;
  const holder = parseHtml(renderMarkdown(source));
  return [...holder.children].map((el) => `${el.outerHTML}\n`);
}

/** An article filled with `parts` that holds back all but its first `children` blocks, copy buttons in. */
async function heldArticle(parts: string[], children: number): Promise<HTMLElement> {
  const article = document.createElement('article');
  article.className = 'markdown-body';
  document.body.append(article);
  let end: (ok: boolean) => void = () => {};
  let give: (html: string, progress: number, restart: boolean) => void = () => {};
  const filled = fillArticle(article, {
    render: (onPart) => ((give = onPart), { done: new Promise<boolean>((resolve) => (end = resolve)), cancel: () => {} }),
    wanted: () => true,
    frame: (cb) => setTimeout(cb, 0),
    batch: 0,
    holdBack: () => article.children.length >= children,
    prepare: (content) => addCopyButtons(content, async () => {}),
  });
  parts.forEach((part, i) => give(part, (i + 1) / parts.length, false));
  end(true);
  for (let i = 0; i < 20; i++) await flush();
  expect(await filled).not.toBeNull();
  return article;
}

describe('the whole document selected', () => {
  it("gives the text of every part, held or in, in the document's order, without the copy buttons", async () => {
    const parts = renderedParts(30);
    const article = await heldArticle(parts, 6);
    // A part far below goes in alone: the parts above it wait behind a spacer.
    expect(revealPart(article, 70)).toBe(true);
    expect(holdsRest(article)).toBe(true);
    expect(article.querySelector(`.${GAP_CLASS}`)).not.toBeNull();
    const pieces = documentPieces(article);
    expect(pieces.filter((p) => typeof p === 'string').length).toBeGreaterThan(60);

    const writes: string[] = [];
    const pauses = vi.fn(flush);
    const selection = new DocumentSelection(document, { pause: pauses, writeText: async (text) => void writes.push(text) });
    expect(selection.selectAll(article)).toBe(true);
    const text = await selection.text();
    expect(text).toBe(documentText(shown(parts.join(''))));
    expect(text).not.toContain('复制');
    expect(text!.indexOf('Section 29')).toBeGreaterThan(text!.indexOf('Paragraph 28 with $x_28$'));
    expect(text).toContain('const v3 = 3;\n\nSection 4');
    // What is in shows selected.
    const range = document.getSelection()!.getRangeAt(0);
    expect([range.startContainer, range.startOffset, range.endContainer, range.endOffset]).toEqual([article, 0, article, article.childNodes.length]);

    // Parts going in join the selection, and the text stays the same.
    expect(revealPart(article, 20)).toBe(true);
    await flush();
    expect(selection.wholeArticle()).toBe(article);
    expect(document.getSelection()!.getRangeAt(0).endOffset).toBe(article.childNodes.length);
    expect(await selection.text()).toBe(text);

    // A copy takes the whole text at once now that it is built.
    const data = new Map<string, string>();
    const copy = { clipboardData: { setData: (type: string, value: string) => data.set(type, value) }, preventDefault: vi.fn() };
    selection.copy(copy as unknown as ClipboardEvent);
    expect(copy.preventDefault).toHaveBeenCalled();
    expect(data.get('text/plain')).toBe(text);
    expect(writes).toEqual([]);
    article.remove();
  });

  it('selects blocks put in far from the view once the article holds nothing back, not batch by batch', async () => {
    const parts = renderedParts(10);
    const article = await heldArticle(parts, 4);
    const selection = new DocumentSelection(document, { pause: flush, writeText: async () => {} });
    expect(selection.selectAll(article)).toBe(true);
    const range = () => document.getSelection()!.getRangeAt(0);
    // Blocks put in from now on lie far below the view.
    const placed = new Set(article.children);
    const measure = Element.prototype.getBoundingClientRect;
    const far = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return placed.has(this) ? measure.call(this) : ({ top: 50_000, bottom: 50_100 } as DOMRect);
    });
    try {
      expect(revealPart(article, 25)).toBe(true);
      await flush();
      expect(holdsRest(article)).toBe(true);
      expect(selection.wholeArticle()).toBe(article);
      expect(range().endOffset).toBeLessThan(article.childNodes.length);
      // The rest goes in: once nothing is held, all of it shows selected.
      await wholeArticle(article);
      await flush();
      expect(holdsRest(article)).toBe(false);
      expect(selection.wholeArticle()).toBe(article);
      expect([range().startOffset, range().endContainer, range().endOffset]).toEqual([0, article, article.childNodes.length]);
    } finally {
      far.mockRestore();
      selection.end();
      article.remove();
    }
  });

  it('writes the text once built when copied before, and ends when the selection changes', async () => {
    const parts = renderedParts(10);
    const article = await heldArticle(parts, 4);
    const writes: string[] = [];
    const selection = new DocumentSelection(document, { pause: flush, writeText: async (text) => void writes.push(text) });
    selection.selectAll(article);
    const data = new Map<string, string>();
    selection.copy({ clipboardData: { setData: (type: string, value: string) => data.set(type, value) }, preventDefault: () => {} } as unknown as ClipboardEvent);
    expect(data.size).toBe(0);
    await vi.waitFor(() => expect(writes.length).toBe(1));
    expect(writes[0]).toBe(documentText(shown(parts.join(''))));

    // A selection of one code block: its text and HTML without the copy button.
    const pre = article.querySelector('pre')!;
    const range = document.createRange();
    range.selectNodeContents(pre);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    expect(selection.wholeArticle()).toBeNull();
    data.clear();
    selection.copy({ clipboardData: { setData: (type: string, value: string) => data.set(type, value) }, preventDefault: () => {} } as unknown as ClipboardEvent);
    expect(data.get('text/plain')).toBe('const v0 = 0;');
    expect(data.get('text/html')).toContain('v0 = <span class="hljs-number">0</span>;');
    expect(data.get('text/html')).not.toContain('复制');
    article.remove();
  });

  it('leaves no range of its own in the article once it ends, while the page still selects it', async () => {
    const article = await heldArticle(renderedParts(6), 3);
    const selection = new DocumentSelection(document, { pause: flush, writeText: async () => {} });
    const page = document.getSelection()!;
    const inArticle = (range: Range) => article.contains(range.startContainer) || article.contains(range.endContainer);
    // Ended by a change of the page's selection, and by a select all made again.
    const endings: [string, () => void][] = [
      ['selection changed', () => (page.removeAllRanges(), selection.wholeArticle())],
      ['selected again', () => selection.selectAll(article)],
    ];
    for (const [ending, end] of endings) {
      selection.selectAll(article);
      const range = page.getRangeAt(0);
      expect(inArticle(range), ending).toBe(true);
      end();
      expect(inArticle(range), ending).toBe(false);
      expect(range.collapsed, ending).toBe(true);
    }
    // The page's selection made again stays over the whole article while it is the whole document's.
    expect(selection.wholeArticle()).toBe(article);
    const range = page.getRangeAt(0);
    expect([range.startContainer, range.startOffset, range.endContainer, range.endOffset]).toEqual([article, 0, article, article.childNodes.length]);
    // Ended while the page still selects it (the window's selection handling detached): left as it is.
    selection.end();
    expect(inArticle(range)).toBe(true);
    page.removeAllRanges();
    article.remove();
  });
});
