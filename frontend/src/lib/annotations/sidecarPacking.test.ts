import { describe, expect, it } from 'vitest';
import { normaliseStroke } from './inkGeometry';
import { PackedPoints } from './packedPoints';
import { isRecordObject, readSidecar, sidecarText } from './records';
import { packedBuffers, readSidecarPacked, unpackReading } from './sidecarPacking';

/** A sidecar read as the worker reads it, handed to the page as a worker's message is, and unpacked there. */
function readAcross(text: string) {
  const reading = readSidecarPacked(text);
  return unpackReading(structuredClone(reading, { transfer: packedBuffers(reading) }));
}

const ink = (points: unknown, extra: Record<string, unknown> = {}) => ({ id: 'ink-1', type: 'ink', anchorLine: 2, points, color: 'red', width: 3, createdAt: 1, updatedAt: 1, ...extra });
let deep: unknown = [0.5, 0.5];
for (let i = 0; i < 1000; i++) deep = [deep];

describe('a sidecar read off the page', () => {
  it.each([
    ['a long stroke', JSON.stringify([ink(Array.from({ length: 5000 }, (_, i) => [(i % 100) / 100, i / 5000]))])],
    ['junk among the points, and unknown fields', JSON.stringify([ink([[0.1, 0.2], [0.3], 'x', null, [0.4, 'y'], [0.5, 0.6, 7], { x: 1 }, [0.7, 0.8]], { extra: { kept: [1, 2] } })])],
    ['a tap, no points, points that are no list', JSON.stringify([ink([[0.5, 0.5]]), ink([]), ink('none'), ink({ 0: [1, 1] }), ink(null)])],
    ['numbers as the file spells them', '[{"type":"ink","points":[[1.50,-0],[1e400,2E-3],[ 0.25 , 0.75 ]],"width":-0,"anchorLine":1e400}]'],
    ['"__proto__" members and a later duplicate key', '[{"type":"ink","__proto__":{"a":1},"points":[[0,0]],"points":[[0.1,0.1],[0.9,0.9]],"points2":[]},{"__proto__":[]}]'],
    ['points nested deeper than anything draws', JSON.stringify([ink([[0, 0], deep, [1, 1]])])],
    ['text records, strokes and other values in turn', JSON.stringify([{ id: 'ann-1', type: 'note', text: 'a', points: [[0, 0]] }, ink([[0, 0], [1, 1]]), null, 42, 'text', [], {}, ink([[0.2, 0.2], [0.3, 0.3]], { id: 'ink-2' })])],
    ['an object, not a list', JSON.stringify({ records: [ink([[0, 0], [1, 1]])] })],
    ['a list cut short', JSON.stringify([ink([[0, 0], [1, 1]])]).slice(0, -3)],
    ['blank', '  \n'],
  ])('%s: the same records as the page reads, written back byte for byte, drawn from the same points', (_, text) => {
    const page = readSidecar(text);
    const across = readAcross(text);
    expect(across.malformed).toBe(page.malformed);
    expect(sidecarText(across.list)).toBe(sidecarText(page.list));
    expect(across.list).toHaveLength(page.list.length);
    across.list.forEach((record, i) => {
      const read = page.list[i];
      if (!isRecordObject(record) || !isRecordObject(read)) return expect(record).toEqual(read);
      // Members in their order (an own "__proto__" among them), each as read but the points.
      expect(Object.keys(record)).toEqual(Object.keys(read));
      for (const key of Object.keys(read)) if (key !== 'points' || !(record.points instanceof PackedPoints)) expect(record[key]).toEqual(read[key]);
      expect(normaliseStroke(record.points)).toEqual(normaliseStroke(read.points));
    });
  });

  it('takes out the points of every stroke and nothing else', () => {
    const text = JSON.stringify([ink([[0, 0], [1, 1]]), { id: 'ann-1', type: 'note', points: [[0, 0]] }, ink('none'), ink([[0.5, 0.5]])]);
    const { list } = readAcross(text);
    expect(list.map((r) => (r as { points: unknown }).points instanceof PackedPoints)).toEqual([true, false, false, true]);
  });
});

describe('writing packed points', () => {
  it('writes the points where a string of the list is the mark that stands for them', () => {
    const mark = '\u0000packed points\u0000';
    const text = JSON.stringify([{ id: 'ann-1', note: mark, [mark]: 1 }, ink([[0, 0], [1, 1]])]);
    expect(sidecarText(readAcross(text).list)).toBe(text);
  });

  it('any other writer of the list gets the points themselves', () => {
    const text = JSON.stringify([ink([[0, 0], [0.5, 'x'], [1, 1]])]);
    expect(JSON.stringify(readAcross(text).list)).toBe(text);
  });
});
