// Key events as the handlers read them. This engine reports some keys with `key`
// "Unidentified" (Shift+Tab arrives so, as GDK's ISO_Left_Tab); the physical `code` still names
// the key, so such a key is read from its code.

/** Codes whose key name is not the code itself. */
const CODE_KEYS: Record<string, string> = {
  Space: ' ',
  Minus: '-',
  Equal: '=',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  BracketLeft: '[',
  BracketRight: ']',
  NumpadEnter: 'Enter',
  NumpadAdd: '+',
  NumpadSubtract: '-',
  NumpadMultiply: '*',
  NumpadDivide: '/',
  NumpadDecimal: '.',
};

/** Codes that are key names as they stand (named keys). */
const NAMED = /^(Tab|Enter|Escape|Backspace|Delete|Insert|Home|End|PageUp|PageDown|Arrow(Up|Down|Left|Right)|F([1-9]|1[0-9]|2[0-4]))$/;

/** The key name of a key event: its `key`, or, when the engine left it unidentified, the key its `code` names. */
export function normalizedKey(key: string, code: string | undefined, shiftKey = false): string {
  if (key !== 'Unidentified' && key !== '') return key;
  if (!code) return key;
  if (code in CODE_KEYS) return CODE_KEYS[code];
  if (NAMED.test(code)) return code;
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return shiftKey ? letter[1] : letter[1].toLowerCase();
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (digit) return digit[1];
  return key;
}

export interface RawKeyEvent {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
  defaultPrevented?: boolean;
  preventDefault(): void;
}

/** The event with its key read by `normalizedKey`; preventing its default prevents the original's. */
export function normalizeKeyEvent<E extends RawKeyEvent>(e: E): E {
  const key = normalizedKey(e.key, e.code, e.shiftKey);
  if (key === e.key) return e;
  return {
    key,
    code: e.code,
    ctrlKey: e.ctrlKey,
    altKey: e.altKey,
    shiftKey: e.shiftKey,
    metaKey: e.metaKey,
    target: e.target,
    get defaultPrevented() {
      return !!e.defaultPrevented;
    },
    preventDefault: () => e.preventDefault(),
  } as unknown as E;
}
