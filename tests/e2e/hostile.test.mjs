// Hostile input through the real app: a named pipe named as an image, a huge diagram label, a
// huge ink stroke, a changed diagram script in the cache and an endless download. Each leaves the
// page and the native side answering, and nothing from them runs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, pinnedMermaidScript, startApp, startFileServer, tempDir } from './harness.mjs';
import { greyPng, noisePng, solidPng } from './png.mjs';
import { imageOutcomes, nestedUseSvg, startImageServer, TOO_MANY_CLONES, TOO_MANY_PIXELS } from './hostileImages.mjs';

const page = (app, fn, ...args) => app.browser.execute(fn, ...args);
const open = (app, p) => page(app, (q) => void window.__norvaTest.shell.workspace.openDocument(q), p);
const heading = (app) => page(app, () => document.querySelector('article.markdown-body:not(.hidden) h1')?.textContent ?? null);

/**
 * Whether the page and the native main thread answer: the page draws a frame, then asks the
 * native side for the file's time, a command that runs on the main thread. A hung page or main
 * thread never completes the round trip, and the test's own timeout ends it.
 */
async function answers(app, file) {
  const mtime = await app.browser.executeAsync(
    (p, done) =>
      requestAnimationFrame(() =>
        window.__norvaTest.invoke('get_file_mtime', { path: p }).then(
          (value) => done(value),
          (error) => done(String(error)),
        ),
      ),
    file,
  );
  return typeof mtime === 'number' && mtime > 0;
}

/** An SVG whose nested uses would expand to 10^8 elements. */
const LAUGHS_SVG = nestedUseSvg(8);

/** The open document's images come out as `expected` in the reading view, then in the split preview, the page answering each time. */
async function imagesShownEverywhere(app, doc, expected) {
  const outcomes = (selector) => imageOutcomes(app, selector, expected.length);
  assert.deepEqual(await outcomes('article.markdown-body:not(.hidden)'), expected);
  assert.ok(await answers(app, doc));
  await page(app, () => void window.__norvaTest.editors.enterSplitEdit());
  assert.deepEqual(await outcomes('.preview-pane article'), expected);
  assert.ok(await answers(app, doc));
  await page(app, () => void window.__norvaTest.editors.leaveSplitEdit());
}

/** The app process holds less than 1 GB: a huge file it was asked for was not read into it. */
function assertAppSmall(app) {
  const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${app.pid()}/status`, 'utf8'))[1]);
  assert.ok(rss < 1024 * 1024, `the app holds ${rss} kB`);
}

describe('hostile documents', () => {
  let app;
  let dir;
  before(async () => {
    dir = tempDir('norva-hostile-');
    app = await startApp();
  });
  after(async () => app && (await app.stop()));

  it('a named pipe named as an image is refused and nothing waits on it', async () => {
    const doc = path.join(dir, 'pipe.md');
    writeFileSync(doc, '# Pipe\n\n![pic](pic.png)\n');
    execFileSync('mkfifo', [path.join(dir, 'pic.png')]);
    await open(app, doc);
    await eventually(async () => (await heading(app)) === 'Pipe');
    // The page asks for the image; it never arrives, and neither side stops answering.
    await eventually(() => page(app, () => document.querySelector('article.markdown-body:not(.hidden) img')?.complete === true));
    assert.ok(await answers(app, doc));
    const failed = await app.call('read_file_base64', { path: path.join(dir, 'pic.png') });
    assert.deepEqual(failed, { ok: false, message: '读取图片失败: 不是普通文件' });
    const shown = await page(app, () => {
      const img = document.querySelector('article.markdown-body:not(.hidden) img');
      return img ? img.naturalWidth : null;
    });
    assert.equal(shown, 0);
    assert.ok(await answers(app, doc));
  });

  it('a photo of megabytes is shown as its file holds it, every byte', async () => {
    // Past a megabyte the app hands an image file to the engine as it reads it, not whole.
    const photo = noisePng(800, 1000);
    assert.ok(photo.length > 2 << 20);
    writeFileSync(path.join(dir, 'photo.png'), photo);
    const doc = path.join(dir, 'photo.md');
    writeFileSync(doc, '# Photo\n\n![photo](photo.png)\n');
    await open(app, doc);
    const src = await eventually(() =>
      page(app, () => {
        const img = document.querySelector('article.markdown-body:not(.hidden) img[alt="photo"]');
        return img?.complete && img.naturalWidth === 800 && img.naturalHeight === 1000 ? img.src : null;
      }),
    );
    const served = await app.browser.executeAsync((address, done) => {
      fetch(address)
        .then((reply) => reply.arrayBuffer())
        .then((body) => done(Array.from(new Uint8Array(body), (b) => String.fromCharCode(b)).join('')), (error) => done(String(error)));
    }, src);
    assert.ok(Buffer.from(served, 'latin1').equals(photo), `served ${served.length} bytes of ${photo.length}`);
  });

  it('a diagram label of 100,000 characters is drawn cut with "…"', async () => {
    const label = 'W'.repeat(100_000);
    const model = [
      '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/>',
      `<mxCell id="a" value="${label}" style="whiteSpace=wrap;html=1;" vertex="1" parent="1"><mxGeometry x="20" y="20" width="160" height="60" as="geometry"/></mxCell>`,
      '</root></mxGraphModel>',
    ].join('');
    const doc = path.join(dir, 'label.md');
    writeFileSync(doc, `# Label\n\n\`\`\`drawio\n${model}\n\`\`\`\n`);
    await open(app, doc);
    const drawn = await eventually(
      () =>
        page(app, () => {
          const pre = document.querySelector('article.markdown-body:not(.hidden) pre.drawio-rendered');
          const text = pre?.querySelector('svg')?.textContent;
          return text ? { length: text.length, end: text.trim().slice(-1), src: pre.getAttribute('data-drawio-src').length } : null;
        }),
    );
    assert.equal(drawn.end, '…');
    assert.ok(drawn.length < 1000, `drawn ${drawn.length} characters`);
    // The model keeps the whole label.
    assert.ok(drawn.src > 100_000);
    assert.ok(await answers(app, doc));
  });

  it('an ink stroke of 200,000 points is drawn and scrolled over without stopping the page', async () => {
    const doc = path.join(dir, 'ink.md');
    writeFileSync(doc, `# Ink\n\n${Array.from({ length: 60 }, (_, i) => `Paragraph ${i}.`).join('\n\n')}\n`);
    const points = Array.from({ length: 200_000 }, (_, i) => [i % 2, i / 200_000]);
    const stroke = { id: 'ink-1', type: 'ink', anchorLine: 4, points, color: 'red', width: 3, createdAt: 1, updatedAt: 1 };
    const note = { id: 'ann-1', type: 'note', text: 'Paragraph 7.', note: 'n', color: 'blue', createdAt: 1, updatedAt: 1 };
    writeFileSync(`${doc}.norva.json`, JSON.stringify([stroke, note]));
    await open(app, doc);
    await eventually(async () => (await heading(app)) === 'Ink');
    await eventually(() => page(app, () => window.__norvaTest.shell.workspace.active.annotations.length === 2));
    assert.ok(await answers(app, doc));
    // The page holds the points as one flat array, read off its thread, and draws them over their block.
    assert.equal(await page(app, () => window.__norvaTest.shell.workspace.active.annotations[0].points.index?.xy.length ?? null), 400_000);
    await eventually(() =>
      page(app, () => {
        const block = document.querySelector('article.markdown-body:not(.hidden) [data-src-start="4"]').getBoundingClientRect();
        const canvas = document.querySelector('canvas.ink-canvas');
        const c = canvas.getBoundingClientRect();
        const ratio = window.devicePixelRatio || 1;
        const x = Math.round((block.left - c.left + block.width / 2) * ratio);
        const y = Math.round((block.top - c.top + block.height / 2) * ratio);
        return canvas.getContext('2d').getImageData(x, y, 1, 1).data[3] > 0;
      }),
    );
    // A change to another record writes the stroke back as it was read (with the flag its drawing set).
    await page(app, () => window.__norvaTest.annot.annotations.deleteAnnotation('ann-1'));
    const written = JSON.stringify([{ ...stroke, invalid: false }]);
    await eventually(() => readFileSync(`${doc}.norva.json`, 'utf8') === written);
    for (const y of [400, 800, 0]) {
      await page(app, (top) => {
        const area = document.querySelector('article.markdown-body:not(.hidden)')?.closest('.reading-area, main') ?? document.scrollingElement;
        area.scrollTop = top;
      }, y);
      assert.ok(await answers(app, doc), `after scrolling to ${y}`);
    }
  });
});

describe('hostile files of the reading view', () => {
  let app;
  let dir;
  before(async () => {
    dir = tempDir('norva-hostile-view-');
    app = await startApp();
  });
  after(async () => app && (await app.stop()));

  const shell = (fn, ...args) => page(app, new Function('...a', `const t = window.__norvaTest; return (${fn})(t.shell, ...a);`), ...args);
  const errorText = () => shell((s) => s.errorText);
  const records = () => shell((s) => s.workspace.active?.annotations.map((r) => r.invalid ?? null) ?? []);

  it('a sidecar with an 8 KB passage and 20,000 unplaceable records opens with the page answering', async () => {
    const doc = path.join(dir, 'sidecar.md');
    const words = Array.from({ length: 1400 }, (_, i) => `w${i % 50}`).join(' ');
    writeFileSync(doc, `# Sidecar

${words}

${words.replace(/w49/g, 'w48')}
`);
    const record = (id, text) => ({ id, type: 'highlight', text, note: '', color: 'yellow', createdAt: 1, updatedAt: 1 });
    const list = [record('ann-long', words), ...Array.from({ length: 20_000 }, (_, i) => record(`ann-${i}`, `passage ${i} is not there`))];
    writeFileSync(`${doc}.norva.json`, JSON.stringify(list));
    await open(app, doc);
    await eventually(async () => (await heading(app)) === 'Sidecar');
    // The records are anchored in slices after the rendering: all of them have their flag once it has ended.
    await eventually(async () => {
      const flags = await records();
      return flags.length === list.length && flags.every((v) => v !== null);
    });
    assert.equal((await records())[0], false);
    assert.ok(await answers(app, doc));
    const invalid = await records();
    assert.equal(invalid.filter((v) => v === true).length, 20_000);
    const marked = await page(app, () => [...document.querySelectorAll('article.markdown-body:not(.hidden) mark.annotation')].map((m) => m.textContent).join(''));
    assert.equal(marked.replace(/\s+/g, ' '), words);
  });

  it('a file of 16,000 nested quotes opens, stopped at a depth with its notice', async () => {
    const doc = path.join(dir, 'quotes.md');
    writeFileSync(doc, `${'> '.repeat(16_000)}deepest\n`);
    await shell((s) => s.showError(''));
    await open(app, doc);
    const notice = await eventually(() => page(app, () => document.querySelector('article.markdown-body:not(.hidden) .nesting-limit')?.textContent ?? null));
    assert.equal(notice, '嵌套超过 64 层，其余内容按原文显示');
    assert.equal(await errorText(), '');
    assert.ok(await answers(app, doc));
    // The notice and the rest of the source keep most of the column, the rest in short lines;
    // its copy button copies it as written.
    const rest = await page(app, () => {
      const article = document.querySelector('article.markdown-body:not(.hidden)');
      const pre = article.querySelector('.nesting-limit + pre');
      return {
        share: article.querySelector('.nesting-limit').getBoundingClientRect().width / article.clientWidth,
        lines: Math.round(pre.querySelector('code').getBoundingClientRect().height / parseFloat(getComputedStyle(pre).lineHeight)),
      };
    });
    assert.ok(rest.share > 0.5, `${rest.share}`);
    assert.ok(rest.lines > 100, `${rest.lines} lines`);
    const copy = await app.browser.$('article.markdown-body:not(.hidden) .nesting-limit + pre .copy-btn');
    await copy.click();
    const clipboard = () => app.browser.executeAsync((done) => navigator.clipboard.readText().then(done, (e) => done(String(e))));
    await eventually(async () => (await clipboard()) === `${'> '.repeat(16_000 - 64)}deepest`);
  });

  it('a list of thousands of items and a table of thousands of rows go in over several frames, in reading and in the split preview, and find, select all and copy reach their ends', async () => {
    const items = 4096;
    const rows = 3000;
    const docs = [
      ['list.md', `${Array.from({ length: items }, (_, i) => `- item${i}\n`).join('')}---\n\nafter the list\n`, 'li', 'item', items, 'after the list'],
      ['table.md', `|${'h|'.repeat(90)}\n|${'-|'.repeat(90)}\n${Array.from({ length: rows }, (_, i) => `|row${i}\n`).join('')}\nafter the table\n`, 'tbody tr', 'row', rows, 'after the table'],
    ];
    for (const [name, text, selector, word, count, end] of docs) {
      const doc = path.join(dir, name);
      writeFileSync(doc, text);
      // Counts the tasks in which the article gained rows or items (each frame's batch is one).
      await page(app, (sel) => {
        window.__batches = 0;
        window.__batchObserver?.disconnect();
        window.__batchObserver = new MutationObserver((records) => {
          if (records.some((r) => [...r.addedNodes].some((n) => n.nodeType === 1 && (n.matches(sel) || n.querySelector?.(sel))))) window.__batches++;
        });
        window.__batchObserver.observe(document.body, { childList: true, subtree: true });
      }, selector);
      await open(app, doc);
      const last = `${word}${count - 1}`;
      await eventually(() =>
        shell((s, sel, n, e) => {
          const article = document.querySelector('article.markdown-body:not(.hidden)');
          return s.workspace.active?.renderProgress == null && article?.querySelectorAll(sel).length === n && article.lastElementChild?.textContent === e;
        }, selector, count, end),
      );
      const batches = await page(app, () => (window.__batchObserver.disconnect(), window.__batches));
      assert.ok(batches > 2, `the ${name} went in in ${batches} batches`);
      // The article ends as the renderer's whole output, in the document's order.
      const order = await page(app, (sel, w) => [...document.querySelectorAll(`article.markdown-body:not(.hidden) ${sel}`)].every((el, i) => el.textContent.trim() === `${w}${i}`), selector, word);
      assert.equal(order, true);
      // Find counts the last one; select all and copy take it.
      await shell((s) => s.menuCommand('search_find'));
      await page(app, (q) => {
        const input = document.querySelector('.find-panel .find-input');
        input.value = q;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }, last);
      await eventually(() => page(app, () => document.querySelector('.find-count')?.textContent.trim() === '1 / 1'));
      await page(app, () => document.querySelector('.find-panel .find-input')?.blur());
      await app.browser.execute(() => navigator.clipboard.writeText('before'));
      await shell((s) => {
        document.getSelection().removeAllRanges();
        s.menuCommand('edit_select_all');
        s.menuCommand('edit_copy');
      });
      const copied = await eventually(() => app.browser.executeAsync((done) => navigator.clipboard.readText().then((t) => done(t === 'before' ? null : t), () => done(null))));
      assert.ok(copied.includes(last), `the copy reaches ${last}`);
      assert.ok(copied.trim().endsWith(end));
      assert.ok(await answers(app, doc));
      // The split preview puts it in the same way: over several frames, in order, whole once entered.
      await page(app, (sel) => {
        window.__batches = 0;
        window.__batchObserver = new MutationObserver((records) => {
          if (records.some((r) => r.target.closest?.('.preview-pane') && [...r.addedNodes].some((n) => n.nodeType === 1 && (n.matches(sel) || n.querySelector?.(sel))))) window.__batches++;
        });
        window.__batchObserver.observe(document.body, { childList: true, subtree: true });
      }, selector);
      await app.browser.executeAsync((done) => window.__norvaTest.editors.enterSplitEdit().then(() => done()));
      const preview = await page(app, (sel, w) => {
        window.__batchObserver.disconnect();
        const article = document.querySelector('.preview-pane article');
        const all = [...article.querySelectorAll(sel)];
        return { batches: window.__batches, count: all.length, order: all.every((el, i) => el.textContent.trim() === `${w}${i}`), last: article.lastElementChild?.textContent };
      }, selector, word);
      assert.ok(preview.batches > 2, `the split preview took the ${name} in ${preview.batches} batches`);
      assert.deepEqual([preview.count, preview.order, preview.last], [count, true, end]);
      assert.ok(await answers(app, doc));
      await page(app, () => void window.__norvaTest.editors.leaveSplitEdit());
      await eventually(() => page(app, () => !document.querySelector('.preview-pane')));
      await shell((s) => s.workspace.closeTab(s.workspace.active.id));
    }
  });

  it('a long run of emphasis with no place to break a line breaks its lines where the overlong word would', async () => {
    const doc = path.join(dir, 'run.md');
    writeFileSync(doc, `# Run\n\n${'*a'.repeat(1500)}\n\n${'a*b_c'.repeat(400)}\n`);
    await open(app, doc);
    await eventually(async () => (await heading(app)) === 'Run');
    // Each character's place on the page as shown, then once more with the paragraphs' mark removed.
    const places = await page(app, () => {
      const article = document.querySelector('article.markdown-body:not(.hidden)');
      const runs = [...article.querySelectorAll('p.unbroken-run')];
      const measure = () => {
        const range = document.createRange();
        const out = [];
        for (const p of runs) {
          const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
          for (let t = walker.nextNode(); t; t = walker.nextNode()) {
            for (let i = 0; i < t.length; i++) {
              range.setStart(t, i);
              range.setEnd(t, i + 1);
              const r = range.getBoundingClientRect();
              out.push(`${r.left},${r.top}`);
            }
          }
        }
        return out;
      };
      const marked = measure();
      for (const p of runs) p.classList.remove('unbroken-run');
      const plain = measure();
      for (const p of runs) p.classList.add('unbroken-run');
      return { runs: runs.length, breaks: getComputedStyle(runs[0]).lineBreak, lines: new Set(marked.map((m) => m.split(',')[1])).size, same: marked.join(' ') === plain.join(' ') };
    });
    assert.equal(places.runs, 2);
    assert.equal(places.breaks, 'anywhere');
    assert.ok(places.lines > 10, `${places.lines} lines`);
    assert.ok(places.same);
    assert.ok(await answers(app, doc));
  });

  it('a paragraph of thousands of struck letters goes in over many frames at its end and ends as rendered, in reading and in the split preview, over an ink layer left unpainted', async () => {
    const doc = path.join(dir, 'struck.md');
    writeFileSync(doc, '~~a'.repeat(5461));
    // Counts the tasks in which a paragraph gained struck letters, and the nodes put back in
    // their own place at a paragraph's start (taken out and put back where they were: each has
    // the engine lay its lines out again).
    const watch = (where) =>
      page(app, (where) => {
        window.__struck = { batches: 0, relaid: 0 };
        window.__struckObserver = new MutationObserver((records) => {
          let added = false;
          for (const r of records) {
            if (!r.target.closest?.(`${where} p`)) continue;
            if ([...r.addedNodes].some((n) => n.nodeName === 'DEL')) added = true;
            // Nothing else is taken out of a paragraph while it goes in.
            if (r.removedNodes.length > 0) window.__struck.relaid++;
          }
          if (added) window.__struck.batches++;
        });
        window.__struckObserver.observe(document.body, { childList: true, subtree: true });
      }, where);
    // Whether the article at `where` holds exactly the tab's whole HTML, parsed.
    const whole = (where) =>
      shell((s, where) => {
        const tab = s.workspace.active;
        const article = document.querySelector(where);
        if (tab?.renderProgress != null || !tab?.html || !article) return false;
        const parsed = document.createElement('template');
        parsed.innerHTML = tab.html;
        return article.innerHTML === parsed.innerHTML;
      }, where);
    const seen = () => page(app, () => (window.__struckObserver.disconnect(), window.__struck));
    await watch('article.markdown-body');
    await open(app, doc);
    await eventually(() => whole('article.markdown-body:not(.hidden)'));
    const reading = await seen();
    // The first put-back has the lines laid out again from their start; all others add at the end.
    assert.ok(reading.batches > 10, `the paragraph went in in ${reading.batches} batches`);
    assert.equal(reading.relaid, 1);
    const shownInk = await page(app, () => getComputedStyle(document.querySelector('.ink-canvas')).visibility);
    assert.equal(shownInk, 'hidden');
    assert.ok(await answers(app, doc));
    await watch('.preview-pane');
    await app.browser.executeAsync((done) => window.__norvaTest.editors.enterSplitEdit().then(() => done()));
    await eventually(() => whole('.preview-pane article'));
    const preview = await seen();
    assert.ok(preview.batches > 10, `the split preview took the paragraph in ${preview.batches} batches`);
    assert.equal(preview.relaid, 1);
    assert.ok(await answers(app, doc));
    await page(app, () => void window.__norvaTest.editors.leaveSplitEdit());
    await eventually(() => page(app, () => !document.querySelector('.preview-pane')));
    await shell((s) => s.workspace.closeTab(s.workspace.active.id));
  });

  it('an image of 2 GB is refused with its size, and the app does not grow by it', async () => {
    const doc = path.join(dir, 'huge.md');
    writeFileSync(doc, '# Huge\n\n![pic](huge.png)\n');
    const image = path.join(dir, 'huge.png');
    writeFileSync(image, '');
    execFileSync('truncate', ['-s', '2G', image]);
    await open(app, doc);
    await eventually(async () => (await heading(app)) === 'Huge');
    const refusal = '图片过大（2048.0 MB），当前仅支持 64 MB 以内的图片';
    const title = await eventually(() => page(app, () => document.querySelector('article.markdown-body:not(.hidden) img.img-error')?.title ?? null));
    assert.equal(title, `图片加载失败: ${refusal}`);
    assert.deepEqual(await app.call('read_file_base64', { path: image }), { ok: false, message: refusal });
    assert.ok(await answers(app, doc));
    assertAppSmall(app);
  });

  it('an image that grows to 2 GB after it was shown is refused by the local-file scheme', async () => {
    const doc = path.join(dir, 'grown.md');
    writeFileSync(doc, '# Grown\n\n![pic](grown.png)\n');
    const image = path.join(dir, 'grown.png');
    writeFileSync(image, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'));
    await open(app, doc);
    await eventually(async () => (await heading(app)) === 'Grown');
    // The image was admitted and shown at its first size; the file then grows past the bound
    // and the page asks for it again by the same address.
    const address = await eventually(() =>
      page(app, () => {
        const img = document.querySelector('article.markdown-body:not(.hidden) img');
        return img?.complete && img.naturalWidth === 1 ? img.src : null;
      }),
    );
    execFileSync('truncate', ['-s', '2G', image]);
    const reply = await app.browser.executeAsync(
      (src, done) =>
        fetch(src, { cache: 'no-store' }).then(
          async (r) => done({ status: r.status, text: await r.text() }),
          (error) => done({ error: String(error) }),
        ),
      address,
    );
    assert.deepEqual(reply, { status: 413, text: '图片过大（2048.0 MB），当前仅支持 64 MB 以内的图片' });
    // Shown again from its address, it gets the placeholder with that reason, not the engine's broken-image sign.
    await page(app, (src) => (document.querySelector('article.markdown-body:not(.hidden) img').src = `${src}?again`), address);
    const title = await eventually(() => page(app, () => document.querySelector('article.markdown-body:not(.hidden) img.img-error')?.title ?? null));
    assert.equal(title, '图片加载失败: 图片过大（2048.0 MB），当前仅支持 64 MB 以内的图片');
    assert.ok(await answers(app, doc));
    assertAppSmall(app);
  });

  it('an SVG of nested <use> and a decompression-bomb PNG show their placeholder while the page answers', async () => {
    // Eight levels of ten uses ask the engine for 10^8 clones; 20,000 × 20,000 grey pixels
    // compress to 390 KB and decode to 1.6 GB.
    writeFileSync(path.join(dir, 'laughs.svg'), LAUGHS_SVG);
    writeFileSync(path.join(dir, 'bomb.png'), await greyPng(20000, 20000));
    writeFileSync(path.join(dir, 'fine.png'), solidPng(3, 2));
    const doc = path.join(dir, 'bombs.md');
    writeFileSync(doc, '# Bombs\n\n![laughs](laughs.svg)\n\n![bomb](bomb.png)\n\n![fine](fine.png)\n');
    const expected = [
      ['laughs', TOO_MANY_CLONES],
      ['bomb', TOO_MANY_PIXELS],
      ['fine', 'shown 3×2'],
    ];
    await open(app, doc);
    await eventually(async () => (await heading(app)) === 'Bombs');
    // The split editor's preview resolves its images the same way.
    await imagesShownEverywhere(app, doc, expected);
  });

  it('images of web and data addresses are fetched and checked natively: a bomb shows its placeholder, the rest show', async () => {
    const bomb = await greyPng(20000, 20000);
    const routes = {
      '/fine.png': ['image/png', solidPng(4, 3)],
      '/bomb.png': ['image/png', bomb],
      '/laughs.svg': ['image/svg+xml', Buffer.from(LAUGHS_SVG)],
      '/small.svg': ['image/svg+xml', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="5" height="6"><rect width="5" height="6"/></svg>')],
      '/background.png': ['image/png', bomb],
    };
    const server = await startImageServer(routes);
    try {
      const web = server.origin;
      const doc = path.join(dir, 'web.md');
      writeFileSync(
        doc,
        [
          '# Web',
          '',
          `![web-fine](${web}/fine.png)`,
          '',
          `![web-bomb](${web}/bomb.png)`,
          '',
          `<img alt="web-laughs" src="${web}/laughs.svg"> <img alt="web-svg" src="${web}/small.svg">`,
          '',
          `![data-fine](data:image/png;base64,${solidPng(5, 2).toString('base64')})`,
          '',
          `![data-bomb](data:image/png;base64,${bomb.toString('base64')})`,
          '',
          `<div style="background-image:url(${web}/background.png);height:8px"></div>`,
          '',
        ].join('\n'),
      );
      const expected = [
        ['web-fine', 'shown 4×3'],
        ['web-bomb', TOO_MANY_PIXELS],
        ['web-laughs', TOO_MANY_CLONES],
        ['web-svg', 'shown 5×6'],
        ['data-fine', 'shown 5×2'],
        ['data-bomb', TOO_MANY_PIXELS],
      ];
      await open(app, doc);
      await eventually(async () => (await heading(app)) === 'Web');
      await imagesShownEverywhere(app, doc, expected);
      // The page still names the addresses the document wrote.
      assert.equal(await page(app, (w) => document.querySelector('article.markdown-body:not(.hidden) img[alt="web-bomb"]').getAttribute('src') === `${w}/bomb.png`, web), true);
      // Every address, the style's background included, was fetched by the app, never by the
      // engine, and once, though the engine asked for each twice and the split preview again.
      await eventually(() => server.asked.some((request) => request.startsWith('/background.png ')));
      assert.deepEqual(server.asked.toSorted(), Object.keys(routes).map((url) => `${url} */* no agent`).sort());
    } finally {
      await server.close();
    }
  });

  it('a highlight added while the sidecar is refused says so when it is made', async () => {
    const doc = path.join(dir, 'refused.md');
    writeFileSync(doc, '# Refused\n\nSome text to mark.\n');
    mkdirSync(`${doc}.norva.json`);
    await open(app, doc);
    await eventually(async () => (await heading(app)) === 'Refused');
    const atOpen = await eventually(errorText);
    assert.match(atOpen, /^读取批注失败: /);
    await shell((s) => s.showError(''));
    await page(app, () => {
      const p = document.querySelector('article.markdown-body:not(.hidden) p');
      getSelection().selectAllChildren(p);
    });
    await shell((s) => s.menuCommand('annot_highlight'));
    assert.equal(await eventually(errorText), `批注未保存：${atOpen}`);
    assert.equal(await page(app, () => document.querySelectorAll('article.markdown-body:not(.hidden) mark.annotation').length), 1);
    assert.deepEqual(readdirSync(`${doc}.norva.json`), []);
  });
});

describe('a save killed in an earlier run', () => {
  let app;
  after(async () => app && (await app.stop()));

  it('leaves no temporary file beside its document once the app starts again', async () => {
    const dir = tempDir('norva-killed-save-');
    const doc = path.join(dir, 'notes.md');
    writeFileSync(doc, '# Notes\n');
    // What the killed save left: its half-written file beside the document and its note.
    const temporary = path.join(dir, '.notes.md.norva-tmp-Ab3dEf');
    writeFileSync(temporary, 'half of the new text');
    const lookalike = path.join(dir, '.other.md.norva-tmp-Ab3dEf');
    writeFileSync(lookalike, 'another file’s');
    const dataDir = tempDir('norva-data-');
    mkdirSync(path.join(dataDir, 'saves'));
    writeFileSync(path.join(dataDir, 'saves', 'save-Xy12Zw'), doc);
    app = await startApp({ dataDir });
    await eventually(() => !existsSync(temporary) && readdirSync(path.join(dataDir, 'saves')).length === 0);
    assert.equal(readFileSync(doc, 'utf8'), '# Notes\n');
    assert.ok(existsSync(lookalike));
  });
});

describe('the diagram script cache and its download', () => {
  const diagrams = '# Diagrams\n\n```mermaid\ngraph TD\n  A --> B\n```\n';
  const pinned = readFileSync(pinnedMermaidScript);

  it('a changed script in the cache, and any other script there, never runs', async () => {
    const dataDir = tempDir('norva-hostile-cache-');
    mkdirSync(path.join(dataDir, 'mermaid'), { recursive: true });
    const marker = Buffer.from('\nwindow.__cacheRan = 1;\n');
    writeFileSync(path.join(dataDir, 'mermaid', 'mermaid.min.js'), Buffer.concat([pinned, marker]));
    writeFileSync(path.join(dataDir, 'mermaid', 'evil-mermaid.js'), 'window.__cacheRan = 2;');
    const doc = path.join(tempDir('norva-hostile-cache-doc-'), 'd.md');
    writeFileSync(doc, diagrams);
    const app = await startApp({ args: [doc], dataDir });
    try {
      // Without a usable cache the page asks to download instead.
      await eventually(() => page(app, () => document.querySelector('.mermaid-prompt')?.textContent ?? null));
      assert.equal(await app.invoke('get_mermaid_cache'), null);
      assert.deepEqual(
        await page(app, () => [window.__cacheRan ?? null, document.querySelectorAll('script[data-mermaid-src]').length]),
        [null, 0],
      );
      assert.ok(await answers(app, doc));
    } finally {
      await app.stop();
    }
  });

  it('an answer past the size bound is cut off, saves nothing and never stops the page', async () => {
    // 40 MB, past the bound; served only once asked for.
    const huge = Buffer.alloc(40 * 1024 * 1024, 0x20);
    const server = await startFileServer({ '/lib/mermaid.min.js': huge });
    const dataDir = tempDir('norva-hostile-dl-');
    const doc = path.join(tempDir('norva-hostile-dl-doc-'), 'd.md');
    writeFileSync(doc, diagrams);
    const app = await startApp({ args: [doc], dataDir, env: { NORVA_MAKER_SITE: server.origin, NORVA_MERMAID_MIRRORS: '[]' } });
    try {
      await eventually(() => page(app, () => document.querySelector('.mermaid-prompt')?.textContent ?? null));
      const download = app.call('download_mermaid', { url: `${server.origin}/lib/mermaid.min.js` });
      assert.ok(await answers(app, doc));
      const failed = await download;
      assert.equal(failed.ok, false);
      assert.match(failed.message, /^读取下载内容失败: the answer is larger than \d+ bytes$/);
      const folder = path.join(dataDir, 'mermaid');
      assert.deepEqual(existsSync(folder) ? readdirSync(folder) : [], []);
      assert.ok(await answers(app, doc));
    } finally {
      await app.stop();
      await server.close();
    }
  });
});
