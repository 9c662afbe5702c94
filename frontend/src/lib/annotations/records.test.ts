import { describe, expect, it } from 'vitest';
import { annotationBubbleCount, inkColor, newRecordId, readSidecar, sidecarText } from './records';

describe('annotation records', () => {
  it.each([
    [{ type: 'highlight', note: '' }, 0],
    [{ type: 'note', note: 'n' }, 1],
    [{ type: 'note', note: 'n', replies: [{}, {}] }, 3],
    [{ type: 'note', note: '', replies: [{}] }, 1],
    [{ type: 'ink', note: 'n', replies: [{}] }, 0],
    [{ type: 'note', note: 5, replies: 'x' }, 0],
    [null, 0],
  ])('bubble count of %j is %i', (record, count) => {
    expect(annotationBubbleCount(record)).toBe(count);
  });

  it.each([
    ['[]', [], false],
    ['', [], false],
    ['{"a":1}', [], true],
    ['[{"id":"x"', [], true],
    ['"text"', [], true],
    ['[1,null,"s",{"id":"ann-1","type":"future","extra":[1]}]', [1, null, 's', { id: 'ann-1', type: 'future', extra: [1] }], false],
  ])('sidecar %j reads as %j (malformed: %s)', (text, list, malformed) => {
    expect(readSidecar(text)).toEqual({ list, malformed });
  });

  it('writes the list back as it was read, compact', () => {
    const text = '[1,null,"s",{"id":"ann-1","type":"future","extra":[1],"invalid":true}]';
    expect(sidecarText(readSidecar(text).list)).toBe(text);
  });

  it.each([
    ['yellow', '#E0A106'],
    ['pink', '#D6467E'],
    ['#a1B2c3', '#a1B2c3'],
    ['#abc', '#E0A106'],
    ['red', '#E0A106'],
    [undefined, '#E0A106'],
    [7, '#E0A106'],
  ])('ink colour of %j is %s', (value, colour) => {
    expect(inkColor(value)).toBe(colour);
  });

  it('makes ids from a prefix, the time in base 36 and four random characters', () => {
    expect(newRecordId('ann-', 36 ** 3, () => 0.999)).toBe('ann-1000zzzz');
    expect(newRecordId('rp-', 0, () => 0)).toBe('rp-00000');
    expect(newRecordId('ink-')).toMatch(/^ink-[0-9a-z]+[0-9a-z]{4}$/);
  });
});
