import { describe, expect, it } from 'vitest';
import { APP_PARTS_IN_ARTICLE, boundedStyleAttribute, boundedZIndex, boundStacking, DOCUMENT_Z_INDEX_LIMIT, scopedStyleText, type Declarations, type ParsedRule } from './documentStyles';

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

/** Declarations in order, with their priorities, written back as the engine writes them. */
function declarations(text: string): Declarations & { cssText: string } {
  const values = new Map<string, { value: string; priority: string }>();
  for (const part of text.split(';')) {
    const at = part.indexOf(':');
    if (at < 0) continue;
    const raw = part.slice(at + 1).trim();
    const important = /\s*!important$/i.test(raw);
    values.set(part.slice(0, at).trim(), { value: raw.replace(/\s*!important$/i, ''), priority: important ? 'important' : '' });
  }
  return {
    get length() {
      return values.size;
    },
    item: (index) => [...values.keys()][index] ?? '',
    getPropertyValue: (name) => values.get(name)?.value ?? '',
    getPropertyPriority: (name) => values.get(name)?.priority ?? '',
    setProperty: (name, value, priority = '') => void values.set(name, { value, priority }),
    removeProperty: (name) => {
      const old = values.get(name)?.value ?? '';
      values.delete(name);
      return old;
    },
    get cssText() {
      return [...values].map(([name, { value, priority }]) => `${name}: ${value}${priority ? ' !important' : ''};`).join(' ');
    },
  };
}

describe("a document's stacking bounded below the app's parts", () => {
  it.each([
    ['2147483647', String(DOCUMENT_Z_INDEX_LIMIT)],
    ['-2147483648', String(-DOCUMENT_Z_INDEX_LIMIT)],
    ['1000000', '1000000'],
    ['1000001', '1000000'],
    ['5', '5'],
    ['+7', '7'],
    ['0', '0'],
    ['99999999999999999999999', String(DOCUMENT_Z_INDEX_LIMIT)],
    ['auto', 'auto'],
    ['inherit', 'inherit'],
    ['var(--z)', null],
    ['calc(1e9)', null],
    ['revert-layer', null],
    ['', null],
  ])('z-index %j gives %j', (value, bounded) => {
    expect(boundedZIndex(value)).toBe(bounded);
  });

  it.each([
    ['an attribute drops the important flags of z-index and position', 'position: fixed !important; z-index: 2147483647 !important; color: red;', true, 'position: fixed; z-index: 1000000; color: red;'],
    [
      'an attribute drops every important flag (what would make a stacking context included)',
      'opacity: 0.5 !important; transform: scale(2) !important; isolation: isolate !important; mask-image: none !important; color: red;',
      true,
      'opacity: 0.5; transform: scale(2); isolation: isolate; mask-image: none; color: red;',
    ],
    ['a sheet keeps them, the order bounded', 'position: fixed !important; z-index: 2147483647 !important; opacity: 0.5 !important;', false, 'position: fixed !important; z-index: 1000000 !important; opacity: 0.5 !important;'],
    ['a variable removed', 'z-index: var(--z); inset: 0px;', true, 'inset: 0px;'],
    ['within the bound, unchanged', 'position: absolute; z-index: 3;', true, null],
    ['no stacking, unchanged', 'color: red; transform: scale(2);', true, null],
  ])('%s', (_name, text, attribute, after) => {
    const style = declarations(text);
    expect(boundStacking(style, attribute)).toBe(after !== null);
    expect(style.cssText).toBe(after ?? text);
  });

  it('a style attribute is read only where it may name z-index or an important flag, and written back only when bounded', () => {
    const reads: string[] = [];
    const parse = (text: string) => (reads.push(text), declarations(text));
    expect(boundedStyleAttribute('color: red; position: fixed', parse)).toBeNull();
    expect(boundedStyleAttribute('position: relative; z-index: 2', parse)).toBeNull();
    expect(boundedStyleAttribute('z-ind\\65x: 9', parse)).toBeNull();
    expect(boundedStyleAttribute('z-index: 2000000000 !important', parse)).toBe('z-index: 1000000;');
    expect(boundedStyleAttribute('opacity: 0.5 !IMPORTANT', parse)).toBe('opacity: 0.5;');
    expect(reads).toEqual(['position: relative; z-index: 2', 'z-ind\\65x: 9', 'z-index: 2000000000 !important', 'opacity: 0.5 !IMPORTANT']);
  });

  it("bounds the rules of a document's sheet, nested ones included", () => {
    const style = declarations('position: fixed; z-index: 2147483647;');
    const inner = declarations('z-index: var(--z); color: red;');
    const innerRule: ParsedRule = { type: STYLE, selectorText: 'span', style: inner, get cssText() { return `span { ${inner.cssText} }`; } };
    const outer: ParsedRule = { type: STYLE, selectorText: 'p', style, cssRules: [innerRule], get cssText() { return `p { ${style.cssText} ${innerRule.cssText} }`; } };
    const media: ParsedRule = { type: MEDIA, cssRules: [outer], get cssText() { return `@media screen { ${outer.cssText} }`; } };
    expect(scopedStyleText('ignored', () => [media])).toBe(`${HEAD}@media screen { p { position: fixed; z-index: 1000000; span { color: red; } } }\n}`);
  });
});
