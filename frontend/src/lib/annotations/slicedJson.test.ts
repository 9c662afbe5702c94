import { describe, expect, it } from 'vitest';
import { parseJsonInSlices, VALUES_PER_SLICE } from './slicedJson';
import { seededRandom } from '$lib/fuzz/hostileInput';

const noPause = async () => {};

/** What JSON.parse gives for a text: its value, or that it throws a SyntaxError. */
function engine(text: string): { value: unknown } | { error: string } {
  try {
    return { value: JSON.parse(text) };
  } catch (error) {
    return { error: (error as Error).name };
  }
}

async function sliced(text: string): Promise<{ value: unknown } | { error: string }> {
  try {
    return { value: await parseJsonInSlices(text, noPause) };
  } catch (error) {
    return { error: (error as Error).name };
  }
}

/** Values compared with their members' order. */
const shape = (result: { value: unknown } | { error: string }) => ('error' in result ? result : { value: JSON.stringify(result.value) });

describe('reading JSON in slices', () => {
  it.each([
    '[]',
    '{}',
    ' \t\n\r[ 1 , -0 , 0.5 , -12e3 , 1E+2 , 4e-1 , true , false , null ] \n',
    '"plain"',
    '"esc\\"aped \\\\ \\/ \\b\\f\\n\\r\\t \\u00e9 \\ud83d\\ude00 \\ud800"',
    '{"a":1,"b":[{"c":{}}],"a":2}',
    '{"2":"x","1":"y","b":"z","a":"w"}',
    '[[[[[]]]],{"k":[[],{}]}]',
    '123456789012345678901234567890',
    '[1.7976931348623157e308, 5e-324, 2e400, -2e400, 0.1, 1e-400]',
    // Refused as JSON.parse refuses them.
    '',
    ' ',
    '[',
    '[1,]',
    '[1 2]',
    '{"a":1,}',
    '{"a" 1}',
    '{a:1}',
    "['x']",
    '[01]',
    '[1.]',
    '[.5]',
    '[+1]',
    '[-]',
    '[1e]',
    '[1e+]',
    '[tru]',
    '[nul]',
    '[truex]',
    '"\\x"',
    '"\\u12"',
    '"tab\tinside"',
    '"open',
    '"ends with \\',
    '[1]]',
    '[1] x',
    '\ufeff[]',
    '[NaN]',
    '[Infinity]',
    '{"a":1}}',
    '}',
  ])('%j reads as JSON.parse reads it', async (text) => {
    expect(shape(await sliced(text))).toEqual(shape(engine(text)));
  });

  it('keeps "__proto__" as a member, as JSON.parse does', async () => {
    const value = (await parseJsonInSlices('{"__proto__":{"polluted":1},"a":[{"__proto__":2}]}', noPause)) as Record<string, unknown>;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(['__proto__', 'a']);
    expect(value).toEqual(JSON.parse('{"__proto__":{"polluted":1},"a":[{"__proto__":2}]}'));
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('reads random documents exactly as JSON.parse reads them, broken ones refused alike', async () => {
    const random = seededRandom(51);
    const pick = <T>(items: readonly T[]) => items[Math.floor(random() * items.length)];
    const keys = ['a', 'b', 'id', '__proto__', '0', '10', 'é', 'k\\"q', 'type'];
    const value = (depth: number): string => {
      const r = random();
      if (depth > 4 || r < 0.4) return pick(['0', '-1.5e3', '7', 'true', 'false', 'null', '"s"', '"\\u0041\\n"', '""', '3.25']);
      const n = Math.floor(random() * 4);
      const items = Array.from({ length: n }, () => value(depth + 1));
      if (r < 0.7) return `[${items.join(pick([',', ' , ', ',\n']))}]`;
      return `{${items.map((item) => `"${pick(keys)}"${pick([':', ' : '])}${item}`).join(',')}}`;
    };
    let refused = 0;
    for (let run = 0; run < 2000; run++) {
      let text = value(0);
      // A third are damaged at one place: a character dropped, doubled or replaced.
      if (run % 3 === 0 && text.length > 0) {
        const at = Math.floor(random() * text.length);
        const change = pick(['', text[at] + text[at], pick([',', ']', '}', '"', ':', '\\', 'x', ' '])]);
        text = text.slice(0, at) + change + text.slice(at + 1);
      }
      const expected = engine(text);
      if ('error' in expected) refused++;
      expect(shape(await sliced(text)), text).toEqual(shape(expected));
    }
    // Both kinds were met.
    expect(refused).toBeGreaterThan(100);
    expect(refused).toBeLessThan(1500);
  });

  it('pauses after every slice of values and gives the same list', async () => {
    const list = Array.from({ length: VALUES_PER_SLICE * 3 }, (_, i) => ({ id: `ann-${i}`, points: [[i, i / 2]] }));
    const text = JSON.stringify(list);
    let pauses = 0;
    const value = await parseJsonInSlices(text, async () => void pauses++);
    expect(value).toEqual(list);
    // Each record is six values: the object, a string, two arrays and two numbers.
    expect(pauses).toBe(Math.floor((list.length * 6) / VALUES_PER_SLICE));
  });

  it('reads nesting of any depth without a recursion of its own', async () => {
    const depth = 200_000;
    const value = await parseJsonInSlices('['.repeat(depth) + ']'.repeat(depth), noPause);
    let d = 0;
    for (let v = value; Array.isArray(v) && v.length > 0; v = v[0]) d++;
    expect(d).toBe(depth - 1);
    await expect(parseJsonInSlices('['.repeat(depth) + ']'.repeat(depth - 1), noPause)).rejects.toThrow(SyntaxError);
  });
});
