// The native side hands replies, event payloads and channel messages to the page as JSON
// text; parsing it here keeps every object's members in the order the native side wrote them.

/** A command's outcome: the reply's value, or the message text of a failure. */
export type Outcome = { ok: true; value: unknown } | { ok: false; message: unknown };

/**
 * Reads the reply envelope `{"ok": value}` or `{"err": message}`, or a text value sent as
 * itself behind "S" (large texts skip the JSON round).
 */
export function readReply(text: unknown): Outcome {
  if (typeof text === 'string' && text.startsWith('S')) return { ok: true, value: text.slice(1) };
  const envelope = readJson(text);
  if (envelope !== null && typeof envelope === 'object' && !Array.isArray(envelope)) {
    if (Object.prototype.hasOwnProperty.call(envelope, 'err')) return { ok: false, message: (envelope as { err: unknown }).err };
    return { ok: true, value: (envelope as { ok?: unknown }).ok ?? null };
  }
  return { ok: false, message: `malformed reply: ${String(text)}` };
}

/** An event payload or channel message: the parsed JSON text (null for none or unreadable text). */
export function readJson(text: unknown): unknown {
  if (typeof text !== 'string') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
