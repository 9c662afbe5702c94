import { describe, expect, it } from 'vitest';
import { BACKGROUND_MIN_CHARS, paddedCells, rendersInBackground } from './documentRender';
import { paddingBound } from '$lib/render';

const repeatTo = (unit: string, chars: number) => unit.repeat(Math.ceil(chars / unit.length)).slice(0, chars);
const words = (chars: number) => repeatTo('Plain words of an ordinary paragraph, nothing but words in it.\n\n', chars);
// Two syntax characters in 70.
const prose = (chars: number) => repeatTo('Plain words of an ordinary paragraph, now and then *a word* in italics.\n\n', chars);

describe('which documents the worker renders', () => {
  it.each([
    ['words just under the size', words(BACKGROUND_MIN_CHARS - 1), 'md', false],
    ['words of the size', words(BACKGROUND_MIN_CHARS), 'md', true],
    ['prose with some emphasis of half the size', prose(BACKGROUND_MIN_CHARS / 2), 'md', false],
    ['prose with some emphasis of 90 % of the size (its syntax weighs more)', prose(BACKGROUND_MIN_CHARS * 0.9), 'md', true],
    ['16 KB of "_a"', '_a'.repeat(8192), 'md', true],
    ['16 KB of "~~a"', '~~a'.repeat(5461), 'md', true],
    ['32 KB of nested quote markers', '> '.repeat(16000) + 'x\n', 'md', true],
    ['8 KB of "[" (each counted eight times: exactly the size)', '['.repeat(BACKGROUND_MIN_CHARS / 8), 'md', true],
    ['one "[" fewer', '['.repeat(BACKGROUND_MIN_CHARS / 8 - 1), 'md', false],
    ['syntax characters beyond ASCII count as plain text', '＿'.repeat(16000), 'md', false],
    // Each level of containers at a line's start lexes the rest of the line again.
    ['4 KB of list markers on one line (64 levels deep)', '- '.repeat(2000) + 'x', 'md', true],
    ['4 KB of text in eight nested quotes', '> '.repeat(8) + 'word '.repeat(800), 'md', false],
    ['the same text in sixteen', '> '.repeat(16) + 'word '.repeat(800), 'md', true],
    ['32 KB of "- a" lines and a rule', '- a\n'.repeat(8192) + '---', 'md', true],
    ['32 KB of one-cell rows under a wide header', '|' + 'a|'.repeat(90) + '\n|' + '-|'.repeat(90) + '\n' + '|x\n'.repeat(10800), 'md', true],
    // A list item or a table row is an element of its own for the engine to lay out.
    ['16 KB of "- a" lines and a rule', '- a\n'.repeat(4096) + '---', 'md', true],
    ['16 KB of one-cell rows under a wide header', '|' + 'a|'.repeat(90) + '\n|' + '-|'.repeat(90) + '\n' + '|x\n'.repeat(5340), 'md', true],
    ['16 KB of "1." lines', '1. a\n'.repeat(3277), 'md', true],
    // The renderer pads short rows to the header's cells, within its bound.
    ['4 KB of one-cell rows under a wide header', '|' + 'a|'.repeat(90) + '\n|' + '-|'.repeat(90) + '\n' + '|x\n'.repeat(1245), 'md', true],
    ['the same rows under a header of one cell', '|a|\n|-|\n' + '|x\n'.repeat(1245), 'md', false],
    ['the same rows in paragraphs of their own', '|' + 'a|'.repeat(90) + '\n|' + '-|'.repeat(90) + '\n\n' + '|x\n\n'.repeat(830), 'md', false],
    ['a table of 400 rows short by one cell', '| a | b | c |\n|---|---|---|\n' + '| a | b |\n'.repeat(400), 'md', false],
    ['16 KB of short quoted lines (one paragraph in one quote)', '> a\n'.repeat(4096), 'md', false],
    ['24 KB of an ordinary list', repeatTo('- an item of a list, a few words long\n', 24 * 1024), 'md', false],
    ['16 KB of an ordinary table', repeatTo('| a cell | another cell | a third cell |\n', 16 * 1024), 'md', false],
    ['a plain-text file of "_a"', '_a'.repeat(8192), 'txt', false],
    ['a plain-text file of the size', words(BACKGROUND_MIN_CHARS), 'txt', true],
  ])('%s', (_name, source, kind, background) => {
    expect(rendersInBackground(source, kind)).toBe(background);
  });
});

describe('the cells the renderer pads short table rows with', () => {
  const wide = '|' + 'a|'.repeat(90) + '\n|' + '-|'.repeat(90) + '\n';
  it.each([
    ['rows short by one and two cells', '| a | b | c |\n|:-|-|-:|\n| x | y |\n|x\n| x | y | z |\n', 3],
    ['a header without a delimiter row is no table', '| a | b | c |\n| x |\n', 0],
    ['a blank line ends the table', '|a|b|c|\n|-|-|-|\n|x|\n\n|x|\n', 2],
    ['rows without a leading or trailing pipe', 'a | b | c\n-|-|-\nx\nx | y\n', 3],
    ['two tables', '|a|b|\n|-|-|\n|x|\n\n|a|b|c|\n|-|-|-|\n|x|\n', 3],
  ])('%s', (_name, source, cells) => {
    expect(paddedCells(source)).toBe(cells);
  });

  it('counts no more than the bound for the whole source', () => {
    const source = wide + '|x\n'.repeat(5000);
    expect(paddedCells(source)).toBeLessThanOrEqual(paddingBound(source.length));
    expect(paddedCells(source)).toBeGreaterThan(paddingBound(source.length) - 89);
  });
});
