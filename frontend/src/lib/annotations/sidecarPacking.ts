// A large sidecar read off the page's thread: the reader parses the text as the page would and
// takes each stroke's points out of its record (their index and their JSON text), so what
// crosses to the page is the records without their points plus a few flat arrays handed over
// without a copy. The page puts the points back as `PackedPoints`.

import { buildStrokeIndex } from './inkIndex';
import { PackedPoints, type StrokeIndex } from './packedPoints';
import { isInkRecord, readSidecarAnyDepth, type RecordObject, type SidecarReading } from './records';

/** The points taken out of the list's record at `record`. */
export interface PackedStroke {
  record: number;
  index: StrokeIndex;
  json: string;
}

/** A sidecar's reading with its strokes' points taken out (their records hold null there). */
export interface PackedReading extends SidecarReading {
  packed: PackedStroke[];
}

/** Reads a sidecar's text as the page does (see `readSidecarAnyDepth`), taking out the points of every stroke. */
export async function readSidecarPacked(text: string): Promise<PackedReading> {
  const reading = await readSidecarAnyDepth(text);
  const packed: PackedStroke[] = [];
  reading.list.forEach((record, at) => {
    if (!isInkRecord(record) || !Array.isArray(record.points)) return;
    let json: string;
    try {
      json = JSON.stringify(record.points);
    } catch {
      // Nested deeper than the engine writes out: these points stay in their record.
      return;
    }
    packed.push({ record: at, index: buildStrokeIndex(record.points), json });
    record.points = null;
  });
  return { ...reading, packed };
}

/** The buffers of a packed reading, handed over rather than copied. */
export function packedBuffers(reading: PackedReading): ArrayBuffer[] {
  return reading.packed.flatMap(({ index }) => [index.xy.buffer as ArrayBuffer, index.boxes.buffer as ArrayBuffer]);
}

/** Records per part of a reading handed to the page: each part is taken in by a task of its own. */
export const RECORDS_PER_PART = 1024;

/** A packed reading in parts of `size` records (at least one part), each with its own strokes. */
export function readingParts(reading: PackedReading, size = RECORDS_PER_PART): PackedReading[] {
  const parts: PackedReading[] = [];
  // The strokes are in the order of their records.
  let stroke = 0;
  for (let from = 0; from === 0 || from < reading.list.length; from += size) {
    const packed: PackedStroke[] = [];
    for (; stroke < reading.packed.length && reading.packed[stroke].record < from + size; stroke++) packed.push({ ...reading.packed[stroke], record: reading.packed[stroke].record - from });
    parts.push({ list: reading.list.slice(from, from + size), malformed: reading.malformed, packed });
  }
  return parts;
}

/** Puts the packed points back into their records. */
export function unpackReading({ list, malformed, packed }: PackedReading): SidecarReading {
  for (const { record, index, json } of packed) (list[record] as RecordObject).points = new PackedPoints(index, json);
  return { list, malformed };
}
