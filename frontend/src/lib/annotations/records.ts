// The annotation list of a document: record shapes, ids, the two colour palettes, bubble
// counts, labels and the reading of a sidecar's text. The list is kept as read: records are
// not validated, unknown fields and unknown kinds travel back to the file unchanged, and
// every reader here skips what it cannot use.

import { parseJsonInSlices } from './slicedJson';
import { PackedPoints } from './packedPoints';
import { jsonText } from './jsonText';

export type ColorKey = 'yellow' | 'green' | 'blue' | 'pink';
export const COLOR_KEYS: readonly ColorKey[] = ['yellow', 'green', 'blue', 'pink'];

export const HIGHLIGHT_PALETTE: Record<ColorKey, string> = {
  yellow: '#FFE58F',
  green: '#B5E8C0',
  blue: '#B3D9F7',
  pink: '#F7C6D9',
};

export const INK_PALETTE: Record<ColorKey, string> = {
  yellow: '#E0A106',
  green: '#2E9E5B',
  blue: '#2F7FD6',
  pink: '#D6467E',
};

export type TextAnnotationType = 'highlight' | 'underline' | 'strike' | 'note';

export interface ReplyRecord {
  id: string;
  text: string;
  createdAt: number;
  [field: string]: unknown;
}

export interface TextAnnotation {
  id: string;
  type: TextAnnotationType;
  text: string;
  note: string;
  color: string;
  createdAt: number;
  updatedAt: number;
  replies?: ReplyRecord[];
  invalid?: boolean;
  [field: string]: unknown;
}

export interface InkStroke {
  id: string;
  type: 'ink';
  anchorLine: number;
  points: [number, number][];
  color: string;
  width: number;
  createdAt: number;
  updatedAt: number;
  invalid?: boolean;
  [field: string]: unknown;
}

/** A record as it may stand in a sidecar: any JSON value. */
export type AnyRecord = unknown;

/** A record that is a JSON object (the only kind the controls show or change). */
export type RecordObject = Record<string, unknown>;

export function isRecordObject(value: unknown): value is RecordObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isInkRecord(value: unknown): value is RecordObject & { type: 'ink' } {
  return isRecordObject(value) && value.type === 'ink';
}

/** A text annotation whose passage can be anchored (its `text` is a non-empty string). */
export function hasPassage(value: unknown): value is RecordObject & { id: unknown; text: string } {
  return isRecordObject(value) && value.type !== 'ink' && typeof value.text === 'string' && value.text !== '';
}

/** "ann-", "ink-" or "rp-" followed by the time in base 36 and four random base-36 characters. */
export function newRecordId(prefix: 'ann-' | 'ink-' | 'rp-', now = Date.now(), random = Math.random): string {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return prefix + now.toString(36) + tail;
}

export function colorKeyOf(value: unknown): ColorKey {
  return COLOR_KEYS.includes(value as ColorKey) ? (value as ColorKey) : 'yellow';
}

export function highlightColor(value: unknown): string {
  return HIGHLIGHT_PALETTE[colorKeyOf(value)];
}

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

/** A stroke's colour: a key's ink colour, a #rrggbb colour as it is, else the yellow ink colour. */
export function inkColor(value: unknown): string {
  if (typeof value === 'string' && HEX_COLOR.test(value)) return value;
  return INK_PALETTE[colorKeyOf(value)];
}

/** The replies of a record that are reply objects (others are kept in the file, not shown). */
export function repliesOf(record: RecordObject): ReplyRecord[] {
  return Array.isArray(record.replies) ? (record.replies.filter(isRecordObject) as ReplyRecord[]) : [];
}

/** 0 for a stroke; else 1 for a non-empty note plus the number of replies. */
export function annotationBubbleCount(record: unknown): number {
  if (!isRecordObject(record) || record.type === 'ink') return 0;
  const note = typeof record.note === 'string' && record.note !== '' ? 1 : 0;
  return note + (Array.isArray(record.replies) ? record.replies.length : 0);
}

export function typeLabel(type: unknown): string {
  if (type === 'note') return '批注';
  if (type === 'ink') return '铅笔';
  if (type === 'underline') return '下划线';
  if (type === 'strike') return '删除线';
  return '高亮';
}

/** A stroke's width as shown and exported (3 when missing or not a positive number). */
export function strokeWidthOf(record: RecordObject): number {
  return typeof record.width === 'number' && record.width > 0 ? record.width : 3;
}

/** The 0-based anchor line, 0 when missing (text annotations carry none). */
export function anchorLineOf(record: unknown): number {
  return isRecordObject(record) && typeof record.anchorLine === 'number' && Number.isFinite(record.anchorLine) ? record.anchorLine : 0;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local time as year-month-day hours:minutes with two-digit parts. */
export function formatStamp(ms: unknown): string {
  const date = new Date(typeof ms === 'number' ? ms : NaN);
  if (Number.isNaN(date.getTime())) return '';
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** What a sidecar's text gives: the list, and whether the text was not a JSON array. */
export interface SidecarReading {
  list: AnyRecord[];
  /** The text could not be read as a JSON array (kept aside before it is overwritten). */
  malformed: boolean;
}

/** Reads a sidecar's text: any JSON array is the list; anything else gives an empty list. */
export function readSidecar(text: string): SidecarReading {
  // An empty file holds nothing worth keeping aside.
  if (text.trim() === '') return { list: [], malformed: false };
  try {
    return readingOf(JSON.parse(text));
  } catch {
    return { list: [], malformed: true };
  }
}

const readingOf = (value: unknown): SidecarReading => (Array.isArray(value) ? { list: value, malformed: false } : { list: [], malformed: true });

/** Sidecars from this many characters on are read in slices (`readSidecarInSlices`). */
export const SLICED_SIDECAR_CHARS = 256 * 1024;

/**
 * Reads a sidecar's text as `readSidecar` does; a large one is read in slices with `pause`
 * between them, so that its thousands of records or points never hold the page in one task.
 */
export async function readSidecarInSlices(text: string, pause: () => Promise<void>): Promise<SidecarReading> {
  if (text.length < SLICED_SIDECAR_CHARS || text.trim() === '') return readSidecar(text);
  try {
    return readingOf(await parseJsonInSlices(text, pause));
  } catch {
    return { list: [], malformed: true };
  }
}

/**
 * Reads a sidecar's text as `readSidecar` does, at once, where no page waits on it (a worker):
 * a text whose nesting is deeper than the engine's own parse goes is read by the reader of any
 * depth, as the page reads a large sidecar.
 */
export async function readSidecarAnyDepth(text: string): Promise<SidecarReading> {
  if (text.trim() === '') return { list: [], malformed: false };
  try {
    return readingOf(JSON.parse(text));
  } catch (error) {
    if (error instanceof SyntaxError) return { list: [], malformed: true };
  }
  try {
    return readingOf(await parseJsonInSlices(text, async () => {}));
  } catch {
    return { list: [], malformed: true };
  }
}

// Stands for a record's packed points while the list is written; the points' own text then goes in its place.
const PACKED_MARK = '\u0000packed points\u0000';
const QUOTED_PACKED_MARK = JSON.stringify(PACKED_MARK);

/**
 * The sidecar content: the list as compact JSON, whatever its depth. Packed points (see `PackedPoints`) are written
 * from the text they were read with, as `JSON.stringify` writes the points themselves.
 */
export function sidecarText(list: readonly AnyRecord[]): string {
  const packed: string[] = [];
  const marked = list.map((record) => {
    if (!isRecordObject(record) || !(record.points instanceof PackedPoints)) return record;
    packed.push(record.points.json);
    return { ...record, points: PACKED_MARK };
  });
  if (packed.length === 0) return jsonText(list);
  const pieces = jsonText(marked).split(QUOTED_PACKED_MARK);
  // A string of the list's own that is the mark: the points are written out as values instead.
  if (pieces.length !== packed.length + 1) return jsonText(list);
  return pieces.map((piece, i) => (i < packed.length ? piece + packed[i] : piece)).join('');
}

/** The sidecar of a document: its path followed by ".norva.json". */
export const sidecarPath = (documentPath: string) => `${documentPath}.norva.json`;
