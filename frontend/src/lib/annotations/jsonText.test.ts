import { describe, expect, it } from 'vitest';
import { jsonText, jsonTextAnyDepth } from './jsonText';

class Stamp {
  constructor(readonly ms: number) {}
  toJSON(key: string) {
    return { at: this.ms, key };
  }
}

describe('JSON text of any depth', () => {
  const values: [string, unknown][] = [
    ['scalars', [null, true, false, 0, -0, 1.5e300, NaN, Infinity, -Infinity, '', 'a"\\\n\u2028\ud800é']],
    ['members left out of objects, null in arrays', { a: undefined, b: () => 1, c: Symbol('s'), d: [undefined, () => 1, Symbol('s')], e: 1 }],
    ['only left-out members', { a: undefined }],
    ['empty containers', [[], {}, [[]], [{}], { a: {} }]],
    ['key order and odd keys', JSON.parse('{"b":1,"a":2,"__proto__":3,"2":4,"1":5,"":6}')],
    ['toJSON with its key', { when: new Stamp(5), list: [new Stamp(6)], date: new Date(0) }],
    ['boxed primitives', [new Number(3), new String('s'), new Boolean(false)]],
    ['a record', { id: 'ann-1', type: 'note', replies: [{ id: 'rp-1', text: 'x' }], extra: [[[1, { z: [null] }]]] }],
  ];
  it.each(values)('%s: the same text as JSON.stringify', (_name, value) => {
    expect(jsonTextAnyDepth(value)).toBe(JSON.stringify(value));
    expect(jsonText(value)).toBe(JSON.stringify(value));
  });

  it.each([undefined, () => 1, Symbol('s')])('a top-level %s gives no text, as JSON.stringify', (value) => {
    expect(jsonTextAnyDepth(value)).toBe(JSON.stringify(value));
  });

  it('writes arrays and objects nested far deeper than the engine\'s stack', () => {
    const depth = 300000;
    let deep: unknown = 'leaf';
    for (let i = 0; i < depth; i++) deep = i % 2 === 0 ? [deep] : { k: deep };
    expect(() => JSON.stringify(deep)).toThrow(RangeError);
    const text = jsonText([{ id: 'ann-1', extra: deep }]);
    let expected = '"leaf"';
    for (let i = 0; i < depth; i++) expected = i % 2 === 0 ? `[${expected}]` : `{"k":${expected}}`;
    expect(text).toBe(`[{"id":"ann-1","extra":${expected}}]`);
  });

  it('refuses a cycle and a BigInt as JSON.stringify does', () => {
    const cyclic: unknown[] = [];
    cyclic.push([cyclic]);
    expect(() => jsonTextAnyDepth(cyclic)).toThrow(TypeError);
    expect(() => jsonTextAnyDepth({ n: 1n })).toThrow(TypeError);
    // A value seen twice but not inside itself is no cycle.
    const shared = { a: 1 };
    expect(jsonTextAnyDepth([shared, shared])).toBe('[{"a":1},{"a":1}]');
  });
});
