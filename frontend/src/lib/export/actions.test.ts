// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { createMenuCommandHandler, type MenuCommandDeps } from '$lib/menus/commands';
import { defaultExportName, ExportActions, exportTarget, exportTargetElement, pdfOptionsFromPreferences, type ExportActionDeps, type ExportPrefs, type ExportTab } from './actions';
import { EXPORT_MENU_ROWS, exportCommands } from './menu';
import { formulaPlaceholder, renderDisplayMath } from '$lib/render/math';
import type { ExportBuilders } from './types';
import type { CommandMap } from '$lib/menus/commandMap';
import { fakeInvoke } from '$lib/native/fakeInvoke';

const PREFS: ExportPrefs = {
  embedImages: true,
  exportBrandMark: true,
  autoOpenAfterExport: true,
  pngScale: 2,
  pdfTableBreak: true,
  pdfRepeatHeader: false,
  pdfH1PageBreak: true,
  pdfH2PageBreak: false,
  pdfH3PageBreak: true,
};

function tab(over: Partial<ExportTab> = {}): ExportTab {
  return { id: 3, fileName: 'notes.md', filePath: '/d/notes.md', kind: 'md', mode: 'read', ...over };
}

interface Fake {
  deps: ExportActionDeps;
  calls: { builder: string; args: Record<string, unknown>; busy: ExportActionDeps['busy'] }[];
  errors: string[];
  events: [string, string][];
  flashes: number;
  invoked: [string, unknown][];
  mermaid: [HTMLElement, string][];
}

function fake(options: { tab?: ExportTab | null; prefs?: Partial<ExportPrefs>; result?: () => Promise<unknown>; openFails?: unknown } = {}): Fake {
  const f: Fake = { calls: [], errors: [], events: [], flashes: 0, invoked: [], mermaid: [], deps: undefined as never };
  const busy = { pdf: false, print: false, word: false, image: false };
  const builder = (name: string) => async (args: Record<string, unknown>) => {
    f.calls.push({ builder: name, args, busy: { ...busy } });
    return options.result ? options.result() : '/out/file';
  };
  const builders = {
    saveHtmlExport: builder('html'),
    savePdfExport: builder('pdf'),
    openPrintPreview: builder('print'),
    exportLongImage: builder('png'),
    exportWordDocument: builder('docx'),
  } as unknown as ExportBuilders;
  f.deps = {
    activeTab: () => (options.tab === undefined ? tab() : options.tab),
    currentTheme: () => 'paper',
    prefs: () => ({ ...PREFS, ...options.prefs }),
    root: () => document,
    renderMermaidBlocks: async (el, theme) => {
      f.mermaid.push([el, theme]);
      throw new Error('engine failed');
    },
    builders,
    invoke: fakeInvoke(async (cmd, args) => {
      f.invoked.push([cmd, args]);
      if (options.openFails !== undefined) throw options.openFails;
      return null;
    }),
    busy,
    showError: (text) => void f.errors.push(text),
    flashSaved: () => void f.flashes++,
    recordUsageEvent: (name, detail) => void f.events.push([name, detail]),
  };
  return f;
}

beforeEach(() => {
  document.body.innerHTML = `
    <article class="markdown-body" data-tab-id="2"><p>other</p></article>
    <article class="markdown-body" data-tab-id="3"><p>three</p><pre><code class="language-mermaid">graph TD</code></pre></article>
    <div class="preview-pane"><article class="markdown-body" data-tab-id="3"><p>preview</p></article></div>`;
});

describe('default names and options', () => {
  it.each([
    ['notes.md', 'html', 'notes.html'],
    ['未命名.md', 'pdf', '未命名.pdf'],
    ['a.b.md', 'docx', 'a.b.docx'],
    ['README.MD', 'png', 'README.MD.png'],
    ['guide.markdown', 'html', 'guide.markdown.html'],
    ['.md', 'pdf', '.pdf'],
  ] as const)('%s as %s offers %s', (name, kind, expected) => {
    expect(defaultExportName(name, kind)).toBe(expected);
  });

  it.each([
    ['/home/u/docs/notes.md', 'notes.md', 'pdf', '/home/u/docs/notes.pdf'],
    ['/a b/c.d/README.MD', 'README.MD', 'html', '/a b/c.d/README.MD.html'],
    ['/top.md', 'top.md', 'png', '/top.png'],
    ['', '未命名.md', 'docx', '未命名.docx'],
  ] as const)('%s (%s) as %s proposes %s', (filePath, fileName, kind, expected) => {
    expect(exportTarget({ filePath, fileName }, kind)).toBe(expected);
  });

  it('copies the five pagination preferences in order', () => {
    expect(Object.entries(pdfOptionsFromPreferences(PREFS))).toEqual([
      ['allowTableBreak', true],
      ['repeatTableHeader', false],
      ['h1PageBreak', true],
      ['h2PageBreak', false],
      ['h3PageBreak', true],
    ]);
  });

  it('finds the tab article while reading and the split preview while editing', () => {
    expect(exportTargetElement(document, tab())?.textContent).toContain('three');
    expect(exportTargetElement(document, tab({ mode: 'edit' }))?.textContent).toBe('preview');
    expect(exportTargetElement(document, tab({ id: 9 }))).toBeNull();
    expect(exportTargetElement(document, null)).toBeNull();
  });
});

describe('the action sequence', () => {
  it('passes each builder its record, with the busy flag of the slow formats held during the call', async () => {
    const f = fake();
    const actions = new ExportActions(f.deps);
    await actions.exportHtmlAction();
    await actions.exportPdfAction();
    await actions.printAction();
    await actions.exportWordAction();
    await actions.exportImageAction();
    const body = document.querySelector('[data-tab-id="3"]')!;
    const common = { title: 'notes.md', mdPath: '/d/notes.md' };
    expect(f.calls.map((c) => [c.builder, c.busy])).toEqual([
      ['html', { pdf: false, print: false, word: false, image: false }],
      ['pdf', { pdf: true, print: false, word: false, image: false }],
      ['print', { pdf: false, print: true, word: false, image: false }],
      ['docx', { pdf: false, print: false, word: true, image: false }],
      ['png', { pdf: false, print: false, word: false, image: true }],
    ]);
    expect(f.calls[0].args).toEqual({ ...common, bodyHtml: body.innerHTML, theme: 'paper', defaultName: '/d/notes.html', embedImages: true, brandMark: true });
    expect(f.calls[1].args).toEqual({
      ...common,
      bodyHtml: body.innerHTML,
      theme: 'paper',
      defaultName: '/d/notes.pdf',
      embedImages: true,
      brandMark: true,
      pdfOpts: pdfOptionsFromPreferences(PREFS),
    });
    expect(f.calls[2].args).toEqual({ ...common, bodyHtml: body.innerHTML, theme: 'paper', embedImages: true, brandMark: true, pdfOpts: pdfOptionsFromPreferences(PREFS) });
    expect(f.calls[3].args).toEqual({ container: body, defaultName: '/d/notes.docx', mdPath: '/d/notes.md' });
    expect(f.calls[4].args).toEqual({ ...common, container: body, theme: 'paper', defaultName: '/d/notes.png', embedImages: true, pngScale: 2, brandMark: true, unloadedImages: new Set() });
    expect(f.deps.busy).toEqual({ pdf: false, print: false, word: false, image: false });
    // Every export but print flashes and opens its file; print only records its event.
    expect(f.events).toEqual([['export_done', 'html'], ['export_done', 'pdf'], ['export_done', 'print'], ['export_done', 'docx'], ['export_done', 'png']]);
    expect(f.flashes).toBe(4);
    expect(f.invoked.map(([cmd]) => cmd)).toEqual(Array(4).fill('open_file_with_default_app'));
    // The pending diagram is drawn (and its failure ignored) in the export's theme each time.
    expect(f.mermaid.map(([el, theme]) => [el, theme])).toEqual(Array(5).fill([body, 'paper']));
    expect(f.errors).toEqual([]);
  });

  it('exports HTML with another theme, preparing diagrams in it', async () => {
    const f = fake();
    await new ExportActions(f.deps).exportHtmlWithTheme('night');
    expect(f.calls[0].args.theme).toBe('night');
    expect(f.mermaid[0][1]).toBe('night');
  });

  it('asks for a tab, and ignores plain text, source files and a missing article', async () => {
    const none = fake({ tab: null });
    await new ExportActions(none.deps).exportPdfAction();
    expect(none.errors).toEqual(['请先打开文件']);
    for (const t of [tab({ kind: 'txt' }), tab({ kind: 'code' }), tab({ id: 42 })]) {
      const f = fake({ tab: t });
      const actions = new ExportActions(f.deps);
      await actions.printAction();
      await actions.exportImageAction();
      expect([f.calls, f.errors, f.events, f.mermaid]).toEqual([[], [], [], []]);
    }
  });

  it('does nothing at all after a cancelled dialog, but clears the busy flag', async () => {
    const f = fake({ result: async () => null });
    await new ExportActions(f.deps).exportPdfAction();
    expect(f.calls).toHaveLength(1);
    expect([f.events, f.flashes, f.invoked, f.errors]).toEqual([[], 0, [], []]);
    expect(f.deps.busy.pdf).toBe(false);
  });

  it.each([
    ['a native text', 'PDF 打印未成功', 'PDF 打印未成功'],
    ['an error object', new TypeError('bad colour'), 'bad colour'],
  ])('shows %s of a rejection and records nothing', async (_what, rejection, shown) => {
    const f = fake({ result: () => Promise.reject(rejection) });
    await new ExportActions(f.deps).exportPdfAction();
    expect(f.errors).toEqual([shown]);
    expect([f.events, f.flashes, f.invoked]).toEqual([[], 0, []]);
    expect(f.deps.busy.pdf).toBe(false);
  });

  it('counts the export as done when opening the file fails', async () => {
    const f = fake({ openFails: '导出文件未就绪：/out/file' });
    await new ExportActions(f.deps).exportHtmlAction();
    expect(f.events).toEqual([['export_done', 'html']]);
    expect(f.flashes).toBe(1);
    expect(f.errors).toEqual(['打开导出文件失败：导出文件未就绪：/out/file']);
  });

  it('only flashes and records with automatic opening off', async () => {
    const f = fake({ prefs: { autoOpenAfterExport: false } });
    await new ExportActions(f.deps).exportImageAction();
    expect([f.events, f.flashes, f.invoked]).toEqual([[['export_done', 'png']], 1, []]);
  });

  it('leaves an element without pending diagrams alone', async () => {
    const f = fake();
    const actions = new ExportActions(f.deps);
    const el = document.createElement('div');
    el.innerHTML = '<pre class="mermaid-rendered"><svg></svg></pre>';
    await actions.prepareExportElement(el, 'dark');
    expect(f.mermaid).toEqual([]);
  });
});

describe('the menu-id table', () => {
  it('gives one command per row, the HTML command with its theme', async () => {
    const f = fake();
    const commands = exportCommands(new ExportActions(f.deps));
    expect(EXPORT_MENU_ROWS.map((r) => [r.id, r.command])).toEqual([
      ['export_html', 'exportHtml'],
      ['export_pdf', 'exportPdf'],
      ['export_word', 'exportWord'],
      ['export_image', 'exportImage'],
      ['file_print', 'printAction'],
    ]);
    for (const row of EXPORT_MENU_ROWS) await commands[row.command]('mint');
    expect(f.calls.map((c) => c.builder)).toEqual(['html', 'pdf', 'docx', 'png', 'print']);
    expect(f.calls[0].args.theme).toBe('mint');
  });

  it('reaches the actions through the command handler, "export_theme_" ids normalised', async () => {
    const f = fake();
    // Only the export commands and the current theme matter to these ids; everything else does nothing.
    const commands = { ...exportCommands(new ExportActions(f.deps)), currentTheme: () => 'paper' } as Partial<CommandMap> as CommandMap;
    const base = { commands, activeTab: () => null };
    const deps = new Proxy(base, { get: (t, k) => (k in t ? t[k as keyof typeof t] : () => {}) }) as unknown as MenuCommandDeps;
    const handle = createMenuCommandHandler(deps);
    for (const id of ['export_pdf', 'export_html', 'export_theme_night', 'export_theme_eye', 'export_theme_custom-9', 'file_print']) await handle(id);
    expect(f.calls.map((c) => [c.builder, c.args.theme])).toEqual([
      ['pdf', 'paper'],
      ['html', 'paper'],
      ['html', 'night'],
      ['html', 'typewriter'],
      ['html', 'default'],
      ['print', 'paper'],
    ]);
  });
});

describe('formulas of a large document', () => {
  it('are all typeset before an export reads the element', async () => {
    const f = fake();
    const el = document.createElement('div');
    const formulas: [string, boolean][] = [['x^2', false], ['\\frac{1}{2}', true], ['a < b', false]];
    el.innerHTML = formulas.map(([tex, display]) => `<p>f ${formulaPlaceholder(tex, display)}</p>`).join('');
    const typeset = document.createElement('div');
    typeset.innerHTML = formulas.map(([tex, display]) => `<p>f ${renderDisplayMath(tex, display)}</p>`).join('');
    await new ExportActions(f.deps).prepareExportElement(el, 'dark');
    expect(el.innerHTML).toBe(typeset.innerHTML);
  });
});
