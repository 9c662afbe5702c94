import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startApp, tempDir } from './harness.mjs';

// A page of laid-out A4 pages that reports, as the title of its first heading, what a staged
// page can reach of the app: its command bridge must not be there.
function pagedDocument(pages) {
  const body = Array.from(
    { length: pages },
    (_, i) => `<div class="pdf-page"><h1>Page ${i + 1}</h1></div>`,
  ).join('\n');
  return `<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; }
.pdf-page { height: 1123px; box-sizing: border-box; padding: 58px; break-after: page; background: #eee; }
</style><script>
window.addEventListener('load', function () {
  var reach = [typeof window.__NORVA_INTERNALS__, typeof window.__norvaTest,
    String(!!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.norva))];
  window.__norvaOutline = [
    { title: 'reach ' + reach.join(' '), level: 1, page: 1 },
    { title: '第二页', level: 2, page: 2 },
  ];
});
</script></head><body>${body}</body></html>`;
}

function pdfPages(file) {
  return Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))[1]);
}

function outlineTitles(file) {
  const shown = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=outlines', file], { encoding: 'utf8' }));
  const titles = [];
  const walk = (items, depth) => {
    for (const item of items) {
      titles.push(`${depth}:${item.title}@${item.destpageposfrom1}`);
      walk(item.kids, depth + 1);
    }
  };
  walk(shown.outlines, 1);
  return titles;
}

describe('PDF export through the real app', () => {
  let app;
  let outDir;
  let tmp;
  before(async () => {
    outDir = tempDir('norva-export-out-');
    tmp = tempDir('norva-export-tmp-');
    app = await startApp({ env: { TMPDIR: tmp } });
  });
  after(async () => app && (await app.stop()));

  it('prints the page to a PDF with its bookmarks, giving the page no command bridge', async () => {
    const target = path.join(outDir, 'three.pdf');
    assert.equal(await app.invoke('export_pdf', { html: pagedDocument(3), path: target }), null);
    assert.equal(pdfPages(target), 3);
    assert.deepEqual(outlineTitles(target), ['1:reach undefined undefined false@1', '2:第二页@2']);
    // The staging folder is gone once the command has answered.
    assert.deepEqual(readdirSync(tmp).filter((name) => name.startsWith('norva-export-')), []);
  });

  it('answers argument errors and failures with their texts', async () => {
    const missing = await app.call('export_pdf', { html: '<p>x</p>' });
    assert.equal(missing.ok, false);
    assert.match(missing.message, /`path`/);
    assert.match(missing.message, /export_pdf/);

    const notAFolder = path.join(outDir, 'file');
    writeFileSync(notAFolder, 'x');
    const failed = await app.call('export_pdf', { html: pagedDocument(1), path: path.join(notAFolder, 'x.pdf') });
    // The reason follows the message.
    assert.equal(failed.ok, false);
    assert.match(failed.message, /^PDF 打印未成功: \S/);
  });
});
