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
            // A formula's drawn box against the page's column, and how the blocks around it scale it.
            const formulaBox = (formula, content) => {
              const r = formula.querySelector('.katex-html').getBoundingClientRect();
              const c = content.getBoundingClientRect();
              const drawn = formula.closest('[data-pdf-drawn]');
              return {
                left: r.left - c.left,
                right: r.right - c.left,
                bottom: r.bottom - c.top,
                column: c.width,
                zoomed: !!formula.closest('[style*=zoom]'),
                // The scale of a block around it drawn smaller as a whole.
                drawn: drawn ? Number(drawn.getAttribute('data-pdf-drawn')) : null,
              };
            };
            const pages = [...doc.querySelectorAll('.pdf-page')].map((page) => {
              const content = page.querySelector('.pdf-page-content');
              return {
                // How far content reaches past the right edge of the page's column (laid out, as printed).
                wide: Math.max(0, content.scrollWidth - content.clientWidth),
                blocks: [...content.children].map(describe),
                text: content.textContent,
                blockTexts: [...content.children].map((block) => block.textContent),
                // The scale each part of a table laid out in groups of its columns is drawn at.
                partScales: [...content.querySelectorAll('[data-pdf-parts]')].map((part) => (Number(part.style.zoom) || 1) * (Number(part.getAttribute('data-pdf-drawn')) || 1)),
                // Tables (nested ones too) that hold no body row.
                headOnly: [...content.querySelectorAll('table')].filter((t) => [...t.tBodies].every((b) => b.rows.length === 0)).length,
                // Images drawn taller than the page's budget.
                tallImages: [...content.querySelectorAll('img')].filter((img) => img.getBoundingClientRect().height * (Number(img.closest('[style*=zoom]')?.style.zoom) || 1) > 983).length,
                overflow: content.scrollHeight > content.clientHeight + 1,
                // Each display formula's drawn box against the column, and how it is scaled.
                formulas: [...content.querySelectorAll('.katex-display')].filter((d) => d.querySelector('.katex-html')).map((d) => ({
                  ...formulaBox(d, content),
                  transform: d.querySelector('.katex').style.transform,
                })),
                // Each formula in a line of text, the same.
                inline: [...content.querySelectorAll('.katex')].filter((k) => !k.closest('.katex-display') && k.querySelector('.katex-html')).map((k) => formulaBox(k, content)),
                // How far right of the column's left edge the text of its blocks runs, as drawn
                // (a scaled block reports its own pixels: scaled back).
                textRight: Math.max(
                  0,
                  ...[...content.children].map((block) => {
                    const range = doc.createRange();
                    range.selectNodeContents(block);
                    const r = range.getBoundingClientRect();
                    return r.width || r.height ? r.right * (Number(block.style.zoom) || 1) - content.getBoundingClientRect().left : 0;
                  }),
                ),
                column: content.clientWidth,
                // Where the content's last box ends, below the page's top of content.
                reach: (() => {
                  const range = doc.createRange();
                  range.selectNodeContents(content);
                  return range.getBoundingClientRect().bottom - content.getBoundingClientRect().top;
                })(),
                // Where its blocks' drawings end, below the page's top of content (a zoomed
                // block reports its own pixels: scaled back).
                bottom: Math.max(
                  0,
                  ...[...content.children].map((block) => {
                    const range = doc.createRange();
                    range.selectNodeContents(block);
                    const bottom = Math.max(block.getBoundingClientRect().bottom, range.getBoundingClientRect().bottom);
                    return bottom * (Number(block.style.zoom) || 1) - content.getBoundingClientRect().top;
                  }),
                ),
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

  it('never ends a page with a heading: the headings before a block that starts the next page go with it', async () => {
    const opts = { allowTableBreak: false, repeatTableHeader: true, h1PageBreak: false, h2PageBreak: false, h3PageBreak: false };
    const cases = [
      // A block moved whole.
      ['a whole block', `<h1>Title</h1>${box(820)}<h2>Moves</h2>${box(200)}<h3></h3><p>after</p>`, null, ['H1 DIV', 'H2 DIV H3 P'], [['Title', 1], ['Moves', 2]]],
      // A table whose first row does not fit, and a paragraph whose first line does not.
      ['a table cut between rows', `${box(860)}<h2>Goes</h2>${table(rows(3, 300))}`, null, ['DIV', 'H2 TABLE', 'TABLE'], [['Goes', 2]]],
      ['a paragraph cut between lines', `${box(930)}<h5>Five</h5><h6>Six</h6><p>${words(400)}</p>`, null, ['DIV', 'H5 H6 P', 'P'], [['Five', 2], ['Six', 2]]],
      // A title followed by a block higher than a page: the title does not keep a page of its own.
      ['a title before a tall table kept whole', `<h1>Title</h1>${table(rows(40, 60))}`, opts, ['H1 TABLE', 'TABLE', 'TABLE'], [['Title', 1]]],
    ];
    for (const [what, body, pdfOpts, expected, outline] of cases) {
      const r = await paginate(app, body, { pdfOpts });
      assert.deepEqual(tags(r), expected, what);
      assert.deepEqual(r.outline.map((o) => [o.title, o.page]), outline, what);
      assert.ok(r.pages.every((p) => !p.overflow), what);
    }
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
    // Kept whole, the table starts on a page of its own; higher than that page, it is cut
    // there all the same rather than lose its rows.
    assert.deepEqual(tags(whole).slice(0, 2), ['P', 'TABLE']);
    assert.equal(whole.pages.flatMap((p) => p.blocks).filter((b) => b.tag === 'TABLE').reduce((n, t) => n + t.rows, 0), 40);
    assert.ok(whole.pages.every((p) => !p.overflow));
    const fits = await paginate(app, `${box(600)}${table(rows(8, 60))}`, {
      pdfOpts: { allowTableBreak: false, repeatTableHeader: true, h1PageBreak: false, h2PageBreak: false, h3PageBreak: false },
    });
    assert.deepEqual(tags(fits), ['DIV', 'TABLE']);
    assert.equal(fits.pages[1].blocks[0].rows, 8);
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
    // Cells wrap between words only: a table wider than the column is scaled down to it (never
    // squeezed into columns a letter wide), every cell's text whole on the page. One that would
    // need less than half its size goes in groups of columns, each at a readable scale. A
    // scaled table still splits between its rows, every row on a page and none cut off at the
    // bottom.
    assert.ok(tables[0].zoom > 0 && tables[0].zoom < 1, JSON.stringify(tables[0]));
    assert.ok(tables.every((t) => t.zoom === undefined || (t.zoom >= 0.5 && t.zoom <= 1)), JSON.stringify(tables));
    const text = r.pages.map((p) => p.text).join('');
    for (let c = 0; c < 12; c++) assert.ok(text.includes(`https://example.org/a/very/long/address/${c}`), `cell ${c}`);
    const boxParts = tables.filter((t) => /^r\d+$/.test(t.first));
    assert.ok(boxParts.length >= 2, `${boxParts.length} parts`);
    assert.ok(boxParts.some((t) => t.zoom > 0 && t.zoom < 1), JSON.stringify(boxParts));
    // Its groups of columns are drawn at one scale.
    assert.equal(new Set(boxParts.map((t) => t.zoom)).size, 1, JSON.stringify(boxParts.map((t) => t.zoom)));
    // Every group of columns holds all 60 rows.
    const rowsSeen = boxParts.reduce((n, t) => n + t.rows, 0);
    assert.ok(rowsSeen >= 60 && rowsSeen % 60 === 0, `${rowsSeen} rows`);
    assert.ok(r.pages.every((p) => !p.overflow));
    assert.deepEqual(r.pages.map((p) => p.wide), r.pages.map(() => 0));
  });

  it('fits a table of long unbroken values to the column as it lays them out at its scale: inside it, and filling it', async () => {
    const value = (r, c, n) => `v${r}c${c}x${'Abcdefghij_klmnopqrstuvwxyzWMW0123456789'.repeat(3)}`.slice(0, n);
    const valueTable = (columns, n) => `<table><tbody>${Array.from({ length: 3 }, (_, r) => `<tr>${Array.from({ length: columns }, (_, c) => `<td>${value(r, c, n)}</td>`).join('')}</tr>`).join('')}</tbody></table>`;
    const markdown = (columns, n) =>
      app.browser.execute((text) => {
        const out = window.__norvaTest.renderMarkdown(text);
        return typeof out === 'string' ? out : out.html;
      }, [`|${' h |'.repeat(columns)}`, `|${'---|'.repeat(columns)}`, ...Array.from({ length: 3 }, (_, r) => `| ${Array.from({ length: columns }, (_, c) => value(r, c, n)).join(' | ')} |`)].join('\n'));
    // Values side by side printed at about half to three quarters of their size, in a table
    // of their own and in the renderer's wrapper.
    for (const [columns, n, wrapped] of [[2, 56], [1, 86], [2, 44], [1, 90], [2, 44, true], [1, 86, true]]) {
      const r = await paginate(app, wrapped ? await markdown(columns, n) : valueTable(columns, n));
      const [page] = r.pages;
      const [table] = page.blocks;
      const what = `${columns} × ${n}${wrapped ? ' wrapped' : ''}: ${JSON.stringify({ zoom: table.zoom, textRight: page.textRight, column: page.column })}`;
      if (process.env.DBG) console.log(what);
      assert.ok(table.zoom > 0.45 && table.zoom < 0.9, what);
      assert.equal(page.wide, 0, what);
      // Text is laid out in whole pixels of type (16 px at full size): scaled, the values take
      // the column's width as far as their size allows, the next larger size would not fit
      // (the last cell's padding after them apart).
      const size = Math.round(16 * table.zoom);
      assert.ok(page.textRight <= page.column + 1 && page.textRight >= (page.column * size) / (size + 1) - 12, what);
    }
  });

  it('puts a first body row higher than a page alone on its page, scaled to it, and goes on with the rest', async () => {
    const r = await paginate(app, `<p>intro</p>${table(`<tr style="height:1200px"><td>tall</td></tr>${rows(30, 60)}`)}`);
    const tables = r.pages.map((p) => p.blocks.filter((b) => b.tag === 'TABLE'));
    assert.deepEqual(tags(r)[0], 'P');
    assert.equal(tables[1].length, 1);
    assert.deepEqual([tables[1][0].rows, tables[1][0].head, tables[1][0].first], [1, true, 'tall']);
    assert.ok(tables[1][0].zoom > 0.7 && tables[1][0].zoom < 0.85, String(tables[1][0].zoom));
    assert.equal(tables[2][0].first, 'r0');
    assert.equal(tables.flat().reduce((n, t) => n + t.rows, 0), 31);
    assert.ok(r.pages.every((p) => !p.overflow));
  });

  it('cuts a table row higher than a page between the lines of its cells, every word on a page in order', async () => {
    const squeezed = (text) => text.replace(/\s+|head/g, '');
    // Each cell's words carry a tag of their own: a cut row's parts hold every cell's lines in turn.
    const tagged = (n, tag) => Array.from({ length: n }, (_, i) => `${tag}${i}x`).join(' ');
    const cases = [
      ['a row of 3,000 words after a label', `<tr><td>label</td><td>${tagged(3000, 'a')}</td></tr>`, { a: 3000 }],
      ['a row of 1,500 words in two cells, after short rows', `${rows(5, 40)}<tr><td>${tagged(700, 'b')}</td><td>${tagged(800, 'c')}</td></tr><tr><td>last</td></tr>`, { b: 700, c: 800 }],
      ['a tall row inside a list item', null, { d: 2500 }],
    ];
    for (const [what, body, counts] of cases) {
      const html = body ? `<p>intro</p>${table(body)}` : `<ul><li>item${table(`<tr><td>${tagged(2500, 'd')}</td></tr>`)}</li></ul>`;
      const r = await paginate(app, html);
      const text = r.pages.map((p) => p.text).join(' ');
      for (const [tag, n] of Object.entries(counts)) {
        const seen = [...text.matchAll(new RegExp(`${tag}(\\d+)x`, 'g'))].map((m) => Number(m[1]));
        const wrong = seen.findIndex((v, i) => v !== i);
        assert.ok(seen.length === n && wrong < 0, `${what}: ${seen.length} of ${n} words of cell ${tag}, the first out of order at ${wrong}`);
      }
      assert.ok(text.includes(body ? 'intro' : 'item') && (!body || !body.includes('label') || text.includes('label')), what);
      if (body?.includes('last')) assert.ok(text.includes('last'), what);
      assert.deepEqual(r.pages.map((p) => p.overflow || p.reach > 983 + 1), r.pages.map(() => false), what);
      // Cut, not shrunk: every part of the table at full size.
      const parts = r.pages.flatMap((p) => p.blocks.filter((b) => b.tag === 'TABLE' || b.tag === 'UL'));
      assert.ok(parts.length >= 2 && parts.every((t) => t.zoom === undefined), `${what}: ${JSON.stringify(parts)}`);
    }
  });

  it('draws a display formula wider than the column smaller as a whole, inside the column, without a zoom', async () => {
    const render = (md) => app.browser.execute((text) => {
      const out = window.__norvaTest.renderMarkdown(text);
      return typeof out === 'string' ? out : out.html;
    }, md);
    const fractions = Array.from({ length: 30 }, (_, i) => `\\frac{a_{${i}}}{b_{${i}}}`).join(' + ');
    const sum = Array.from({ length: 45 }, (_, i) => `x_{${i}}`).join(' + ');
    const html = await render(`# Wide\n\n$$\n${fractions}\n$$\n\n- in a list\n\n  $$\n  ${sum}\n  $$\n\n$$\na + b\n$$\n`);
    const r = await paginate(app, html);
    const formulas = r.pages.flatMap((p) => p.formulas);
    assert.equal(formulas.length, 3, JSON.stringify(formulas));
    for (const f of formulas) {
      assert.ok(f.left >= -1 && f.right <= f.column + 1, JSON.stringify(f));
      assert.equal(f.zoomed, false, JSON.stringify(f));
    }
    assert.match(formulas[0].transform, /^scale\(0\.\d+\)$/);
    assert.match(formulas[1].transform, /^scale\(0\.\d+\)$/);
    assert.equal(formulas[2].transform, '');
    assert.deepEqual(r.pages.map((p) => p.wide), r.pages.map(() => 0));
    // The drawings take the room they are drawn in: what follows starts below them.
    assert.ok(r.pages.every((p) => !p.overflow));
  });

  it('draws a block holding a formula smaller as a whole where it must be scaled, never with a zoom', async () => {
    const render = (md) => app.browser.execute((text) => {
      const out = window.__norvaTest.renderMarkdown(text);
      return typeof out === 'string' ? out : out.html;
    }, md);
    const formula = await render('$$\n\\sum_{i=1}^{n} x_i^2 = \\frac{a_{1}}{b_{1}+1}\n$$\n');
    // Each case's blocks, and a style that changes a block once it is on its page (as a
    // rounding or a late layout would): what the final check of each page must scale. (An
    // edit is sent as its source: the style is written into it.)
    const cases = [
      ['a table row higher than a page, the formula in a box that cannot be cut', `<p>intro</p>${table(`<tr><td><div style="height:1200px">${formula}</div></td></tr>`)}<p>after</p>`, (h) => h],
      [
        'a block that is wider on its page than measured',
        `<p>intro</p><div class="late-wide">${formula}</div><p>after</p>`,
        (h) => h.replace('</head>', '<style>.pdf-page-content .late-wide { width: 1000px }</style></head>'),
      ],
      [
        'a page that grows past its foot once the next one starts',
        `<div class="late-tall">${formula}<p>${words(40)}</p></div><p>${words(2500)}</p>`,
        (h) => h.replace('</head>', '<style>.pdf-page:not(:last-child) .late-tall { padding-bottom: 400px }</style></head>'),
      ],
    ];
    const wrong = [];
    for (const [what, body, edit] of cases) {
      const r = await paginate(app, body, { edit });
      const formulas = r.pages.flatMap((p) => p.formulas);
      const f = formulas[0];
      const pages = r.pages.map((p) => [p.overflow, p.wide, p.bottom > 983 + 1]);
      if (formulas.length !== 1) wrong.push(`${what}: ${formulas.length} formulas`);
      else if (!(f.zoomed === false && f.drawn < 1)) wrong.push(`${what}: not drawn smaller as a whole: ${JSON.stringify(f)}`);
      // Drawn no smaller than the block needs (a formula scaled on its own in vain is not).
      else if (!(f.drawn * (Number(f.transform.match(/^scale\((.*)\)$/)?.[1]) || 1) > 0.6)) wrong.push(`${what}: drawn too small: ${JSON.stringify(f)}`);
      else if (!(f.left >= -1 && f.right <= f.column + 1 && f.bottom <= 983 + 1)) wrong.push(`${what}: outside the page's column: ${JSON.stringify(f)}`);
      if (pages.some(([overflow, wide, below]) => overflow || wide > 0 || below)) wrong.push(`${what}: pages past an edge: ${JSON.stringify(pages)}`);
      if (!r.pages.map((p) => p.text).join(' ').includes(body.includes('after') ? 'after' : 'word2499')) wrong.push(`${what}: text lost`);
    }
    assert.deepEqual(wrong, []);
  });

  it('draws a block made too wide by a formula in its line smaller as a whole, never with a zoom, and cuts it between lines', async () => {
    const render = (md) => app.browser.execute((text) => {
      const out = window.__norvaTest.renderMarkdown(text);
      return typeof out === 'string' ? out : out.html;
    }, md);
    // Thirty fractions in one pair of brackets: no place to break the line in it.
    const wide = `$\\left( ${Array.from({ length: 30 }, (_, i) => `\\frac{a_{${i}}}{b_{${i}}}`).join(' + ')} \\right)$`;
    const tagged = (n, tag) => Array.from({ length: n }, (_, i) => `${tag}${i}x`).join(' ');
    const cases = [
      ['a paragraph', `start ${wide} end\n\nafter`, ['start', 'end', 'after']],
      ['a list item', `- item ${wide} end\n- next\n\nafter`, ['item', 'end', 'next', 'after']],
      ['a paragraph higher than a page', `${tagged(1200, 'w')} ${wide} ${tagged(1200, 'v')}\n\nafter`, [...tagged(1200, 'w').split(' '), ...tagged(1200, 'v').split(' '), 'after']],
      [
        'a table higher than a page',
        ['| key | value |', '|---|---|', `| k0x | ${wide} |`, ...Array.from({ length: 70 }, (_, i) => `| k${i + 1}x | ${tagged(12, `c${i}n`)} |`), '', 'after'].join('\n'),
        // (Too wide to be read whole, it goes in parts of its columns, each repeating the keys.)
        [...Array.from({ length: 70 }, (_, i) => tagged(12, `c${i}n`).split(' ')).flat(), 'after'],
      ],
    ];
    const wrong = [];
    for (const [what, md, expected] of cases) {
      const r = await paginate(app, await render(md));
      const [f, ...more] = r.pages.flatMap((p) => p.inline);
      if (!f || more.length > 0) wrong.push(`${what}: ${more.length + (f ? 1 : 0)} formulas`);
      else if (!(f.zoomed === false && f.drawn > 0.3 && f.drawn < 1)) wrong.push(`${what}: not drawn smaller as a whole: ${JSON.stringify(f)}`);
      else if (!(f.left >= -1 && f.right <= f.column + 1 && f.bottom <= 983 + 1)) wrong.push(`${what}: outside the page's column: ${JSON.stringify(f)}`);
      const pages = r.pages.map((p) => [p.overflow, p.wide, p.textRight > p.column + 1, p.bottom > 983 + 1]);
      if (pages.some((edges) => edges.some(Boolean))) wrong.push(`${what}: pages past an edge: ${JSON.stringify(pages)}`);
      if (what.includes('higher') && r.pages.length < 2) wrong.push(`${what}: not cut: ${r.pages.length} page`);
      if (r.pages.some((p) => p.headOnly > 0)) wrong.push(`${what}: a table part without rows`);
      // The parts of a table laid out in groups of its columns are drawn at one scale.
      const scales = new Set(r.pages.flatMap((p) => p.partScales));
      if (scales.size > 1) wrong.push(`${what}: parts of one table at ${[...scales].join(', ')}`);
      // Every word once, in order (the formula's own text apart).
      const text = r.pages.flatMap((p) => p.blockTexts).join(' ').split(/\s+/).filter((w) => expected.includes(w));
      if (text.join(' ') !== expected.join(' ')) wrong.push(`${what}: words lost or out of order: ${text.length} of ${expected.length}`);
    }
    assert.deepEqual(wrong, []);
  });

  it('never leaves a part of a table that holds no body row: a header goes on only with rows', async () => {
    const tall = '<tr><td><div style="height:1200px">tall</div></td></tr>';
    const cases = [
      ['the last row higher than a page', `<p>intro</p>${table(`${rows(2, 40)}${tall}`)}<p>after</p>`, 3],
      ['the only row higher than a page', `<p>intro</p>${table(tall)}<p>after</p>`, 1],
      ['in a list item, text after the table', `<ul><li>item${table(tall)}<p>more</p></li></ul>`, 1],
    ];
    for (const [what, body, count] of cases) {
      const r = await paginate(app, body);
      const parts = r.pages.flatMap((p) => p.blocks.filter((b) => b.tag === 'TABLE'));
      assert.deepEqual(r.pages.map((p) => p.headOnly), r.pages.map(() => 0), `${what}: ${JSON.stringify(tags(r))}`);
      if (!body.includes('<ul>')) assert.equal(parts.reduce((n, t) => n + t.rows, 0), count, what);
      const text = r.pages.map((p) => p.text).join(' ');
      for (const word of ['tall', body.includes('after') ? 'after' : 'more']) assert.ok(text.includes(word), `${what}: ${word}`);
      assert.ok(r.pages.every((p) => !p.overflow), what);
    }
  });

  it('loses nothing of a block higher than a page: cut inside lists, items, quotations and nested tables, or scaled', async () => {
    // (A cut table repeats its header, "head", on every page it goes on on.)
    const squeezed = (text) => text.replace(/\s+|head/g, '');
    // The source's text in the pages' text, in order, and no page cut at its bottom.
    const assertWhole = (r, expected, what) => {
      assert.equal(squeezed(r.pages.map((p) => p.text).join('')), squeezed(expected), what);
      assert.deepEqual(r.pages.map((p) => p.overflow), r.pages.map(() => false), what);
    };
    const nested = (depth, width, prefix) =>
      depth === 0 ? '' : `<ul>${Array.from({ length: width }, (_, i) => `<li>${prefix}.${i}${nested(depth - 1, width, `${prefix}.${i}`)}</li>`).join('')}</ul>`;
    const deep = nested(6, 2, 'n');
    const rowsTable = (n) => table(rows(n, 30, 0).replace(/style="height:30px"/g, ''));
    const cases = [
      ['a list six deep', deep],
      ['a table of 90 rows inside a list item', `<ul><li>before${rowsTable(90)}</li><li>after</li></ul>`],
      ['a table of 90 rows inside a block quote', `<blockquote><p>quoted</p>${rowsTable(90)}</blockquote>`],
      ['one list item of 2,600 words', `<ol><li>${words(2600)}</li><li>next</li></ol>`],
      ['paragraphs in a block quote', `<blockquote><p>${words(1500)}</p><p>${words(900)}</p></blockquote>`],
    ];
    for (const [what, html] of cases) {
      const r = await paginate(app, `<p>intro</p>${html}`);
      const source = await app.browser.execute((h) => {
        const d = document.createElement('div');
        d.innerHTML = h;
        return d.textContent;
      }, `<p>intro</p>${html}`);
      assertWhole(r, source, what);
      assert.ok(r.pages.length >= 2, what);
    }
    // A cut item goes on without a second marker; a cut ordered list numbers on from it.
    const ol = await paginate(app, `<p>intro</p><ol start="4">${items(10, 60)}<li>${words(2000)}</li><li>last</li></ol>`);
    const lists = ol.pages.flatMap((p) => p.blocks.filter((b) => b.tag === 'OL'));
    assert.ok(lists.length >= 2);
    assert.deepEqual(lists.map((l) => l.start), ['4', ...lists.slice(1).map(() => '14')]);
    // An image higher than a page is scaled down to it.
    const tall = '<img style="width:40px;height:3000px;display:block" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">';
    const image = await paginate(app, `<p>intro</p><p>${tall}</p><p>after</p>`);
    assert.deepEqual(tags(image), ['P', 'P', 'P']);
    assert.deepEqual(image.pages.map((p) => [p.overflow, p.tallImages]), [[false, 0], [false, 0], [false, 0]]);
    assert.ok(image.pages[1].blocks[0].zoom > 0.3 && image.pages[1].blocks[0].zoom < 0.34, String(image.pages[1].blocks[0].zoom));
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
