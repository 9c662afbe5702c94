import { startApp, eventually, chord, tempDir } from '/work/wt/edit/tests/e2e/harness.mjs';
import { Key } from '/work/wt/edit/tests/e2e/node_modules/webdriverio/build/index.js';
import { writeFileSync, readFileSync } from 'node:fs';
import path from 'node:path';
const MODEL = '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/><mxCell id="a" value="Alpha" vertex="1" parent="1"><mxGeometry x="20" y="20" width="120" height="60" as="geometry"/></mxCell></root></mxGraphModel>';
const DOC = ['# Title', '', 'alpha beta', '', '```drawio', MODEL, '```', '', 'last line', ''].join('\r\n');
const dir = tempDir('dbg-');
const a = path.join(dir, 'a.md'), b = path.join(dir, 'b.md');
writeFileSync(a, DOC); writeFileSync(b, DOC);
const app = await startApp({ args: [a] });
const ex = (f, ...x) => app.browser.execute(f, ...x);
try {
  await eventually(() => ex(() => window.__norvaTest.shell.started));
  await ex((p) => window.__norvaTest.shell.workspace.openDocument(p), b);
  await eventually(() => ex(() => !!document.querySelector('.content-wrap article.markdown-body:not(.hidden) pre.drawio-rendered')));
  await chord(app.browser, [], Key.F2);
  await eventually(() => ex(() => window.__norvaTest.shell.workspace.inlineMode));
  await (await app.browser.$('.content-wrap article.markdown-body:not(.hidden) [data-block-type][data-src-start="2"]')).click();
  await eventually(() => ex(() => document.activeElement?.closest('.inline-editing .cm-editor') !== null));
  await app.browser.keys([Key.End, ' ', 'o', 'n', 'e']);
  const st = () => ex(() => ({ active: document.activeElement?.className, tag: document.activeElement?.tagName, editing: window.__norvaTest.shell.blockEditing, open: window.__norvaTest.editors.inline.isOpen, src: window.__norvaTest.shell.workspace.active.source.slice(0, 30) }));
  console.log('typed', await st());
  await chord(app.browser, [Key.Ctrl], 'w');
  await eventually(() => ex(() => !!document.querySelector('.close-confirm-modal')));
  console.log('question', await st());
  await app.browser.keys([Key.Escape]);
  await eventually(() => ex(() => !document.querySelector('.close-confirm-modal')));
  console.log('after', await st());
} finally { await app.stop(); }
