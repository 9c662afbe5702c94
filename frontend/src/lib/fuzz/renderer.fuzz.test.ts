// @vitest-environment jsdom
// The renderer on generated hostile documents: it lexes as marked does, never throws, every link and image address
// it keeps resolves to an allowed scheme, nothing it emits runs, and the parts of the reading
// view join to the whole. A short run on a fixed seed here; a long one by hand with
// FUZZ_RUNS=5000 FUZZ_SEED=<n> npx vitest run src/lib/fuzz (a failure names its seed).
import { describe, expect, it } from 'vitest';
import { lexLinear } from '$lib/render/linearLexer';
import { marked } from '$lib/render/markdownSyntax';
import { renderMarkdown, renderMarkdownParts } from '$lib/render/markdown';
import { fuzzSettings, hostileMarkdown, seededRandom } from './hostileInput';

const ALLOWED = new Set(['app:', 'http:', 'https:', 'mailto:', 'tel:']);

describe('renderer fuzz', () => {
  const { runs, seed } = fuzzSettings(25);
  it(`renders ${runs} hostile documents from seed ${seed} safely`, () => {
    for (let run = 0; run < runs; run++) {
      const random = seededRandom(seed + run);
      const source = hostileMarkdown(random, 200 + Math.floor(random() * 3000));
      const context = `seed ${seed + run}: ${JSON.stringify(source.slice(0, 200))}`;
      // The renderer's linear lexing gives marked's own tokens.
      expect(JSON.stringify(lexLinear(source, marked.defaults)), context).toBe(JSON.stringify(marked.lexer(source)));
      const html = renderMarkdown(source);
      const doc = new DOMParser().parseFromString(html, 'text/html');
      expect(doc.querySelector('script, iframe, object, embed'), context).toBeNull();
      for (const el of doc.querySelectorAll('*')) {
        for (const attr of el.attributes) expect(attr.name.startsWith('on'), `${context} ${attr.name}`).toBe(false);
      }
      for (const el of doc.querySelectorAll('a[href], img[src]')) {
        const address = el.getAttribute(el.localName === 'a' ? 'href' : 'src')!;
        const url = new URL(address, 'app://localhost/');
        const scheme = url.protocol === 'data:' && /^data:image\//i.test(url.href) ? 'app:' : url.protocol;
        expect(ALLOWED.has(scheme), `${context} ${address}`).toBe(true);
      }
      if (!/<[A-Za-z/!]/.test(source)) {
        const parts = [...renderMarkdownParts(source, 300, 300)].flatMap((p) => p.html).join('');
        expect(parts, context).toBe(html);
      }
    }
    // A guard against a hang, not a measure of speed.
  }, 120_000);
});
