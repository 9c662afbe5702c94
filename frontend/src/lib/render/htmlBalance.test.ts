import { describe, expect, it } from 'vitest';
import { balanced, mayCut, readTags, withoutComments } from './htmlBalance';

describe('readTags', () => {
  it.each([
    ['<p>text <b>bold</b></p>', [], true],
    ['<p>a<br>b<img src="x"><hr/></p>', [], true],
    ['<details><summary>s</summary>', ['details'], false],
    ['<DIV><Span>x</span></div>', [], true],
    ['<a name="x"></a><a title="a>b">t</a>', [], true],
    ['<!-- <div> -->', [], true],
    ['<svg><path d="M0"/></svg>', [], true],
    ['<svg/><math/>', [], true],
    ['<div/>text', ['div'], false],
    ['<svg><g><circle/></g></svg><span/>', ['span'], false],
    ['<x-widget>', ['x-widget'], false],
    ['&lt;div&gt; escaped', [], true],
  ])('%j leaves %j open (cut: %s)', (html, open, cut) => {
    const state = readTags(balanced(), html);
    expect([state.stack, state.broken, mayCut(state)]).toEqual([open, false, cut]);
  });

  it.each([
    ['<b><i></b></i>'],
    ['</div>'],
    ['<script>document.write("<div>")</script>'],
    ['<style>p{}</style>'],
    ['<!-- never closed <div>'],
    ['<![CDATA[x]]>'],
  ])('%j breaks the nesting for good', (html) => {
    const state = readTags(balanced(), html);
    expect(state.broken).toBe(true);
    expect(mayCut(readTags(state, '<p>fine</p>'))).toBe(false);
  });

  it('follows an element across runs until it closes', () => {
    let state = readTags(balanced(), '<details><summary>s</summary>\n');
    state = readTags(state, '<p>inside</p>\n');
    expect(mayCut(state)).toBe(false);
    state = readTags(state, '</details>\n');
    expect(mayCut(state)).toBe(true);
  });
});

describe('withoutComments', () => {
  // The pattern it stands for, retried at each opener: the oracle on short texts.
  const byPattern = (html: string) => html.replace(/<!--[\s\S]*?-->/g, '');
  it.each(['', 'a', '<!---->', '<!-->x-->', 'a<!-- b -->c<!--d-->e', '<!--<!-- -->-->', '<!--', 'x<!--y', '<!-- a --><!-- b', '--><!--', '<!--->-->'])(
    '%j as the pattern gives it',
    (html) => expect(withoutComments(html)).toBe(byPattern(html)),
  );

  it('reads thousands of unclosed openers once', () => {
    const html = '<!--'.repeat(100_000) + '<p>';
    expect(withoutComments(html)).toBe(html);
    expect(readTags(balanced(), html).broken).toBe(true);
  });
});
