import { describe, expect, it } from 'vitest';
import type { Token } from 'marked';
import { holdsKnownShortcode, mayHoldShortcodes } from './emoji';
import { lexLinear } from './linearLexer';
import { marked, replaceEmojiInTokens } from './markdownSyntax';
import { renderMarkdown } from './markdown';

describe('known shortcodes in a text', () => {
  it.each([
    ['', false],
    ['no colon at all', false],
    [':smile:', true],
    ['a :+1: b', true],
    [':100:', true],
    [':Smile: :nope: 10:30:00', false],
    [':smile', false],
    ['smile:', false],
    // The colons pair up differently from where the search starts: ":a:" is read first.
    [':a:smile:', true],
    ['10:30:smile:', true],
    ['::smile::', true],
    [': smile :', false],
    [':smi le:', false],
  ])('%j → %s', (text, holds) => {
    expect(holdsKnownShortcode(text)).toBe(holds);
  });
});

describe('a document without a known shortcode or a character reference has none in its tokens', () => {
  // Texts whose tokens are cut out of the source and put together: escapes, emphasis, links,
  // quote and list markers dropped from their lines, table cells, tabs, a line continued; a
  // named reference (which marked leaves as it is).
  it.each([
    ':smi\\le:',
    ':*smile*:',
    ':**smi**le:',
    '[:smi](le:)',
    '> :smi\n> le:',
    '- :smi\n  le:',
    '- a\n\n\t:smi\n',
    '| :smi | le: |\n|---|---|\n| :a\\|b: | c |',
    ':smi<b>le:</b>',
    '<span>:</span>smile:',
    ':smile&colon;',
    '# :smi #\n\nle:',
  ])('%j', (source) => {
    expect(mayHoldShortcodes(source)).toBe(false);
    const tokens = lexLinear(source, marked.defaults) as Token[];
    const replaced = structuredClone(tokens);
    replaceEmojiInTokens(replaced);
    expect(replaced).toEqual(tokens);
  });
});

describe('shortcodes written with numeric character references', () => {
  it.each([':smile&#58;', '&#58;smile&#x3A;', ':smil&#101;:'])('%j is replaced as before', (source) => {
    expect(mayHoldShortcodes(source)).toBe(true);
    expect(renderMarkdown(source)).toContain('😄');
  });
});
