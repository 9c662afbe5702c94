// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ReactivePreferencesStore } from '$lib/prefs/reactive.svelte';
import { FakeStorage } from '$lib/prefs/fakeStorage';
import { useStorage } from '$lib/prefs/storage';
import { isTypedHex, pickedColour, pickerValue, relativeLuminance } from './color';
import { applyFonts, DEFAULT_FONT_STACKS, defaultFontsCss, fontStack, installDefaultFonts, stackCss } from './fonts';
import { builtinThemeSheet, DEFAULT_PALETTE, themeCode, themeCss, type Palette } from './palette';
import {
  allThemes,
  isDarkTheme,
  limitText,
  loadCustomThemes,
  nextCustomThemeId,
  themeColors,
  themeDescriptor,
  upsertCustomTheme,
  type CustomTheme,
} from './registry';
import { ThemeState, type ThemeDeps } from './themes.svelte';

const custom = (n: number, colors: Partial<Palette> = {}): CustomTheme => ({ id: `custom-${n}`, name: `配色 ${n}`, colors });

describe('relativeLuminance and the dark test', () => {
  it.each([
    ['#333333', 0.0331, true],
    ['333333', 0.0331, true],
    ['  #FFFFFF ', 1, false],
    ['#eeeeee', 0.855, false],
    ['#333', 0, true],
    ['rgba(255, 255, 255, 1)', 0, true],
    ['white', 0, true],
  ])('%s has luminance about %f (dark: %s)', (colour, luminance, dark) => {
    expect(relativeLuminance(colour)).toBeCloseTo(luminance, 3);
    expect(isDarkTheme('custom-1', [custom(1, { bg: colour })])).toBe(dark);
  });

  it('uses the 0.03928 threshold: a channel of 10 is linear, one of 11 is not', () => {
    // 10/255 = 0.0392 (linear part), 11/255 = 0.0431 (power part) for a grey.
    expect(relativeLuminance('#0A0A0A')).toBeCloseTo(10 / 255 / 12.92, 6);
    expect(relativeLuminance('#0B0B0B')).toBeCloseTo(Math.pow((11 / 255 + 0.055) / 1.055, 2.4), 6);
  });

  it('counts only the built-in dark theme as dark; typewriter is light', () => {
    expect(isDarkTheme('dark', [])).toBe(true);
    expect(relativeLuminance(themeColors('typewriter', []).bg)).toBeCloseTo(0.88, 2);
    for (const id of ['default', 'github', 'glacier', 'night', 'mint', 'lychee', 'violet', 'paper', 'forest', 'gold', 'typewriter']) {
      expect(isDarkTheme(id, [])).toBe(false);
    }
  });
});

describe('theme blocks', () => {
  it('themeCss writes the selector, the scheme and the sixteen variables in key order', () => {
    expect(themeCss('custom-3', { ...DEFAULT_PALETTE, bg: '#333333' })).toBe(
      [
        '[data-theme="custom-3"] {',
        '  color-scheme: dark;',
        '  --color-bg: #333333;',
        '  --color-text: #333333;',
        '  --color-heading: #1A1A1A;',
        '  --color-muted: #6B7280;',
        '  --color-accent: #1A1A1A;',
        '  --color-accent-hover: #000000;',
        '  --color-code-bg: #F6F8FA;',
        '  --color-inline-code-bg: #F0F1F3;',
        '  --color-blockquote-border: #E5E7EB;',
        '  --color-blockquote-bg: #F9FAFB;',
        '  --color-table-border: #E5E7EB;',
        '  --color-table-header-bg: #F9FAFB;',
        '  --color-hr: #E5E7EB;',
        '  --color-selection: rgba(26, 26, 26, 0.12);',
        '  --color-toolbar-bg: rgba(255, 255, 255, 0.85);',
        '  --color-toolbar-border: #E5E7EB;',
        '}',
      ].join('\n'),
    );
  });

  it('the built-in sheet gives each theme its syntax set, the warm ones their accent', () => {
    const sheet = builtinThemeSheet();
    const block = (id: string) => sheet.slice(sheet.indexOf(`[data-theme="${id}"]`)).split('}')[0];
    expect(block('dark')).toContain('color-scheme: dark;');
    expect(block('dark')).toContain('--color-bg: #0D1117;');
    expect(block('dark')).toContain('--hljs-keyword: #FF7B72;');
    expect(block('paper')).toContain('--hljs-number: #8B4513;');
    expect(block('typewriter')).toContain('--hljs-section: #8B6914;');
    expect(block('github')).toContain('--hljs-string: #032F62;');
    expect(block('github').match(/--hljs-/g)).toHaveLength(16);
    expect(sheet.match(/\[data-theme=/g)).toHaveLength(12);
  });

  it('themeCode is the comment, the descriptor line, an empty line and the block', () => {
    const lines = themeCode('custom-1', '我的配色', DEFAULT_PALETTE).split('\n');
    expect(lines.slice(0, 3)).toEqual(['// 我的配色', "  { id: 'custom-1', name: '我的配色', bg: '#FFFFFF', accent: '#1A1A1A' },", '']);
    expect(lines[3]).toBe('[data-theme="custom-1"] {');
  });
});

describe('the registry', () => {
  it('lays a custom theme over the default palette; unknown ids get the default palette', () => {
    const customs = [custom(1, { bg: '#101010' })];
    expect(themeColors('custom-1', customs)).toEqual({ ...DEFAULT_PALETTE, bg: '#101010' });
    expect(themeColors('custom-9', customs)).toEqual(DEFAULT_PALETTE);
    expect(themeColors('nonsense', customs)).toEqual(DEFAULT_PALETTE);
    expect(themeDescriptor('custom-1').id).toBe('default');
    expect(allThemes(customs).map((t) => t.id).slice(0, 3)).toEqual(['custom-1', 'default', 'github']);
  });

  it('nextCustomThemeId takes the smallest free number, so a deleted id comes back', () => {
    expect(nextCustomThemeId([])).toBe('custom-1');
    expect(nextCustomThemeId([custom(1), custom(3)])).toBe('custom-2');
    expect(nextCustomThemeId([custom(2), custom(1)])).toBe('custom-3');
  });

  it('refuses a ninth theme and an empty name; an existing id is updated in place', () => {
    const eight = [1, 2, 3, 4, 5, 6, 7, 8].map((n) => custom(n));
    expect(upsertCustomTheme(eight, { id: null, name: '第九个', colors: DEFAULT_PALETTE })).toEqual({ ok: false, error: limitText(8) });
    expect(limitText(8)).toBe('自定义配色已达上限 8 个，请先删除旧配色');
    expect(upsertCustomTheme([], { id: null, name: '  ', colors: DEFAULT_PALETTE })).toEqual({ ok: false, error: '请输入配色名称' });
    const updated = upsertCustomTheme(eight, { id: 'custom-4', name: ' 新名 ', colors: { ...DEFAULT_PALETTE, bg: '#000000' } });
    expect(updated.ok && updated.list[3]).toMatchObject({ id: 'custom-4', name: '新名', colors: { bg: '#000000' } });
  });

  it('reads a stored value that is not a list as no themes', () => {
    useStorage(new FakeStorage({ 'velloran.customThemes': { _v: 1, data: { not: 'a list' } } }));
    expect(loadCustomThemes()).toEqual([]);
    useStorage(undefined);
  });
});

describe('the colour picker', () => {
  it.each([
    ['rgba(26, 26, 26, 0.12)', '#ff0000', 'rgba(255, 0, 0, 0.12)'],
    ['rgb(26, 26, 26)', '#ff0000', '#ff0000'],
    ['#1A1A1A', '#00ff00', '#00ff00'],
  ])('%s picked as %s stores %s', (current, picked, stored) => {
    expect(pickedColour(current, picked)).toBe(stored);
  });

  it.each([
    ['rgba(26, 26, 26, 0.12)', '#1a1a1a'],
    ['rgb(255, 127.6, 0)', '#ff8000'],
    ['#ABCDEF', '#ABCDEF'],
    ['red', 'red'],
  ])('shows %s as %s', (stored, shown) => {
    expect(pickerValue(stored)).toBe(shown);
  });

  it('takes only "#" and six hex digits from the text field', () => {
    expect([' #a1B2c3 ', '#abc', 'a1b2c3', 'rgb(1,2,3)'].map(isTypedHex)).toEqual([true, false, false, false]);
  });
});

describe('fonts', () => {
  it.each([
    ['body', 'sys|Noto "Serif"', "'Noto Serif', 'PingFang SC', 'Microsoft YaHei', 'Noto Sans CJK SC', sans-serif"],
    ['body', "sys|  Bad';Font  ", "'BadFont', 'PingFang SC', 'Microsoft YaHei', 'Noto Sans CJK SC', sans-serif"],
    ['mono', 'sys|Fira Mono', "'Fira Mono', monospace"],
    ['body', 'sys|   ', null],
    ['body', 'default', null],
    ['body', 'georgia', "Georgia, 'Times New Roman', 'Songti SC', serif"],
    ['mono', 'georgia', null],
    ['mono', 'consolas', "Consolas, 'Courier New', monospace"],
  ] as const)('%s %s gives %s', (kind, value, stack) => {
    expect(fontStack(kind, value)).toBe(stack);
  });

  it.each([
    [['Inter', 'system-ui', 'Segoe UI', 'SANS-SERIF', 'Noto Sans CJK SC'], "'Inter', system-ui, 'Segoe UI', sans-serif, 'Noto Sans CJK SC'"],
    [['monospace', ' Fira  Code ', 'emoji'], "monospace, 'Fira  Code', emoji"],
    [["Bad';}Font", '\\', '  ', 'serif'], "'BadFont', serif"],
    [[], ''],
  ])('the family list %j is written %s', (families, css) => {
    expect(stackCss(families)).toBe(css);
  });

  it('the configured default stacks name the Chinese face after the generic family', () => {
    for (const [stack, generic] of [
      [DEFAULT_FONT_STACKS.sans, 'sans-serif'],
      [DEFAULT_FONT_STACKS.mono, 'monospace'],
    ] as const) {
      expect(stack.indexOf(generic)).toBeGreaterThan(0);
      expect(stack.slice(stack.indexOf(generic) + 1).join()).toMatch(/^Noto Sans (Mono )?CJK SC$/);
    }
  });

  it('installDefaultFonts puts one root rule with the given stacks, or the configured ones, before the other sheets', () => {
    const doc = document.implementation.createHTMLDocument('');
    doc.head.append(doc.createElement('style'));
    installDefaultFonts(doc, { sans: ['system-ui', 'Noto Sans CJK SC'], mono: ['monospace'] });
    installDefaultFonts(doc);
    const styles = doc.head.querySelectorAll('style[data-default-fonts]');
    expect(styles.length).toBe(1);
    expect(doc.head.firstElementChild).toBe(styles[0]);
    expect(styles[0].textContent).toBe(":root { --font-sans: system-ui, 'Noto Sans CJK SC'; --font-mono: monospace; }");

    const bare = document.implementation.createHTMLDocument('');
    installDefaultFonts(bare);
    expect(bare.head.querySelector('style[data-default-fonts]')?.textContent).toBe(defaultFontsCss(DEFAULT_FONT_STACKS));
    expect(defaultFontsCss(DEFAULT_FONT_STACKS)).toContain("--font-sans: 'Inter', 'SF Pro Display', system-ui,");
  });

  it('applyFonts sets and removes the two root variables', () => {
    const root = document.createElement('html');
    applyFonts('sys|DejaVu Sans', 'jetbrains', root);
    expect(root.style.getPropertyValue('--font-sans')).toContain("'DejaVu Sans'");
    expect(root.style.getPropertyValue('--font-mono')).toContain("'JetBrains Mono'");
    applyFonts('sys| ', 'default', root);
    expect(root.style.getPropertyValue('--font-sans')).toBe('');
    expect(root.style.getPropertyValue('--font-mono')).toBe('');
  });
});

describe('ThemeState', () => {
  let storage: FakeStorage;
  let prefs: { defaultTheme: string; fontFamilyBody: string; fontFamilyMono: string };
  let error: string;
  let invoke: ReturnType<typeof vi.fn>;

  function makeState(): ThemeState {
    const deps: ThemeDeps = {
      invoke,
      prefs: () => prefs,
      setPref: (key, value) => (prefs = { ...prefs, [key]: value }),
      errorText: () => error,
      setErrorText: (text) => (error = text),
      writeClipboard: vi.fn(async () => {}),
    };
    return new ThemeState(deps);
  }
  const iconCalls = () => invoke.mock.calls.filter(([cmd]) => cmd === 'set_theme_icon').map(([, args]) => args.dark);

  beforeEach(() => {
    storage = new FakeStorage();
    useStorage(storage);
    prefs = { defaultTheme: 'default', fontFamilyBody: 'default', fontFamilyMono: 'default' };
    error = '';
    invoke = vi.fn(async () => null);
    document.head.innerHTML = '';
    document.body.className = '';
    document.body.removeAttribute('data-theme');
  });
  afterEach(() => useStorage(undefined));

  it('starts with the stored theme, sets the icon once, and the fonts follow their preferences', () => {
    storage.setItem('velloran.prefs', JSON.stringify({ _v: 1, data: { defaultTheme: 'dark', fontFamilyBody: 'sys|DejaVu Sans' } }));
    const store = new ReactivePreferencesStore();
    const state = new ThemeState({
      invoke,
      prefs: () => store.prefs,
      setPref: (key, value) => store.setPref(key, value),
      errorText: () => error,
      setErrorText: (text) => (error = text),
      writeClipboard: async () => {},
    });
    const stop = state.start();
    flushSync();
    expect(document.body.getAttribute('data-theme')).toBe('dark');
    expect(document.body.classList.contains('theme-dark')).toBe(true);
    expect(iconCalls()).toEqual([true]);
    const root = document.documentElement.style;
    expect(root.getPropertyValue('--font-sans')).toContain('DejaVu Sans');
    // A change from anywhere (the settings, a reset) reaches the page.
    state.chooseFont('mono', 'firacode');
    flushSync();
    expect(root.getPropertyValue('--font-mono')).toContain("'Fira Code'");
    store.reset();
    flushSync();
    expect([root.getPropertyValue('--font-sans'), root.getPropertyValue('--font-mono')]).toEqual(['', '']);
    stop();
  });

  it('chooseTheme stores the id, switches the icon and tells the listeners; a failed icon call is only logged', async () => {
    const state = makeState();
    const seen: string[] = [];
    state.onThemeChange((id) => void seen.push(id));
    await state.chooseTheme('dark');
    invoke.mockRejectedValueOnce('no window');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await state.chooseTheme('typewriter');
    expect(log).toHaveBeenCalledWith('切换应用图标失败', 'no window');
    log.mockRestore();
    expect(prefs.defaultTheme).toBe('typewriter');
    expect(iconCalls()).toEqual([true, false]);
    expect(seen).toEqual(['dark', 'typewriter']);
    expect(document.body.classList.contains('theme-dark')).toBe(false);
  });

  it('saves a custom theme with a dark background: stored, current, dark icon; saving again updates it', async () => {
    const state = makeState();
    state.openThemeEditor('paper');
    expect(state.editor?.name).toBe('羊皮纸 自定义');
    expect(document.head.querySelector('style[data-theme-preview]')?.textContent).toContain('[data-theme="default"]');
    state.pickColor('#333333');
    expect(await state.saveThemeEdit()).toBe(true);
    expect(await state.saveThemeEdit()).toBe(true);
    expect(state.customs.map((t) => t.id)).toEqual(['custom-1']);
    expect(state.current).toBe('custom-1');
    expect(prefs.defaultTheme).toBe('custom-1');
    expect(iconCalls()).toEqual([true, true]);
    expect(document.head.querySelector('style[data-custom-theme="custom-1"]')?.textContent).toContain('--color-bg: #333333;');
    expect((storage.json('velloran.customThemes') as { data: CustomTheme[] }).data[0].colors.bg).toBe('#333333');
    state.cancelThemeEdit();
    expect(document.head.querySelector('style[data-theme-preview]')).toBeNull();
  });

  it('keeps translucency when picking a selection colour, and resets one element to its base', () => {
    const state = makeState();
    state.openThemeEditor('default');
    state.selectKey('selection');
    state.pickColor('#ff0000');
    expect(state.editor?.colors.selection).toBe('rgba(255, 0, 0, 0.12)');
    state.typeColor('not a colour');
    expect(state.editor?.colors.selection).toBe('rgba(255, 0, 0, 0.12)');
    state.resetThemeElement('selection');
    expect(state.editor?.colors.selection).toBe('rgba(26, 26, 26, 0.12)');
  });

  it('deleting the current custom theme returns to "default" and stores it; a ninth is refused', async () => {
    storage.setItem('velloran.customThemes', JSON.stringify({ _v: 1, data: [1, 2, 3, 4, 5, 6, 7, 8].map((n) => custom(n)) }));
    const state = makeState();
    state.openThemeEditor('github');
    expect(await state.saveThemeEdit()).toBe(false);
    expect(error).toBe('自定义配色已达上限 8 个，请先删除旧配色');
    await state.saveAndCloseThemeEdit();
    expect(state.editor).not.toBeNull();
    state.cancelThemeEdit();

    await state.chooseTheme('custom-2');
    await state.deleteCustomTheme('custom-2');
    expect(state.current).toBe('default');
    expect(prefs.defaultTheme).toBe('default');
    expect(state.nextCustomThemeId()).toBe('custom-2');
    expect(document.head.querySelector('style[data-custom-theme]')).toBeNull();
  });

  it('resetting the current custom theme gives it the default colours and applies them again', async () => {
    storage.setItem('velloran.customThemes', JSON.stringify({ _v: 1, data: [custom(1, { bg: '#101010' })] }));
    const state = makeState();
    await state.chooseTheme('custom-1');
    expect(document.body.classList.contains('theme-dark')).toBe(true);
    await state.resetCustomTheme('custom-1');
    expect(state.customs[0].colors).toEqual(DEFAULT_PALETTE);
    expect(document.body.getAttribute('data-theme')).toBe('custom-1');
    expect(document.body.classList.contains('theme-dark')).toBe(false);
    expect(document.head.querySelector('style[data-custom-theme="custom-1"]')?.textContent).toContain('--color-bg: #FFFFFF;');
    expect(iconCalls()).toEqual([true, false]);
  });

  it('copies the theme code of an unsaved theme under the next free id and name', async () => {
    const state = makeState();
    state.openThemeEditor('default');
    state.editor!.name = '';
    const clipboard: string[] = [];
    (state as unknown as { deps: ThemeDeps }).deps.writeClipboard = async (text) => void clipboard.push(text);
    await state.copyThemeCode();
    expect(clipboard[0].split('\n')[0]).toBe('// 我的配色');
    expect(clipboard[0]).toContain("id: 'custom-1'");
    expect(error).toBe('配色代码已复制到剪贴板');
  });

  it('names the current theme and its dot for the toolbar', async () => {
    storage.setItem('velloran.customThemes', JSON.stringify({ _v: 1, data: [custom(1, { bg: '#123456' })] }));
    const state = makeState();
    await state.chooseTheme('custom-1');
    expect([state.currentName, state.currentDot]).toEqual(['配色 1', '#123456']);
    await state.chooseTheme('gold');
    expect([state.currentName, state.currentDot]).toEqual(['熔金色', '#FEF8F0']);
  });
});
