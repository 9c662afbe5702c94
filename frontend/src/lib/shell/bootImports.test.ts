import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { bootAddresses, routeSheets, staticImports, withBootImports } from '../../../scripts/boot-imports.mjs';

// The shape of the router's boot script in the built index.html.
const PAGE = `<body>
    <div style="display: contents">
			<script>
				{
					const element = document.currentScript.parentElement;

					Promise.all([
						import("/_app/immutable/entry/start.A.js"),
						import("/_app/immutable/entry/app.B.js")
					]).then(([kit, app]) => {
						kit.start(app, element);
					});
				}
			</script>
		</div>
  </body>`;

describe('withBootImports', () => {
  it('links the sheets and imports the modules right after the router, inside its script', () => {
    const html = withBootImports(PAGE, { modules: ['/_app/immutable/nodes/2.C.js', '/_app/immutable/chunks/D.js'], sheets: ['/_app/immutable/assets/2.E.css'] });
    const router = html.indexOf('kit.start(app, element);\n\t\t\t\t\t});');
    const sheet = html.indexOf(`for (const s of ["/_app/immutable/assets/2.E.css"]) document.head.append(`);
    const modules = html.indexOf('for (const m of ["/_app/immutable/nodes/2.C.js","/_app/immutable/chunks/D.js"]) import(m).catch(() => {});');
    const end = html.indexOf('</script>');
    expect(router).toBeGreaterThan(0);
    expect(sheet).toBeGreaterThan(router);
    expect(modules).toBeGreaterThan(sheet);
    expect(end).toBeGreaterThan(modules);
    // The router's own script is left as it was.
    expect(html.split('\n').filter((line: string) => !/^\s*for \(const [sm] of /.test(line)).join('\n')).toBe(PAGE);
  });

  it('leaves the page alone when there is nothing to ask for, and refuses a page without the router boot', () => {
    expect(withBootImports(PAGE, { modules: [], sheets: [] })).toBe(PAGE);
    expect(() => withBootImports('<body><script>start()</script></body>', { modules: ['/x.js'], sheets: [] })).toThrow(/router boot script/);
  });
});

describe('staticImports', () => {
  it.each([
    ['import{_ as m}from"../chunks/A.js";export{m as component};', ['../chunks/A.js']],
    ['import"./side.js";import * as k from "./k.js";export*from"./re.js";', ['./side.js', './k.js', './re.js']],
    ['import{a}from"./x.js";import{b}from"./x.js";', ['./x.js']],
    // Dynamic imports and plain strings are not static imports.
    ['const n=()=>import("../nodes/0.js");const s="./not.js";', []],
    ['export{m as component};', []],
  ])('%s', (source, expected) => {
    expect(staticImports(source)).toEqual(expected);
  });
});

describe('routeSheets', () => {
  it.each([
    [
      'const __vite__mapDeps=(i,m=__vite__mapDeps,d=(m.f||(m.f=["../assets/2.X.css","../chunks/a.js"])))=>i.map(i=>d[i]);',
      ['/_app/immutable/assets/2.X.css'],
    ],
    ['m.f=["../assets/a.css"];n.f=["../assets/a.css","../assets/b.css"]', ['/_app/immutable/assets/a.css', '/_app/immutable/assets/b.css']],
    ['const nodes=[()=>import("../nodes/0.js")];', []],
  ])('%s', (source, expected) => {
    expect(routeSheets(source, '/_app/immutable/entry/app.Q.js')).toEqual(expected);
  });
});

describe('bootAddresses', () => {
  let dir = '';
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  it('lists every route node with the chunks it imports, theirs in turn, each once, and the sheets of the router entry', () => {
    dir = mkdtempSync(join(tmpdir(), 'boot-imports-'));
    for (const sub of ['nodes', 'entry', 'chunks']) mkdirSync(join(dir, sub));
    writeFileSync(join(dir, 'nodes', '0.a.js'), 'import{s}from"../chunks/shared.js";export{s as universal};');
    writeFileSync(join(dir, 'nodes', '2.b.js'), 'import{_ as m}from"../chunks/page.js";import"../chunks/shared.js";export{m as component};');
    writeFileSync(join(dir, 'chunks', 'shared.js'), 'export const s=1;');
    writeFileSync(join(dir, 'chunks', 'page.js'), 'import{t}from"./deep.js";import"./shared.js";export const _=t;');
    writeFileSync(join(dir, 'chunks', 'deep.js'), 'import{_}from"./page.js";export const t=2;');
    writeFileSync(join(dir, 'nodes', '2.b.js.map'), '{}');
    writeFileSync(join(dir, 'entry', 'app.c.js'), 'const __vite__mapDeps=(i,m=__vite__mapDeps,d=(m.f||(m.f=["../assets/2.d.css"])))=>i.map(i=>d[i]);');
    writeFileSync(join(dir, 'entry', 'start.e.js'), 'm.f=["../assets/other.css"]');
    expect(bootAddresses(dir)).toEqual({
      modules: [
        '/_app/immutable/nodes/0.a.js',
        '/_app/immutable/chunks/shared.js',
        '/_app/immutable/nodes/2.b.js',
        '/_app/immutable/chunks/page.js',
        '/_app/immutable/chunks/deep.js',
      ],
      sheets: ['/_app/immutable/assets/2.d.css'],
    });
  });
});
