// @vitest-environment jsdom
// The sidecar reader and the anchoring on generated hostile sidecars: reading never throws,
// what it keeps is written back unchanged, every text record is placed or marked invalid,
// and the marks change nothing of the body's text. A short run on a fixed seed here; a long
// one by hand with FUZZ_RUNS=5000 FUZZ_SEED=<n> npx vitest run src/lib/fuzz.
import { describe, expect, it } from 'vitest';
import { applyAnnotations, clearMarks } from '$lib/annotations/anchoring';
import { hasPassage, readSidecar, sidecarText } from '$lib/annotations/records';
import { parseJsonInSlices } from '$lib/annotations/slicedJson';
import { packedBuffers, readSidecarPacked, unpackReading } from '$lib/annotations/sidecarPacking';
import { renderMarkdown } from '$lib/render/markdown';
import { fuzzSettings, hostileMarkdown, hostileSidecar, seededRandom } from './hostileInput';

const isJson = (text: string) => {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
};

describe('sidecar fuzz', () => {
  const { runs, seed } = fuzzSettings(25);
  it(`reads and anchors ${runs} hostile sidecars from seed ${seed}`, async () => {
    for (let run = 0; run < runs; run++) {
      const random = seededRandom(seed + run);
      const source = hostileMarkdown(random, 200 + Math.floor(random() * 2000));
      const sidecar = hostileSidecar(random, source, Math.floor(random() * 60));
      const context = `seed ${seed + run}`;
      const reading = readSidecar(sidecar);
      expect(Array.isArray(reading.list), context).toBe(true);
      if (!reading.malformed && sidecar.trim() !== '') expect(JSON.parse(sidecarText(reading.list)), context).toEqual(JSON.parse(sidecar));
      // Read off the page and handed over, the same records, written back byte for byte.
      const packed = readSidecarPacked(sidecar);
      const across = unpackReading(structuredClone(packed, { transfer: packedBuffers(packed) }));
      expect(across.malformed, context).toBe(reading.malformed);
      expect(sidecarText(across.list), context).toBe(sidecarText(reading.list));
      // Read in slices, the same text gives the same value, or is refused alike.
      const sliced = await parseJsonInSlices(sidecar, async () => {}).then((value) => JSON.stringify(value), () => 'refused');
      expect(sliced, context).toBe(isJson(sidecar) ? JSON.stringify(JSON.parse(sidecar)) : 'refused');
      const body = document.createElement('article');
      body.innerHTML = renderMarkdown(source);
      const before = body.textContent;
      const clean = body.innerHTML;
      applyAnnotations(body, reading.list);
      expect(body.textContent, context).toBe(before);
      for (const record of reading.list) if (hasPassage(record)) expect(typeof record.invalid, context).toBe('boolean');
      clearMarks(body);
      expect(body.innerHTML, context).toBe(clean);
    }
    // A guard against a hang, not a measure of speed.
  }, 120_000);
});
