// Escaping for text and attribute values placed into rendered HTML.

const ATTR_ENTITIES: Record<string, string> = { '&': '&amp;', '"': '&quot;', '<': '&lt;', '>': '&gt;' };

/** Escapes "&", the double quote, "<" and ">" (attribute values and plain-text paragraphs). */
export function escapeAttr(value: string): string {
  return value.replace(/[&"<>]/g, (c) => ATTR_ENTITIES[c]);
}

/** Escapes "&", "<" and ">" (code bodies). */
export function escapeText(value: string): string {
  return value.replace(/[&<>]/g, (c) => ATTR_ENTITIES[c]);
}
