// Diagram blocks and their editor through the real app: drawing mxfile and bare blocks, the
// failure tooltip, the redraw on a theme change, the lazily loaded library chunk, and the
// editor's write-back into the document it was opened for.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, startApp, tempDir } from './harness.mjs';

const page = (app, fn, ...args) => app.browser.execute(fn, ...args);
const open = (app, p) => page(app, (q) => window.__norvaTest.shell.workspace.openDocument(q), p);
const activeSource = (app) => page(app, () => window.__norvaTest.shell.workspace.active.source);
// Whether the window imported the diagram library (its chunk is separate from the page's).
const chunkLoaded = (app) => page(app, () => window.__norvaTest.drawio.libraryLoaded());

const bare = [
  '<mxGraphModel dx="1200"><root><mxCell id="0"/><mxCell id="1" parent="0"/>',
  '<mxCell id="a" value="Alpha" style="rounded=1;" vertex="1" parent="1"><mxGeometry x="20" y="20" width="120" height="50" as="geometry"/></mxCell>',
  '<mxCell id="b" value="Beta" vertex="1" parent="1"><mxGeometry x="220" y="20" width="120" height="50" as="geometry"/></mxCell>',
  '<mxCell id="c" value="Gamma" vertex="1" parent="1"><mxGeometry x="420" y="20" width="120" height="50" as="geometry"/></mxCell>',
  '<mxCell id="e" edge="1" parent="1" source="a" target="b"><mxGeometry relative="1" as="geometry"/></mxCell>',
  '</root></mxGraphModel>',
].join('\n');
const mxfile = [
  '<mxfile host="test">',
  '  <diagram id="p1" name="Page-1">',
  '    <mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/><mxCell id="x" value="Solo" vertex="1" parent="1"><mxGeometry x="10" y="10" width="80" height="40" as="geometry"/></mxCell></root></mxGraphModel>',
  '  </diagram>',
  '</mxfile>',
].join('\n');
const doc = ['# Diagrams', '', '```drawio', mxfile, '```', '', '``` drawio ', bare, '```', '', '```drawio', '<mxfile><diagram>compressed==</diagram></mxfile>', '```', ''].join('\n');

describe('diagram blocks', () => {
  let app;
  let dir;
  let diagrams;
  let plain;
  let other;

  before(async () => {
    dir = tempDir('norva-drawio-');
    diagrams = path.join(dir, 'diagrams.md');
    plain = path.join(dir, 'plain.md');
    other = path.join(dir, 'other.md');
    writeFileSync(diagrams, doc);
    writeFileSync(plain, '# Plain\n\n```js\nlet a = 1;\n```\n');
    writeFileSync(other, '# Other\n');
    app = await startApp();
    // Automatic saving would clear the dirty mark this test looks at.
    await page(app, () => window.__norvaTest.shell.prefs.setPref('autoSave', false));
  });
  after(async () => app && (await app.stop()));

  it('a document without drawio blocks loads no library chunk; blocks draw and a malformed one fails', async () => {
    // Counts the ended post-render sequences, whose later steps draw the diagrams.
    await page(app, () => {
      const view = window.__norvaTest.reading.view;
      const afterRender = view.afterRender;
      window.__afterRenders = 0;
      view.afterRender = function (...args) {
        return afterRender.apply(this, args).finally(() => window.__afterRenders++);
      };
    });
    await open(app, plain);
    await eventually(() => page(app, () => !!document.querySelector('article.markdown-body:not(.hidden) pre') && window.__afterRenders > 0));
    assert.equal(await chunkLoaded(app), false);

    await open(app, diagrams);
    await eventually(() => page(app, () => document.querySelectorAll('article:not(.hidden) pre.drawio-rendered svg').length === 2));
    assert.equal(await chunkLoaded(app), true);
    const blocks = await page(app, () =>
      [...document.querySelectorAll('article:not(.hidden) pre[data-drawio-index]')].map((p) => ({
        index: p.dataset.drawioIndex,
        cls: p.classList.contains('drawio-rendered') ? 'rendered' : p.classList.contains('drawio-error') ? 'error' : '',
        wrapper: !!p.dataset.drawioWrapper,
        title: p.title,
        text: p.querySelector('svg')?.textContent ?? p.textContent,
      })),
    );
    assert.deepEqual(blocks.map((b) => [b.index, b.cls, b.wrapper]), [['0', 'rendered', true], ['1', 'rendered', false], ['2', 'error', false]]);
    assert.match(blocks[0].text, /Solo/);
    assert.match(blocks[1].text, /Alpha[\s\S]*Beta/);
    assert.equal(blocks[2].title, '框图加载失败: 未找到 mxGraphModel 节点');
    assert.match(blocks[2].text, /compressed==/);
  });

  it('the editor: "插入矩形" writes the new cell into the block and marks the tab dirty; "✕ 完成" right after a change still writes', async () => {
    await page(app, () => document.querySelectorAll('pre.drawio-rendered')[1].dispatchEvent(new CustomEvent('drawio-edit', { bubbles: true })));
    await eventually(() => page(app, () => !!document.querySelector('.drawio-edit-overlay svg')));
    await app.browser.$('button[title="插入矩形"]').click();
    await eventually(async () => (await activeSource(app)).includes('value="矩形"'));
    const source = await activeSource(app);
    assert.equal(await page(app, () => window.__norvaTest.shell.workspace.active.dirty), true);
    // Only the second block changed; its fence is written plainly; the model lost its attributes.
    assert.ok(source.startsWith(['# Diagrams', '', '```drawio', mxfile, '```', '', '```drawio', '<mxGraphModel>'].join('\n')), source);
    assert.match(source, /<mxCell id="[^"]+" value="矩形" style="whiteSpace=wrap;html=1;" vertex="1" parent="1">\n\s*<mxGeometry x="580" y="20" width="140" height="60" as="geometry"\/>/, source);

    // The new rectangle is still selected: "圆形" turns it into an ellipse, and "✕ 完成" right
    // after (well within the 400 ms pause) still writes that change.
    await app.browser.$('button[title="插入圆形"]').click();
    await app.browser.$('.drawio-done').click();
    await eventually(() => page(app, () => !document.querySelector('.drawio-edit-overlay')));
    assert.match(await activeSource(app), /value="矩形" style="ellipse;whiteSpace=wrap;html=1;"/);
    // Closing drew the document again from its source.
    await eventually(() =>
      page(app, () => document.querySelectorAll('article:not(.hidden) pre.drawio-rendered')[1]?.querySelector('ellipse, path') !== null &&
        document.querySelectorAll('article:not(.hidden) pre.drawio-rendered')[1]?.dataset.drawioSrc.includes('ellipse;')),
    );
  });

  it('enables the footer groups by selection: two vertices, three vertices, an edge alone', async () => {
    await page(app, () => document.querySelectorAll('pre.drawio-rendered')[1].dispatchEvent(new CustomEvent('drawio-edit', { bubbles: true })));
    await eventually(() => page(app, () => !!window.__norvaTest.drawio.current()));
    const enabledWith = (ids) =>
      page(app, (list) => {
        const graph = window.__norvaTest.drawio.current().graph;
        const model = graph.getDataModel();
        graph.setSelectionCells(list.map((id) => model.getCell(id)));
        return [...document.querySelectorAll('.drawio-group:not(.disabled)')].map((g) => g.dataset.group);
      }, ids);
    assert.deepEqual(await enabledWith(['a', 'b']), ['align', 'layer', 'size', 'text']);
    assert.deepEqual(await enabledWith(['a', 'b', 'c']), ['align', 'distribute', 'layer', 'size']);
    assert.deepEqual(await enabledWith(['e']), ['line', 'layer']);
    await enabledWith(['a', 'b']);
    await app.browser.$('button=交换文字').click();
    await eventually(async () => /id="a" value="Beta"/.test(await activeSource(app)));
    await app.browser.keys(['Escape']);
    await eventually(() => page(app, () => !document.querySelector('.drawio-edit-overlay')));
  });

  it('a theme switch redraws every block but the one being edited', async () => {
    await page(app, () => {
      for (const pre of document.querySelectorAll('pre.drawio-rendered')) pre.querySelector('.drawio-canvas').dataset.mark = 'old';
      document.querySelectorAll('pre.drawio-rendered')[0].dispatchEvent(new CustomEvent('drawio-edit', { bubbles: true }));
    });
    await eventually(() => page(app, () => !!window.__norvaTest.drawio.current()));
    await page(app, () => window.__norvaTest.themes.chooseTheme('dark'));
    await eventually(() => page(app, () => document.querySelectorAll('pre.drawio-rendered')[1].querySelector('.drawio-canvas')?.dataset.mark !== 'old'));
    assert.deepEqual(
      await page(app, () => [...document.querySelectorAll('pre.drawio-rendered')].map((p) => p.querySelector('.drawio-canvas')?.dataset.mark ?? 'new')),
      ['old', 'new'],
    );
    await app.browser.keys(['Escape']);
    await eventually(() => page(app, () => !document.querySelector('.drawio-edit-overlay')));
    await page(app, () => window.__norvaTest.themes.chooseTheme('default'));
  });

  it('an "open-file-in-tab" while editing closes the editor with its change written, then shows the other document untouched', async () => {
    await page(app, () => document.querySelectorAll('pre.drawio-rendered')[1].dispatchEvent(new CustomEvent('drawio-edit', { bubbles: true })));
    await eventually(() => page(app, () => !!window.__norvaTest.drawio.current()));
    const before = await activeSource(app);
    await app.browser.$('button[title="插入菱形"]').click();
    await app.invoke('plugin:event|emit', { event: 'open-file-in-tab', payload: other });
    await eventually(() => page(app, () => window.__norvaTest.shell.workspace.active?.fileName === 'other.md'));
    // The editor closed as a click outside closes it: it never stands over the other document.
    await eventually(() => page(app, () => !document.querySelector('.drawio-edit-overlay')));
    assert.equal(await page(app, () => window.__norvaTest.drawio.current()), null);
    assert.equal(await activeSource(app), '# Other\n');
    assert.equal(await page(app, () => window.__norvaTest.shell.workspace.active.dirty), false);
    const tabs = await page(app, () => window.__norvaTest.shell.workspace.tabs.map((t) => ({ name: t.fileName, source: t.source })));
    const edited = tabs.find((t) => t.name === 'diagrams.md').source;
    assert.notEqual(edited, before);
    assert.match(edited, /value="菱形" style="rhombus;/);
    assert.equal(readFileSync(other, 'utf8'), '# Other\n');
  });
});

describe('diagram blocks in quotes, with repeated ids, and the editor zoom', () => {
  let app;
  let dir;
  const cells = (label, id) =>
    `<mxCell id="${id}" value="${label}" vertex="1" parent="1"><mxGeometry x="${label === 'First' ? 20 : 220}" y="20" width="120" height="50" as="geometry"/></mxCell>`;
  const model = (...labels) => `<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/>${labels.join('')}</root></mxGraphModel>`;
  const quoted = ['# Pair', '', '> ```drawio', `> ${model(cells('First', 'q'))}`, '> ```', '', '```drawio', model(cells('Second', 'p')), '```', ''].join('\n');
  const repeated = ['# Repeated', '', '```drawio', model(cells('First', '2'), cells('Second', '2')), '```', ''].join('\n');
  const files = {};

  before(async () => {
    dir = tempDir('norva-drawio-nested-');
    files.quoted = path.join(dir, 'quoted.md');
    files.repeated = path.join(dir, 'repeated.md');
    writeFileSync(files.quoted, quoted);
    writeFileSync(files.repeated, repeated);
    app = await startApp();
    await page(app, () => window.__norvaTest.shell.prefs.setPref('autoSave', false));
  });
  after(async () => app && (await app.stop()));

  const drawn = () =>
    page(app, () =>
      [...document.querySelectorAll('article:not(.hidden) pre.drawio-rendered, article:not(.hidden) pre.drawio-error')].map((pre) => ({
        failed: pre.classList.contains('drawio-error'),
        labels: [...pre.querySelectorAll('.drawio-canvas svg text, .drawio-canvas svg foreignObject div')].map((t) => t.textContent.trim()).filter(Boolean),
      })),
    );

  it('a quoted block then a plain one: editing the second writes the second and leaves the first as it was', async () => {
    await open(app, files.quoted);
    await eventually(async () => (await drawn()).length === 2 && (await drawn()).every((b) => b.labels.length > 0));
    await page(app, () => document.querySelectorAll('article:not(.hidden) pre.drawio-rendered')[1].dispatchEvent(new CustomEvent('drawio-edit', { bubbles: true })));
    await eventually(() => page(app, () => !!document.querySelector('.drawio-edit-overlay svg')));
    await app.browser.$('button[title="插入矩形"]').click();
    await app.browser.$('.drawio-done').click();
    await eventually(() => page(app, () => !document.querySelector('.drawio-edit-overlay')));
    const source = await activeSource(app);
    assert.equal(source.split('\n').slice(0, 7).join('\n'), quoted.split('\n').slice(0, 7).join('\n'));
    assert.match(source.split('\n').slice(7).join('\n'), /^<mxGraphModel>[\s\S]*value="Second"[\s\S]*value="矩形"[\s\S]*<\/mxGraphModel>\n```\n$/);
    assert.equal(await page(app, () => window.__norvaTest.shell.workspace.active.dirty), true);
    assert.equal(await page(app, () => document.querySelector('.error-box, .error-banner')?.textContent ?? ''), '');
    await eventually(async () => JSON.stringify((await drawn()).map((b) => b.labels.includes('矩形'))) === '[false,true]');
  });

  it('a diagram whose cells share an id is drawn, and its source is left as written', async () => {
    await open(app, files.repeated);
    await eventually(async () => (await drawn()).length === 1 && (await drawn())[0].labels.length === 2);
    assert.deepEqual(await drawn(), [{ failed: false, labels: ['First', 'Second'] }]);
    assert.equal(await activeSource(app), repeated);
  });

  it('the zoom text follows ＋, − and Ctrl+wheel', async () => {
    await page(app, () => document.querySelector('article:not(.hidden) pre.drawio-rendered').dispatchEvent(new CustomEvent('drawio-edit', { bubbles: true })));
    await eventually(() => page(app, () => !!document.querySelector('.drawio-edit-overlay svg')));
    const zoomText = () => page(app, () => document.querySelector('.drawio-zoom').textContent);
    assert.equal(await zoomText(), '100%');
    await app.browser.$('.drawio-edit-view button[title="放大"]').click();
    assert.equal(await zoomText(), '120%');
    await app.browser.$('.drawio-edit-view button[title="缩小"]').click();
    await app.browser.$('.drawio-edit-view button[title="缩小"]').click();
    assert.equal(await zoomText(), '83%');
    await app.browser.$('.drawio-edit-view button[title="放大"]').click();
    // The wheel with Ctrl held (WebDriver's wheel carries no modifier, so the event is sent).
    await page(app, () => document.querySelector('.drawio-edit-canvas').dispatchEvent(new WheelEvent('wheel', { deltaY: 120, ctrlKey: true, bubbles: true, cancelable: true })));
    assert.equal(await zoomText(), '91%');
    await app.browser.keys(['Escape']);
    await eventually(() => page(app, () => !document.querySelector('.drawio-edit-overlay')));
    // Zooming is no edit: the source with its repeated ids stays as written.
    assert.equal(await activeSource(app), repeated);
  });

  it('a block changed behind the open panel is not overwritten: the panel says so and keeps the drawing until a second "✕ 完成"', async () => {
    await open(app, files.quoted);
    await eventually(async () => (await drawn()).length === 2 && (await drawn()).every((b) => b.labels.length > 0));
    await page(app, () => document.querySelectorAll('article:not(.hidden) pre.drawio-rendered')[1].dispatchEvent(new CustomEvent('drawio-edit', { bubbles: true })));
    await eventually(() => page(app, () => !!document.querySelector('.drawio-edit-overlay svg')));
    // Another writer changes the block's text while the panel is open.
    const changed = await page(app, () => {
      const ws = window.__norvaTest.shell.workspace;
      const next = ws.active.source.replace('value="Second"', 'value="Elsewhere"');
      void ws.text.write(ws.active, next);
      return next;
    });
    await app.browser.$('button[title="插入圆形"]').click();
    const notice = () => page(app, () => {
      const n = document.querySelector('.drawio-edit-notice');
      return n && !n.hidden ? n.textContent : '';
    });
    await eventually(async () => (await notice()) === '框图已在源文件中改变，未写回');
    assert.equal(await activeSource(app), changed);
    assert.equal(await page(app, () => document.querySelector('.error-box')?.textContent.trim()), '框图已在源文件中改变，未写回');
    // The first "✕ 完成" tries again and keeps the panel with the drawing; the second closes it.
    await page(app, () => {
      window.__doneClicks = 0;
      document.addEventListener('click', (e) => e.target.closest?.('.drawio-done') && window.__doneClicks++, true);
    });
    await app.browser.$('.drawio-done').click();
    // The click's handlers run in the task that dispatches it, before any later script.
    await eventually(() => page(app, () => window.__doneClicks === 1));
    assert.equal(await page(app, () => document.querySelectorAll('.drawio-edit-overlay svg ellipse, .drawio-edit-overlay svg path').length > 0), true);
    assert.equal(await notice(), '框图已在源文件中改变，未写回');
    await app.browser.$('.drawio-done').click();
    await eventually(() => page(app, () => !document.querySelector('.drawio-edit-overlay')));
    assert.equal(await activeSource(app), changed);
  });
});
