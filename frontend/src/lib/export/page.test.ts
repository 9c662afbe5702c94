// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { convertFileSrc } from '$lib/native';
import { inlineImages, inlineImagesInHtml, inlineLocalImages, markImagesInHtml, partsAtImageMarks, type ImageMark, type ImageReader } from './images';
import { composeExportDocument, contentVariablesCss, escapeHtml, ExportPageBuilder, PRINT_BLOCK, SCREEN_TABLE_BLOCK, type PageBuilderDeps } from './page';
import { collectPageCss, embedCssUrls, keepWoff2Sources, resolveCssUrls } from './pageCss';
import { PAGE_SHEET, paginatorScript } from './paginator';
import { fakeInvoke } from '$lib/native/fakeInvoke';

const OPTS = { allowTableBreak: false, repeatTableHeader: true, h1PageBreak: false, h2PageBreak: true, h3PageBreak: false };
const PARTS = { pageCss: '.collected{}', contentCss: ':root {}', site: 'https://norva.example.org' };
const PAGINATED = { ...PARTS, paginator: { sheet: PAGE_SHEET, script: paginatorScript(PARTS.site) } };

describe('composeExportDocument', () => {
  it('writes the scrolling form line by line, with the brand footer and an escaped title', () => {
    const text = composeExportDocument('<h1>x</h1>', 'paper', 'a<b>&"c\'.md', '[data-theme="paper"] {}', false, OPTS, true, PARTS);
    const lines = text.split('\n');
    expect(lines.slice(0, 7)).toEqual([
      '<!DOCTYPE html>',
      '<html lang="zh-CN" data-theme="paper">',
      '<head>',
      '<meta charset="UTF-8">',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
      '<title>a&lt;b&gt;&amp;&quot;c\'.md</title>',
      '<style>',
    ]);
    expect(text).toContain('.collected{}\n[data-theme="paper"] {}\n:root {}\nhtml, body { height: auto;');
    expect(text).toContain('.norva-export-brand {');
    expect(text).toContain(PRINT_BLOCK + '\n</style>');
    expect(text).toContain(
      '<article class="markdown-body"><h1>x</h1></article>\n<footer class="norva-export-brand">由 Norva 排版 · <a href="https://norva.example.org" target="_blank" rel="noopener">norva.example.org</a></footer>\n',
    );
    // The scrolling form has no page sheet and no scripts, whatever options it is given.
    expect(text).not.toContain('<script>');
    expect(text).not.toContain('.pdf-page');
    expect(text.endsWith('</body>\n</html>')).toBe(true);
  });

  it('without the brand the scrolling form has neither block nor footer (their lines stay, empty)', () => {
    const text = composeExportDocument('', 'default', 't', '', false, null, false, PARTS);
    expect(text).not.toContain('norva-export-brand');
    // Line 13 (brand block) and line 19 (footer) are empty; the print block and the body follow.
    expect(text).toContain(`body { display: block; }\n${SCREEN_TABLE_BLOCK}\n\n\n@media print {`);
    expect(text.split('</style>\n')[1]).toBe('</head>\n<body>\n<article class="markdown-body"></article>\n\n\n\n\n</body>\n</html>');
  });

  it('writes the paginated form with the page sheet, the brand flag, the options in order and the paginator last', () => {
    const text = composeExportDocument('<p>x</p>', 'dark', 't', '', true, OPTS, true, PAGINATED);
    const lines = text.split('\n');
    expect(PAGE_SHEET).toContain('@page');
    expect(text).toContain(PAGE_SHEET);
    // The paginated form scrolls too, so that a preview window shows every page; its tables
    // never scroll in a box of their own (a printed box would cut them off).
    expect(text).toContain('html, body { height: auto;');
    expect(text).not.toContain(SCREEN_TABLE_BLOCK);
    const brand = lines.indexOf('<script>window.__norvaBrand=1;</script>');
    expect(brand).toBeGreaterThan(0);
    expect(lines[brand + 1]).toBe(
      '<script>window.__norvaPdfOpts={"allowTableBreak":false,"repeatTableHeader":true,"h1PageBreak":false,"h2PageBreak":true,"h3PageBreak":false};</script>',
    );
    expect(lines[brand + 2]).toMatch(/^<script>/);
    expect(text).toContain('"由 Norva 排版 · norva.example.org"');
    expect(text).not.toContain('__NORVA_BRAND_TEXT__');
    expect(text.endsWith('</script>\n</body>\n</html>')).toBe(true);
  });

  it('without options and brand the paginated form has no options script and the brand flag 0', () => {
    const text = composeExportDocument('', 'default', 't', '', true, null, false, PAGINATED);
    expect(text).toContain('<script>window.__norvaBrand=0;</script>\n\n<script>');
    expect(text).not.toContain('__norvaPdfOpts=');
    expect(text).not.toContain('<footer');
  });

  it('escapes only & < > and the double quote', () => {
    expect(escapeHtml(`<a href="x">&'`)).toBe('&lt;a href=&quot;x&quot;&gt;&amp;\'');
  });
});

// A fake bridge: files by path, a resolver answer by address, the calls made, and the files
// written in pieces (an image file added as its data address, or its fallback when unknown).
function bridge(files: Record<string, string>, resolved: Record<string, string> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const written: Record<string, string> = {};
  let writing: { path: string; bytes: Buffer } | null = null;
  const reader: ImageReader = {
    invoke: fakeInvoke(async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'begin_file_write') {
        writing = { path: args.path as string, bytes: Buffer.alloc(0) };
        return 7;
      }
      if (cmd === 'append_file_write' || cmd === 'append_file_write_image') {
        if (!writing || args.id !== 7 || args.offset !== writing.bytes.length) throw 'out of order';
        const added = cmd === 'append_file_write' ? Buffer.from(args.dataBase64 as string, 'base64') : Buffer.from(files[args.path as string] ?? (args.fallback as string));
        writing.bytes = Buffer.concat([writing.bytes, added]);
        return cmd === 'append_file_write' ? null : writing.bytes.length;
      }
      if (cmd === 'finish_file_write' && writing) {
        written[writing.path] = writing.bytes.toString('utf8');
        return null;
      }
      if (cmd === 'read_file_base64') {
        const data = files[args.path as string];
        if (data === undefined) throw `读取文件失败: ${args.path}`;
        return data;
      }
      if (cmd === 'resolve_image_path') {
        const path = resolved[args.imgSrc as string];
        if (path === undefined) throw '图片路径超出允许范围';
        return path;
      }
      return null;
    }),
  };
  return { reader, calls, written };
}

describe('image inlining', () => {
  const files = { '/d/assets/a.png': 'data:image/png;base64,QQ==', '/d/b c.jpg': 'data:image/jpeg;base64,Qg==', '/d/rel.gif': 'data:image/gif;base64,Qw==' };
  const html = [
    `<img src="${convertFileSrc('/d/assets/a.png')}">`,
    `<img src="http://ASSET.localhost/${encodeURIComponent('/d/b c.jpg')}">`,
    '<img src="https://example.org/x.png">',
    '<img src="HTTP://asset.localhost.evil.org/%2Fd%2Fassets%2Fa.png">',
    '<img src="data:image/png;base64,AAAA">',
    '<img src="assets/rel.gif">',
    '<img src="assets/missing.png">',
    `<img src="${convertFileSrc('/d/gone.png')}">`,
    '<img>',
  ].join('');

  it('inlines local-file addresses in both forms and resolved relative ones; leaves web, data and failures alone', async () => {
    const { reader, calls } = bridge(files, { 'assets/rel.gif': '/d/rel.gif' });
    const resolver = async (src: string) => (await reader.invoke('resolve_image_path', { mdPath: '/d/x.md', imgSrc: src })) as string;
    const out = new DOMParser().parseFromString(await inlineImagesInHtml(html, reader, resolver), 'text/html');
    expect([...out.images].map((img) => img.getAttribute('src'))).toEqual([
      'data:image/png;base64,QQ==',
      'data:image/jpeg;base64,Qg==',
      'https://example.org/x.png',
      'HTTP://asset.localhost.evil.org/%2Fd%2Fassets%2Fa.png',
      'data:image/png;base64,AAAA',
      'data:image/gif;base64,Qw==',
      'assets/missing.png',
      convertFileSrc('/d/gone.png'),
      null,
    ]);
    // Web and data addresses are never read or resolved.
    expect(calls.map(([cmd, args]) => `${cmd} ${args.path ?? args.imgSrc}`).sort()).toEqual(
      [
        'read_file_base64 /d/assets/a.png',
        'read_file_base64 /d/b c.jpg',
        'read_file_base64 /d/gone.png',
        'read_file_base64 /d/rel.gif',
        'resolve_image_path ',
        'resolve_image_path assets/missing.png',
        'resolve_image_path assets/rel.gif',
      ].sort(),
    );
    expect(inlineLocalImages).toBe(inlineImagesInHtml);
  });

  it('marks the images it would inline, by their files, and reads none of them', async () => {
    const { reader, calls } = bridge(files, { 'assets/rel.gif': '/d/rel.gif' });
    const resolver = async (src: string) => (await reader.invoke('resolve_image_path', { mdPath: '/d/x.md', imgSrc: src })) as string;
    const marks: ImageMark[] = [];
    const out = new DOMParser().parseFromString(await markImagesInHtml(html, resolver, 'mark-', marks), 'text/html');
    const sources = [...out.images].map((img) => img.getAttribute('src'));
    // Resolved at the same time: the numbers follow the order of the answers, so each mark is
    // read back through its record.
    const shown = sources.map((src) => (src?.startsWith('mark-') ? marks[Number(src.slice(5))].path : src));
    expect(shown).toEqual(['/d/assets/a.png', '/d/b c.jpg', 'https://example.org/x.png', 'HTTP://asset.localhost.evil.org/%2Fd%2Fassets%2Fa.png', 'data:image/png;base64,AAAA', '/d/rel.gif', 'assets/missing.png', '/d/gone.png', null]);
    expect(marks.find((m) => m.path === '/d/b c.jpg')!.src).toBe(`http://ASSET.localhost/${encodeURIComponent('/d/b c.jpg')}`);
    expect(calls.some(([cmd]) => cmd === 'read_file_base64')).toBe(false);
  });

  it.each([
    ['no marks', 'abc', [['text', 'abc']]],
    ['one mark', '<img src="m-0">', [['text', '<img src="'], ['image', '/a.png', 'a.png?x=1&amp;y=&quot;'], ['text', '">']]],
    ['marks side by side, text after', 'm-1m-0!', [['text', ''], ['image', '/b.png', 'b.png'], ['text', ''], ['image', '/a.png', 'a.png?x=1&amp;y=&quot;'], ['text', '!']]],
    ['a number with no mark stays text', 'x m-7 y', [['text', 'x m-7 y']]],
    ['text in other scripts', '图 m-1 ✓', [['text', '图 '], ['image', '/b.png', 'b.png'], ['text', ' ✓']]],
  ])('cuts the written text at its marks: %s', (_name, text, expected) => {
    const marks: ImageMark[] = [
      { path: '/a.png', src: 'a.png?x=1&y="' },
      { path: '/b.png', src: 'b.png' },
    ];
    const parts = partsAtImageMarks(text, 'm-', marks).map((part) =>
      'imagePath' in part ? ['image', part.imagePath, part.fallback] : ['text', new TextDecoder().decode(part)],
    );
    expect(parts).toEqual(expected);
  });

  it('without a resolver keeps relative addresses and still inlines local-file ones', async () => {
    const { reader, calls } = bridge(files);
    const root = document.createElement('div');
    root.innerHTML = html;
    await inlineImages(root, reader, null);
    expect(root.querySelectorAll('img')[0].getAttribute('src')).toBe('data:image/png;base64,QQ==');
    expect(root.querySelectorAll('img')[5].getAttribute('src')).toBe('assets/rel.gif');
    expect(calls.every(([cmd]) => cmd === 'read_file_base64')).toBe(true);
  });
});

describe('self-contained style sheets', () => {
  it('resolves url()s against their sheet and keeps only the woff2 source of a font', () => {
    const base = 'app://localhost/_app/immutable/assets/katex.abc.css';
    const rule =
      '@font-face { font-family: KaTeX_Main; src: url("./KaTeX_Main-Regular.h1.woff2") format("woff2"), url(KaTeX_Main-Regular.h2.woff) format("woff"), url(\'KaTeX_Main-Regular.h3.ttf\') format("truetype"); font-weight: normal; }';
    const resolved = keepWoff2Sources(resolveCssUrls(rule, base));
    expect(resolved).toBe(
      '@font-face { font-family: KaTeX_Main; src: url("app://localhost/_app/immutable/assets/KaTeX_Main-Regular.h1.woff2") format("woff2"); font-weight: normal; }',
    );
    expect(resolveCssUrls('a { background: url("data:image/svg+xml,<svg>url(x)</svg>"), url(#m), url(../i.png); }', base)).toBe(
      'a { background: url("data:image/svg+xml,<svg>url(x)</svg>"), url("#m"), url("app://localhost/_app/immutable/i.png"); }',
    );
  });

  it('collects every readable rule with one line break each', () => {
    const style = document.createElement('style');
    style.textContent = 'p { color: red; } .x { background: url(img/a.png); }';
    document.head.appendChild(style);
    const css = collectPageCss(document);
    style.remove();
    expect(css.split('\n')).toHaveLength(3);
    expect(css).toMatch(/^p \{ ?color: red; ?\}\n\.x \{ ?background: url\("[^"]*img\/a\.png"\); ?\}\n$/);
  });

  it('leaves out the sheets of documents and their drawings, which go with their own bodies', () => {
    const own = document.createElement('style');
    own.textContent = '.app { color: blue; }';
    document.head.appendChild(own);
    const article = document.createElement('article');
    article.className = 'markdown-body';
    article.innerHTML = '<style>.doc { color: red; }</style><p>x</p>';
    const drawing = document.createElement('div');
    drawing.innerHTML = '<svg xmlns="http://www.w3.org/2000/svg"><style>#mermaid-1 .node { fill: red; }</style></svg>';
    document.body.append(article, drawing);
    const css = collectPageCss(document);
    own.remove();
    article.remove();
    drawing.remove();
    expect(css).toMatch(/^\.app \{ ?color: blue; ?\}\n$/);
  });

  it('replaces every address by its data: URL, each read once, and keeps those that fail', async () => {
    const reads: string[] = [];
    const fetcher = async (url: string) => {
      reads.push(url);
      if (url.endsWith('bad.woff2')) throw new Error('404');
      return `data:font/woff2;base64,${btoa(url)}`;
    };
    const css = 'a{src:url("app://h/f.woff2")} b{src:url("app://h/f.woff2")} c{src:url("app://h/bad.woff2")} d{x:url("data:,x")}';
    const out = await embedCssUrls(css, fetcher);
    expect(out).toBe(
      `a{src:url("data:font/woff2;base64,${btoa('app://h/f.woff2')}")} b{src:url("data:font/woff2;base64,${btoa('app://h/f.woff2')}")} c{src:url("app://h/bad.woff2")} d{x:url("data:,x")}`,
    );
    expect(reads.sort()).toEqual(['app://h/bad.woff2', 'app://h/f.woff2']);
  });
});

describe('the export flows', () => {
  function builder(answer: string | null, files: Record<string, string> = {}) {
    const { reader, calls, written } = bridge(files, { 'rel.png': '/d/rel.png' });
    const dialogs: unknown[] = [];
    const deps: PageBuilderDeps = {
      invoke: reader.invoke,
      saveDialog: async (o) => {
        dialogs.push(o);
        return answer;
      },
      themeBlock: (theme) => `[data-theme="${theme}"] { --color-bg: #fff; }`,
      document,
      fetchDataUrl: async () => 'data:,',
      makerSite: () => 'https://norva.example.org/',
    };
    return { pages: new ExportPageBuilder(deps), calls, dialogs, written };
  }
  const body = `<p>x</p><img src="${convertFileSrc('/d/a.png')}"><img src="rel.png">`;

  it('a cancelled dialog builds and reads nothing', async () => {
    const b = builder(null);
    expect(await b.pages.saveHtmlExport({ bodyHtml: body, theme: 'default', title: 't', defaultName: 'n.html', mdPath: '/d/n.md' })).toBeNull();
    expect(await b.pages.savePdfExport({ bodyHtml: body, theme: 'default', title: 't', defaultName: 'n.pdf', mdPath: '/d/n.md' })).toBeNull();
    expect(b.calls).toEqual([]);
    expect(b.dialogs).toEqual([
      { defaultPath: 'n.html', filters: [{ name: 'HTML', extensions: ['html'] }] },
      { defaultPath: 'n.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] },
    ]);
  });

  it('saves the scrolling form with its images added by the native side, and prints the paginated one with the raw title', async () => {
    const b = builder('/out/n.html', { '/d/a.png': 'data:image/png;base64,QQ==', '/d/rel.png': 'data:image/png;base64,Ug==' });
    expect(await b.pages.saveHtmlExport({ bodyHtml: body, theme: 'mint', title: 'n', defaultName: 'n.html', mdPath: '/d/n.md' })).toBe('/out/n.html');
    const saved = { content: b.written['/out/n.html'] };
    expect(saved.content).toContain('<img src="data:image/png;base64,QQ=="><img src="data:image/png;base64,Ug==">');
    expect(saved.content).toContain('[data-theme="mint"] { --color-bg: #fff; }');
    // The page never reads an image of the HTML export: each goes by its path.
    expect(b.calls.filter(([cmd]) => cmd === 'read_file_base64' || cmd === 'save_file')).toEqual([]);
    expect(b.calls.filter(([cmd]) => cmd === 'append_file_write_image').map(([, args]) => args.path)).toEqual(['/d/a.png', '/d/rel.png']);

    await b.pages.openPrintPreview({ bodyHtml: body, theme: 'mint', title: 'a<b>.md', embedImages: false, mdPath: '/d/a<b>.md' });
    const printed = b.calls.find(([cmd]) => cmd === 'print_document')![1];
    expect([printed.title, printed.path]).toEqual(['a<b>.md', '/d/a<b>.md']);
    // A failure of the printing that preview leads to is this window's only with its job.
    expect(printed.job).toMatch(/\S/);
    expect(b.pages.printFailure({ job: printed.job, message: '打印失败: x' })).toBe('打印失败: x');
    for (const other of [{ job: 'other', message: 'm' }, { job: printed.job }, null, 'text']) expect(b.pages.printFailure(other)).toBeNull();
    expect(printed.html).toContain('<title>a&lt;b&gt;.md</title>');
    // Images as rendered when embedding is off.
    expect(printed.html).toContain(`<img src="${convertFileSrc('/d/a.png')}"><img src="rel.png">`);
    expect(printed.html).toContain('window.__norvaBrand=1;');
    // The paginated form carries the paginator, loaded for it; the scrolling form does not.
    const paginator = `<script>${paginatorScript('https://norva.example.org/')}</script>`;
    expect(printed.html).toContain(paginator);
    expect(saved.content).not.toContain(paginator);
  });

  it('hands the paginated form to export_pdf and rejects with its text unchanged', async () => {
    const b = builder('/out/n.pdf');
    const pages = b.pages as unknown as { deps: PageBuilderDeps };
    pages.deps.invoke = fakeInvoke(async (cmd) => {
      if (cmd === 'export_pdf') throw 'PDF 导出超时';
      return null;
    });
    await expect(b.pages.savePdfExport({ bodyHtml: '', theme: 'default', title: 't', defaultName: 'n.pdf', pdfOpts: OPTS })).rejects.toBe('PDF 导出超时');
  });

  it('checks the target before building anything: an unwritable one ends the HTML and PDF exports', async () => {
    for (const [path, run] of [
      ['/gone/n.pdf', (p: ExportPageBuilder) => p.savePdfExport({ bodyHtml: '', theme: 'default', title: 't', defaultName: 'n.pdf', pdfOpts: OPTS })],
      ['/gone/n.html', (p: ExportPageBuilder) => p.saveHtmlExport({ bodyHtml: '', theme: 'default', title: 't', defaultName: 'n.html' })],
    ] as const) {
      const b = builder(path);
      const pages = b.pages as unknown as { deps: PageBuilderDeps };
      const asked: string[] = [];
      pages.deps.invoke = fakeInvoke(async (cmd, args) => {
        asked.push(`${cmd} ${JSON.stringify(args)}`);
        if (cmd === 'check_save_target') throw '保存失败: No such file or directory (os error 2)';
        return null;
      });
      await expect(run(b.pages)).rejects.toBe('保存失败: No such file or directory (os error 2)');
      expect(asked).toEqual([`check_save_target {"path":"${path}"}`]);
    }
  });

  it('carries the page content variables, with defaults for empty ones', () => {
    document.documentElement.style.setProperty('--content-font-size', ' 18px ');
    expect(contentVariablesCss(document)).toBe(':root {\n  --content-max-width: 800px;\n  --content-font-size: 18px;\n  --content-line-height: 1.75;\n}');
  });
});
