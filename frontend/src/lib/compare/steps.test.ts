// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { joinSegments, renderMarkdown } from '$lib/render';
import { renderMarkdownParts } from '$lib/render/markdown';
import { blocksFromHtml } from './blockDiff';
import { markdownBlocksFromParts, markdownBlocksInSteps, MIN_ROW_BATCH, nextRowBatch, pace, rowGroups, type Pace, type PartsRenderer } from './steps';

/** A pace due at every `every`-th look, counting its pauses. */
function everyLook(every: number): Pace & { pauses: number } {
  let looks = 0;
  const steps = {
    pauses: 0,
    due: () => ++looks % every === 0,
    pause: async () => {
      steps.pauses++;
    },
  };
  return steps;
}

const DOCUMENTS: [string, string][] = [
  ['headings, lists, code, a table and a rule', '# Title\n\npara *one*\n\n- a\n- b\n\n```js\nlet x = 1;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\nend'],
  ['lines joined into one paragraph and an empty code block', 'one\ntwo\n\n```\n```\n\n> quoted\n> more'],
  ['link definitions used before they are defined', 'see [the site][s] and [[x]]\n\n[s]: https://example.org\n\nlast'],
  ['formulas, a paragraph of an image only, emoji', 'maths $a^2$ :smile:\n\n$$\nx = 1\n$$\n\n![p](a.png)\n\nafter'],
  ['HTML of its own, sanitised', 'a\n\n<div onclick="x()">b\n\nstill in the div</div>\n\n<p>c</p>\n\nd'],
  ['a byte-order mark before the first heading', '\ufeff# Heading\n\ntext'],
];

describe('markdownBlocksInSteps', () => {
  it.each(DOCUMENTS)('%s: the blocks of the one-shot render, whatever the parts and pauses', async (_name, source) => {
    const whole = blocksFromHtml(renderMarkdown(source));
    expect(whole.length).toBeGreaterThan(1);
    for (const [every, partChars] of [[1, 1], [2, 8], [1000, 4000]]) expect(await markdownBlocksInSteps(source, everyLook(every), partChars)).toEqual(whole);
  });

  it('pauses between the parts of a long document', async () => {
    const texts = Array.from({ length: 30 }, (_, i) => `Paragraph ${i}.`);
    const steps = everyLook(1);
    expect((await markdownBlocksInSteps(texts.join('\n\n'), steps, 45)).map((b) => b.text)).toEqual(texts);
    // Parts of about three paragraphs: a pause after each.
    expect(steps.pauses).toBeGreaterThanOrEqual(8);
    expect(steps.pauses).toBeLessThanOrEqual(12);
  });
});

describe('markdownBlocksFromParts', () => {
  // As the rendering worker sends them: parts of about `partChars` characters of source.
  const inParts =
    (partChars: number): PartsRenderer =>
    async (source, onPart) => {
      for (const part of renderMarkdownParts(source, partChars, partChars)) onPart(joinSegments(part.html), false);
      return true;
    };
  // Parts sent, then the worker failed: the whole document rendered at once replaces them.
  const failingMidway: PartsRenderer = async (source, onPart) => {
    const first = renderMarkdownParts(source, 1, 1).next();
    if (!first.done) onPart(joinSegments(first.value.html), false);
    onPart(renderMarkdown(source), true);
    return true;
  };

  it.each(DOCUMENTS)('%s: the blocks of the one-shot render, in parts or after a restart', async (_name, source) => {
    const whole = blocksFromHtml(renderMarkdown(source));
    for (const render of [inParts(1), inParts(4000), failingMidway]) expect(await markdownBlocksFromParts(source, render)).toEqual(whole);
  });

  it('answers null when the rendering was given up', async () => {
    const givenUp: PartsRenderer = async (source, onPart) => {
      onPart(renderMarkdown(source), false);
      return false;
    };
    expect(await markdownBlocksFromParts('# a\n\nb', givenUp)).toBeNull();
  });
});

describe('pace', () => {
  it('is due once the budget has passed since the start or the last pause', async () => {
    let now = 100;
    const steps = pace(async () => void (now += 3), 10, () => now);
    const seen: boolean[] = [];
    for (const at of [105, 109, 110]) {
      now = at;
      seen.push(steps.due());
    }
    await steps.pause(); // resumes at 113
    now = 122;
    seen.push(steps.due());
    now = 123;
    seen.push(steps.due());
    expect(seen).toEqual([false, false, true, false, true]);
  });
});

describe('nextRowBatch', () => {
  it.each([
    ['a frame on target keeps the batch', 40, 60, 40],
    ['a fast frame doubles it at most', 40, 10, 80],
    ['a slow frame shrinks it in proportion', 90, 180, 30],
    ['a very slow frame leaves the fewest', 40, 5000, MIN_ROW_BATCH],
    ['no measured frame doubles it', 40, 0, 80],
    ['a batch below the fewest counts as the fewest', 0, 30, MIN_ROW_BATCH * 2],
  ])('%s', (_name, last, frame, expected) => {
    expect(nextRowBatch(last, frame, 60)).toBe(expected);
  });
});

describe('rowGroups', () => {
  it.each([
    ['no rows, no groups', 0, []],
    ['fewer rows than a group', 3, [[0, 3]]],
    ['exactly one group', 4, [[0, 4]]],
    ['a last group partly filled', 9, [[0, 4], [4, 8], [8, 9]]],
  ])('%s', (_name, shown, expected) => {
    expect(rowGroups(shown, 4).map((g) => [g.start, g.end])).toEqual(expected);
  });
});
