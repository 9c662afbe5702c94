import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startApp, tempDir } from './harness.mjs';

// A 2x2 red PNG.
const RED_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==',
  'base64',
);

const assetUrl = (file) => `asset://localhost/${encodeURIComponent(file)}`;

describe('file services through the real app', () => {
  let app;
  let docDir;
  let outsideDir;
  before(async () => {
    docDir = tempDir('norva-files-');
    outsideDir = tempDir('norva-outside-');
    // "中文测试" in GB18030, and a trailing 0x80 that only gb18030 (not GBK tools) reads as €.
    writeFileSync(path.join(docDir, 'gb.txt'), Buffer.from([0xd6, 0xd0, 0xce, 0xc4, 0xb2, 0xe2, 0xca, 0xd4, 0x80]));
    mkdirSync(path.join(docDir, 'assets'));
    writeFileSync(path.join(docDir, 'assets', 'red.png'), RED_PNG);
    writeFileSync(path.join(outsideDir, 'secret.png'), RED_PNG);
    app = await startApp();
  });
  after(async () => app && (await app.stop()));

  it('reads a GB18030 text file with its encoding label', async () => {
    assert.deepEqual(await app.invoke('read_text_file', { path: path.join(docDir, 'gb.txt') }), {
      text: '中文测试€',
      encoding: 'GB18030',
    });
  });

  it('saves a Markdown file and reads it back', async () => {
    const doc = path.join(docDir, 'note.md');
    // Texts come back as they are: quotes, backslashes, a NUL, astral characters.
    const content = '# 标题\r\n\r\ntext ![](assets/red.png) "q" \\ \u0000 😀 S{"ok":1}\n';
    assert.equal(await app.invoke('save_file', { path: doc, content }), null);
    assert.equal(readFileSync(doc, 'utf8'), content);
    assert.equal(await app.invoke('read_markdown_file', { path: doc }), content);
    const missing = path.join(docDir, 'no-such-folder', 'x.md');
    assert.deepEqual(await app.call('save_file', { path: missing, content: 'x' }), {
      ok: false,
      message: '保存失败: No such file or directory (os error 2)',
    });
  });

  it('serves an admitted image through the local-file scheme and refuses the rest', async () => {
    const resolved = await app.invoke('resolve_image_path', {
      mdPath: path.join(docDir, 'note.md'),
      imgSrc: 'assets/red.png',
    });
    assert.equal(path.basename(resolved), 'red.png');
    const outcome = await app.browser.executeAsync(
      (admitted, refused, done) => {
        const load = (src) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => {
              const canvas = document.createElement('canvas');
              canvas.width = img.width;
              canvas.height = img.height;
              const g = canvas.getContext('2d');
              g.drawImage(img, 0, 0);
              // Reading pixels back throws on a tainted canvas: the reply must carry CORS.
              try {
                resolve({ loaded: true, pixel: Array.from(g.getImageData(0, 0, 1, 1).data) });
              } catch (e) {
                resolve({ loaded: true, tainted: String(e) });
              }
            };
            img.onerror = () => resolve({ loaded: false });
            img.crossOrigin = 'anonymous';
            img.src = src;
          });
        const get = (src) =>
          fetch(src).then(
            (r) => ({ status: r.status, type: r.headers.get('content-type') }),
            (e) => ({ failed: String(e) }),
          );
        Promise.all([load(admitted), get(admitted), load(refused), get(refused)]).then(done);
      },
      `asset://localhost/${encodeURIComponent(resolved)}`,
      assetUrl(path.join(outsideDir, 'secret.png')),
    );
    const [image, fetched, refusedImage, refusedFetch] = outcome;
    assert.deepEqual(image, { loaded: true, pixel: [255, 0, 0, 255] });
    assert.deepEqual(fetched, { status: 200, type: 'image/png' });
    assert.deepEqual(refusedImage, { loaded: false });
    assert.equal(refusedFetch.status, 403);

    // Outside the document's folder nothing is admitted.
    assert.deepEqual(
      await app.call('resolve_image_path', { mdPath: path.join(docDir, 'note.md'), imgSrc: path.join(outsideDir, 'secret.png') }),
      { ok: false, message: '图片路径超出允许范围' },
    );
  });

  it('searches the folder from a task', async () => {
    const reply = await app.invoke('search_directory', { dir: docDir, keyword: '标题', caseSensitive: false, useRegex: false });
    assert.deepEqual(reply, { matches: [{ file: path.join(docDir, 'note.md'), line: 1, text: '# 标题' }], truncated: false });
  });
});
