import { describe, expect, it } from 'vitest';
import { comboFromEvent } from '$lib/prefs/shortcuts';
import { normalizedKey, normalizeKeyEvent } from './normalize';

describe('normalizedKey', () => {
  it.each<[string, string | undefined, boolean, string]>([
    // key, code, Shift held, key name read
    ['Unidentified', 'Tab', true, 'Tab'],
    ['Unidentified', 'KeyA', false, 'a'],
    ['Unidentified', 'KeyA', true, 'A'],
    ['Unidentified', 'Digit7', true, '7'],
    ['Unidentified', 'Numpad3', false, '3'],
    ['Unidentified', 'F3', true, 'F3'],
    ['Unidentified', 'F24', false, 'F24'],
    ['Unidentified', 'ArrowLeft', true, 'ArrowLeft'],
    ['Unidentified', 'Space', false, ' '],
    ['Unidentified', 'Comma', false, ','],
    ['Unidentified', 'NumpadEnter', false, 'Enter'],
    ['', 'Escape', false, 'Escape'],
    // a code that names no key, or none at all, leaves the key as it came
    ['Unidentified', 'IntlRo', false, 'Unidentified'],
    ['Unidentified', undefined, false, 'Unidentified'],
    ['Unidentified', 'F25', false, 'Unidentified'],
    // an identified key is never replaced by its code (another layout)
    ['q', 'KeyA', false, 'q'],
    ['Tab', 'Tab', true, 'Tab'],
  ])('%s with code %s (Shift %s) reads as %j', (key, code, shift, expected) => {
    expect(normalizedKey(key, code, shift)).toBe(expected);
  });
});

describe('normalizeKeyEvent', () => {
  const event = (key: string, code: string, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}) => {
    const e = { key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, target: null, prevented: 0, ...mods,
      preventDefault() {
        e.prevented++;
      },
    };
    return e;
  };

  it('records Shift+Tab and Ctrl+Shift+Tab as this engine reports them', () => {
    expect(comboFromEvent(normalizeKeyEvent(event('Unidentified', 'Tab', { shiftKey: true })))).toBe('Shift+Tab');
    expect(comboFromEvent(normalizeKeyEvent(event('Unidentified', 'Tab', { ctrlKey: true, shiftKey: true })))).toBe('Ctrl+Shift+Tab');
  });

  it('keeps an identified event as it is and prevents the original through a normalised one', () => {
    const plain = event('a', 'KeyA');
    expect(normalizeKeyEvent(plain)).toBe(plain);
    const raw = event('Unidentified', 'Tab', { shiftKey: true });
    const read = normalizeKeyEvent(raw);
    expect(read).not.toBe(raw);
    read.preventDefault();
    expect(raw.prevented).toBe(1);
  });
});
