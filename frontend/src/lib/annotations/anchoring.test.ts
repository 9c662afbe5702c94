// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '$lib/render';
import { anchorTextAnnotation, applyAnnotations, clearMarks, findAnnotationMark, passagePattern, refreshBubbles, unwrapMarks } from './anchoring';

function body(html: string): HTMLElement {
  const el = document.createElement('article');
  el.innerHTML = html;
  document.body.replaceChildren(el);
  return el;
}

const rec = (id: string, text: unknown, extra: Record<string, unknown> = {}) =>
  ({ id, type: 'highlight', text, note: '', color: 'green', createdAt: 1, updatedAt: 1, ...extra }) as Record<string, unknown>;

const marks = (el: HTMLElement) => [...el.querySelectorAll<HTMLElement>('mark.annotation')];

describe('anchoring a passage', () => {
  it('wraps the first occurrence, and moves to an earlier copy once one is added', () => {
    const record = rec('ann-1', 'twice');
    const el = body('<p>one twice</p><p>two twice</p>');
    anchorTextAnnotation(el, record);
    expect(record.invalid).toBe(false);
    expect(marks(el).map((m) => m.parentElement!.textContent)).toEqual(['one twice']);

    const edited = body('<p>zero twice</p><p>one twice</p><p>two twice</p>');
    anchorTextAnnotation(edited, record);
    expect(marks(edited)).toHaveLength(1);
    expect(marks(edited)[0].parentElement!.textContent).toBe('zero twice');
  });

  it('crosses two paragraphs as two marks with one id when white space separates them; invalid without it', () => {
    const record = rec('ann-2', 'end of one\n\nstart of two');
    const el = body(renderMarkdown('The end of one\n\nstart of two here\n'));
    anchorTextAnnotation(el, record);
    expect(record.invalid).toBe(false);
    const found = marks(el);
    expect(found.map((m) => m.textContent)).toEqual(['end of one', 'start of two']);
    expect(new Set(found.map((m) => m.dataset.annotationId))).toEqual(new Set(['ann-2']));

    const joined = body('<p>The end of one</p><p>start of two here</p>');
    anchorTextAnnotation(joined, record);
    expect(record.invalid).toBe(true);
    expect(marks(joined)).toHaveLength(0);
  });

  it('matches characters that are special in patterns literally', () => {
    const text = 'a+b (c) [d] $x ^y {z} a|b c.d e*f g?h \\i';
    expect(passagePattern(text).test(`before ${text} after`)).toBe(true);
    expect(passagePattern('a+b').test('aab')).toBe(false);
    const el = body(`<p>before <em>a+b</em> (c) [d] $x</p>`);
    const record = rec('ann-3', 'a+b (c) [d] $x');
    anchorTextAnnotation(el, record);
    expect(record.invalid).toBe(false);
    expect(marks(el).map((m) => m.textContent).join('')).toBe('a+b (c) [d] $x');
  });

  it('matches across a formula and a drawing without putting marks inside them', () => {
    const el = body(renderMarkdown('Energy $E=mc^2$ holds.\n\n<svg><text>label inside</text></svg>\n'));
    const katexBefore = el.querySelector('.katex')!.innerHTML;
    const svgBefore = el.querySelector('svg')!.innerHTML;
    const records = [rec('ann-4', 'Energy'), rec('ann-5', 'holds'), rec('ann-6', 'label inside')];
    applyAnnotations(el, records);
    expect(records.map((r) => r.invalid)).toEqual([false, false, false]);
    expect(el.querySelector('.katex')!.innerHTML).toBe(katexBefore);
    expect(el.querySelector('svg')!.innerHTML).toBe(svgBefore);
    expect(marks(el).map((m) => m.textContent)).toEqual(['Energy', 'holds']);
  });

  it('skips records it cannot use without touching them', () => {
    const el = body('<p>text 42</p>');
    const list: unknown[] = [42, null, 'text', rec('ann-7', 42), rec('ann-8', ''), { type: 'ink', anchorLine: 0, points: 'x' }];
    const copy = JSON.parse(JSON.stringify(list));
    expect(() => applyAnnotations(el, list)).not.toThrow();
    expect(list).toEqual(copy);
    expect(marks(el)).toHaveLength(0);
    // No text nodes at all: invalid.
    const empty = rec('ann-9', 'text');
    anchorTextAnnotation(body(''), empty);
    expect(empty.invalid).toBe(true);
  });

  it('sets the attributes, refreshes bubbles, and unwraps back to the original text', () => {
    const el = body('<p>alpha beta gamma</p>');
    const note = rec('ann-10', 'beta', { type: 'note', color: 'yellow', note: 'hm', replies: [{ id: 'rp-1', text: 'a', createdAt: 1 }] });
    anchorTextAnnotation(el, note);
    const mark = findAnnotationMark(el, 'ann-10')!;
    expect([mark.dataset.annType, mark.dataset.color, mark.dataset.note, mark.dataset.bubble]).toEqual(['highlight', 'yellow', 'hm', '2']);
    note.note = '';
    note.replies = [];
    refreshBubbles(el, [note]);
    expect(mark.hasAttribute('data-note')).toBe(false);
    expect(mark.hasAttribute('data-bubble')).toBe(false);
    unwrapMarks(el, 'ann-10');
    expect(el.innerHTML).toBe('<p>alpha beta gamma</p>');
    expect(el.querySelector('p')!.childNodes).toHaveLength(1);
    expect(findAnnotationMark(el, 'ann-10')).toBeNull();
  });

  it('anchoring again on the same body after clearing gives the same marks', () => {
    const el = body('<p>one two three</p>');
    const list = [rec('ann-11', 'two'), rec('ann-12', 'one two')];
    applyAnnotations(el, list);
    const first = el.innerHTML;
    clearMarks(el);
    expect(el.innerHTML).toBe('<p>one two three</p>');
    applyAnnotations(el, list);
    expect(el.innerHTML).toBe(first);
  });
});
