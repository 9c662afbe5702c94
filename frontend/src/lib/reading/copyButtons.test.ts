// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { addCopyButtons } from './copyButtons';

afterEach(() => vi.useRealTimers());

function setup(html: string, writeText: (t: string) => Promise<void>) {
  const el = document.createElement('article');
  el.innerHTML = html;
  document.body.appendChild(el);
  addCopyButtons(el, writeText);
  return el;
}

describe('addCopyButtons', () => {
  it('adds one button per block, also when run twice', () => {
    const el = setup('<pre><code>a</code></pre><pre><code>b</code></pre>', async () => {});
    addCopyButtons(el, async () => {});
    const pres = Array.from(el.querySelectorAll('pre'));
    expect(pres.map((p) => p.querySelectorAll('button.copy-btn').length)).toEqual([1, 1]);
    expect(pres.every((p) => p.classList.contains('code-block') && p.lastElementChild?.textContent === '复制')).toBe(true);
  });

  it('copies the code text, shows the feedback for 1.5 s and keeps the click from the page', async () => {
    vi.useFakeTimers();
    const copied: string[] = [];
    const el = setup('<pre><code>let x = 1;\n</code></pre>', async (t) => void copied.push(t));
    const pageClicks = vi.fn();
    el.addEventListener('click', pageClicks);
    const button = el.querySelector<HTMLButtonElement>('.copy-btn')!;
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(copied).toEqual(['let x = 1;\n']);
    expect(pageClicks).not.toHaveBeenCalled();
    expect([button.textContent, button.classList.contains('copied')]).toEqual(['已复制', true]);
    await vi.advanceTimersByTimeAsync(1500);
    expect([button.textContent, button.classList.contains('copied')]).toEqual(['复制', false]);
  });

  it('copies the source under a nesting notice with the spaces it shows as no-break spaces', async () => {
    const copied: string[] = [];
    const el = setup('<pre class="nesting-rest"><code>&gt;\u00a0&gt;<br>\u00a0x\n</code></pre><pre><code>a\u00a0b</code></pre>', async (t) => void copied.push(t));
    for (const button of el.querySelectorAll<HTMLButtonElement>('.copy-btn')) button.click();
    await vi.waitFor(() => expect(copied).toHaveLength(2));
    expect(copied).toEqual(['> > x\n', 'a\u00a0b']);
  });

  it('reports a refused copy on the button and copies nothing from a block without code', async () => {
    const write = vi.fn(() => Promise.reject(new Error('denied')));
    const el = setup('<pre><code>x</code></pre><pre>plain</pre>', write);
    const [withCode, plain] = Array.from(el.querySelectorAll<HTMLButtonElement>('.copy-btn'));
    withCode.click();
    plain.click();
    await vi.waitFor(() => expect(withCode.textContent).toBe('复制失败'));
    expect(write).toHaveBeenCalledTimes(1);
    expect(plain.textContent).toBe('复制');
  });
});
