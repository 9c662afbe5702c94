import { describe, expect, it } from 'vitest';
import { HEAD_MAX_CHARS, readUtf8 } from './byAddress';

const body = (chunks: number[][]) =>
  new ReadableStream<Uint8Array>({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(new Uint8Array(chunk));
      controller.close();
    },
  });
const bytesOf = (text: string) => [...new TextEncoder().encode(text)];

describe('readUtf8', () => {
  // "文" is three bytes and "😀" four: pieces cut inside them decode as the whole does.
  const text = '\uFEFF# 文档 😀\r\nend';
  const all = bytesOf(text);
  it.each([
    ['one piece', [all]],
    ['a character cut in two', [all.slice(0, 6), all.slice(6)]],
    ['every byte a piece', all.map((b) => [b])],
    ['empty pieces between', [[], all.slice(0, 9), [], all.slice(9)]],
  ])('keeps the text and its mark, and the bytes, from %s', async (_name, chunks) => {
    // Decoded whole, and in slices that cut every character somewhere.
    for (const slice of [undefined, 1, 2, 5]) {
      const loaded = await readUtf8(new Response(body(chunks)), slice);
      expect(loaded.text).toBe(text);
      expect(loaded.bytes.flatMap((piece) => [...piece])).toEqual(all);
    }
  });

  it('reads an empty file', async () => {
    const loaded = await readUtf8(new Response(body([])));
    expect(loaded).toEqual({ text: '', bytes: [] });
  });

  it.each([
    ['bytes that are not UTF-8', () => new Response(body([bytesOf('caf'), [0xe9], bytesOf(' au lait')]))],
    ['a character cut off at the end', () => new Response(body([all.slice(0, 7)]))],
    ['a refused load', () => new Response('forbidden', { status: 403 })],
    ['a missing file', () => new Response('not found', { status: 404 })],
  ])('throws on %s', async (_name, response) => {
    for (const slice of [undefined, 1, 3]) await expect(readUtf8(response(), slice)).rejects.toThrow();
  });

  it('offers the start of the text as it is decoded, until it is taken', async () => {
    const text = 'ab文档😀cd'.repeat(40);
    const all = bytesOf(text);
    for (const [slice, takeFrom] of [
      [undefined, 1],
      [7, 30],
      [3, Infinity],
    ] as const) {
      const offered: string[] = [];
      const loaded = await readUtf8(new Response(body([all.slice(0, 50), all.slice(50)])), slice, (start) => {
        offered.push(start);
        return start.length >= takeFrom;
      });
      expect(loaded.text).toBe(text);
      // Each offer is a start of the text, none shorter than the one before; none after the
      // one taken.
      offered.forEach((start, i) => {
        expect(text.startsWith(start)).toBe(true);
        if (i > 0) expect(start.length).toBeGreaterThanOrEqual(offered[i - 1].length);
      });
      // Never taken: offered through to the whole text.
      if (takeFrom === Infinity) expect(offered.at(-1)).toBe(text);
      const taken = offered.findIndex((start) => start.length >= takeFrom);
      expect(taken === -1 ? offered.length : taken + 1).toBe(offered.length);
    }
  });

  it('stops offering once the start is long, and offers nothing before it throws', async () => {
    const long = 'x'.repeat(HEAD_MAX_CHARS + 10);
    const offered: number[] = [];
    await readUtf8(new Response(body([bytesOf(long)])), 1024, (start) => {
      offered.push(start.length);
      return false;
    });
    expect(Math.max(...offered)).toBeGreaterThanOrEqual(HEAD_MAX_CHARS);
    expect(Math.max(...offered)).toBeLessThan(HEAD_MAX_CHARS + 1024);
    const none: string[] = [];
    await expect(readUtf8(new Response('gone', { status: 404 }), undefined, (start) => {
      none.push(start);
      return false;
    })).rejects.toThrow();
    expect(none).toEqual([]);
  });
});

