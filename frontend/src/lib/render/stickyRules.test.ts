import { Lexer } from 'marked';
import { describe, expect, it, vi } from 'vitest';
import { lexerRules, linearLexer } from './linearLexer';
import { marked as appMarked } from './markdownSyntax';
import { isStartAnchored, PlainLinkRule, StickyRule, topLevelAlternatives } from './stickyRules';

describe('start-anchored rules', () => {
  it.each([
    [/^a|^b/, true],
    [/^(?:a|b)/, true],
    [/^a|b/, false],
    [/a^/, false],
    [/^a/m, false],
    [/^a/g, false],
    [/^a/y, false],
    [/^[|]b|^\|c/, true],
    [/^(a|(b|c))|^d/i, true],
    [/\^a/, false],
  ])('%s → %s', (rule, anchored) => {
    expect(isStartAnchored(rule)).toBe(anchored);
  });

  it('split only at the top level', () => {
    expect(topLevelAlternatives('^a(b|c)[|]\\||^d')).toEqual(['^a(b|c)[|]\\|', '^d']);
  });

  it('a sticky copy matches only at index 0, whatever lastIndex was left', () => {
    const rule = new StickyRule('^(?:-[\\t ]*){3,}', 'y');
    rule.lastIndex = 5;
    expect(rule.exec('- - -\n')?.[0]).toBe('- - -');
    expect(rule.exec('x- - -')).toBeNull();
    rule.lastIndex = 1;
    expect(rule.test('---')).toBe(true);
    expect('---x'.replace(rule, 'y')).toBe('yx');
  });
});

describe('plain links', () => {
  const original = (Lexer.rules.inline.gfm as unknown as { link: RegExp }).link;
  const LINKS = [
    '[a](b)', '[](x)', '[a]()', '[a]( b )', '[a](b )x', '[a](\tb\n)', '![alt](img/p.png) after', '[a\nb](c)',
    '[x](y)z[w](v)', '[中文](路径/文件.md)', '[a](b "t")', "[a](b 't')", '[a](b (t))', '[a](<b c>)', '[a](b(c))',
    '[a](b\\)c)', '[a\\]b](c)', '[`a`](b)', '[a [b]](c)', '[a](b\u0001)', '[a] (b)', '[a](b', '[a](b c)', '[a](b\n\nc)',
  ];

  it.each(LINKS)('%j: the same match and captures as marked’s link rule', (input) => {
    const rule = new PlainLinkRule(original.source, original.flags + 'y');
    const ours = rule.exec(input);
    const theirs = original.exec(input);
    expect(ours === null ? null : [...ours]).toEqual(theirs === null ? null : [...theirs]);
  });

  it('is the link rule of the renderer’s lexer (a future marked whose rule differs falls back to the sticky copy)', () => {
    expect(lexerRules(linearLexer(appMarked.defaults)).inline.link).toBeInstanceOf(PlainLinkRule);
    expect(lexerRules(linearLexer({ pedantic: true, gfm: false })).inline.link).not.toBeInstanceOf(PlainLinkRule);
  });

  it('matches plain links without running marked’s rule, and others with it', () => {
    const rule = new PlainLinkRule(original.source, original.flags + 'y');
    const slow = vi.spyOn(StickyRule.prototype, 'exec');
    expect(rule.exec('[the notes](notes/1.md) and more')?.[2]).toBe('notes/1.md');
    expect(slow).not.toHaveBeenCalled();
    expect(rule.exec('[a](b "t")')?.[3]).toBe('"t"');
    expect(slow).toHaveBeenCalledTimes(1);
    slow.mockRestore();
  });
});
