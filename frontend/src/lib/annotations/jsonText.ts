// JSON text of a value of any depth. The engine's `JSON.stringify` recurses once per level and
// throws a RangeError for values nested deeper than its stack (a record read from a sidecar
// that holds a field nested hundreds of thousands deep, which the reader of any depth reads).
// There the value is written by a loop with a stack of its own, giving the same text.

/** A container being written: its members still to go and whether one was written yet. */
interface Frame {
  /** The array being written, or null for an object. */
  array: unknown[] | null;
  object: Record<string, unknown> | null;
  keys: string[];
  next: number;
  wrote: boolean;
}

/** What `JSON.stringify` writes for a value with no members to visit, or null for a container. */
function scalarText(value: unknown): string | undefined | null {
  if (value === null) return 'null';
  switch (typeof value) {
    case 'string':
    case 'number':
    case 'boolean':
    case 'bigint':
      return JSON.stringify(value);
    case 'undefined':
    case 'function':
    case 'symbol':
      return undefined;
  }
  // Boxed primitives are written as their values.
  if (value instanceof Number || value instanceof String || value instanceof Boolean) return JSON.stringify(value);
  return null;
}

/** The value as `JSON.stringify` sees it: what its `toJSON` gives, if it has one. */
function ownValue(value: unknown, key: string): unknown {
  if (typeof value === 'object' && value !== null && typeof (value as { toJSON?: unknown }).toJSON === 'function') {
    return (value as { toJSON(key: string): unknown }).toJSON(key);
  }
  return value;
}

/** Writes `value` as `JSON.stringify(value)` does (no replacer, no indent), at any depth. */
export function jsonTextAnyDepth(value: unknown): string | undefined {
  const out: string[] = [];
  const stack: Frame[] = [];
  const open = new Set<object>();
  // Writes one value: a scalar at once, a container by pushing its frame. False when the
  // value is one a member is left out for (undefined, a function, a symbol).
  const write = (raw: unknown, key: string): boolean => {
    const v = ownValue(raw, key);
    const scalar = scalarText(v);
    if (scalar === undefined) return false;
    if (scalar !== null) {
      out.push(scalar);
      return true;
    }
    const container = v as object;
    if (open.has(container)) throw new TypeError('JSON.stringify cannot serialize cyclic structures.');
    open.add(container);
    if (Array.isArray(container)) {
      out.push('[');
      stack.push({ array: container, object: null, keys: [], next: 0, wrote: false });
    } else {
      out.push('{');
      const object = container as Record<string, unknown>;
      stack.push({ array: null, object, keys: Object.keys(object), next: 0, wrote: false });
    }
    return true;
  };
  if (!write(value, '')) return undefined;
  while (stack.length > 0) {
    const frame = stack[stack.length - 1];
    if (frame.array !== null) {
      if (frame.next === frame.array.length) {
        out.push(']');
        open.delete(frame.array);
        stack.pop();
        continue;
      }
      const i = frame.next++;
      if (frame.wrote) out.push(',');
      frame.wrote = true;
      // A member that is left out of an object is null in an array.
      if (!write(frame.array[i], String(i))) out.push('null');
    } else {
      const object = frame.object as Record<string, unknown>;
      if (frame.next === frame.keys.length) {
        out.push('}');
        open.delete(object);
        stack.pop();
        continue;
      }
      const key = frame.keys[frame.next++];
      const at = out.length;
      out.push(frame.wrote ? ',' : '', JSON.stringify(key), ':');
      if (write(object[key], key)) frame.wrote = true;
      else out.length = at;
    }
  }
  return out.join('');
}

/** `JSON.stringify(value)`, or for a value nested deeper than the engine's stack, the same text written by a loop. */
export function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value);
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    return jsonTextAnyDepth(value) as string;
  }
}
