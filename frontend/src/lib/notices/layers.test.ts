import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { applyLayers, ARTICLE_LAYERS, ARTICLE_PARTS_PROPERTY, isAbove, LAYERS, layerProperty, type Layer } from './layers';

describe('the stacking order', () => {
  it.each<[string, Layer, Layer]>([
    ['the install question over the download dialog', 'question', 'dialog'],
    ['a failed settings switch over the settings dialog', 'error', 'dialog'],
    ['an error raised while a question is open', 'error', 'question'],
    ['a question raised by the diagram editor', 'question', 'editorPanel'],
    ['an error raised by the diagram editor', 'error', 'editorPanel'],
    ['a dialog over a toast', 'dialog', 'toast'],
    ['a toast over the find panel', 'toast', 'panel'],
    ['the find panel over the change banner', 'panel', 'banner'],
    ['the close question over the image viewer', 'question', 'viewer'],
    ['an error over the image viewer', 'error', 'viewer'],
    ['a question over a context menu', 'question', 'menu'],
    ['the image viewer\'s menu over the viewer', 'menu', 'viewer'],
    ['the image viewer over the diagram editor', 'viewer', 'editorPanel'],
    ['a context menu over a dialog', 'menu', 'dialog'],
    ['a dialog over the menu bar\'s menus', 'dialog', 'chrome'],
    ['the busy overlay on top', 'busy', 'error'],
  ])('%s', (_case, upper, lower) => {
    expect(isAbove(upper, lower)).toBe(true);
    expect(isAbove(lower, upper)).toBe(false);
  });

  it('gives every layer its own z-index and custom property', () => {
    const set: Record<string, string> = {};
    applyLayers({ style: { setProperty: (name, value) => void (set[name] = value) } });
    expect(set['--z-editor-panel']).toBe(String(LAYERS.editorPanel));
    expect(set[layerProperty('question')]).toBe(String(LAYERS.question));
    expect(set[ARTICLE_PARTS_PROPERTY]).toBe(String(ARTICLE_LAYERS.appParts));
    expect(new Set(Object.values(set)).size).toBe(Object.keys(LAYERS).length + 1);
  });

  it("stacks the app's parts in an article above anything its document may ask for", () => {
    expect(ARTICLE_LAYERS.appParts).toBeGreaterThan(ARTICLE_LAYERS.document);
  });
});

describe('the style sheets', () => {
  const root = path.resolve(__dirname, '../..');
  function* sources(dir: string): Generator<string> {
    for (const name of readdirSync(dir)) {
      const file = path.join(dir, name);
      if (statSync(file).isDirectory()) yield* sources(file);
      else if (/\.(svelte|css|ts)$/.test(name) && !/\.test\.ts$/.test(name) && file !== path.join(root, 'lib/notices/layers.ts')) yield file;
    }
  }
  const properties = [...Object.keys(LAYERS).map((l) => layerProperty(l as Layer)), ARTICLE_PARTS_PROPERTY].join('|');
  // Or `auto`: no order at all (an element kept from being a stacking context).
  const LAYER_VALUE = new RegExp(`^(?:auto|var\\((${properties})\\)|calc\\(var\\((${properties})\\) [+-] \\d+\\))$`);

  it('take every z-index from the layer table', () => {
    const stray: string[] = [];
    let found = 0;
    for (const file of sources(root)) {
      const text = readFileSync(file, 'utf8');
      // CSS declarations, Svelte style directives and script assignments alike.
      for (const match of text.matchAll(/(?:z-index|zIndex)\s*[:=]\s*\{?\s*['"`]?([^;'"`}\n]*)/g)) {
        found++;
        const value = match[1].trim().replace(/\s*!important$/, '');
        if (!LAYER_VALUE.test(value)) stray.push(`${path.relative(root, file)}: ${match[0].trim()}`);
      }
    }
    expect(stray).toEqual([]);
    // The scan saw the page's layers at all.
    expect(found).toBeGreaterThan(20);
  });
});
