// The A4 paginator in the engine that prints it: paginated export documents, built by the
// app's own page builder, laid out in a 793 px frame, then read back page by page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startApp } from './harness.mjs';

const box = (h) => `<div class="box" style="height:${h}px;margin:0"></div>`;
const rows = (n, h, from = 0) => Array.from({ length: n }, (_, i) => `<tr style="height:${h}px"><td>r${from + i}</td></tr>`).join('');
const items = (n, h, from = 0) => Array.from({ length: n }, (_, i) => `<li style="height:${h}px">i${from + i}</li>`).join('');
const table = (body, head = true) => `<table>${head ? '<thead><tr><th>head</th></tr></thead>' : ''}<tbody>${body}</tbody></table>`;
const words = (n) => Array.from({ length: n }, (_, i) => `word${i}`).join(' ');

/**
 * Builds the paginated document of `body` in the app, loads it in a 793 px frame and answers
 * what the paginator made: each page's blocks (tag and a few facts), whether its content
 * overflows, its footer, and the outline.
 */
async function paginate(app, body, { pdfOpts = null, brandMark = false, edit = (html) => html } = {}) {
  return app.browser.executeAsync(
    (bodyHtml, opts, brand, editSource, done) => {
      const edit = new Function('html', `return (${editSource})(html)`);
      window.__norvaTest.exporter.pages
        .buildExportPage({ bodyHtml, theme: 'default', title: 't', embedImages: false, paginate: true, pdfOpts: opts, brandMark: brand })
        .then((html) => {
          const frame = document.createElement('iframe');
          frame.style.cssText = 'position:fixed;left:0;top:0;width:793px;height:1123px;border:0;visibility:hidden';
          // The app's navigation policy keeps frames from loading documents: write it in.
          document.body.appendChild(frame);
          frame.onload = () => {
            const doc = frame.contentDocument;
            const describe = (block) => {
              // The renderer's tables come in their wrapper: described as the table, wrapped.
              const wrapped = block.tagName === 'DIV' && block.classList.contains('table-wrap') && block.firstElementChild?.tagName === 'TABLE';
              const el = wrapped ? block.firstElementChild : block;
              const d = { tag: el.tagName };
              if (wrapped) d.wrapped = true;
              if (block.style.zoom) d.zoom = Number(block.style.zoom);
              if (el.tagName === 'TABLE') {
                d.rows = [...el.tBodies].reduce((n, b) => n + b.rows.length, 0);
                d.head = !!el.tHead;
                d.first = el.tBodies[0]?.rows[0]?.textContent ?? null;
              } else if (el.tagName === 'UL' || el.tagName === 'OL') {
                d.items = [...el.children].filter((c) => c.tagName === 'LI').length;
                if (el.hasAttribute('start')) d.start = el.getAttribute('start');
                d.nested = el.querySelectorAll('li > ul, li > ol').length;
              } else if (/^H[1-6]$/.test(el.tagName)) d.text = el.textContent;
              else if (el.tagName === 'P' || el.tagName === 'PRE') {
                d.cls = el.className;
                d.first = el.firstElementChild?.tagName ?? null;
              }
              return d;
            };
            const pages = [...doc.querySelectorAll('.pdf-page')].map((page) => {
              const content = page.querySelector('.pdf-page-content');
              return {
                // How far content reaches past the right edge of the page's column (laid out, as printed).
                wide: Math.max(0, content.scrollWidth - content.clientWidth),
                blocks: [...content.children].map(describe),
                overflow: content.scrollHeight > content.clientHeight + 1,
                footer: page.querySelector('.pdf-page-footer').textContent,
                brand: page.querySelector('.pf-brand')?.textContent ?? null,
              };
            });
            const text = (sel) => [...doc.querySelectorAll(sel)].map((e) => e.textContent).join('');
            const result = {
              pages,
              outline: doc.defaultView.__norvaOutline,
              texts: { p: text('.pdf-page-content > p'), pre: text('.pdf-page-content > pre'), td: text('td') },
              fontsAtLoad: doc.defaultView.__fontsAtLoad ?? null,
              pageHeights: [...doc.querySelectorAll('.pdf-page')].map((p) => p.getBoundingClientRect().height),
            };
            frame.remove();
            done(result);
          };
          const doc = frame.contentDocument;
          doc.open();
          doc.write(edit(html));
          doc.close();
        }, (error) => done({ error: String(error) }));
    },
    body,
    pdfOpts,
    brandMark,
    edit.toString(),
  );
}

const tags = (result) => result.pages.map((p) => p.blocks.map((b) => b.tag).join(' '));

describe('A4 paginator in the engine', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => app && (await app.stop()));

  it('gives one short paragraph one page with its footer and an empty outline; every page is 1123 px', async () => {
    const r = await paginate(app, '<p>Short.</p>');
    assert.deepEqual(tags(r), ['P']);
    assert.equal(r.pages[0].footer, '第 1 页 / 共 1 页');
    assert.deepEqual(r.outline, []);
    assert.deepEqual(r.pageHeights, [1123]);
    const empty = await paginate(app, '');
    assert.deepEqual([empty.pages, empty.outline], [[], []]);
  });

  it('carries a page-ending heading with a whole block, but not ahead of a table that does not fit', async () => {
    const r = await paginate(app, `<h1>Title</h1>${box(820)}<h2>Moves</h2>${box(200)}<h3></h3><p>after</p>`);
    assert.deepEqual(tags(r), ['H1 DIV', 'H2 DIV H3 P']);
    assert.deepEqual(r.outline, [
      { title: 'Title', level: 1, page: 1 },
      { title: 'Moves', level: 2, page: 2 },
    ]);
    const t = await paginate(app, `${box(860)}<h2>Stays</h2>${table(rows(3, 300))}`);
    assert.deepEqual(tags(t).slice(0, 2), ['DIV H2', 'TABLE']);
    assert.deepEqual(t.outline, [{ title: 'Stays', level: 2, page: 1 }]);
  });

  it('starts every h2 on a new page when asked, dropping the rules before it and leaving no blank page', async () => {
    const opts = { allowTableBreak: true, repeatTableHeader: true, h1PageBreak: false, h2PageBreak: true, h3PageBreak: false };
    const r = await paginate(app, '<hr><hr><h2>A</h2><p>x</p><hr><h2>B</h2><p>y</p><h3>C</h3>', { pdfOpts: opts });
    assert.deepEqual(tags(r), ['H2 P', 'H2 P H3']);
    assert.deepEqual(r.outline.map((o) => [o.title, o.page]), [['A', 1], ['B', 2], ['C', 2]]);
    const off = await paginate(app, '<h2>A</h2><p>x</p><hr><h2>B</h2>');
    assert.deepEqual(tags(off), ['H2 P HR H2']);
  });

  it('drops a rule that does not fit at the bottom of a page', async () => {
    const r = await paginate(app, `${box(983)}<hr>${box(100)}`);
    assert.deepEqual(tags(r), ['DIV', 'DIV']);
  });

  it('splits a long table between body rows, with or without the header on the continuation', async () => {
    const body = `<p>intro</p>${table(rows(40, 60))}`;
    const on = await paginate(app, body);
    const tables = on.pages.flatMap((p) => p.blocks.filter((b) => b.tag === 'TABLE'));
    assert.ok(tables.length >= 3);
    assert.equal(tables.reduce((n, t) => n + t.rows, 0), 40);
    assert.ok(tables.every((t) => t.head));
    assert.ok(on.pages.every((p) => !p.overflow));
    const off = await paginate(app, body, {
      pdfOpts: { allowTableBreak: true, repeatTableHeader: false, h1PageBreak: false, h2PageBreak: false, h3PageBreak: false },
    });
    const parts = off.pages.flatMap((p) => p.blocks.filter((b) => b.tag === 'TABLE'));
    assert.deepEqual(parts.map((t) => t.head), [true, ...Array(parts.length - 1).fill(false)]);
    const whole = await paginate(app, body, {
      pdfOpts: { allowTableBreak: false, repeatTableHeader: true, h1PageBreak: false, h2PageBreak: false, h3PageBreak: false },
    });
    assert.deepEqual(tags(whole), ['P', 'TABLE']);
    assert.equal(whole.pages[1].blocks[0].rows, 40);
    assert.equal(whole.pages[1].overflow, true);
  });

  it("splits the renderer's own long table in its wrapper, with the header repeated or not, and fits a wide one to the page", async () => {
    const markdown = (md) => app.browser.execute((text) => {
      const out = window.__norvaTest.renderMarkdown(text);
      return typeof out === 'string' ? out : out.html;
    }, md);
    const long = await markdown(['| key | value |', '|---|---|', ...Array.from({ length: 100 }, (_, i) => `| k${i} | v${i} |`)].join('\n'));
    assert.match(long, /<div class="table-wrap"/);
    for (const repeat of [true, false]) {
      const r = await paginate(app, `<p>intro</p>${long}`, {
        pdfOpts: { allowTableBreak: true, repeatTableHeader: repeat, h1PageBreak: false, h2PageBreak: false, h3PageBreak: false },
      });
      const tables = r.pages.flatMap((p) => p.blocks.filter((b) => b.tag === 'TABLE'));
      assert.ok(tables.length >= 3, `${tables.length} parts`);
      assert.ok(tables.every((t) => t.wrapped));
      assert.equal(tables.reduce((n, t) => n + t.rows, 0), 100);
      assert.deepEqual(tables.map((t) => t.head), [true, ...tables.slice(1).map(() => repeat)]);
      assert.ok(r.pages.every((p) => !p.overflow));
    }
    const wideRow = (cell) => `| ${Array.from({ length: 12 }, (_, c) => cell(c)).join(' | ')} |`;
    const wide = await markdown([wideRow((c) => `heading${c}`), `|${'---|'.repeat(12)}`, wideRow((c) => `https://example.org/a/very/long/address/${c}`)].join('\n'));
    // Cells holding boxes of a fixed width, more than the column holds: the renderer's wrapper around them.
    const box = '<span style="display:inline-block;width:120px;height:10px"></span>';
    const boxRows = Array.from({ length: 60 }, (_, i) => `<tr style="height:60px"><td>r${i}</td>${`<td>${box}</td>`.repeat(11)}</tr>`).join('');
    const unbreakable = `<div class="table-wrap"><table><thead><tr>${'<th>h</th>'.repeat(12)}</tr></thead><tbody>${boxRows}</tbody></table></div>`;
    const r = await paginate(app, wide + unbreakable);
    const tables = r.pages.flatMap((p) => p.blocks.filter((b) => b.tag === 'TABLE'));
    // Cells wrap where they can; what cannot wrap is scaled down to the column, and a scaled
    // table still splits between its rows, every row on a page and none cut off at the bottom.
    assert.equal(tables[0].zoom, undefined);
    const scaled = tables.slice(1);
    assert.ok(scaled.length >= 2, `${scaled.length} parts`);
    assert.ok(scaled.every((t) => t.zoom > 0 && t.zoom < 1 && t.zoom === scaled[0].zoom), JSON.stringify(scaled));
    assert.equal(scaled.reduce((n, t) => n + t.rows, 0), 60);
    assert.ok(r.pages.every((p) => !p.overflow));
    assert.deepEqual(r.pages.map((p) => p.wide), r.pages.map(() => 0));
  });

  it('puts a first body row higher than a page alone on its page and goes on with the rest', async () => {
    const r = await paginate(app, `<p>intro</p>${table(`<tr style="height:1200px"><td>tall</td></tr>${rows(30, 60)}`)}`);
    const tables = r.pages.map((p) => p.blocks.filter((b) => b.tag === 'TABLE'));
    assert.deepEqual(tags(r)[0], 'P');
    assert.deepEqual(tables[1], [{ tag: 'TABLE', rows: 1, head: true, first: 'tall' }]);
    assert.equal(r.pages[1].overflow, true);
    assert.equal(tables[2][0].first, 'r0');
    assert.equal(tables.flat().reduce((n, t) => n + t.rows, 0), 31);
    assert.ok(r.pages.slice(2).every((p) => !p.overflow));
  });

  it('splits lists between items, numbers a continued ordered list on, and keeps a nested list in its item', async () => {
    const r = await paginate(app, `<p>intro</p><ol start="3">${items(30, 50)}<li>nested<ul><li>a</li><li>b</li></ul></li></ol>`);
    const lists = r.pages.flatMap((p) => p.blocks.filter((b) => b.tag === 'OL'));
    assert.ok(lists.length >= 2);
    assert.equal(lists.reduce((n, l) => n + l.items, 0), 31);
    assert.equal(lists[0].start, '3');
    let next = 3;
    for (const list of lists) {
      assert.equal(Number(list.start), next);
      next += list.items;
    }
    assert.equal(lists.reduce((n, l) => n + l.nested, 0), 1);
    const tall = await paginate(app, `<p>intro</p><ul><li style="height:1300px">tall</li>${items(3, 40)}</ul>`);
    const uls = tall.pages.map((p) => p.blocks.filter((b) => b.tag === 'UL').map((l) => l.items));
    assert.deepEqual(uls, [[], [1], [3]]);
  });

  it('cuts long text blocks at a line, repeating the element and keeping the formatting', async () => {
    const text = words(1400);
    const r = await paginate(app, `<h1>Long</h1><p class="lead" data-x="1"><em>${text}</em></p><pre><code>${Array.from({ length: 90 }, (_, i) => `line ${i}`).join('\n')}</code></pre>`);
    const ps = r.pages.flatMap((p) => p.blocks.filter((b) => b.tag === 'P'));
    assert.ok(ps.length >= 2);
    assert.ok(ps.every((p) => p.cls === 'lead' && p.first === 'EM'));
    assert.equal(r.texts.p, text);
    const pres = r.pages.flatMap((p) => p.blocks.filter((b) => b.tag === 'PRE'));
    assert.ok(pres.length >= 2 && pres.every((p) => p.first === 'CODE'));
    assert.equal(r.texts.pre, Array.from({ length: 90 }, (_, i) => `line ${i}`).join('\n'));
    // Cut at line boundaries: no page shows a line cut off at its bottom.
    assert.ok(r.pages.every((p) => !p.overflow));
  });

  it('moves an image paragraph, display maths and a drawing whole', async () => {
    const img = '<img style="width:100px;height:300px;display:block" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">';
    const r = await paginate(
      app,
      `${box(800)}<p>${img}</p>${box(800)}<p>x${img}</p>${box(800)}<p><span class="katex-display" style="display:block;height:300px">maths</span></p>`,
    );
    // Nothing of the paragraphs stays below the boxes (a text cut would leave the "x" there).
    assert.deepEqual(tags(r), ['DIV', 'P', 'DIV', 'P', 'DIV', 'P']);
    assert.ok(r.pages.every((p) => !p.overflow));
  });

  it('writes the brand only when the flag is exactly the number 1', async () => {
    const on = await paginate(app, `<p>a</p>${box(1000)}`, { brandMark: true });
    assert.deepEqual(
      on.pages.map((p) => [p.footer, p.brand]),
      [
        ['第 1 页 / 共 2 页由 Norva 排版 · norva.example.org', '由 Norva 排版 · norva.example.org'],
        ['第 2 页 / 共 2 页由 Norva 排版 · norva.example.org', '由 Norva 排版 · norva.example.org'],
      ],
    );
    const text = await paginate(app, '<p>a</p>', { brandMark: true, edit: (html) => html.replace('window.__norvaBrand=1;', 'window.__norvaBrand="1";') });
    assert.deepEqual([text.pages[0].footer, text.pages[0].brand], ['第 1 页 / 共 1 页', null]);
  });

  it('leaves headings inside quotations and list items out of the outline', async () => {
    const r = await paginate(app, '<h1>Top</h1><blockquote><h2>Quoted</h2></blockquote><ul><li><h3>Listed</h3></li></ul><h2>  Two\n words </h2>');
    assert.deepEqual(r.outline, [
      { title: 'Top', level: 1, page: 1 },
      { title: 'Two words', level: 2, page: 1 },
    ]);
  });

  it('has the formula fonts in when it measures', async () => {
    const maths = await app.browser.execute(() => window.__norvaTest.renderMarkdown('$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n\nText $a^2$.\n'));
    const html = typeof maths === 'string' ? maths : maths.html;
    const probe = `<script>window.addEventListener('load', function () { window.__fontsAtLoad = [...document.fonts].filter(function (f) { return /KaTeX_(Main|Math)/.test(f.family) && f.status === 'loaded'; }).map(function (f) { return f.family + ' ' + f.style; }).sort(); });</script>`;
    const r = await paginate(app, html + probe);
    assert.ok(r.fontsAtLoad && r.fontsAtLoad.some((f) => f.includes('KaTeX_Main')), String(r.fontsAtLoad));
    assert.ok(r.fontsAtLoad.some((f) => f.includes('KaTeX_Math')), String(r.fontsAtLoad));
  });
});
