import { describe, expect, it } from 'vitest';
import { applyLayers, isAbove, LAYERS, layerProperty, type Layer } from './layers';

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
    ['a context menu over everything but the busy overlay', 'menu', 'error'],
    ['the busy overlay on top', 'busy', 'menu'],
  ])('%s', (_case, upper, lower) => {
    expect(isAbove(upper, lower)).toBe(true);
    expect(isAbove(lower, upper)).toBe(false);
  });

  it('gives every layer its own z-index and custom property', () => {
    const set: Record<string, string> = {};
    applyLayers({ style: { setProperty: (name, value) => void (set[name] = value) } });
    expect(set['--z-editor-panel']).toBe(String(LAYERS.editorPanel));
    expect(set[layerProperty('question')]).toBe('100');
    expect(new Set(Object.values(set)).size).toBe(Object.keys(LAYERS).length);
  });
});
