import { afterEach, describe, expect, it } from 'vitest';
import { FakeStorage } from './fakeStorage';
import { exportStored, readVersioned, removeStored, renameStored, useStorage, writeVersioned } from './storage';

const FALLBACK = Symbol('fallback');
let store: FakeStorage;
function withStored(text: string | null) {
  store = new FakeStorage();
  if (text !== null) store.values.set('k', text);
  useStorage(store);
}
afterEach(() => useStorage(undefined));

describe('reading an enveloped key', () => {
  it.each([
    ['a bare array (pre-envelope form)', '[1,2]', [1, 2]],
    ['an object without _v', '{"a":1}', { a: 1 }],
    ['an envelope', '{"_v":1,"data":{"a":1}}', { a: 1 }],
    ['an envelope without data', '{"_v":1}', {}],
    ['a non-integer _v counts as 1', '{"_v":"1","data":5}', 5],
    ['a number', '42', FALLBACK],
    ['a text', '"x"', FALLBACK],
    ['true', 'true', FALLBACK],
    ['false', 'false', FALLBACK],
    ['null', 'null', FALLBACK],
    ['broken JSON', '{"_v":1,', FALLBACK],
    ['nothing stored', null, FALLBACK],
  ])('%s', (_name, text, expected) => {
    withStored(text);
    expect(readVersioned('k', FALLBACK)).toEqual(expected);
  });

  it('reads an unreadable store as missing', () => {
    withStored('[1]');
    store.failReads = true;
    expect(readVersioned('k', FALLBACK)).toBe(FALLBACK);
    useStorage(null);
    expect(readVersioned('k', FALLBACK)).toBe(FALLBACK);
  });

  it('migrates step by step and stops at a missing or failing migrator', () => {
    const steps = {
      1: (d: unknown) => ({ ...(d as object), two: true }),
      2: (d: unknown) => ({ ...(d as object), three: true }),
    };
    withStored('{"_v":1,"data":{"one":true}}');
    expect(readVersioned('k', null, { version: 3, migrators: steps })).toEqual({ one: true, two: true, three: true });
    expect(readVersioned('k', null, { version: 3, migrators: { 1: steps[1] } })).toEqual({ one: true, two: true });
    const failing = { ...steps, 2: () => { throw new Error('bad'); } };
    expect(readVersioned('k', null, { version: 3, migrators: failing })).toEqual({ one: true, two: true });
    withStored('{"_v":2,"data":{"one":true}}');
    expect(readVersioned('k', null, { version: 3, migrators: steps })).toEqual({ one: true, three: true });
  });

  it('uses data from a newer program unchanged, or the fallback when it has none', () => {
    const never = { 1: () => { throw new Error('must not run'); } };
    withStored('{"_v":5,"data":{"x":1}}');
    expect(readVersioned('k', FALLBACK, { migrators: never })).toEqual({ x: 1 });
    withStored('{"_v":5}');
    expect(readVersioned('k', FALLBACK)).toBe(FALLBACK);
  });
});

describe('writing and removing', () => {
  it('writes the envelope, also over a bare array read earlier', () => {
    withStored('["a"]');
    writeVersioned('k', readVersioned('k', []));
    expect(store.json('k')).toEqual({ _v: 1, data: ['a'] });
  });

  it('drops writes and removals of a refusing store without throwing', () => {
    withStored('["a"]');
    store.failWrites = true;
    expect(() => writeVersioned('k', ['b'])).not.toThrow();
    expect(() => removeStored('k')).not.toThrow();
    expect(store.json('k')).toEqual(['a']);
    store.failWrites = false;
    removeStored('k');
    expect(store.values.has('k')).toBe(false);
  });
});

describe('renameStored', () => {
  it('moves the text once and removes the old key', () => {
    store = new FakeStorage({ 'norva.favorites': '{"_v":1,"data":["/a.md"]}' });
    useStorage(store);
    expect(renameStored('norva.favorites', 'velloran.favorites')).toBe(true);
    expect(store.values.get('velloran.favorites')).toBe('{"_v":1,"data":["/a.md"]}');
    expect(store.values.has('norva.favorites')).toBe(false);
    expect(renameStored('norva.favorites', 'velloran.favorites')).toBe(false);
  });

  it('leaves both keys alone when the new key is taken', () => {
    store = new FakeStorage({ old: '1', new: '2' });
    useStorage(store);
    expect(renameStored('old', 'new')).toBe(false);
    expect([store.values.get('old'), store.values.get('new')]).toEqual(['1', '2']);
  });

  it('gives false when the store fails', () => {
    store = new FakeStorage({ old: '1' });
    store.failWrites = true;
    useStorage(store);
    expect(renameStored('old', 'new')).toBe(false);
    expect(store.values.get('old')).toBe('1');
  });
});

it('exportStored keeps envelopes whole and gives null for missing or broken keys', () => {
  useStorage(new FakeStorage({ a: '{"_v":1,"data":{"x":1}}', b: '[1]', broken: '{' }));
  const text = exportStored(['a', 'b', 'missing', 'broken']);
  expect(JSON.parse(text)).toEqual({ a: { _v: 1, data: { x: 1 } }, b: [1], missing: null, broken: null });
  expect(text).toContain('\n  "a": {\n    "_v": 1,');
});
