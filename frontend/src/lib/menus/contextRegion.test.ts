// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { overlays } from '$lib/notices/overlays';
import { ContextMenus } from './contextMenus.svelte';
import { contextRegion } from './contextRegion';

// The page's regions as they are drawn, reduced to the classes the rule reads.
document.body.innerHTML = `
  <header class="titlebar"><div class="tab-strip">
    <div class="tab" data-tab="4"><span class="tab-name">a.md</span><button class="tab-close">x</button></div>
    <button class="tab-new">+</button>
  </div></header>
  <nav class="menubar"><div class="menubar-menus"><button class="menubar-title">文件</button></div>
    <div class="menubar-actions"><button data-tb="theme"><span class="dot"></span>配色</button>
      <div class="toolbar-dropdown"><button class="dd-row">导出 HTML</button></div></div></nav>
  <aside class="toc-sidebar"><div class="toc-tabs"><button class="toc-tab">目录</button></div>
    <div class="toc-list"><div class="toc-row" data-id="heading-3"><span class="toc-item">Part 2</span></div></div>
    <div class="history-row"><button class="history-item">b.md</button></div></aside>
  <div class="content-wrap"><article class="markdown-body"><p id="para">text</p>
    <pre class="drawio-rendered"><svg id="shape"></svg></pre></article></div>
  <div class="context-menu body-context-menu"><button id="row">铅笔标注</button></div>
  <div class="settings-overlay"><div role="dialog" aria-modal="true"><button id="switch">x</button></div></div>
  <footer class="statusbar"><span id="path">a.md</span></footer>`;
const $ = (selector: string) => document.querySelector(selector);

describe('contextRegion', () => {
  it.each<[string, string, ReturnType<typeof contextRegion>]>([
    ['a tab', '.tab .tab-name', { kind: 'tab', tabId: 4 }],
    ['a tab’s close button', '.tab-close', { kind: 'tab', tabId: 4 }],
    ['the strip beside the tabs', '.tab-new', { kind: 'body' }],
    ['a toolbar button', '[data-tb="theme"] .dot', { kind: 'toolbar' }],
    ['a toolbar drop-down row', '.dd-row', { kind: 'toolbar' }],
    ['a menu title', '.menubar-title', { kind: 'body' }],
    ['an outline row', '.toc-row .toc-item', { kind: 'outline', headingId: 'heading-3' }],
    ['the sidebar tabs', '.toc-tab', { kind: 'outline', headingId: null }],
    ['a history row', '.history-item', { kind: 'outline', headingId: null }],
    ['the document', '#para', { kind: 'body' }],
    ['a diagram', '#shape', { kind: 'body' }],
    ['the status bar', '#path', { kind: 'body' }],
    ['an open menu', '#row', null],
    ['a modal dialog', '#switch', null],
  ])('%s', (_name, selector, expected) => {
    expect(contextRegion($(selector))).toEqual(expected);
  });

  it('a target that is no element (the window) opens the body menu', () => {
    expect(contextRegion(window)).toEqual({ kind: 'body' });
    expect(contextRegion(null)).toEqual({ kind: 'body' });
  });
});

describe('ContextMenus', () => {
  it('keeps one menu open; an item runs after the close with the target it was opened for', async () => {
    const menus = new ContextMenus();
    menus.open({ kind: 'outline', headingId: 'heading-1', x: 1, y: 2 });
    menus.open({ kind: 'tab', tabId: 7, x: 3, y: 4 });
    expect(menus.of('outline')).toBeNull();
    expect(menus.of('tab')?.tabId).toBe(7);
    const seen: [number | undefined, boolean][] = [];
    menus.choose('tab', (menu) => seen.push([menu.tabId, menus.current === null]));
    expect(seen).toEqual([[7, true]]);
    menus.choose('tab', () => seen.push([-1, false]));
    expect(seen).toHaveLength(1);
  });

  it('Escape reaches the open body, outline and tab menus but not the toolbar menu', () => {
    const menus = new ContextMenus();
    for (const [kind, layer] of [
      ['body', 'bodyMenu'],
      ['outline', 'outlineMenu'],
      ['tab', 'tabMenu'],
    ] as const) {
      menus.open({ kind, x: 0, y: 0 });
      expect(overlays.top()?.name).toBe(layer);
      overlays.top()!.close();
      expect(menus.current).toBeNull();
      expect(overlays.top()).toBeNull();
    }
    menus.open({ kind: 'body', x: 0, y: 0 });
    menus.open({ kind: 'toolbar', x: 0, y: 0 });
    expect(overlays.top()).toBeNull();
    expect(menus.of('toolbar')).not.toBeNull();
    menus.close();
    expect(menus.current).toBeNull();
  });
});
