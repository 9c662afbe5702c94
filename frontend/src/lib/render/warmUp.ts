// The first document opened after start pays for work the page does once: the renderer's code
// compiled on its first run, and the fonts of headings, code, formulas and CJK text looked up
// and loaded at their first layout. Measured on a loaded machine: the first open of a 1 MB
// document held the page 4.5 s before its first screen, the next open 0.65 s; rendering a
// small sample first took 0.8 s and laying it out 3.2 s, after which the first open held the
// page 1.7 s. Once the page has started with nothing to show, a sample of each kind of block
// is rendered, laid out off screen in the reading view's context, and taken away again, a
// step per task so that an open asked for meanwhile waits behind one step at most.

/** A little of every kind of block and inline the renderer and the reading view's styles handle. */
export const WARM_UP_SOURCE = [
  '# Heading',
  '## Section',
  '### Part',
  'Text with *emphasis*, **strong text**, `inline code`, a [link](https://example.org), ~~struck~~ and maths $a_1 = \\frac{x^2 + 1}{\\sqrt{y}}$. 中文段落用于测试混排的文字。',
  '| Name | Value | Note |\n|---|---:|---|\n| row | 1 | cell *text* |',
  '```python\ndef f(x):\n    total = 0\n    for k in range(x):\n        total += k\n    return total\n```',
  '```js\nconst value = compute(1, "line");\n```',
  '$$\n\\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$',
  '- item one\n- item two with `code`\n  - nested item\n- [ ] task\n\n1. first\n2. second',
  '> A quotation.',
  '---',
].join('\n\n');

/** The classes of the reading view's box and article, whose rules style a document. */
const VIEW_CLASS = 'content-wrap';
const ARTICLE_CLASS = 'markdown-body';

/**
 * Renders the sample with `render`, readies it as an article is readied (`ready`: the copy
 * buttons of its code blocks), lays it out in a box of the reading view's classes out of
 * sight, and removes it; `between` gives the page its turn between the two. `wanted` is asked
 * before each step: once it says no (a document began to open), the rest is skipped. (The
 * first copy button laid out in a page, its label in the controls' font, took 9-13 ms of the
 * first document's first frame.)
 */
export async function warmUp(
  doc: Document,
  render: (source: string) => string,
  between: () => Promise<void>,
  wanted: () => boolean,
  ready: (article: Element) => void = () => {},
): Promise<void> {
  if (!wanted()) return;
  const html = render(WARM_UP_SOURCE);
  await between();
  if (!wanted()) return;
  const box = doc.createElement('div');
  box.className = VIEW_CLASS;
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = 'position:fixed;left:-99999px;top:0;width:800px;height:600px;overflow:hidden;pointer-events:none';
  const article = box.appendChild(doc.createElement('article'));
  article.className = ARTICLE_CLASS;
  article.innerHTML = html;
  ready(article);
  doc.body.appendChild(box);
  try {
    // Reading a size lays the sample out: its styles resolved, its fonts looked up (and the
    // formulas' font files asked for, which load on their own). It goes again in the same
    // task, so no other code of the page ever finds it.
    void box.offsetHeight;
  } finally {
    box.remove();
  }
}
