// Hostile input generated from a seed: documents and sidecars made of the fragments that
// made renderers and anchoring slow or unsafe before (emphasis and link openers, comment
// openers, deep quotes and lists, controls inside addresses, entities, formulas). The same
// seed gives the same input, so a failure found by a long run is replayed by its seed.

/** A small fast generator (mulberry32): numbers in [0, 1) from a 32-bit seed. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const FRAGMENTS = [
  '_a', '*a', '**', '__', '~~a', '~~', '[', ']', '[a](', ')', '](', '![', '<!--', '-->', '<a href="', '">', '</a>',
  '> ', '- ', '1. ', '  ', '\n', '\n\n', '\t', '`', '```\n', '$', '$$', '\\', '|', '---', '# ', '&#', '&amp;', ';',
  'javascript:alert(1)', 'java\tscript:', '\x01', '\x00', 'data:text/html,x', 'http://x.org/', '<', '>', 'a', 'b c', '文字',
  '[r]', '[r]: ', ' "t"', ':smile:', '<div>', '</div>', '<svg>', '<script>', '\u00a0', '\r\n',
  // Whole links and images whose address the engine reads as a refused scheme.
  '[a](javascript:alert(1))', '[a](<\x01javascript:alert(1)>)', '![i](<java\tscript:x>)', '[a](file:///etc/passwd)',
  '\n[r]: \x01javascript:alert(1)\n', '<a href="\x01javascript:alert(1)">x</a>', '<img src="java\tscript:x">',
];

/** A document of about `length` characters: fragments, each sometimes repeated many times. */
export function hostileMarkdown(random: () => number, length: number): string {
  const parts: string[] = [];
  let size = 0;
  while (size < length) {
    const fragment = FRAGMENTS[Math.floor(random() * FRAGMENTS.length)];
    const times = random() < 0.1 ? 1 + Math.floor(random() * 200) : 1;
    const piece = fragment.repeat(times);
    parts.push(piece);
    size += piece.length;
  }
  return parts.join('').slice(0, length);
}

/** A sidecar's text: mostly records of every shape (passages from the document, ink, junk), sometimes broken JSON. */
export function hostileSidecar(random: () => number, document: string, records: number): string {
  const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const passage = () => {
    const from = Math.floor(random() * document.length);
    return random() < 0.3 ? hostileMarkdown(random, 1 + Math.floor(random() * 40)) : document.slice(from, from + 1 + Math.floor(random() * 80));
  };
  const list = Array.from({ length: records }, (_, i) =>
    pick([
      () => ({ id: `ann-${i}`, type: pick(['highlight', 'underline', 'strike', 'note']), text: passage(), note: passage(), color: pick(['yellow', 'pink', 'x', 7]), createdAt: i, updatedAt: i }),
      () => ({ id: `ink-${i}`, type: 'ink', anchorLine: pick([0, 1, 2, -1, 1e9, 'x', null]), points: Array.from({ length: Math.floor(random() * 50) }, () => [random(), pick([random(), NaN, 'y', null])]), color: 'blue', width: pick([1, 3, -5, 'w']), createdAt: i, updatedAt: i }),
      () => pick([null, 42, 'text', [], {}, { id: `ann-${i}`, text: 42 }, { id: `ann-${i}`, type: 'note', text: passage(), replies: pick([null, 'x', [{ id: 'rp-1', text: 3 }]]) }]),
    ])(),
  );
  const text = JSON.stringify(list);
  return random() < 0.1 ? text.slice(0, Math.floor(random() * text.length)) : text;
}

/** Runs and seed of a fuzz test: a short fixed run by default, longer with FUZZ_RUNS and FUZZ_SEED. */
export function fuzzSettings(defaultRuns: number): { runs: number; seed: number } {
  const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};
  return { runs: Number(env.FUZZ_RUNS) || defaultRuns, seed: Number(env.FUZZ_SEED) || 51 };
}
