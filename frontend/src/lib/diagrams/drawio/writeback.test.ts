// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '$lib/render';
import { fencedText, findPlace, placeOf, writeFenced } from './writeback';

/** Every drawn block's place, in the order the reading view numbers them. */
function places(source: string) {
  const root = new DOMParser().parseFromString(renderMarkdown(source), 'text/html').body;
  return [...root.querySelectorAll('pre > code.language-drawio')].map((code) => placeOf(code.parentElement!, root)!);
}

const QUOTED_THEN_PLAIN = ['# Two', '', '> ```drawio', '> <one/>', '> ```', '', '```drawio', '<two/>', '```', ''].join('\n');

describe('drawio blocks found by their rendered source lines', () => {
  it.each([
    ['a quoted block, then a plain one', QUOTED_THEN_PLAIN, ['<one/>', '<two/>']],
    ['blocks in list items, nested', '- ```drawio\n  <a/>\n  ```\n- x\n\n  > ```drawio\n  > <b/>\n  > ```\n', ['<a/>', '<b/>']],
    ['a fence with blanks around its language and its own indentation', '  ```  drawio  \n  <a/>\n   <b/>\n  ```\n', ['<a/>\n <b/>']],
    ['a capitalised language and a fence inside a longer fence are no blocks', '```DRAWIO\nx\n```\n\n````md\n```drawio\n<no/>\n```\n````\n\n```drawio\n<yes/>\n```\n', ['<yes/>']],
  ])('%s', (_name, source, texts) => {
    expect(places(source).map((place) => fencedText(source, place))).toEqual(texts);
  });

  it('editing the second of a quoted and a plain block writes only the second', () => {
    const [first, second] = places(QUOTED_THEN_PLAIN);
    const written = writeFenced(QUOTED_THEN_PLAIN, second, '<new/>\n<more/>')!;
    expect(written.source).toBe(QUOTED_THEN_PLAIN.replace('<two/>', '<new/>\n<more/>'));
    expect(written.place).toEqual({ ...second, end: second.end + 1 });
    expect(fencedText(written.source, written.place)).toBe('<new/>\n<more/>');
    expect(fencedText(written.source, first)).toBe('<one/>');
  });

  it('a quoted block is written back inside its quote, its fence written plainly', () => {
    const source = '> ``` drawio \n> <a/>\n> ```\n';
    const written = writeFenced(source, places(source)[0], '<b/>')!;
    expect(written.source).toBe('> ```drawio\n> <b/>\n> ```\n');
  });

  it('an unclosed block is no block to write', () => {
    const source = 'text\n\n```drawio\n<a/>\n';
    const [place] = places(source);
    expect(place).toBeDefined();
    expect(fencedText(source, place)).toBeNull();
    expect(findPlace(source, place, '<a/>', renderMarkdown)).toBeNull();
  });

  it('a block whose lines moved is found again by its text; one changed or held twice is not', () => {
    const [, second] = places(QUOTED_THEN_PLAIN);
    const moved = 'new first line\n\n' + QUOTED_THEN_PLAIN;
    expect(findPlace(moved, second, '<two/>', renderMarkdown)).toEqual({ ...second, start: second.start + 2, end: second.end + 2 });
    expect(findPlace(QUOTED_THEN_PLAIN, second, '<two/>', renderMarkdown)).toBe(second);
    expect(findPlace(QUOTED_THEN_PLAIN.replace('<two/>', '<changed/>'), second, '<two/>', renderMarkdown)).toBeNull();
    const twice = QUOTED_THEN_PLAIN.replace('<one/>', '<two/>');
    expect(findPlace('\n' + twice, second, '<two/>', renderMarkdown)).toBeNull();
  });
});
