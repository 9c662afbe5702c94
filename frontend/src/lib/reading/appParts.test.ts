// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { HOLDS_APP_PART, HOLDS_OPEN_EDITOR, liftAppPart, lowerOpenEditor, raiseOpenEditor } from './appParts';

describe("the elements holding the app's parts", () => {
  it('are marked from the block up to the article, each once, and nothing outside the article', () => {
    document.body.innerHTML = `<main><article class="markdown-body"><ul><li id="a"><div id="b"><pre id="first"></pre><pre id="second"></pre></div></li><li id="c"><p id="other"></p></li></ul><pre id="top"></pre></article></main>`;
    const marked = () => [...document.querySelectorAll(`.${HOLDS_APP_PART}`)].map((el) => el.id || el.localName);
    liftAppPart(document.getElementById('first')!);
    expect(marked()).toEqual(['ul', 'a', 'b']);
    // A second block below marked elements adds nothing.
    const before = document.body.innerHTML;
    liftAppPart(document.getElementById('second')!);
    expect(document.body.innerHTML).toBe(before);
    // A block directly in the article has nothing between.
    liftAppPart(document.getElementById('top')!);
    expect(marked()).toEqual(['ul', 'a', 'b']);
    expect(document.querySelector('main')!.classList.contains(HOLDS_APP_PART)).toBe(false);
    // A block outside any article (a diagram drawn elsewhere) marks nothing.
    document.body.innerHTML = '<div><section><pre id="alone"></pre></section></div>';
    liftAppPart(document.getElementById('alone')!);
    raiseOpenEditor(document.getElementById('alone')!);
    expect(document.body.innerHTML).toBe('<div><section><pre id="alone"></pre></section></div>');
  });

  it("the open editor's path is marked whatever is marked already, and unmarked when it closes", () => {
    document.body.innerHTML = `<main><article class="markdown-body"><ul class="${HOLDS_APP_PART}"><li id="a"><p id="edited"></p></li></ul></article></main>`;
    const marked = () => [...document.querySelectorAll(`.${HOLDS_OPEN_EDITOR}`)].map((el) => el.id || el.localName);
    raiseOpenEditor(document.getElementById('edited')!);
    expect(marked()).toEqual(['ul', 'a']);
    lowerOpenEditor(document.getElementById('edited')!);
    expect(marked()).toEqual([]);
    expect(document.querySelector('ul')!.classList.contains(HOLDS_APP_PART)).toBe(true);
  });
});
