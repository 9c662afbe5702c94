import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { crc32, encodePngInSteps, type PixelRows } from './png';

/** Reads a PNG back: its chunks (CRCs checked) and its unfiltered RGBA rows. */
function decode(file: Buffer): { width: number; height: number; pixels: Buffer; types: string[] } {
  expect([...file.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const types: string[] = [];
  const idat: Buffer[] = [];
  let width = 0;
  let height = 0;
  for (let at = 8; at < file.length; ) {
    const length = file.readUInt32BE(at);
    const type = file.subarray(at + 4, at + 8).toString('latin1');
    const data = file.subarray(at + 8, at + 8 + length);
    expect(file.readUInt32BE(at + 8 + length)).toBe(crc32(file.subarray(at + 4, at + 8 + length)));
    types.push(type);
    if (type === 'IHDR') [width, height] = [data.readUInt32BE(0), data.readUInt32BE(4)];
    if (type === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const value = raw[y * (stride + 1) + 1 + x];
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      pixels[y * stride + x] = filter === 2 ? (value + up) & 0xff : value;
    }
  }
  return { width, height, pixels, types };
}

describe('PNG in steps', () => {
  it('writes rows that read back as they were, whatever the step', async () => {
    // A picture with noise, so the deflate output spans several pieces.
    const width = 300;
    const height = 1000;
    const pixels = new Uint8ClampedArray(width * height * 4);
    let seed = 7;
    for (let i = 0; i < pixels.length; i++) pixels[i] = i % 4 === 3 ? 255 : (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
    const reads: number[] = [];
    const source: PixelRows = {
      width,
      height,
      rows: (top, count) => (reads.push(count), pixels.slice(top * width * 4, (top + count) * width * 4)),
    };
    let turns = 0;
    const parts = await encodePngInSteps(source, async () => (turns++, true));
    const file = Buffer.concat(parts!);
    const back = decode(file);
    expect([back.width, back.height, back.types[0], back.types.at(-1)]).toEqual([300, 1000, 'IHDR', 'IEND']);
    expect(back.pixels.equals(Buffer.from(pixels))).toBe(true);
    // Read in several steps, with the page's turn after each, and after each data chunk.
    expect(reads.length).toBeGreaterThan(1);
    expect(reads.reduce((a, b) => a + b)).toBe(1000);
    expect(turns).toBe(reads.length + back.types.filter((type) => type === 'IDAT').length);
  });

  it('stops when the page says so, answering null', async () => {
    const source: PixelRows = { width: 2000, height: 2000, rows: (_top, count) => new Uint8ClampedArray(2000 * 4 * count) };
    let turns = 0;
    expect(await encodePngInSteps(source, async () => ++turns < 2)).toBeNull();
    expect(turns).toBe(2);
  });
});
