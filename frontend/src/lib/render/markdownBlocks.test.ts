import { describe, expect, it } from 'vitest';
import { MarkdownBlocks, markdownBlockSources, type BlockDocument } from './markdownBlocks';

/** A block list as the preview sees it: keys, lines and the HTML with its lines where the block now starts. */
function shown(doc: BlockDocument) {
  return doc.blocks.map((b) => {
    const { html, startLine } = b.render();
    const moved = html.replace(/ data-src-(start|end)="(\d+)"/g, (_m, k: string, n: string) => ` data-src-${k}="${Number(n) - startLine + b.startLine}"`);
    return { key: b.key, line: b.startLine, html: moved };
  });
}

const BASE = [
  '# Title\n\nIntro paragraph with `code` and $x^2$ and [a link][ref].\n',
  '- one\n- two\n\n  continued\n- three\n',
  '> quoted\n> lines\n\nSetext heading\n---\n',
  '```js\nconst a = 1;\n\nconst b = 2;\n```\n',
  '| a | b |\n|---|---|\n| 1 | 2 |\n',
  '$$\n\\sum_k k\n$$\n',
  '1. first\n2. second\n\n<div>html block</div>\n',
  '[ref]: https://example.org\n',
  'Last paragraph\nwith two lines.\n',
].join('\n');

// Pieces that change the block structure when typed anywhere.
const PIECES = ['\n', '\n\n', ' ', '-', '- ', '`', '```', '```\n', '#', '# ', '>', '> ', '|', '$$', '$', '*', '===', '1. ', 'word', '    ', ']: x', '<br>', '\t'];

/** A small deterministic generator (so a failure repeats). */
function random(seed: number) {
  let s = seed;
  return (n: number) => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s % n;
  };
}

describe('blocks kept from one version of a document to the next', () => {
  it.each([1, 2, 3, 4, 5, 6])('equal a fresh lexing after every one of 150 random edits (seed %i)', (seed) => {
    const next = random(seed);
    const kept = new MarkdownBlocks();
    let text = BASE.repeat(3);
    kept.update(text);
    for (let step = 0; step < 150; step++) {
      const at = next(text.length + 1);
      if (next(3) === 0) text = text.slice(0, at) + text.slice(at + 1 + next(4));
      else text = text.slice(0, at) + PIECES[next(PIECES.length)] + text.slice(at);
      expect(shown(kept.update(text)), `step ${step}`).toEqual(shown(markdownBlockSources(text)));
    }
  });

  it('lexes again only near a change, and moves the lines of the blocks after it', () => {
    const kept = new MarkdownBlocks();
    const text = Array.from({ length: 200 }, (_, i) => `## Part ${i}\n\nText ${i}.\n`).join('\n');
    const before = kept.update(text);
    const edited = text.replace('Text 50.', 'Text 50.\nand more');
    const after = kept.update(edited);
    // The unchanged blocks are the very same (not lexed again): equal keys, one line further on after the change.
    const same = after.blocks.filter((b, i) => b.key === before.blocks[i]?.key);
    expect(same.length).toBeGreaterThan(before.blocks.length - 5);
    expect(after.blocks.at(-1)!.startLine).toBe(before.blocks.at(-1)!.startLine + 1);
    expect(shown(after)).toEqual(shown(markdownBlockSources(edited)));
  });
});
