import { describe, expect, it } from 'vitest';
import { drawnLabel, LABEL_LIMIT } from './labels';

describe('drawn labels', () => {
  it.each([
    ['short', 'short'],
    ['x'.repeat(LABEL_LIMIT), 'x'.repeat(LABEL_LIMIT)],
    ['x'.repeat(LABEL_LIMIT + 1), `${'x'.repeat(LABEL_LIMIT)}…`],
    ['y'.repeat(100_000), `${'y'.repeat(LABEL_LIMIT)}…`],
    // A pair that would straddle the bound is left out whole.
    [`${'z'.repeat(LABEL_LIMIT - 1)}😀tail`, `${'z'.repeat(LABEL_LIMIT - 1)}…`],
    ['', ''],
  ])('%#: a label of %s characters', (label, drawn) => {
    expect(drawnLabel(label)).toBe(drawn);
  });

  it('leaves labels that are not text to the library', () => {
    expect(drawnLabel(null)).toBeNull();
    const element = { nodeName: 'div' };
    expect(drawnLabel(element)).toBe(element);
  });
});
