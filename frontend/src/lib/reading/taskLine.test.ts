import { describe, expect, it } from 'vitest';
import { toggleTaskLine } from './taskLine';

const doc = ['# Plan', '', 'Intro', '', '- [ ] first', '- [X] second', '', '- [ ] seventh', '12) [ ] numbered', '> - [ ] quoted', '-[ ] tight', '  * [x] nested'].join('\n');

describe('toggleTaskLine', () => {
  it('ticks an unchecked dash item on line 7 and changes nothing else', () => {
    const r = toggleTaskLine(doc, 7, true);
    expect(r).toEqual({ ok: true, changed: true, text: doc.replace('- [ ] seventh', '- [x] seventh') });
  });

  it.each([
    { line: 5, checked: false, becomes: '- [ ] second' },
    { line: 8, checked: true, becomes: '12) [x] numbered' },
    { line: 9, checked: true, becomes: '> - [x] quoted' },
    { line: 11, checked: false, becomes: '  * [ ] nested' },
  ])('line $line set to $checked reads "$becomes"', ({ line, checked, becomes }) => {
    const r = toggleTaskLine(doc, line, checked);
    expect(r.ok && r.changed).toBe(true);
    expect(r.text.split('\n')[line]).toBe(becomes);
  });

  it.each([
    { line: 5, checked: true },
    { line: 11, checked: true },
    { line: 4, checked: false },
  ])('line $line already $checked is unchanged', ({ line, checked }) => {
    expect(toggleTaskLine(doc, line, checked)).toEqual({ ok: true, changed: false, text: doc });
  });

  it.each([
    { source: doc, line: 10, reason: 'not-a-task-line' },
    { source: doc, line: 2, reason: 'not-a-task-line' },
    { source: doc, line: 12, reason: 'line-out-of-range' },
    { source: doc, line: -1, reason: 'invalid-args' },
    { source: doc, line: 1.5, reason: 'invalid-args' },
    { source: doc, line: '3', reason: 'invalid-args' },
    { source: null, line: 0, reason: 'invalid-args' },
    { source: '- [ ]x\n1. [y] no', line: 1, reason: 'not-a-task-line' },
  ])('line $line fails with $reason', ({ source, line, reason }) => {
    const r = toggleTaskLine(source, line, true);
    expect(r.ok).toBe(false);
    expect(r).toMatchObject({ reason });
    if (typeof source === 'string') expect(r.text).toBe(source);
  });

  it('keeps CR LF line ends and finds lines across them', () => {
    const crlf = 'a\r\n- [ ] b\r\n- [ ] c\r\n';
    expect(toggleTaskLine(crlf, 2, true)).toEqual({ ok: true, changed: true, text: 'a\r\n- [ ] b\r\n- [x] c\r\n' });
    expect(toggleTaskLine('- [ ]\r', 0, true).text).toBe('- [x]\r');
  });
});
