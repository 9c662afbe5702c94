// Writing a file a piece at a time through the native side. A long image's PNG is megabytes:
// one call carrying all of it holds the page (and the native side) for most of a second. Here
// each piece is a short call; the file replaces its target only once the last piece is in, and
// a stop or a failure on the way removes what was written.

/** The native door of the writes (the app's `invoke`). */
export interface PieceWriter {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

/** Bytes per piece: its base64 and its trip to the native side take a few milliseconds. */
export const PIECE_BYTES = 3 << 18;

/** Standard base64 of the bytes. */
export function base64Of(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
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

/**
 * Writes the parts, in order, as the file at `path`. `between` runs before each piece and
 * before the finish (the page's turn); when it answers false the write is cancelled, nothing
 * is left and the answer is false. A failing piece cancels the write and rejects.
 */
export async function writeInPieces(
  native: PieceWriter,
  path: string,
  parts: readonly Uint8Array[],
  between: () => Promise<boolean>,
  pieceBytes = PIECE_BYTES,
): Promise<boolean> {
  const id = await native.invoke('begin_file_write', { path });
  let finished = false;
  try {
    let offset = 0;
    for (const piece of regroup(parts, pieceBytes)) {
      if (!(await between())) return false;
      await native.invoke('append_file_write', { id, offset, dataBase64: base64Of(piece) });
      offset += piece.length;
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
