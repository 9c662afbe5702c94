// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { addCopyButtons } from '$lib/reading/copyButtons';
import { buildWordBlocks } from './word/blocks';
import { exportHtmlOf, isReadingChrome, withoutReadingChrome } from './chrome';

// A rendered article as the reading view holds it: a code block with its copy button, a drawn
// diagram with its toolbar, a table grid's bar, and a button that is the document's own.
function readingArticle(): HTMLElement {
  const article = document.createElement('article');
  article.className = 'markdown-body';
  article.innerHTML = [
    '<pre><code class="hljs">let x = 1;</code></pre>',
    '<pre class="mermaid-rendered"><div class="mermaid-wrap"><svg></svg><div class="mermaid-toolbar"><button class="mt-btn">放大</button></div></div></pre>',
    '<pre class="drawio-rendered"><div class="drawio-canvas"></div><div class="drawio-toolbar"><button>✎ 编辑框图</button></div></pre>',
    '<div class="tbl-bar"><button class="tbl-btn">+行</button></div>',
    // A block open for in-place editing while an export shows its rendered text beside it.
    '<p class="open"></p>',
    '<p><button type="button">own</button> text</p>',
  ].join('');
  // Put in as the page does, by DOM: a paragraph's HTML would close at the first div.
  article.querySelector('p.open')!.innerHTML =
    '<div class="inline-bar" style="display: none;"><button>显示语法</button></div><div class="inline-editor-host" style="display: none;"><div class="cm-editor">typed source</div></div><div class="inline-math-preview" style="display: none;">x²</div>typed text';
  addCopyButtons(article, async () => {});
  return article;
}

describe('reading-view controls in exports', () => {
  it('leaves none of them in the exported HTML and keeps the document', () => {
    const article = readingArticle();
    expect(article.textContent).toContain('复制');
    const out = withoutReadingChrome(article.innerHTML);
    for (const control of ['复制', '放大', '编辑框图', '+行', 'copy-btn', 'toolbar', '显示语法', 'typed source', 'x²']) expect(out).not.toContain(control);
    for (const kept of ['let x = 1;', '<svg>', 'drawio-canvas', '>own</button> text', 'typed text']) expect(out).toContain(kept);
    expect(withoutReadingChrome('<p>plain</p>')).toBe('<p>plain</p>');
  });

  it('keeps the text of a block open in the in-place editor inside its own element', () => {
    const article = readingArticle();
    // Serialised with the editor's div inside, the paragraph is parsed back as two blocks.
    expect(withoutReadingChrome(article.innerHTML)).not.toContain('typed text</p>');
    const out = withoutReadingChrome(exportHtmlOf(article));
    expect(out).toContain('<p class="open">typed text</p>');
    expect(out).not.toMatch(/显示语法|typed source|x²/);
    const held = document.createElement('template');
    held.innerHTML = out;
    expect([...held.content.children].map((e) => e.tagName)).toEqual(['PRE', 'PRE', 'PRE', 'P', 'P']);
    const plain = document.createElement('div');
    plain.innerHTML = '<p>a</p><pre><code>b</code></pre>';
    expect(exportHtmlOf(plain)).toBe(plain.innerHTML);
  });

  it('keeps them out of the Word blocks', () => {
    const article = readingArticle();
    const text = JSON.stringify(buildWordBlocks(article), (key, value) => (value instanceof Element ? value.tagName : value));
    expect(text).toContain('let x = 1;');
    expect(text).not.toMatch(/复制|编辑框图|\+行|显示语法|typed source/);
    expect(isReadingChrome(article.querySelector('.tbl-btn')!)).toBe(true);
    expect(isReadingChrome(article.querySelector('p > button')!)).toBe(false);
  });
});
