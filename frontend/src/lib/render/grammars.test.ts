import { describe, expect, it } from 'vitest';
import type { HLJSApi, Language } from 'highlight.js';
import { hljs as eager } from './highlightLibrary';
import { ALIASES, EMBEDDED, fenceGrammars, grammarFor, GRAMMARS, withEmbedded } from './grammars';

/** Every `subLanguage` a grammar's modes name, read from its definition. */
function embeddedIn(language: Language): Set<string> {
  const found = new Set<string>();
  const seen = new Set<object>();
  const walk = (value: unknown) => {
    if (value === null || typeof value !== 'object' || seen.has(value)) return;
    seen.add(value);
    const sub = (value as { subLanguage?: string | string[] }).subLanguage;
    for (const name of typeof sub === 'string' ? [sub] : (sub ?? [])) found.add(name);
    for (const child of Object.values(value)) walk(child);
  };
  walk(language);
  return found;
}

describe('the table of grammars the page loads one by one', () => {
  it('names the grammars the workers register, each with its aliases and embedded languages', () => {
    expect(Object.keys(GRAMMARS).sort()).toEqual(eager.listLanguages().sort());
    const aliases: Record<string, string> = {};
    const embedded: Record<string, string[]> = {};
    for (const name of Object.keys(GRAMMARS)) {
      const language = eager.getLanguage(name)!;
      for (const alias of language.aliases ?? []) {
        // An alias two grammars claim would name whichever registered last.
        expect(aliases[alias.toLowerCase()]).toBeUndefined();
        aliases[alias.toLowerCase()] = name;
      }
      const supported = [...embeddedIn(language)].filter((sub) => sub in GRAMMARS).sort();
      if (supported.length > 0) embedded[name] = supported;
    }
    expect(ALIASES).toEqual(aliases);
    expect(Object.fromEntries(Object.entries(EMBEDDED).map(([name, subs]) => [name, [...subs].sort()]))).toEqual(embedded);
  });

  it('answers the grammar highlight.js would use for a name', () => {
    const names = [...Object.keys(GRAMMARS), ...Object.keys(ALIASES), 'PY', 'Html', 'C++', 'plaintext', 'mermaid', 'drawio', '', 'python3'];
    const registeredAs = (name: string) => {
      const language = eager.getLanguage(name);
      return language ? Object.keys(GRAMMARS).find((key) => eager.getLanguage(key) === language) : null;
    };
    for (const name of names) expect([name, grammarFor(name)]).toEqual([name, registeredAs(name)]);
  });

  it('highlights embedded code the same with only a grammar and those it embeds registered', async () => {
    const html = '<p style="color: red">x</p>\n<script>const a = 1;</script>\n<style>p { margin: 0 }</style>';
    const only = async (names: string[]) => {
      const instance: HLJSApi = eager.newInstance();
      for (const name of names) instance.registerLanguage(name, (await GRAMMARS[name]()).default);
      return instance.highlight(html, { language: 'xml', ignoreIllegals: true }).value;
    };
    const expected = eager.highlight(html, { language: 'xml', ignoreIllegals: true }).value;
    expect(await only(withEmbedded(['xml']))).toBe(expected);
    // Without the embedded grammars the script and the style are not highlighted.
    expect(await only(['xml'])).not.toBe(expected);
  });
});

describe('the grammars a source’s fences name', () => {
  it.each([
    ['```python\nx = 1\n```', ['python']],
    ['~~~ Py \nx\n~~~', ['python']],
    ['````md\n```js\nx\n```\n````', ['markdown', 'javascript']],
    ['> ```c\\+\\+\n> int x;\n> ```', ['cpp']],
    ['- item\n\n  ```TS\r\n  let x\r\n  ```', ['typescript']],
    ['```\nno language\n```', []],
    ['```mermaid\ngraph TD\n```\n```unknown\nx\n```', []],
    ['```python extra words\nx\n```', []],
    ['Some `inline code` and ``two ticks``', []],
  ])('%j names %j', (source, names) => {
    expect(fenceGrammars(source)).toEqual(names);
  });

  it('adds the grammars a grammar embeds, and theirs', () => {
    expect(withEmbedded(['markdown']).sort()).toEqual(['css', 'javascript', 'markdown', 'xml']);
    expect(withEmbedded(['python'])).toEqual(['python']);
  });
});
