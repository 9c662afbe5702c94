import { describe, expect, it, vi } from 'vitest';
import { renderMarkdown } from './markdown';

// A fresh copy of the renderer, without the libraries the test setup hands to the shared one.
async function freshRenderer() {
  vi.resetModules();
  const markdown = await import('./markdown');
  const libraries = await import('./libraries');
  return { ...markdown, ...libraries };
}

const WITHOUT_LIBRARIES = [
  '# Title\n\nA paragraph with *emphasis* and a [link](https://example.org).',
  'Some `inline code` and ``double ticks``, and ~~struck~~ text.',
  '    indented code\n    without a fence',
  '<pre><code class="language-js">const x = 1;</code></pre>',
  '| a | b |\n|---|---|\n| 1 | 2 |',
  '- [ ] a task\n- [x] done',
];

const WITH_LIBRARIES = ['Inline $x^2$ maths.', '$$\n\\frac{1}{2}\n$$', '```js\nconst x = 1;\n```', '~~~python\nprint(1)\n~~~', '> ```c\n> int x;\n> ```'];

describe('the renderer before its libraries are loaded', () => {
  it.each(WITHOUT_LIBRARIES)('renders a source that needs neither library: %j', async (source) => {
    const fresh = await freshRenderer();
    expect(fresh.needsRenderLibraries(source)).toBe(false);
    expect(fresh.renderReady(source)).toBeUndefined();
    const html = fresh.renderMarkdown(source);
    await fresh.ensureRenderLibraries();
    expect(html).toBe(fresh.renderMarkdown(source));
  });

  it.each(WITH_LIBRARIES)('waits for the libraries before a source with formulas or fences: %j', async (source) => {
    const fresh = await freshRenderer();
    expect(fresh.needsRenderLibraries(source)).toBe(true);
    expect(() => fresh.renderMarkdown(source)).toThrow(/not loaded yet/);
    await fresh.renderReady(source);
    expect(fresh.renderReady(source)).toBeUndefined();
    expect(fresh.renderMarkdown(source)).toMatch(/class="(katex|hljs-)/);
  });

  it('waits only for what a source needs: no KaTeX for code, only the grammars its fences name', async () => {
    const fresh = await freshRenderer();
    const code = '# Start\n\n```python\ndef f(x):\n    return x\n```\n\n```Python\nprint(1)\n```';
    await fresh.renderReady(code);
    expect(fresh.renderReady(code)).toBeUndefined();
    expect(fresh.renderMarkdown(code)).toBe(renderMarkdown(code));
    expect(fresh.needsRenderLibraries('Inline $x^2$ maths.')).toBe(true);
    expect(fresh.needsRenderLibraries('```rust\nfn main() {}\n```')).toBe(true);
    // A grammar that embeds others is ready once those are too.
    await fresh.renderReady('```html\n<script>let a = 1;</script>\n```');
    expect(fresh.needsRenderLibraries('```css\np { margin: 0 }\n```\n```js\nlet a;\n```')).toBe(false);
    await fresh.renderReady('$x$');
    expect(fresh.renderMarkdown('$x$')).toBe(renderMarkdown('$x$'));
  });

  it('loads once for every caller', async () => {
    const fresh = await freshRenderer();
    const first = fresh.ensureRenderLibraries();
    expect(fresh.ensureRenderLibraries()).toBe(first);
    await first;
    expect(fresh.needsRenderLibraries('$x$')).toBe(false);
  });
});
