import { markdown } from '@codemirror/lang-markdown';
import { ParseContext } from '@codemirror/language';
import { TreeFragment, type Tree } from '@lezer/common';
import { describe, expect, it, vi } from 'vitest';
import { codeLanguageDescriptions, fenceLanguage, outsideView } from './grammars';

describe('fenced code near the viewport', () => {
  it.each([
    [[{ from: 0, to: 10 }], { from: 20, to: 30 }, true],
    [[{ from: 40, to: 50 }], { from: 20, to: 30 }, true],
    [[{ from: 10, to: 20 }], { from: 20, to: 30 }, false],
    [[{ from: 30, to: 40 }], { from: 20, to: 30 }, false],
    [[{ from: 0, to: 5 }, { from: 25, to: 26 }], { from: 20, to: 30 }, false],
    [[{ from: 22, to: 28 }], { from: 20, to: 30 }, false],
  ])('ranges %j outside %j: %s', (ranges, viewport, expected) => {
    expect(outsideView(ranges, viewport)).toBe(expected);
  });

  it('parses a fence the viewport reaches with its grammar; a far one stays plain until it comes into view', async () => {
    await codeLanguageDescriptions.find((d) => d.name === 'python')!.load();
    const fence = '```python\ndef f(x):\n    return x\n```\n';
    const doc = fence + '\n' + 'Some paragraph text.\n\n'.repeat(400) + fence;
    const parser = markdown({ codeLanguages: fenceLanguage }).language.parser;
    const farCode = { from: doc.lastIndexOf('def'), to: doc.lastIndexOf('\n```') };
    const parseText = (text: string, viewport: { from: number; to: number }, before?: { tree: Tree; at: number }) => {
      const skipped: { from: number; to: number }[] = [];
      const context = { viewport, skipped: [] as { from: number; to: number }[], skipUntilInView: (from: number, to: number) => skipped.push({ from, to }) };
      const spy = vi.spyOn(ParseContext, 'get').mockReturnValue(context as unknown as ParseContext);
      try {
        // `before`: the tree of the text before one character was typed at `at`.
        const fragments = before && TreeFragment.applyChanges(TreeFragment.addTree(before.tree), [{ fromA: before.at, toA: before.at, fromB: before.at, toB: before.at + 1 }]);
        const tree = parser.parse(text, fragments);
        return { tree, nodeAt: (pos: number) => tree.resolveInner(pos, 1).name, skipped };
      } finally {
        spy.mockRestore();
      }
    };
    const parse = (viewport: { from: number; to: number }) => parseText(doc, viewport);

    const top = parse({ from: 0, to: 3000 });
    expect(top.nodeAt(doc.indexOf('def'))).toBe('def');
    expect(top.nodeAt(farCode.from)).not.toBe('def');
    expect(top.skipped).toEqual([farCode]);
    // The next key, typed between the two fences: the reparse reusing that tree keeps the far
    // block plain without registering it again (the editor keeps the first registration).
    const at = doc.indexOf('Some paragraph');
    const typed = doc.slice(0, at) + 'x' + doc.slice(at);
    const again = parseText(typed, { from: 0, to: 3000 }, { tree: top.tree, at });
    expect(again.nodeAt(farCode.from + 1)).not.toBe('def');
    expect(again.skipped).toEqual([]);

    // A parse meeting a block that the editor still holds as skipped (a parse that did not
    // reach it with reuse) does not register it twice.
    const held = { viewport: { from: 0, to: 3000 }, skipped: [farCode], skipUntilInView: vi.fn() };
    const spy = vi.spyOn(ParseContext, 'get').mockReturnValue(held as unknown as ParseContext);
    try {
      parser.parse(doc);
      parser.parse(doc);
    } finally {
      spy.mockRestore();
    }
    expect(held.skipUntilInView).not.toHaveBeenCalled();

    const bottom = parse({ from: doc.length - 100, to: doc.length });
    expect(bottom.nodeAt(farCode.from)).toBe('def');
    expect(bottom.nodeAt(doc.indexOf('def'))).not.toBe('def');

    // Outside an editor (no parse context) every fence is parsed.
    const tree = parser.parse(doc);
    expect(tree.resolveInner(farCode.from, 1).name).toBe('def');
  });

  it('hands an unknown fence name to no grammar and a registered one not yet loaded to its description', () => {
    expect(fenceLanguage('no-such-language')).toBeNull();
    const lua = fenceLanguage('lua');
    expect(lua).toBe(codeLanguageDescriptions.find((d) => d.name === 'lua'));
  });

  it('gives a loaded grammar one wrapper, so that the editor can reuse a block parsed before', async () => {
    await codeLanguageDescriptions.find((d) => d.name === 'python')!.load();
    const first = fenceLanguage('python');
    expect(first).not.toBeNull();
    expect(fenceLanguage('py')).toBe(first);
  });
});
