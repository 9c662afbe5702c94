// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { contrastRatio } from '$lib/themes/color';
import { DEFAULT_PALETTE, type Palette } from '$lib/themes/palette';
import { themeColors } from '$lib/themes/registry';
import { DiagramState } from './diagrams.svelte';
import { hasMermaidBlocks, mermaidSources, MermaidIntegration, type MermaidDeps, type MermaidEngine } from './mermaid';
import { mermaidThemeConfig, primaryFill, readableText } from './mermaidTheme';
import { zoomed } from './viewer';

describe('mermaidThemeConfig', () => {
  it.each([
    ['default', '#E4E4E4'],
    ['dark', '#162333'],
  ])('%s: primary %s, strict base theme, node text readable on it', (id, primary) => {
    const config = mermaidThemeConfig(themeColors(id, []));
    expect(config).toMatchObject({ startOnLoad: false, securityLevel: 'strict', theme: 'base' });
    expect(config.themeVariables.primaryColor).toBe(primary);
    expect(config.themeVariables.mainBkg).toBe(primary);
    expect(contrastRatio(config.themeVariables.nodeTextColor, primary)).toBeGreaterThanOrEqual(4.5);
    expect(config.themeVariables.fontSize).toBe('14px');
  });

  it('moves a text without contrast toward black on a light fill and white on a dark one', () => {
    const light = readableText('#EEEEEE', '#FFFFFF');
    expect(contrastRatio(light, '#FFFFFF')).toBeGreaterThanOrEqual(4.5);
    expect(light < '#EEEEEE').toBe(true);
    const dark = readableText('#111111', '#000000');
    expect(contrastRatio(dark, '#000000')).toBeGreaterThanOrEqual(4.5);
    // A grey fill just below 0.4 that even white cannot reach 4.5 on: the loop ends after 32 steps.
    const capped = readableText('#777777', '#A8A8A8');
    let expected = [0x77, 0x77, 0x77];
    for (let i = 0; i < 32; i++) expected = expected.map((c) => Math.round(c * 0.88 + 255 * 0.12));
    expect(capped).toBe('#' + expected.map((c) => c.toString(16).padStart(2, '0')).join('').toUpperCase());
  });

  it('leaves colours that are not six-digit hex as they are', () => {
    expect(primaryFill('#333', '#58A6FF')).toBe('#333');
    expect(readableText('rgb(1, 2, 3)', '#FFFFFF')).toBe('rgb(1, 2, 3)');
    const palette: Palette = { ...DEFAULT_PALETTE, bg: 'white' };
    expect(mermaidThemeConfig(palette).themeVariables.primaryColor).toBe('white');
  });
});

describe('download sources', () => {
  it('tries the maker, then each mirror, with the pinned version', () => {
    expect(
      mermaidSources({
        maker: 'https://maker.example/',
        mermaidMirrors: ['https://registry.npmmirror.com/mermaid/', 'https://cdn.jsdelivr.net/npm/mermaid@'],
        mermaidVersion: '11.17.2',
      }),
    ).toEqual([
      'https://maker.example/lib/mermaid.min.js',
      'https://registry.npmmirror.com/mermaid/11.17.2/files/dist/mermaid.min.js',
      'https://cdn.jsdelivr.net/npm/mermaid@11.17.2/dist/mermaid.min.js',
    ]);
    expect(mermaidSources(null)).toEqual([]);
  });
});

describe('zoom', () => {
  it.each([
    [1, 1.2, 1.2],
    [3.9, 1.2, 4],
    [4, 1.1, 4],
    [0.55, 0.9, 0.5],
    [0.5, 1 / 1.2, 0.5],
  ])('%f × %f gives %f', (scale, factor, result) => {
    expect(zoomed(scale, factor)).toBeCloseTo(result, 10);
  });
});

const MERMAID_HTML = (source: string) => `<pre data-src-start="0"><code class="hljs language-mermaid">${source}</code></pre>`;

describe('MermaidIntegration', () => {
  let invoke: ReturnType<typeof vi.fn>;
  let engine: (MermaidEngine & { configs: object[] }) | undefined;
  let body: HTMLElement;

  function fakeEngine(): MermaidEngine & { configs: object[] } {
    const configs: object[] = [];
    return {
      configs,
      initialize: (config) => void configs.push(config),
      render: async (id, text) => {
        if (text.includes('broken')) throw new Error('Parse error');
        return { svg: `<svg id="${id}" data-text="${text}"><g class="node"></g></svg>` };
      },
    };
  }

  function deps(extra: Partial<MermaidDeps> = {}): MermaidDeps {
    return {
      invoke: invoke as MermaidDeps['invoke'],
      fileAddress: (path) => `asset://localhost/${encodeURIComponent(path)}`,
      sources: () => ['https://a/lib/mermaid.min.js', 'https://b/m.js'],
      engine: () => engine,
      palette: (id) => themeColors(id, []),
      viewer: { scrollToAnchor: () => {}, openExternal: () => {} },
      ...extra,
    };
  }

  beforeEach(() => {
    invoke = vi.fn(async () => null);
    engine = undefined;
    document.head.innerHTML = '';
    document.body.innerHTML = '<article class="markdown-body"></article>';
    body = document.querySelector('article')!;
  });

  it('never asks for the cache for a document without mermaid blocks', async () => {
    body.innerHTML = '<pre><code class="hljs language-js">let a</code></pre><p>mermaid</p>';
    const state = new DiagramState({ ...deps(), activeBody: () => body, currentTheme: () => 'default' });
    await state.renderMermaidStep(body);
    expect(hasMermaidBlocks(body)).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
    expect(state.promptOpen).toBe(false);
  });

  it('opens the prompt when the cache has no copy, and again at the next pass after declining', async () => {
    body.innerHTML = MERMAID_HTML('graph TD; A--&gt;B');
    const state = new DiagramState({ ...deps(), activeBody: () => body, currentTheme: () => 'default' });
    await state.renderMermaidStep(body);
    expect(invoke).toHaveBeenCalledWith('get_mermaid_cache');
    expect(state.promptOpen).toBe(true);
    state.declinePrompt();
    expect(body.querySelector('code.language-mermaid')).not.toBeNull();
    await state.renderMermaidStep(body);
    expect(state.promptOpen).toBe(true);
  });

  it('asks only about the document shown, and not again for a pass begun before a "no"', async () => {
    body.innerHTML = MERMAID_HTML('graph TD; A--&gt;B');
    const other = document.body.appendChild(document.createElement('article'));
    let active: HTMLElement | null = body;
    // The cache lookups answer when the test says so, as a busy native side does.
    const answers: (() => void)[] = [];
    invoke.mockImplementation(() => new Promise((resolve) => answers.push(() => resolve(null))));
    const state = new DiagramState({ ...deps(), activeBody: () => active, currentTheme: () => 'default' });
    const answerAll = async (passes: Promise<void>[]) => {
      await vi.waitFor(() => expect(answers).toHaveLength(passes.length));
      answers.splice(0).forEach((answer) => answer());
      await Promise.all(passes);
    };

    // A pass whose lookup ends after another document came up puts no question over it.
    const stale = state.renderMermaidStep(body);
    active = other;
    await answerAll([stale]);
    expect(state.promptOpen).toBe(false);

    // The render's pass and the activation's run side by side: "no" to the first answers both.
    active = body;
    const first = state.renderMermaidStep(body);
    const twin = state.renderMermaidStep(body);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers.shift()!();
    await first;
    expect(state.promptOpen).toBe(true);
    state.declinePrompt();
    await answerAll([twin]);
    expect(state.promptOpen).toBe(false);

    // The next pass asks again; another document shown closes the question, its own stays.
    await answerAll([state.renderMermaidStep(body)]);
    expect(state.promptOpen).toBe(true);
    state.activeChanged();
    expect(state.promptOpen).toBe(true);
    active = other;
    state.activeChanged();
    expect(state.promptOpen).toBe(false);
  });

  it('draws each block in order; a broken one keeps its code with "mermaid-error"', async () => {
    engine = fakeEngine();
    body.innerHTML = MERMAID_HTML('graph TD; A--&gt;B') + MERMAID_HTML('broken here') + MERMAID_HTML('pie title P');
    const mermaid = new MermaidIntegration(deps());
    expect(await mermaid.renderMermaid(body, 'dark')).toBe(true);
    const pres = [...body.querySelectorAll('pre')];
    // A drawn block holds the viewer's toolbar: it stacks above the document's content.
    expect(pres.map((p) => p.className)).toEqual(['holds-app-part mermaid-rendered', 'mermaid-error', 'holds-app-part mermaid-rendered']);
    expect(pres[0].getAttribute('data-mermaid-src')).toBe('graph TD; A-->B');
    expect(pres[0].querySelector('.mermaid-wrap > svg')?.id).toMatch(/^mermaid-[0-9a-z]{8}$/);
    expect(pres[0].querySelectorAll('.mermaid-toolbar .mt-btn')).toHaveLength(4);
    expect(pres[1].querySelector('code')?.textContent).toBe('broken here');
    expect(engine.configs).toEqual([mermaidThemeConfig(themeColors('dark', []))]);
    // Nothing left to draw: the engine is not initialised again.
    expect(await mermaid.renderMermaid(body, 'dark')).toBe(true);
    expect(engine.configs).toHaveLength(1);
  });

  it('redraws drawn diagrams from their source in a new theme', async () => {
    engine = fakeEngine();
    body.innerHTML = MERMAID_HTML('graph TD; A--&gt;B');
    const mermaid = new MermaidIntegration(deps());
    await mermaid.renderMermaid(body, 'default');
    const before = body.querySelector('svg')!.id;
    expect(mermaid.hasStaleDiagrams(body, 'dark')).toBe(true);
    expect(await mermaid.rerenderMermaid(body, 'dark')).toBe(true);
    expect(body.querySelector('svg')!.id).not.toBe(before);
    expect(body.querySelector('svg')!.getAttribute('data-text')).toBe('graph TD; A-->B');
    expect(engine.configs.at(-1)).toEqual(mermaidThemeConfig(themeColors('dark', [])));
    expect(mermaid.hasStaleDiagrams(body, 'dark')).toBe(false);
    engine = undefined;
    expect(await mermaid.rerenderMermaid(body, 'default')).toBe(false);
  });

  it('loads the cached copy once through the local-file scheme', async () => {
    invoke.mockResolvedValue('/data/mermaid/mermaid.min.js');
    const mermaid = new MermaidIntegration(deps());
    const loading = mermaid.loadMermaidFromCache();
    await vi.waitFor(() => expect(document.head.querySelector('script[data-mermaid-src]')).not.toBeNull());
    const script = document.head.querySelector<HTMLScriptElement>('script[data-mermaid-src]')!;
    expect(script.getAttribute('data-mermaid-src')).toBe('asset://localhost/%2Fdata%2Fmermaid%2Fmermaid.min.js');
    engine = fakeEngine();
    script.onload!(new Event('load'));
    expect(await loading).toBe(true);
    // Present now: no second question to the native side.
    expect(await mermaid.loadMermaidFromCache()).toBe(true);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('two passes asking at once share one script load and both see the engine', async () => {
    invoke.mockResolvedValue('/data/mermaid/mermaid.min.js');
    const mermaid = new MermaidIntegration(deps());
    const first = mermaid.loadMermaidFromCache();
    const second = mermaid.loadMermaidFromCache();
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    await vi.waitFor(() => expect(document.head.querySelectorAll('script[data-mermaid-src]')).toHaveLength(1));
    engine = fakeEngine();
    document.head.querySelector<HTMLScriptElement>('script[data-mermaid-src]')!.onload!(new Event('load'));
    expect(await Promise.all([first, second])).toEqual([true, true]);
  });

  it('a script that fails to load is removed and counts as no engine', async () => {
    invoke.mockResolvedValue('/data/mermaid/mermaid.min.js');
    const mermaid = new MermaidIntegration(deps());
    const loading = mermaid.loadMermaidFromCache();
    await vi.waitFor(() => expect(document.head.querySelector('script[data-mermaid-src]')).not.toBeNull());
    document.head.querySelector<HTMLScriptElement>('script[data-mermaid-src]')!.onerror!(new Event('error'));
    expect(await loading).toBe(false);
    expect(document.head.querySelector('script[data-mermaid-src]')).toBeNull();
  });

  it('a failed download of every source marks the blocks with the last error', async () => {
    invoke.mockImplementation(async (cmd: string, args?: { url: string }) => {
      if (cmd === 'download_mermaid') throw `Mermaid 文件校验失败: ${args!.url}`;
      return null;
    });
    body.innerHTML = MERMAID_HTML('graph TD; A--&gt;B');
    const state = new DiagramState({ ...deps(), activeBody: () => body, currentTheme: () => 'default' });
    await state.acceptPrompt();
    expect(invoke.mock.calls.map(([, a]) => a?.url)).toEqual(['https://a/lib/mermaid.min.js', 'https://b/m.js']);
    const pre = body.querySelector('pre')!;
    expect(pre.classList.contains('mermaid-error')).toBe(true);
    expect(pre.title).toBe('图表加载失败: Mermaid 文件校验失败: https://b/m.js');
    await expect(new MermaidIntegration(deps({ sources: () => [] })).downloadMermaidEngine()).rejects.toBe('Mermaid 引擎下载失败');
    // The next pass (the tab shown again, a reload) asks again, and the block is code again.
    await state.renderMermaidStep(body);
    expect(state.promptOpen).toBe(true);
    expect([pre.className, pre.title]).toEqual(['', '']);
  });

  it('a diagram that failed to draw stays failed at the next pass', async () => {
    engine = fakeEngine();
    body.innerHTML = MERMAID_HTML('broken here');
    const state = new DiagramState({ ...deps(), activeBody: () => body, currentTheme: () => 'default' });
    await state.renderMermaidStep(body);
    await state.renderMermaidStep(body);
    expect(body.querySelector('pre')!.className).toBe('mermaid-error');
    expect(engine.configs).toHaveLength(1);
  });
});
