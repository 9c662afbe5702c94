// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { selectorItems, selectorUsed, usedCss, withAbsoluteUrls } from './usedRules';

describe('selectorItems and selectorUsed', () => {
  it.each([
    ['a, b', ['a', 'b']],
    [':is(a, b) > c, d[title="x,y"]', [':is(a, b) > c', 'd[title="x,y"]']],
    ['p', ['p']],
  ])('%s splits into %j', (list, items) => {
    expect(selectorItems(list)).toEqual(items);
  });

  it.each([
    // selector list, the selectors that match, used
    ['.doc p', ['.doc p'], true],
    ['.dialog, .doc p', ['.doc p'], true],
    ['.dialog button:hover', [], false],
    ['pre::before', ['pre'], true],
    ['.doc ::selection', ['.doc'], true],
    ['::-webkit-scrollbar', ['*'], true],
    ['li::marker, .menu', ['li'], true],
    ['td:first-child::after', [], false],
    ['.unknown:-engine-only', 'throws', true],
  ])('%s used: %s', (list, matching, used) => {
    const matches = (selector: string) => {
      if (matching === 'throws') throw new SyntaxError(selector);
      return (matching as string[]).includes(selector);
    };
    expect(selectorUsed(list, matches)).toBe(used);
  });
});

describe('withAbsoluteUrls', () => {
  it.each([
    ['src: url(KaTeX_Main.woff2) format("woff2")', 'src: url("app://localhost/_app/assets/KaTeX_Main.woff2") format("woff2")'],
    ['background: url("../img/a b.png")', 'background: url("app://localhost/_app/img/a%20b.png")'],
    ["src: url('/fonts/x.woff'), url(data:font/woff2;base64,AAA=)", 'src: url("app://localhost/fonts/x.woff"), url("data:font/woff2;base64,AAA=")'],
    ['color: red', 'color: red'],
  ])('%s', (text, absolute) => {
    expect(withAbsoluteUrls(text, 'app://localhost/_app/assets/katex.css')).toBe(absolute);
  });
});

describe('usedCss', () => {
  afterEach(() => {
    document.head.innerHTML = '';
    document.body.innerHTML = '';
  });

  it('keeps the rules for the document, what is around it, fonts and conditions; drops the rest in order', async () => {
    document.head.innerHTML = `<style>
      :root { --fg: #111; }
      .app { display: grid; }
      .dialog { position: fixed; }
      .view .doc table td { padding: 2px; }
      .doc pre::before { content: "x"; }
      .menu button:hover { color: red; }
      @font-face { font-family: Maths; src: url(m.woff2); }
      @media (min-width: 100px) { .doc p { margin: 0; } .toolbar { gap: 1px; } }
      @media print { .dialog { display: none; } }
    </style><style>.doc h1 { color: black; } .sidebar { color: red; }</style>`;
    document.body.innerHTML = '<div class="app"><div class="view"><article class="doc"><p>a</p><pre>b</pre><table><tr><td>c</td></tr></table><h1>t</h1></article></div></div>';
    let turns = 0;
    const css = await usedCss(document, document.querySelector('.doc')!, async () => void turns++, 0);
    // With no time to spare, the page gets a turn after every style rule (11 of them).
    expect(turns).toBe(11);
    const kept = css
      .split('\n')
      .filter((line) => line.includes('{'))
      .map((line) => line.slice(0, line.indexOf('{')).trim());
    expect(kept).toEqual([':root', '.app', '.view .doc table td', '.doc pre::before', '@font-face', '@media (min-width: 100px)', '.doc p', '.doc h1']);
    expect(css).not.toMatch(/dialog|menu|toolbar|sidebar/);
  });
});
