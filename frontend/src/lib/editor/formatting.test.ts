import { describe, expect, it } from 'vitest';
import { applyFormatting, formattingChange, formattingItem, narrowChange, stringSource } from './formatting';

/** Runs an item on a text whose selection is written as [ and ] (or a single | for a cursor). */
function run(marked: string, id: string): string {
  const cursor = marked.indexOf('|');
  const from = cursor >= 0 ? cursor : marked.indexOf('[');
  const text = cursor >= 0 ? marked.replace('|', '') : marked.replace('[', '').replace(']', '');
  const to = cursor >= 0 ? cursor : marked.indexOf(']') - 1;
  const result = applyFormatting(text, { from, to }, formattingItem(id)!);
  if (!result) return 'null';
  const { text: out, sel } = result;
  if (sel.from === sel.to) return out.slice(0, sel.from) + '|' + out.slice(sel.from);
  return out.slice(0, sel.from) + '[' + out.slice(sel.from, sel.to) + ']' + out.slice(sel.to);
}

describe('applyFormatting', () => {
  it.each([
    // wrap
    ['ab|cd', 'bold', 'ab**|**cd'],
    ['x **[word]** y', 'bold', 'x [word] y'],
    ['x [**word**] y', 'bold', 'x [word] y'],
    ['x [word] y', 'bold', 'x **[word]** y'],
    ['[*]', 'italic', '*[*]*'],
    ['a [b] c', 'code', 'a `[b]` c'],
    ['~~[s]~~', 'strike', '[s]'],
    // prefix
    ['[- a\n\n- b]', 'ul', '[a\n\nb]'],
    ['[- a\nb\n\n- c]', 'ul', '[- a\n- b\n\n- c]'],
    ['one\nt|wo\nthree', 'quote', 'one\n[> two]\nthree'],
    ['[a\nb]', 'ol', '[1. a\n1. b]'],
    // heading cycle
    ['##### fi|ve', 'h', '[# five]'],
    ['#### fo|ur', 'h', '[four]'],
    ['# o|ne', 'h', '[## one]'],
    ['pl|ain', 'h', '[# plain]'],
    ['[\n## a\nb]', 'h', '[\n### a\n### b]'],
    // fence and rule
    ['a[xy]b', 'fence', 'a```\nxy\n```|b'],
    ['a|b', 'fence', 'a```\n|\n```b'],
    ['a[xy]b', 'hr', 'a\n---\n|b'],
    // clear
    ['[## **b** and *i* and ~~s~~ and `c`\n> - q]', 'clear', '[b and i and s and c\nq]'],
  ])('%j with %s gives %j', (input, id, expected) => {
    expect(run(input, id)).toBe(expected);
  });

  it('clamps the selection to the text', () => {
    expect(applyFormatting('ab', { from: -4, to: 99 }, formattingItem('bold')!)).toEqual({ text: '**ab**', sel: { from: 2, to: 4 } });
  });

  it('narrows a change to the part that differs, so a long block makes a small undo step', () => {
    const text = 'x\n' + 'line\n'.repeat(1000) + '- a\n- b';
    const doc = stringSource(text);
    const at = text.length - 1;
    const change = formattingChange(doc, { from: at, to: at }, formattingItem('ul')!)!;
    const narrow = narrowChange(doc, change);
    expect(narrow).toMatchObject({ from: text.length - 3, to: text.length - 1, insert: '' });
    expect(text.slice(0, narrow.from) + narrow.insert + text.slice(narrow.to)).toBe(applyFormatting(text, { from: at, to: at }, formattingItem('ul')!)!.text);
  });
});
