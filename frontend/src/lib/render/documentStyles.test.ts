import { describe, expect, it } from 'vitest';
import { APP_PARTS_IN_ARTICLE, scopedStyleText, type ParsedRule } from './documentStyles';

// The engine's parser stands behind `rulesOf` in the app (what it makes of a text is checked
// end to end); here the rules it would give are written out.
const STYLE = 1;
const IMPORT = 3;
const MEDIA = 4;
const FONT_FACE = 5;
const PAGE = 6;
const KEYFRAMES = 7;
const SUPPORTS = 12;
const OTHER = 0; // layers, scopes, containers, properties, ...

const rule = (type: number, cssText: string, inner: ParsedRule[] = []): ParsedRule => ({
  type,
  cssText,
  selectorText: type === STYLE ? cssText.slice(0, cssText.indexOf(' {')) : undefined,
  cssRules: inner,
});
const HEAD = `@scope to (.held-gap, ${APP_PARTS_IN_ARTICLE}) {\n`;

describe('a document style sheet scoped to its article', () => {
  it.each([
    ['style rules, in order', [rule(STYLE, 'body::after { position: fixed; }'), rule(STYLE, 'p { color: red; }')], 'body::after { position: fixed; }\np { color: red; }'],
    ['conditional rules with what they hold', [rule(MEDIA, '@media screen { p { color: red; } }', [rule(STYLE, 'p { color: red; }')]), rule(SUPPORTS, '@supports (display: grid) { p { color: green; } }', [rule(STYLE, 'p { color: green; }')])], '@media screen { p { color: red; } }\n@supports (display: grid) { p { color: green; } }'],
    ['rules that name the root (the article) dropped', [rule(STYLE, ':scope { position: fixed; }'), rule(STYLE, 'p, :SCOPE > div { display: none; }'), rule(STYLE, '& { color: red; }'), rule(STYLE, ':is(:scope) { color: red; }'), rule(MEDIA, '@media screen { p { color: red; } :scope { display: block; } }', [rule(STYLE, 'p { color: red; }'), rule(STYLE, ':scope { display: block; }')]), rule(STYLE, 'p { & span { color: blue; } }')], 'p { & span { color: blue; } }'],
    ['page-wide at-rules dropped', [rule(IMPORT, '@import url("a.css");'), rule(FONT_FACE, '@font-face { font-family: f; }'), rule(KEYFRAMES, '@keyframes k { }'), rule(PAGE, '@page { margin: 0px; }'), rule(OTHER, '@layer l { p { color: blue; } }'), rule(OTHER, '@scope (body) { p { color: blue; } }'), rule(STYLE, 'p { color: red; }')], 'p { color: red; }'],
    ['"<" written as its escape', [rule(STYLE, 'p::after { content: "</style><img src=x onerror=alert(1)>"; }')], 'p::after { content: "\\3c /style>\\3c img src=x onerror=alert(1)>"; }'],
  ])('%s', (_name, rules, body) => {
    const text = scopedStyleText('ignored', () => rules);
    expect(text).toBe(`${HEAD}${body}\n}`);
    expect(text).not.toContain('<');
  });

  it.each([
    ['no rule kept', [rule(FONT_FACE, '@font-face { font-family: f; }')]],
    ['no rules', []],
    ['no parser', null],
  ])('gives no text for %s', (_name, rules) => {
    expect(scopedStyleText('p { color: red }', () => rules)).toBe('');
  });
});
