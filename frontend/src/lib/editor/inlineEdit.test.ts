import { describe, expect, it } from 'vitest';
import { readBlock, writeBlock } from '$lib/blocks/sourceBlock';
import { displayFormulas, InlineUndoList, isBlankEdit } from './inlineEdit';

const replaceBlock = (source: string, start: number, end: number, text: string) => writeBlock(source, readBlock(source, start, end)!, text);

describe('writing a block back', () => {
  it('replaces lines 4 to 6 by two lines and can undo it', () => {
    const source = ['0', '1', '2', '3', 'p4', 'p5', 'p6', '7'].join('\n');
    const result = replaceBlock(source, 4, 6, 'new a\nnew b');
    expect(result.source).toBe(['0', '1', '2', '3', 'new a', 'new b', '7'].join('\n'));
    expect(result.oldLines).toEqual(['p4', 'p5', 'p6']);
    const undo = new InlineUndoList();
    undo.push({ tabId: 1, startLine: 4, oldLines: result.oldLines, newLines: result.newLines });
    expect(undo.undo(2, result.source)).toBeNull();
    expect(undo.undo(1, result.source)).toBe(source);
    expect(undo.entries).toHaveLength(0);
  });

  it('keeps an entry whose lines changed since, and drops the oldest beyond 50', () => {
    const undo = new InlineUndoList();
    undo.push({ tabId: 1, startLine: 0, oldLines: ['a'], newLines: ['b'] });
    expect(undo.undo(1, 'changed')).toBeNull();
    expect(undo.entries).toHaveLength(1);
    for (let i = 0; i < 60; i++) undo.push({ tabId: 2, startLine: i, oldLines: [], newLines: [] });
    expect(undo.entries).toHaveLength(50);
    expect(undo.entries[0].startLine).toBe(10);
    undo.dropTab(2);
    expect(undo.entries).toHaveLength(0);
  });

  it('undoes a commit in a CR LF document back to the exact bytes', () => {
    const source = 'a\r\n\r\nb one\r\nb two\r\n\r\nc\r\n';
    const result = replaceBlock(source, 2, 3, 'b one\nb two!\nb three');
    expect(result.source).toBe('a\r\n\r\nb one\r\nb two!\r\nb three\r\n\r\nc\r\n');
    const undo = new InlineUndoList();
    undo.push({ tabId: 1, startLine: 2, oldLines: result.oldLines, newLines: result.newLines });
    expect(undo.undo(1, result.source)).toBe(source);
  });

  it.each([
    ['', true],
    ['   ', true],
    ['\n', false],
    ['x', false],
  ])('%j is a blank edit: %s', (text, blank) => {
    expect(isBlankEdit(text)).toBe(blank);
  });

  it('finds display formulas across lines, skipping blank ones and an unclosed one', () => {
    expect(displayFormulas('a $$x^2$$ b $$ $$ c $$\\frac{1}{2}\n+1$$ d $$open')).toEqual(['x^2', '\\frac{1}{2}\n+1']);
  });
});
