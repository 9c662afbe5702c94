// Writing a file a piece at a time through the native side. A long image's PNG is megabytes:
// one call carrying all of it holds the page (and the native side) for most of a second. Here
// each piece is a short call; the file replaces its target only once the last piece is in, and
// a stop or a failure on the way removes what was written.

import type { Invoke } from '$lib/native';

/** The native door of the writes (the app's `invoke`). */
export interface PieceWriter {
  invoke: Invoke;
}

/**
 * Bytes per piece: its base64 and its trip to the native side take a few milliseconds. A
 * larger piece costs more than its share: 3 MB in pieces of 384 KB took 0.7-1.4 s and held
 * frames back up to 137 ms, in pieces of 128 KB 0.35-0.55 s with frames at most 37 ms apart.
 */
export const PIECE_BYTES = 1 << 17;

const ALPHABET = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 61; // "="

/**
 * Standard base64 of the bytes. Written out by table into bytes and decoded once: building
 * the text through `String.fromCharCode` and `btoa` took about 400 ms a megabyte here.
 */
export function base64Of(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const whole = bytes.length - (bytes.length % 3);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = ALPHABET[n >>> 18];
    out[o++] = ALPHABET[(n >>> 12) & 63];
    out[o++] = ALPHABET[(n >>> 6) & 63];
    out[o++] = ALPHABET[n & 63];
  }
  if (whole < bytes.length) {
    const two = whole + 1 < bytes.length;
    const n = (bytes[whole] << 16) | (two ? bytes[whole + 1] << 8 : 0);
    out[o++] = ALPHABET[n >>> 18];
    out[o++] = ALPHABET[(n >>> 12) & 63];
    out[o++] = two ? ALPHABET[(n >>> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return new TextDecoder('latin1').decode(out);
}

/** The parts regrouped into pieces of at most `size` bytes (the last may be shorter). */
export function regroup(parts: readonly Uint8Array[], size: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  let current = new Uint8Array(size);
  let used = 0;
  for (const part of parts) {
    for (let at = 0; at < part.length; ) {
      const take = Math.min(size - used, part.length - at);
      current.set(part.subarray(at, at + take), used);
      used += take;
      at += take;
      if (used === size) {
        out.push(current);
        current = new Uint8Array(size);
        used = 0;
      }
    }
  }
  if (used > 0 || out.length === 0) out.push(current.subarray(0, used));
  return out;
}

/** An image file that the native side adds, as a data address, in place of a part. */
export interface FilePart {
  imagePath: string;
  /** What is written in its place when the file cannot be added (the address it had). */
  fallback: string;
}

export type WritePart = Uint8Array | FilePart;

/** The parts as runs: bytes that go in pieces, and between them each image file on its own. */
function runsOf(parts: readonly WritePart[]): (Uint8Array[] | FilePart)[] {
  const runs: (Uint8Array[] | FilePart)[] = [];
  let bytes: Uint8Array[] = [];
  for (const part of parts) {
    // Told apart by their shape: bytes may come from another realm (a test's DOM).
    if (!('imagePath' in part)) {
      bytes.push(part);
      continue;
    }
    if (bytes.length > 0) runs.push(bytes);
    bytes = [];
    runs.push(part);
  }
  if (bytes.length > 0 || runs.length === 0) runs.push(bytes);
  return runs;
}

/**
 * Writes the parts, in order, as the file at `path`; an image file part is read and added by
 * the native side. `between` runs before each piece and before the finish (the page's turn);
 * when it answers false the write is cancelled, nothing is left and the answer is false. A
 * failing piece cancels the write and rejects.
 */
export async function writeInPieces(
  native: PieceWriter,
  path: string,
  parts: readonly WritePart[],
  between: () => Promise<boolean>,
  pieceBytes = PIECE_BYTES,
): Promise<boolean> {
  const id = await native.invoke('begin_file_write', { path });
  let finished = false;
  try {
    let offset = 0;
    for (const run of runsOf(parts)) {
      if (!Array.isArray(run)) {
        if (!(await between())) return false;
        offset = Number(await native.invoke('append_file_write_image', { id, offset, path: run.imagePath, fallback: run.fallback }));
        continue;
      }
      for (const piece of regroup(run, pieceBytes)) {
        if (!(await between())) return false;
        await native.invoke('append_file_write', { id, offset, dataBase64: base64Of(piece) });
        offset += piece.length;
      }
    }
    if (!(await between())) return false;
    await native.invoke('finish_file_write', { id });
    finished = true;
    return true;
  } finally {
    // A write that failed on the native side has ended there already; this is then a no-op.
    if (!finished) await native.invoke('cancel_file_write', { id }).catch(() => {});
  }
}
