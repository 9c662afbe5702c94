import { describe, expect, it } from 'vitest';
import { fakeInvoke } from '$lib/native/fakeInvoke';
import { base64Of, regroup, writeInPieces } from './pieceWrite';

/** A native side that records the calls and fails the ones named in `failing`. */
function native(failing: Record<string, string> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  return {
    calls,
    invoke: fakeInvoke(async (cmd, args) => {
      calls.push([cmd, args]);
      if (failing[cmd]) throw failing[cmd];
      return cmd === 'begin_file_write' ? 3 : null;
    }),
  };
}

const bytes = Uint8Array.from({ length: 5000 }, (_, i) => (i * 31 + (i >> 8)) & 0xff);

/** The bytes cut at the given lengths, the rest as the last part. */
function cut(lengths: number[]): Uint8Array[] {
  const parts: Uint8Array[] = [];
  let at = 0;
  for (const length of lengths) parts.push(bytes.subarray(at, (at += length)));
  parts.push(bytes.subarray(at));
  return parts;
}

describe('writeInPieces', () => {
  it.each([
    // cuts of the input, piece size, pieces sent
    [[], 5000, 1],
    [[1], 1000, 5],
    [[2, 5], 999, 6],
    [[4999], 3, 1667],
    [[1200, 0, 2600], 4096, 2],
  ])('parts cut at %j in pieces of %i: %i pieces, in order, the file is the bytes', async (cuts, size, count) => {
    const n = native();
    let turns = 0;
    expect(await writeInPieces(n, '/out/a.png', cut(cuts), async () => (++turns, true), size)).toBe(true);
    const commands = n.calls.map(([cmd]) => cmd);
    expect(commands).toEqual(['begin_file_write', ...Array(count).fill('append_file_write'), 'finish_file_write']);
    expect(n.calls[0][1]).toEqual({ path: '/out/a.png' });
    expect(n.calls.at(-1)![1]).toEqual({ id: 3 });
    const pieces = n.calls.slice(1, -1).map(([, args]) => args);
    let offset = 0;
    for (const piece of pieces) {
      const decoded = Buffer.from(String(piece.dataBase64), 'base64');
      expect([piece.id, piece.offset, decoded.length <= size]).toEqual([3, offset, true]);
      expect(decoded.equals(Buffer.from(bytes.subarray(offset, offset + decoded.length)))).toBe(true);
      offset += decoded.length;
    }
    expect(offset).toBe(bytes.length);
    expect(turns).toBe(count + 1);
  });

  it('an empty file is one empty piece', async () => {
    const n = native();
    expect(await writeInPieces(n, '/out/e.png', [], async () => true)).toBe(true);
    expect(n.calls.map(([cmd, args]) => [cmd, args.dataBase64])).toEqual([
      ['begin_file_write', undefined],
      ['append_file_write', ''],
      ['finish_file_write', undefined],
    ]);
  });

  it('image files go by path between the byte pieces, each at the offset the native side answered', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    let size = 0;
    const n = {
      invoke: fakeInvoke(async (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'begin_file_write') return 3;
        if (cmd === 'append_file_write') size += Buffer.from(args.dataBase64 as string, 'base64').length;
        // Each image adds 1,000 bytes, or its fallback's length.
        if (cmd === 'append_file_write_image') return (size += args.path === '/gone.png' ? (args.fallback as string).length : 1000);
        return null;
      }),
    };
    const text = (t: string) => new TextEncoder().encode(t);
    const parts = [text('<img src="'), { imagePath: '/a.png', fallback: 'a.png' }, text('"><img src="'), { imagePath: '/gone.png', fallback: 'gone.png' }, { imagePath: '/b.png', fallback: 'b.png' }, text('">')];
    expect(await writeInPieces(n, '/out/x.html', parts, async () => true, 4)).toBe(true);
    expect(calls.map(([cmd, args]) => `${cmd} ${args.offset ?? ''} ${args.path ?? ''}`.trim())).toEqual([
      'begin_file_write  /out/x.html',
      'append_file_write 0',
      'append_file_write 4',
      'append_file_write 8',
      'append_file_write_image 10 /a.png',
      'append_file_write 1010',
      'append_file_write 1014',
      'append_file_write 1018',
      'append_file_write_image 1022 /gone.png',
      'append_file_write_image 1030 /b.png',
      'append_file_write 2030',
      'finish_file_write',
    ]);
    expect(calls.find(([cmd]) => cmd === 'append_file_write_image')![1]).toEqual({ id: 3, offset: 10, path: '/a.png', fallback: 'a.png' });
  });

  it('a stop cancels the write at the next turn; the finish is never asked for', async () => {
    for (const stopAt of [1, 2, 6]) {
      const n = native();
      let turns = 0;
      expect(await writeInPieces(n, '/out/a.png', [bytes], async () => ++turns < stopAt, 1000)).toBe(false);
      const commands = n.calls.map(([cmd]) => cmd);
      expect(commands).toEqual(['begin_file_write', ...Array(stopAt - 1).fill('append_file_write'), 'cancel_file_write']);
      expect(n.calls.at(-1)![1]).toEqual({ id: 3 });
    }
  });

  it('a failing call rejects with its message; the write is cancelled unless it never began', async () => {
    const cases: [string, string[]][] = [
      ['begin_file_write', ['begin_file_write']],
      ['append_file_write', ['begin_file_write', 'append_file_write', 'cancel_file_write']],
      ['finish_file_write', ['begin_file_write', 'append_file_write', 'append_file_write', 'finish_file_write', 'cancel_file_write']],
    ];
    for (const [failing, commands] of cases) {
      const n = native({ [failing]: '保存失败: No space left on device (os error 28)', cancel_file_write: 'already ended' });
      await expect(writeInPieces(n, '/out/a.png', [bytes], async () => true, 4000)).rejects.toBe('保存失败: No space left on device (os error 28)');
      expect(n.calls.map(([cmd]) => cmd)).toEqual(commands);
    }
  });
});

describe('regroup and base64Of', () => {
  it('joins parts of any length into pieces whose base64 is the whole', () => {
    for (const cuts of [[1], [2, 5], [1999, 2001, 3]]) {
      const pieces = regroup(cut(cuts), 1536);
      expect(pieces.map((p) => p.length)).toEqual([1536, 1536, 1536, 392]);
      expect(Buffer.concat(pieces).equals(Buffer.from(bytes))).toBe(true);
    }
    // Every length modulo 3, and every byte value in every position of a group.
    const all = Uint8Array.from({ length: 200000 }, (_, i) => (i * 7 + (i >> 8)) & 0xff);
    for (const length of [0, 1, 2, 3, 4, 5, 767, 200000]) {
      const part = all.subarray(0, length);
      expect(base64Of(part)).toBe(Buffer.from(part).toString('base64'));
    }
  });
});
