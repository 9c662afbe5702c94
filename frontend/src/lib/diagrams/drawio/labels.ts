// How much of a cell's label a diagram draws. The library measures and wraps a label in time
// that grows with the square of its length, so a label from a document (or an entity that
// expands to one) is cut at a bound and ends with a visible "…"; the model keeps the whole text.

/** Characters of a label that are drawn. */
export const LABEL_LIMIT = 500;

/** The label as drawn: the text itself up to the limit, else its first characters and "…". */
export function drawnLabel(label: unknown, limit = LABEL_LIMIT): unknown {
  if (typeof label !== 'string' || label.length <= limit) return label;
  let end = limit;
  // Never split a surrogate pair.
  const last = label.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${label.slice(0, end)}…`;
}
