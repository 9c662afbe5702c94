// A PNG encoder that works in steps. The engine's own encoder (`toBlob`, `toDataURL`) runs in
// one piece on the page's thread: for a long image that is seconds without an answer. Here the
// rows are read from the canvas a few at a time, filtered, and fed to the engine's deflate
// stream, with the page given its turn between steps.

import { regroup } from './pieceWrite';

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
/** Bytes of filtered rows handed to the compressor per step. */
const STEP_BYTES = 1 << 20;
/** Largest IDAT chunk written. */
const IDAT_MAX = 1 << 20;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes: Uint8Array, crc = 0): number {
  let c = ~crc;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

/** One chunk: length, type, data and the CRC of type and data. */
export function pngChunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

/** Where the pixels come from: RGBA rows, a run of them at a time. */
export interface PixelRows {
  width: number;
  height: number;
  rows(top: number, count: number): Uint8ClampedArray;
}

export function canvasRows(canvas: HTMLCanvasElement): PixelRows {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D context');
  return { width: canvas.width, height: canvas.height, rows: (top, count) => ctx.getImageData(0, top, canvas.width, count).data };
}

/**
 * Filters rows with the "Up" filter (each byte less the byte above it), which suits a page of
 * text on a plain background; `above` is the row before the first one (zeros at the top).
 */
export function filterUp(pixels: Uint8ClampedArray, stride: number, above: Uint8ClampedArray | null): Uint8Array<ArrayBuffer> {
  const count = pixels.length / stride;
  const out = new Uint8Array(count * (stride + 1));
  for (let r = 0; r < count; r++) {
    const at = r * (stride + 1);
    const row = r * stride;
    out[at] = 2;
    if (r === 0 && !above) {
      out.set(pixels.subarray(0, stride), at + 1);
      continue;
    }
    const prior = r === 0 ? above! : pixels;
    const priorAt = r === 0 ? 0 : row - stride;
    for (let x = 0; x < stride; x++) out[at + 1 + x] = pixels[row + x] - prior[priorAt + x];
  }
  return out;
}

/**
 * The PNG (8-bit RGBA) of the rows, as the file's pieces. `between` runs after every step (the
 * page's turn), a run of rows filtered and compressed or a data chunk written; when it answers
 * false the encoding stops and answers null.
 */
export async function encodePngInSteps(source: PixelRows, between: () => Promise<boolean>): Promise<Uint8Array[] | null> {
  const stride = source.width * 4;
  const rowsPerStep = Math.max(1, Math.floor(STEP_BYTES / stride));
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, source.width);
  view.setUint32(4, source.height);
  header.set([8, 6, 0, 0, 0], 8);

  const stream = new CompressionStream('deflate');
  const writer = stream.writable.getWriter();
  const compressed: Uint8Array[] = [];
  const reading = (async () => {
    const reader = stream.readable.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      compressed.push(value);
    }
  })();
  let above: Uint8ClampedArray | null = null;
  for (let top = 0; top < source.height; top += rowsPerStep) {
    const count = Math.min(rowsPerStep, source.height - top);
    const pixels = source.rows(top, count);
    await writer.write(filterUp(pixels, stride, above));
    above = pixels.slice(pixels.length - stride);
    if (!(await between())) {
      reading.catch(() => {});
      await writer.abort().catch(() => {});
      return null;
    }
  }
  await writer.close();
  await reading;

  // Each chunk's checksum reads its megabyte byte by byte: the page gets its turn after each.
  const parts: Uint8Array[] = [new Uint8Array(SIGNATURE), pngChunk('IHDR', header)];
  for (const data of regroup(compressed, IDAT_MAX)) {
    parts.push(pngChunk('IDAT', data));
    if (!(await between())) return null;
  }
  parts.push(pngChunk('IEND', new Uint8Array(0)));
  return parts;
}
