// Reading a large JSON text without holding the page: the engine's `JSON.parse` reads a
// sidecar of megabytes (thousands of records, a stroke of hundreds of thousands of points) in
// one task of 15–100 ms. This reader walks the text with a stack of its own (no recursion,
// whatever the depth) and lets the caller pause between slices of values. It gives what
// `JSON.parse` gives: strings with escapes and numbers are read by the engine from their own
// token, members keep their order, a later duplicate key wins, "__proto__" is a plain member,
// and a text `JSON.parse` refuses throws a SyntaxError.

/** How many values are read between two calls of the pause. */
export const VALUES_PER_SLICE = 2048;

// Character codes of the JSON grammar.
const Code = {
  Tab: 9,
  Newline: 10,
  Return: 13,
  Space: 32,
  Quote: 34,
  Plus: 43,
  Comma: 44,
  Minus: 45,
  Dot: 46,
  Zero: 48,
  Nine: 57,
  Colon: 58,
  UpperE: 69,
  OpenBracket: 91,
  Backslash: 92,
  CloseBracket: 93,
  LowerE: 101,
  OpenBrace: 123,
  CloseBrace: 125,
} as const;

/** An array or object being read, with the key its next member goes under. */
interface Open {
  array: unknown[] | null;
  object: Record<string, unknown> | null;
  key: string;
}

function put(object: Record<string, unknown>, key: string, value: unknown): void {
  // An assignment to "__proto__" would set the prototype; JSON.parse makes it a member.
  if (key === '__proto__') Object.defineProperty(object, key, { value, writable: true, enumerable: true, configurable: true });
  else object[key] = value;
}

/**
 * Parses `text` as `JSON.parse` does, calling `pause` after every `VALUES_PER_SLICE` values
 * read (the caller decides whether it waits there, e.g. for a frame once a slice has run long).
 */
export async function parseJsonInSlices(text: string, pause: () => Promise<void>): Promise<unknown> {
  const n = text.length;
  let i = 0;
  const fail = (): never => {
    throw new SyntaxError(i < n ? `Unexpected character in JSON at position ${i}` : 'Unexpected end of JSON input');
  };
  const skipSpace = () => {
    for (; i < n; i++) {
      const c = text.charCodeAt(i);
      if (c !== Code.Space && c !== Code.Newline && c !== Code.Return && c !== Code.Tab) return;
    }
  };
  const isDigit = (c: number) => c >= Code.Zero && c <= Code.Nine;
  const digits = () => {
    const from = i;
    while (isDigit(text.charCodeAt(i))) i++;
    if (i === from) fail();
  };
  const readString = (): string => {
    const start = i++;
    let escaped = false;
    for (;;) {
      if (i >= n) fail();
      const c = text.charCodeAt(i);
      if (c === Code.Quote) break;
      if (c === Code.Backslash) {
        escaped = true;
        i += 2;
        continue;
      }
      if (c < Code.Space) fail();
      i++;
    }
    i++;
    // Escapes are read (and judged) by the engine itself, from this token alone.
    return escaped ? (JSON.parse(text.slice(start, i)) as string) : text.slice(start + 1, i - 1);
  };
  const readNumber = (): number => {
    const start = i;
    if (text.charCodeAt(i) === Code.Minus) i++;
    if (text.charCodeAt(i) === Code.Zero) i++;
    else digits();
    if (text.charCodeAt(i) === Code.Dot) {
      i++;
      digits();
    }
    const e = text.charCodeAt(i);
    if (e === Code.LowerE || e === Code.UpperE) {
      i++;
      const sign = text.charCodeAt(i);
      if (sign === Code.Plus || sign === Code.Minus) i++;
      digits();
    }
    return Number(text.slice(start, i));
  };
  const readWord = <T>(word: string, value: T): T => {
    if (!text.startsWith(word, i)) fail();
    i += word.length;
    return value;
  };
  const readKey = (): string => {
    skipSpace();
    if (text.charCodeAt(i) !== Code.Quote) fail();
    const key = readString();
    skipSpace();
    if (text.charCodeAt(i) !== Code.Colon) fail();
    i++;
    return key;
  };

  const stack: Open[] = [];
  let count = 0;
  for (;;) {
    if (++count % VALUES_PER_SLICE === 0) await pause();
    skipSpace();
    let value: unknown;
    const c = text.charCodeAt(i);
    if (c === Code.OpenBrace || c === Code.OpenBracket) {
      i++;
      skipSpace();
      const object = c === Code.OpenBrace;
      if (text.charCodeAt(i) === (object ? Code.CloseBrace : Code.CloseBracket)) {
        i++;
        value = object ? {} : [];
      } else {
        stack.push(object ? { array: null, object: {}, key: readKey() } : { array: [], object: null, key: '' });
        continue;
      }
    } else if (c === Code.Quote) value = readString();
    else if (c === 116 /* t */) value = readWord('true', true);
    else if (c === 102 /* f */) value = readWord('false', false);
    else if (c === 110 /* n */) value = readWord('null', null);
    else if (c === Code.Minus || isDigit(c)) value = readNumber();
    else fail();
    // The value is complete: it goes into what is open, which closes in turn where its end follows.
    for (;;) {
      const open = stack[stack.length - 1];
      if (!open) {
        skipSpace();
        if (i !== n) fail();
        return value;
      }
      if (open.array) open.array.push(value);
      else put(open.object!, open.key, value);
      skipSpace();
      const next = text.charCodeAt(i);
      if (next === Code.Comma) {
        i++;
        if (open.object) open.key = readKey();
        break;
      }
      if (next !== (open.array ? Code.CloseBracket : Code.CloseBrace)) fail();
      i++;
      stack.pop();
      value = open.array ?? open.object;
    }
  }
}
